// The tray icon as a tray shows it, on a real display: whatever the tray's colour and the
// desktop's appearance, the magnifying glass stands out from its circle and the circle from the
// tray, by a contrast ratio of at least 3:1 measured on the icon the tray shows.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <cmath>

#include "support/ControlClient.h"
#include "support/FakeTray.h"
#include "support/RequestRecord.h"
#include "support/TestEnvironment.h"
#include "support/XvfbServer.h"
#include "ui/Glass.h"

namespace {
struct Measured {
  QColor tray, circle, glass;
  double circleOnTray = 0, glassOnCircle = 0;
};

// The icon's colours as drawn: the tray in its corners, the circle away from the glass, and the
// glass where its ring runs (the pixel that stands out most, since edges are smoothed).
std::optional<Measured> measure(const QImage& icon) {
  if (icon.width() < 12 || icon.height() < 12) return std::nullopt;
  const qreal s = icon.width();
  Measured m;
  m.tray = icon.pixelColor(1, 1);
  m.circle = icon.pixelColor(int(s * 0.25), int(s * 0.75));
  const QPointF centre(s * 0.43, s * 0.43);
  for (int y = 0; y < icon.height(); ++y) {
    for (int x = 0; x < icon.width(); ++x) {
      const qreal distance = std::hypot(x + 0.5 - centre.x(), y + 0.5 - centre.y());
      if (distance < s * 0.12 || distance > s * 0.2) continue;
      const QColor pixel = icon.pixelColor(x, y);
      if (Glass::contrastRatio(pixel, m.circle) > m.glassOnCircle) {
        m.glass = pixel;
        m.glassOnCircle = Glass::contrastRatio(pixel, m.circle);
      }
    }
  }
  m.circleOnTray = Glass::contrastRatio(m.circle, m.tray);
  return m;
}

std::string text(const std::optional<Measured>& m) {
  if (!m) return "no icon";
  return QStringLiteral("tray %1 circle %2 (%3:1) glass %4 (%5:1)")
      .arg(m->tray.name(), m->circle.name())
      .arg(m->circleOnTray, 0, 'f', 2)
      .arg(m->glass.name())
      .arg(m->glassOnCircle, 0, 'f', 2)
      .toStdString();
}

// Starts the program in `env` and waits until its icon has asked `tray` to dock it.
::testing::AssertionResult startDocked(QProcess& program, const QProcessEnvironment& env, FakeTray& tray) {
  program.setProcessEnvironment(env);
  program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  program.start(ControlClient::executable(), {});
  if (!program.waitForStarted(10000)) return ::testing::AssertionFailure() << "the program did not start";
  QDeadlineTimer docked(30000);
  while (!tray.poll() && !docked.hasExpired()) QThread::msleep(100);
  if (!tray.poll()) return ::testing::AssertionFailure() << "the icon never asked to be docked";
  return ::testing::AssertionSuccess();
}

TEST(TrayIconDesktop, TheGlassStandsOutFromTheCircleAndTheCircleFromAnyTray) {
  if (!XvfbServer::available()) GTEST_SKIP() << "Xvfb is needed";
  XvfbServer server;
  ASSERT_TRUE(server.started());
  const struct {
    const char* name;
    QColor panel;
    std::optional<QColor> asks;
    bool darkDesktop;
  } cases[] = {
      {"trayer's dark panel, light desktop", QColor(31, 31, 31), std::nullopt, false},
      {"dark panel, dark desktop", QColor(31, 31, 31), std::nullopt, true},
      {"light panel, dark desktop", QColor(0xe6, 0xe6, 0xe6), std::nullopt, true},
      {"light panel, light desktop", QColor(0xe6, 0xe6, 0xe6), std::nullopt, false},
      {"a middle grey panel", QColor(0x80, 0x80, 0x80), std::nullopt, true},
      {"a light panel asking for light icons", QColor(0xe6, 0xe6, 0xe6), QColor(0xee, 0xee, 0xee), false},
  };
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString suffix = QStringLiteral("-tray%1").arg(++run);
    const QString root = TestEnvironment::makeFolder(QStringLiteral("tray"));
    QProcessEnvironment env = server.programEnvironment(root, suffix);
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
    // The desktop's appearance as GNOME keeps it, in a settings file of this run's own.
    env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
    TestEnvironment::writeFile(root + QStringLiteral("/home/.config/glib-2.0/settings/keyfile"),
                               c.darkDesktop ? "[org/gnome/desktop/interface]\ncolor-scheme='prefer-dark'\n"
                                             : "[org/gnome/desktop/interface]\ncolor-scheme='prefer-light'\n");
    TestEnvironment::pastTheSetup(root, suffix);

    FakeTray tray(server.display());
    ASSERT_TRUE(tray.connected());
    ASSERT_TRUE(tray.start(c.panel, c.asks));
    QProcess program;
    ASSERT_TRUE(startDocked(program, env, tray));
    // Once the icon has seen the tray beside it (as the tray draws around it).
    std::optional<Measured> m;
    QDeadlineTimer settled(15000);
    while (!settled.hasExpired()) {
      tray.poll();
      m = measure(tray.iconPicture());
      if (m && m->tray == c.panel && m->circleOnTray >= 3 && m->glassOnCircle >= 3) break;
      QThread::msleep(200);
    }
    ASSERT_TRUE(m) << "the docked icon could not be read";
    EXPECT_EQ(m->tray, c.panel) << "the icon's corners show the tray: " << text(m);
    EXPECT_GE(m->circleOnTray, 3.0) << text(m);
    EXPECT_GE(m->glassOnCircle, 3.0) << text(m);
    if (c.asks) {
      EXPECT_NE(m->circle, *c.asks) << "an asked colour that does not stand out gives way: " << text(m);
    }
    TestEnvironment::stop({&program});
  }
}

