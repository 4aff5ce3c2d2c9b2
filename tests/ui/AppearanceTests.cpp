// The appearance every window is drawn in follows the desktop live: the drawn window, a label's
// colour and the toolkit's own controls turn with it, a window's chosen appearance stays, and
// where the desktop says nothing the toolkit's palette decides again.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "platform/dbus/DesktopAppearance.h"
#include "ui/Appearance.h"
#include "ui/Glass.h"

namespace {
using Scheme = DesktopAppearance::Scheme;

class ScriptedDesktop : public DesktopAppearance {
 public:
  Scheme now = Scheme::unknown;
  Scheme scheme() const override { return now; }
  QString source() const override { return QStringLiteral("test desktop"); }
  void set(Scheme scheme) {
    now = scheme;
    Q_EMIT changed();
  }
};

// A window drawn as ours are: glass behind a label and a field.
struct GlassWindow {
  GlassWindow() : pane(Glass::panelCornerRadius) {
    pane.resize(300, 120);
    auto* layout = new QVBoxLayout(&pane);
    label = new QLabel(QStringLiteral("Search files"), &pane);
    Glass::setTextColour(label, Glass::labelColor());
    field = new QLineEdit(&pane);
    layout->addWidget(label);
    layout->addWidget(field);
  }
  QString drawn() { return Appearance::drawnAs(pane.grab().toImage()); }
  Glass::GlassPane pane;
  QLabel* label;
  QLineEdit* field;
};

TEST(Appearance, EveryWindowTurnsWithTheDesktopWhileItShows) {
  ScriptedDesktop desktop;
  desktop.now = Scheme::light;
  GlassWindow window, chosen;
  Glass::setAppearance(&chosen.pane, false);
  window.pane.show();
  Appearance::shared().follow(desktop);
  EXPECT_EQ(window.drawn(), "light");
  EXPECT_EQ(Appearance::shared().describe(), "light (test desktop)");

  desktop.set(Scheme::dark);
  EXPECT_TRUE(Glass::systemIsDark());
  EXPECT_EQ(window.drawn(), "dark");
  EXPECT_EQ(window.label->palette().color(QPalette::WindowText), Glass::labelColor().dark);
  EXPECT_LT(QApplication::palette().color(QPalette::Base).lightnessF(), 0.5) << "the toolkit's field turns too";
  EXPECT_EQ(chosen.drawn(), "light") << "a window's own choice stays";
  EXPECT_EQ(Appearance::shared().describe(), "dark (test desktop)");

  desktop.set(Scheme::light);
  EXPECT_EQ(window.drawn(), "light");
  EXPECT_EQ(window.label->palette().color(QPalette::WindowText), Glass::labelColor().light);

  // Nothing said: the toolkit's palette (light here) decides again.
  desktop.set(Scheme::dark);
  desktop.set(Scheme::unknown);
  EXPECT_FALSE(Glass::systemIsDark());
  EXPECT_EQ(window.drawn(), "light");
  Appearance::shared().stopFollowing();
}

TEST(Appearance, APictureIsJudgedByWhatItCovers) {
  const auto filled = [](QColor colour, QColor right) {
    QImage image(40, 10, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 40; ++x) image.setPixelColor(x, y, x < 20 ? colour : right);
    return image;
  };
  EXPECT_EQ(Appearance::drawnAs(filled(QColor(16, 18, 22), QColor(16, 18, 22))), "dark");
  EXPECT_EQ(Appearance::drawnAs(filled(QColor(246, 249, 252), Qt::transparent)), "light") << "transparency counts for nothing";
  EXPECT_EQ(Appearance::drawnAs(filled(Qt::black, Qt::white)), "mixed");
  EXPECT_EQ(Appearance::drawnAs(filled(Qt::transparent, Qt::transparent)), "mixed");
}
}  // namespace
