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
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(ControlClient::executable(), {});
    ASSERT_TRUE(program.waitForStarted(10000));

    QDeadlineTimer docked(30000);
    while (!tray.poll() && !docked.hasExpired()) QThread::msleep(100);
    ASSERT_TRUE(tray.poll()) << "the icon never asked to be docked";
    // Once the icon has seen the tray beside it (it looks again every two seconds).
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
}  // namespace
