// The desktop's answer for a scheme's handler, on a desktop laid out for the test: a default from
// the system's configuration folders, one from this desktop's own list, one naming an entry in a
// sub-folder by its id, and one naming an entry that is not there. The desktop's library reads its
// folders once a process, so the desktop is read in a process of its own.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "answers/LinkOpening.h"
#include "platform/files/SchemeHandlers.h"
#include "support/TestEnvironment.h"
#include "support/WaitFor.h"

namespace {
QByteArray entry(const char* name) {
  return QByteArray("[Desktop Entry]\nType=Application\nName=") + name + "\nExec=true %u\n";
}

// Asks as the program does, off the main thread, and waits for the answer.
std::optional<bool> asked(const QString& scheme) {
  std::optional<bool> told;
  LinkOpening::hasHandler(scheme, [&told](bool taken) { told = taken; });
  waitFor([&] { return told.has_value(); }, 10000);
  return told;
}

// The desktop as laid out above; reports each wrong answer on standard error, and ends the process
// with 0 only when none was wrong.
[[noreturn]] void readTheDesktop() {
  const QString root = TestEnvironment::makeFolder(QStringLiteral("mimeapps"));
  const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
  TestEnvironment::writeFile(root + "/data/applications/system-default.desktop", entry("System Default"));
  TestEnvironment::writeFile(root + "/data/applications/desktop-default.desktop", entry("Desktop Default"));
  TestEnvironment::writeFile(root + "/data/applications/kde/foo.desktop", entry("Foo"));
  TestEnvironment::writeFile(root + "/etc/mimeapps.list", "[Default Applications]\nx-scheme-handler/brevane-sys=system-default.desktop\n");
  TestEnvironment::writeFile(config + "/testdesk-mimeapps.list",
                             "[Default Applications]\nx-scheme-handler/brevane-desk=desktop-default.desktop\n");
  TestEnvironment::writeFile(config + "/mimeapps.list",
                             "[Default Applications]\nx-scheme-handler/brevane-sub=kde-foo.desktop\n"
                             "x-scheme-handler/brevane-gone=not-installed.desktop\n");
  qputenv("XDG_DATA_DIRS", QFile::encodeName(root + "/data"));
  qputenv("XDG_CONFIG_DIRS", QFile::encodeName(root + "/etc"));
  qputenv("XDG_CURRENT_DESKTOP", "TestDesk");

  int wrong = 0;
  const std::pair<const char*, bool> cases[] = {
      {"brevane-sys", true}, {"brevane-desk", true}, {"brevane-sub", true}, {"brevane-gone", false}, {"brevane-none", false},
  };
  for (const auto& [scheme, taken] : cases) {
    if (SchemeHandlers::lookUp(QString::fromLatin1(scheme)) == taken) continue;
    std::fprintf(stderr, "%s: expected %s\n", scheme, taken ? "an application" : "none");
    ++wrong;
  }
  // The program keeps the yes until the desktop's applications change: the default's entry
  // removed, the scheme has no application any more.
  if (asked(QStringLiteral("brevane-sys")) != true) {
    std::fprintf(stderr, "brevane-sys: the program was not told of its application\n");
    ++wrong;
  }
  QFile::remove(root + "/data/applications/system-default.desktop");
  const bool forgotten = waitFor([] { return asked(QStringLiteral("brevane-sys")) == false; }, 20000);
  if (!forgotten) {
    std::fprintf(stderr, "brevane-sys: still taken after its application was removed\n");
    ++wrong;
  }
  std::fflush(stderr);
  std::_Exit(wrong == 0 ? 0 : 1);
}
}  // namespace

TEST(SchemeHandlers, TheDesktopsDefaultsAreFollowed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(readTheDesktop(), ::testing::ExitedWithCode(0), "");
}