// The icon follows a tray that changes colour, learning of it from the tray (its colours property,
// its redrawing around the icon) rather than by looking again and again: once it has followed,
// the idle program asks the X server nothing at all.
TEST(TrayIconDesktop, TheIconFollowsTheTrayAndTheIdleProgramAsksTheServerNothing) {
  if (!XvfbServer::available()) GTEST_SKIP() << "Xvfb is needed";
  XvfbServer server;
  ASSERT_TRUE(server.started());
  RequestRecord record(server.display(), RequestRecord::Scope::everything);
  if (!record.recording()) GTEST_SKIP() << "the X server records no requests (RECORD)";
  const QString root = TestEnvironment::makeFolder(QStringLiteral("tray-follows"));
  QProcessEnvironment env = server.programEnvironment(root, QStringLiteral("-follows"));
  env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
  TestEnvironment::pastTheSetup(root, QStringLiteral("-follows"));

  FakeTray tray(server.display());
  ASSERT_TRUE(tray.start(QColor(0x20, 0x20, 0x20), QColor(0xee, 0xee, 0xee)));
  QProcess program;
  ASSERT_TRUE(startDocked(program, env, tray));

  std::optional<Measured> m;
  const auto circleBecomes = [&](const QColor& wanted) {
    QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired()) {
      tray.poll();
      m = measure(tray.iconPicture());
      if (m && Glass::contrastRatio(m->circle, wanted) < 1.1) return true;
      QThread::msleep(100);
    }
    return false;
  };
  const QColor light(0xF2, 0xF2, 0xF2), dark(0x2E, 0x2E, 0x30);
  ASSERT_TRUE(circleBecomes(light)) << "on the dark tray: " << text(m);

  const struct {
    const char* name;
    std::function<void()> change;
    QColor circle;
  } changes[] = {
      // Only the tray's drawing says so: the light colour it still asks for no longer stands out.
      {"the tray turns light", [&] { tray.repaint(QColor(0xe6, 0xe6, 0xe6)); }, dark},
      {"the tray asks for blue icons", [&] { tray.ask(QColor(0x30, 0x50, 0xc0)); }, QColor(0x30, 0x50, 0xc0)},
      {"the tray turns dark and asks for light icons",
       [&] {
         tray.ask(QColor(0xee, 0xee, 0xee));
         tray.repaint(QColor(0x20, 0x20, 0x20));
       },
       QColor(0xee, 0xee, 0xee)},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.name);
    change.change();
    EXPECT_TRUE(circleBecomes(change.circle)) << text(m);
  }

  // Idle, after the last change has been followed: no request from any of the program's clients.
  // (The window is as long as BREVANE_IDLE_SECONDS asks, to measure a longer stretch.)
  record.clear();
  const int seconds = qEnvironmentVariableIsSet("BREVANE_IDLE_SECONDS") ? qEnvironmentVariableIntValue("BREVANE_IDLE_SECONDS") : 6;
  QThread::sleep(seconds);
  record.settle();
  const std::vector<uint32_t> clients = record.clientsOfProcess(program.processId());
  ASSERT_FALSE(clients.empty()) << "the program's connections to the X server were not found";
  std::map<int, int> asked;  // requests by major opcode
  int count = 0;
  for (const RequestRecord::Request& r : record.requests())
    if (std::find(clients.begin(), clients.end(), r.client) != clients.end()) {
      ++asked[r.major];
      ++count;
    }
  QStringList which;
  for (const auto& [major, n] : asked) which << QStringLiteral("%1 x%2").arg(major).arg(n);
  std::printf("X requests of the idle program over %d s: %d\n", seconds, count);
  EXPECT_EQ(count, 0) << "requests by major opcode: " << which.join(QStringLiteral(", ")).toStdString();
  TestEnvironment::stop({&program});
}
}  // namespace

