// The shared test main: every test process runs in a private HOME with pinned locale, zone and
// font, on Qt's offscreen platform, with a QApplication for the widgets.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>

#include "foundation/Shutdown.h"
#include "support/TestEnvironment.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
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
