// The shared test main: every test process runs in a private HOME with pinned locale, zone and
// font, on Qt's offscreen platform, with a QApplication for the widgets.
#include <execinfo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QFont>
#include <csignal>
#include <cstring>

#include "foundation/Shutdown.h"
#include "support/TestEnvironment.h"

namespace {
// A crash on a busy CI machine is seldom seen twice, so the process says where it was before it
// dies: the test it ran and the stack, written with calls that are safe in a signal handler.
char runningTest[512] = "(between tests)";

class RunningTestName : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo& info) override {
    std::snprintf(runningTest, sizeof runningTest, "%s.%s", info.test_suite_name(), info.name());
  }
  void OnTestEnd(const ::testing::TestInfo&) override { std::strcpy(runningTest, "(between tests)"); }
};

void say(const char* text) { [[maybe_unused]] const auto written = ::write(STDERR_FILENO, text, std::strlen(text)); }

// The signal's name from a table of literals: strsignal may allocate, which a handler must not.
const char* signalName(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "a signal";
  }
}

void reportCrash(int signal) {
  say("\n*** ");
  say(signalName(signal));
  say(" in ");
  say(runningTest);
  say("; the stack:\n");
  void* frames[64];
  backtrace_symbols_fd(frames, backtrace(frames, 64), STDERR_FILENO);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void reportCrashes() {
  // backtrace() loads its unwinder on first use, which must not happen inside the handler.
  void* warmUp[1];
  backtrace(warmUp, 1);
  for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) std::signal(signal, reportCrash);
}
}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new RunningTestName);
  reportCrashes();
  TestEnvironment::setUpProcess();
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Brevane"));
  QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 13));
  const int result = RUN_ALL_TESTS();
  // Stores finish their writes; queues still working are not waited for or destroyed under.
  Shutdown::runHooks();
  TestEnvironment::tearDownProcess();
  Shutdown::exitProcess(result);
}
