/*
 * Decides whether the program is drawn light or dark and keeps the application's palette in step.
 * follow() ties the shared object to the desktop's preference, and each change signal runs
 * apply(), which updates the state, picks a palette through usePalette(), restyles the top-level
 * windows and emits changed(). stopFollowing() undoes this and leaves the decision to the
 * toolkit's palette.
 */
#include "ui/Appearance.h"

#include <QApplication>
#include <QStyle>
#include <QWidget>

#include "platform/dbus/DesktopAppearance.h"
#include "ui/Glass.h"

namespace {
bool paletteIsDark(const QPalette& palette) { return palette.color(QPalette::Window).lightnessF() < 0.5; }

Appearance* gFollowing = nullptr;
}  // namespace

Appearance& Appearance::shared() {
  // Never deleted, so no destructor runs at exit after the application object has gone.
  static auto* appearance = new Appearance;
  return *appearance;
}

const Appearance* Appearance::following() { return gFollowing; }

void Appearance::follow(DesktopAppearance& desktop) {
  if (desktop_ == &desktop) return;
  if (desktop_) disconnect(desktop_, nullptr, this, nullptr);
  // Measured only while the toolkit's palette is in force; with ours set, this would read our own
  // colours back.
  if (!ownPalette_) toolkitDark_ = paletteIsDark(QGuiApplication::palette());
  desktop_ = &desktop;
  gFollowing = this;
  connect(&desktop, &DesktopAppearance::changed, this, [this] { apply(false); });
  // Forced, because windows already open must take their colours even when the result is the same
  // as before.
  apply(true);
}

void Appearance::stopFollowing() {
  if (!gFollowing) return;
  if (desktop_) disconnect(desktop_, nullptr, this, nullptr);
  desktop_ = nullptr;
  // Cleared before the restyling below, since Glass asks following() which appearance to use.
  gFollowing = nullptr;
  usePalette(false);
  fromDesktop_ = false;
  for (QWidget* window : QApplication::topLevelWidgets()) Glass::restyle(window);
  Q_EMIT changed();
}

// Reads dark_, so apply() must set that first. On handing back, the toolkit's lightness is
// measured again, because its theme may have changed while our palette covered it.
void Appearance::usePalette(bool own) {
  if (own) {
    QApplication::setPalette(palette(dark_));
  } else if (ownPalette_) {
    // An empty palette hands the application back to the toolkit's own, which then follows its
    // platform theme again.
    QApplication::setPalette(QPalette());
    toolkitDark_ = paletteIsDark(QGuiApplication::palette());
  }
  ownPalette_ = own;
}

// A desktop that has gone or states no preference counts as unknown, and the toolkit's palette
// decides. If the desktop asks for dark and the toolkit is light, our dark palette is set; if both
// are dark, the toolkit keeps its own.
void Appearance::apply(bool always) {
  const DesktopAppearance::Scheme scheme = desktop_ ? desktop_->scheme() : DesktopAppearance::Scheme::unknown;
  const bool fromDesktop = scheme != DesktopAppearance::Scheme::unknown;
  // Read before the fields below change, as isDark() depends on them.
  const bool wasDark = isDark(), wasFromDesktop = fromDesktop_;
  fromDesktop_ = fromDesktop;
  dark_ = scheme == DesktopAppearance::Scheme::dark;
  // The toolkit's own palette (the user's theme) where it already is what the desktop asks for;
  // ours where it is not.
  usePalette(fromDesktop && dark_ != toolkitDark_);
  if (!always && isDark() == wasDark && fromDesktop == wasFromDesktop) return;
  // Views that work out their colours once (labels, pictures, symbols) take them again.
  for (QWidget* window : QApplication::topLevelWidgets()) Glass::restyle(window);
  Q_EMIT changed();
}

bool Appearance::isDark() const { return fromDesktop_ ? dark_ : paletteIsDark(QGuiApplication::palette()); }

QString Appearance::describe() const {
  const QString shown = isDark() ? QStringLiteral("dark") : QStringLiteral("light");
  if (!desktop_) return shown + QStringLiteral(" (the toolkit's palette)");
  if (!fromDesktop_) return shown + QStringLiteral(" (") + desktop_->source() + QStringLiteral(": the toolkit's palette)");
  return shown + QStringLiteral(" (") + desktop_->source() + u')';
}

QPalette Appearance::palette(bool dark) {
  if (!dark) {
    // Light starts from the style's standard palette and changes two roles; dark sets its colours
    // role by role.
    QPalette p = QApplication::style()->standardPalette();
    p.setColor(QPalette::Highlight, Glass::accentColor());
    p.setColor(QPalette::Link, Glass::linkColor().light);
    return p;
  }
  QPalette p;
  const QColor text(232, 232, 234), dimmed(128, 128, 132);
  p.setColor(QPalette::Window, QColor(43, 43, 45));
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, QColor(30, 30, 32));
  p.setColor(QPalette::AlternateBase, QColor(40, 40, 42));
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, QColor(60, 60, 63));
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::BrightText, Qt::white);
  p.setColor(QPalette::Light, QColor(82, 82, 86));
  p.setColor(QPalette::Midlight, QColor(66, 66, 70));
  p.setColor(QPalette::Mid, QColor(96, 96, 100));
  p.setColor(QPalette::Dark, QColor(24, 24, 26));
  p.setColor(QPalette::Shadow, Qt::black);
  p.setColor(QPalette::Highlight, Glass::accentColor());
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::PlaceholderText, dimmed);
  p.setColor(QPalette::ToolTipBase, QColor(60, 60, 63));
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::Link, Glass::linkColor().dark);
  // Set after the general colours, because setColor without a group writes the disabled group too.
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, role, dimmed);
  p.setColor(QPalette::Disabled, QPalette::Button, QColor(50, 50, 53));
  return p;
}

QString Appearance::drawnAs(const QImage& picture) {
  // Colours must not be premultiplied here: the sum below multiplies by alpha itself, and would
  // otherwise count it twice.
  const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
  double weight = 0, lightness = 0;
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const QRgb pixel = line[x];
      const double alpha = qAlpha(pixel) / 255.0;
      if (alpha <= 0) continue;
      weight += alpha;
      // An opaque white pixel and a half-transparent black one give a lightness of 1 over a weight
      // of about 1.5, a mean near 0.67, so "light".
      lightness += alpha * (0.2126 * qRed(pixel) + 0.7152 * qGreen(pixel) + 0.0722 * qBlue(pixel)) / 255.0;
    }
  }
  // An empty or fully transparent picture has no weight to divide by.
  if (weight <= 0) return QStringLiteral("mixed");
  const double mean = lightness / weight;
  if (mean < 0.4) return QStringLiteral("dark");
  if (mean > 0.6) return QStringLiteral("light");
  return QStringLiteral("mixed");
}
