// The real program on a display, with a private session bus whose desktop portal is a stand-in:
// every window (the panel, the clipboard browser, the preview, the AI command panel, settings,
// setup and an alert) is drawn in the portal's colour scheme, turns when the user switches it,
// and starts in it after a restart.
#include <gtest/gtest.h>

#include <QFile>

#include "support/ControlClient.h"
#include "support/PrivateBus.h"
#include "support/TestEnvironment.h"
#include "support/XvfbServer.h"

namespace {
constexpr uint kDark = 1;
constexpr uint kLight = 2;

class AppearanceDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XvfbServer::available() || !PrivateBus::available()) GTEST_SKIP() << "Xvfb and dbus-daemon are needed";
    server = std::make_unique<XvfbServer>();
    ASSERT_TRUE(server->started());
    bus = std::make_unique<PrivateBus>();
    ASSERT_FALSE(bus->address().isEmpty());
  }

  std::unique_ptr<ControlClient> start() {
    ControlClient::Options options = ControlClient::Options::onDisplay(server->display());
    options.extraEnvironment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus->address());
    auto app = std::make_unique<ControlClient>(options);
    EXPECT_TRUE(app->started());
    return app;
  }

  // The window's line of the drawn report once it reads `drawn`; the whole last report otherwise.
  static std::string drawnAs(ControlClient& app, const QString& window, const QString& drawn) {
    const QString wanted = window + QStringLiteral(": ") + drawn;
    const QString report = app.waitFor("app windows", [&](const QString& r) { return r.split(u'\n').contains(wanted); });
    return (report.split(u'\n').contains(wanted) ? wanted : report).toStdString();
  }

  std::unique_ptr<XvfbServer> server;
  std::unique_ptr<PrivateBus> bus;
};

TEST_F(AppearanceDesktopTest, EveryWindowTurnsWithTheDesktopsColourScheme) {
  StandInPortal portal(bus->address(), kLight);
  ASSERT_TRUE(portal.serving());
  auto app = start();
  ASSERT_TRUE(app->started());
  EXPECT_TRUE(app->send("app windows").startsWith("appearance: light (desktop portal)\n")) << app->send("app windows").toStdString();
  const QString notes = TestEnvironment::writeFile(app->home() + "/notes.txt", "A few words to preview.\n");

  const struct {
    QStringList open;
    const char* window;
    QStringList close;
  } windows[] = {
      {{"show"}, "LauncherPanel", {"hide"}},
      {{"show", "clipboard open"}, "LauncherPanel", {"hide"}},
      {{"show", "preview " + notes}, "QuickLookView", {"hide"}},
      {{"aicommand press"}, "AICommandPanel", {"aicommand key escape"}},
      {{"settings open"}, "BrevaneSettings", {"settings close"}},
      {{"setup show welcome"}, "BrevaneSetup", {"setup close"}},
  };
  for (const auto& w : windows) {
    SCOPED_TRACE(w.window);
    for (const QString& command : w.open) app->send(command);
    EXPECT_EQ(drawnAs(*app, w.window, "light"), std::string(w.window) + ": light");
    portal.setColourScheme(kDark);
    EXPECT_EQ(drawnAs(*app, w.window, "dark"), std::string(w.window) + ": dark");
    portal.setColourScheme(kLight);
    EXPECT_EQ(drawnAs(*app, w.window, "light"), std::string(w.window) + ": light");
    for (const QString& command : w.close) app->send(command);
  }

  // An alert: Privacy's "Show What Is Sent", reached with the keyboard.
  app->send("settings open");
  app->send("settings section privacy");
  for (int i = 0; i < 12 && !app->send("settings snapshot").contains("firstResponder: button 'Show What Is Sent'"); ++i)
    app->send("settings focus next");
  ASSERT_TRUE(app->send("settings key return").startsWith("handled "));
  EXPECT_EQ(drawnAs(*app, "QMessageBox", "light"), "QMessageBox: light");
  portal.setColourScheme(kDark);
  EXPECT_EQ(drawnAs(*app, "QMessageBox", "dark"), "QMessageBox: dark");
  EXPECT_EQ(drawnAs(*app, "BrevaneSettings", "dark"), "BrevaneSettings: dark");
}

TEST_F(AppearanceDesktopTest, ADarkDesktopIsDarkFromTheStart) {
  StandInPortal portal(bus->address(), kDark);
  ASSERT_TRUE(portal.serving());
  auto app = start();
  ASSERT_TRUE(app->started());
  EXPECT_TRUE(app->send("app windows").startsWith("appearance: dark (desktop portal)\n")) << app->send("app windows").toStdString();
  app->send("settings open");
  EXPECT_EQ(drawnAs(*app, "BrevaneSettings", "dark"), "BrevaneSettings: dark");
  app->send("show");
  EXPECT_EQ(drawnAs(*app, "LauncherPanel", "dark"), "LauncherPanel: dark");
}
}  // namespace
