#include "ui/Glass.h"

#include <QApplication>
#include <QBuffer>
#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPalette>
#include <QScreen>
#include <QTimer>
#include <QTransform>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <future>
#include <unistd.h>

#include "foundation/RegularFile.h"
#include "foundation/SerialQueue.h"
#include "foundation/Testing.h"
#include "foundation/Text.h"
#include "platform/x11/Compositing.h"
#include "platform/x11/ScreenPixels.h"
#include "platform/x11/ScreenRegionCapture.h"
#include "ui/Appearance.h"

namespace Glass {

namespace {
QColor srgb(int r, int g, int b, qreal a) { return QColor::fromRgbF(r / 255.0, g / 255.0, b / 255.0, a); }
QColor white(qreal a) { return QColor::fromRgbF(1, 1, 1, a); }
QColor black(qreal a) { return QColor::fromRgbF(0, 0, 0, a); }
QColor withAlpha(QColor c, qreal a) {
  c.setAlphaF(std::clamp(a, 0.0, 1.0));
  return c;
}

const char* kAppearanceProperty = "brevaneAppearance";
}  // namespace

QColor AdaptiveColor::in(const QWidget* widget) const { return resolve(isDark(widget)); }

bool systemIsDark() {
  // The desktop's preference once the program follows it, else the toolkit's palette.
  if (const Appearance* desktop = Appearance::following()) return desktop->isDark();
  const QColor window = QGuiApplication::palette().color(QPalette::Window);
  return window.lightnessF() < 0.5;
}

bool isDark(const QWidget* widget) {
  // The nearest chosen appearance among the widget and its parents, up to and past its window,
  // so a view lent to another window (a menu, a report) still follows the window it lives in.
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    const QVariant v = w->property(kAppearanceProperty);
    if (v.isValid()) return v.toString() == u"dark";
  }
  return systemIsDark();
}

void setAppearance(QWidget* window, std::optional<bool> dark) {
  if (!window) return;
  if (dark) window->setProperty(kAppearanceProperty, *dark ? QStringLiteral("dark") : QStringLiteral("light"));
  else window->setProperty(kAppearanceProperty, QVariant());
  restyle(window);
}

namespace {
const char* const kTextLight = "brevaneTextLight";
const char* const kTextDark = "brevaneTextDark";

void applyTextColour(QWidget* view) {
  const QVariant light = view->property(kTextLight);
  if (!light.isValid()) return;
  const QColor colour = isDark(view) ? view->property(kTextDark).value<QColor>() : light.value<QColor>();
  // Editors draw their text in the Text role, labels in WindowText.
  const QPalette::ColorRole role = view->inherits("QAbstractScrollArea") ? QPalette::Text : QPalette::WindowText;
  QPalette palette = view->palette();
  if (palette.color(role) == colour) return;
  palette.setColor(role, colour);
  view->setPalette(palette);
}
}  // namespace

void setTextColour(QWidget* view, const AdaptiveColor& colour) {
  if (!view) return;
  view->setProperty(kTextLight, colour.light);
  view->setProperty(kTextDark, colour.dark);
  applyTextColour(view);
}

void restyle(QWidget* window) {
  if (!window) return;
  applyTextColour(window);
  for (QWidget* child : window->findChildren<QWidget*>()) applyTextColour(child);
  QEvent change(QEvent::StyleChange);
  QApplication::sendEvent(window, &change);
  const auto children = window->findChildren<QWidget*>();
  for (QWidget* child : children) {
    QEvent childChange(QEvent::StyleChange);
    QApplication::sendEvent(child, &childChange);
  }
  window->repaint();
}

#define BREVANE_COLOUR(name, light, dark)        \
  const AdaptiveColor& name() {                  \
    static const AdaptiveColor c{light, dark};   \
    return c;                                    \
  }

BREVANE_COLOUR(tintTop, srgb(246, 249, 252, 0.46), srgb(16, 18, 22, 0.52))
BREVANE_COLOUR(tintBottom, srgb(246, 249, 252, 0.62), srgb(16, 18, 22, 0.70))
BREVANE_COLOUR(rimStart, white(0.95), white(0.45))
BREVANE_COLOUR(rimEnd, white(0.55), white(0.18))
BREVANE_COLOUR(topGlow, white(0.60), white(0.12))
BREVANE_COLOUR(bottomGlow, white(0.35), white(0))
BREVANE_COLOUR(topLine, white(0.75), white(0.22))
BREVANE_COLOUR(bottomLine, white(0.25), white(0))
BREVANE_COLOUR(innerHairline, white(0.28), white(0.07))
BREVANE_COLOUR(line, white(0.55), white(0.09))
BREVANE_COLOUR(backdropShadow, srgb(16, 38, 70, 0.35), black(0.60))
// A light glass is nearly white itself, so a white fill would vanish on it: in the light
// appearance the selected row is shaded with the ink of the row's shadow instead, which stands out
// from light glass as clearly as white does from dark glass, and from light glass over a dark
// desktop as well.
BREVANE_COLOUR(rowFill, srgb(16, 38, 70, 0.22), white(0.12))
BREVANE_COLOUR(rowRim, white(0.25), white(0.25))
BREVANE_COLOUR(rowShadow, srgb(16, 38, 70, 0.25), srgb(16, 38, 70, 0.25))
BREVANE_COLOUR(pill, white(0.50), white(0.10))
BREVANE_COLOUR(hairline, black(0.08), white(0.10))
BREVANE_COLOUR(tile, black(0.05), white(0.07))
BREVANE_COLOUR(captureStandIn, QColor::fromRgbF(0.94, 0.95, 0.965, 1), QColor::fromRgbF(0.13, 0.145, 0.17, 1))
BREVANE_COLOUR(labelColor, black(0.85), white(0.85))
BREVANE_COLOUR(secondaryLabelColor, black(0.50), white(0.55))
BREVANE_COLOUR(tertiaryLabelColor, black(0.26), white(0.25))
BREVANE_COLOUR(linkColor, srgb(0, 104, 218, 1), srgb(65, 156, 255, 1))
#undef BREVANE_COLOUR

QColor accentColor() {
  const QColor highlight = QGuiApplication::palette().color(QPalette::Highlight);
  return highlight.isValid() ? highlight : srgb(10, 132, 255, 1);
}

const AdaptiveColor& edge() {
  static const AdaptiveColor c{white(0.45), white(0.07)};
  return c;
}

const AdaptiveColor& heldEdge() {
  static const AdaptiveColor c{withAlpha(accentColor(), 0.45), white(0.22)};
  return c;
}

double relativeLuminance(const QColor& colour) {
  const auto linear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
  const QColor rgb = colour.toRgb();
  return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

double contrastRatio(const QColor& a, const QColor& b) {
  const double la = relativeLuminance(a), lb = relativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QFont systemFont(qreal size, QFont::Weight weight) {
  QFont font = QApplication::font();
  font.setPixelSize(std::max(1, qRound(size)));
  font.setWeight(weight);
  font.setStyleStrategy(QFont::PreferAntialias);
  return font;
}

QString thinScrollBarStyle() {
  return QStringLiteral(
      "QScrollBar:vertical { width: 8px; background: transparent; margin: 2px 0; }"
      "QScrollBar:horizontal { height: 8px; background: transparent; margin: 0 2px; }"
      "QScrollBar::handle { background: rgba(128, 128, 128, 110); border-radius: 3px; min-height: 24px; min-width: 24px; }"
      "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }"
      "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }"
      "QAbstractScrollArea::corner { background: transparent; }");
}

QPainterPath roundedRect(const QRectF& rect, qreal radius) {
  QPainterPath path;
  const qreal r = std::max<qreal>(0, std::min({radius, rect.width() / 2, rect.height() / 2}));
  path.addRoundedRect(rect, r, r);
  return path;
}

void fillGradient(QPainter& painter, const QPainterPath& path, const QRectF& rect, qreal angle,
                  const QList<QPair<qreal, QColor>>& stops) {
  // The angle is measured with y upwards; Qt's y runs down, so the vertical part flips.
  const qreal rad = angle * M_PI / 180.0;
  const QPointF d(std::cos(rad), -std::sin(rad));
  const qreal half = (std::abs(rect.width() * d.x()) + std::abs(rect.height() * d.y())) / 2;
  const QPointF c = rect.center();
  QLinearGradient gradient(c - d * half, c + d * half);
  for (const auto& [at, colour] : stops) gradient.setColorAt(at, colour);
  painter.fillPath(path, gradient);
}

void drawTint(QPainter& painter, const QRectF& rect, qreal radius, bool dark) {
  fillGradient(painter, roundedRect(rect, radius), rect, 90,
               {{0, tintBottom().resolve(dark)}, {1, tintTop().resolve(dark)}});
}

void drawInnerLight(QPainter& painter, const QRectF& R, qreal r, bool dark) {
  painter.save();
  painter.setClipPath(roundedRect(R, r), Qt::IntersectClip);
  auto glow = [&](const QColor& colour, const QRectF& strip, qreal angle) {
    if (!colour.isValid()) return;
    const qreal a = colour.alphaF();
    if (a * 0.5 <= 0) return;
    QPainterPath p;
    p.addRect(strip);
    fillGradient(painter, p, strip, angle, {{0, withAlpha(colour, a * 0.5)}, {1, withAlpha(colour, 0)}});
  };
  glow(topGlow().resolve(dark), QRectF(R.left(), R.top(), R.width(), 30), -90);
  glow(bottomGlow().resolve(dark), QRectF(R.left(), R.bottom() - 30, R.width(), 30), 90);
  auto band = [&](const QColor& colour, qreal dy) {
    QPainterPath p = roundedRect(R.translated(0, dy), r);
    p.addPath(roundedRect(R, r));
    p.setFillRule(Qt::OddEvenFill);
    painter.fillPath(p, colour);
  };
  band(topLine().resolve(dark), 1);
  band(bottomLine().resolve(dark), -1);
  QPainterPath ring = roundedRect(R.adjusted(1, 1, -1, -1), r - 1);
  ring.addPath(roundedRect(R, r));
  ring.setFillRule(Qt::OddEvenFill);
  painter.fillPath(ring, innerHairline().resolve(dark));
  painter.restore();
}

void drawRim(QPainter& painter, const QRectF& R, qreal r, bool dark) {
  QPainterPath ring = roundedRect(R.adjusted(1, 1, -1, -1), r - 1);
  ring.addPath(roundedRect(R, r));
  ring.setFillRule(Qt::OddEvenFill);
  fillGradient(painter, ring, R, rimAngle,
               {{0, rimStart().resolve(dark)}, {0.38, white(0.12)}, {0.6, white(0.04)}, {1, rimEnd().resolve(dark)}});
}

// ---- blur ----------------------------------------------------------------------------------

namespace {
// One box pass along rows (horizontal) of a premultiplied ARGB image, edges clamped.
void boxPass(QImage& img, int radius, bool horizontal) {
  if (radius < 1) return;
  const int w = img.width(), h = img.height();
  const int lines = horizontal ? h : w, len = horizontal ? w : h;
  std::vector<QRgb> buffer(len);
  const int window = 2 * radius + 1;
  // Rows and columns are walked through the pixels directly: asking the image for a line at
  // every pixel costs more than the blur itself.
  uchar* bits = img.bits();
  const qsizetype stride = img.bytesPerLine();
  for (int l = 0; l < lines; ++l) {
    auto at = [&](int i) -> QRgb& {
      return horizontal ? reinterpret_cast<QRgb*>(bits + l * stride)[i] : reinterpret_cast<QRgb*>(bits + i * stride)[l];
    };
    for (int i = 0; i < len; ++i) buffer[i] = at(i);
    int sa = 0, sr = 0, sg = 0, sb = 0;
    auto add = [&](QRgb p, int sign) {
      sa += sign * qAlpha(p);
      sr += sign * qRed(p);
      sg += sign * qGreen(p);
      sb += sign * qBlue(p);
    };
    for (int i = -radius; i <= radius; ++i) add(buffer[std::clamp(i, 0, len - 1)], 1);
    for (int i = 0; i < len; ++i) {
      at(i) = qRgba(sr / window, sg / window, sb / window, sa / window);
      add(buffer[std::clamp(i - radius, 0, len - 1)], -1);
      add(buffer[std::clamp(i + radius + 1, 0, len - 1)], 1);
    }
  }
}

void gaussianBlur(QImage& img, qreal sigma) {
  if (sigma <= 0.3 || img.isNull()) return;
  // Three box passes approximate a Gaussian of this sigma.
  const qreal ideal = std::sqrt(12.0 * sigma * sigma / 3 + 1);
  int lower = int(std::floor(ideal));
  if (lower % 2 == 0) --lower;
  const int upper = lower + 2;
  const qreal m = std::round((12 * sigma * sigma - 3.0 * lower * lower - 12.0 * lower - 9) / (-4.0 * lower - 4));
  for (int i = 0; i < 3; ++i) {
    const int size = i < m ? lower : upper;
    const int radius = (size - 1) / 2;
    boxPass(img, radius, true);
    boxPass(img, radius, false);
  }
}

void saturate(QImage& img, qreal amount) {
  for (int y = 0; y < img.height(); ++y) {
    QRgb* line = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < img.width(); ++x) {
      const QRgb p = line[x];
      const int a = qAlpha(p);
      const qreal r = qRed(p), g = qGreen(p), b = qBlue(p);
      const qreal grey = 0.2125 * r + 0.7154 * g + 0.0721 * b;
      auto channel = [&](qreal c) { return std::clamp(int(std::lround(grey + (c - grey) * amount)), 0, a); };
      line[x] = qRgba(channel(r), channel(g), channel(b), a);
    }
  }
}

// The image `factor` times smaller each way, every pixel the average of the block it covers (a
// block at the right or bottom edge may be smaller), premultiplied. One pass over the image. An
// RGB32 picture is opaque whatever its unused byte holds.
QImage shrunk(const QImage& image, int factor) {
  const bool opaque = image.format() == QImage::Format_RGB32;
  const bool direct = opaque || image.format() == QImage::Format_ARGB32_Premultiplied;
  const QImage source = direct ? image : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const int width = source.width(), height = source.height();
  const int w = (width + factor - 1) / factor, h = (height + factor - 1) / factor;
  QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
  std::vector<uint32_t> sums(size_t(w) * 4);
  for (int y = 0; y < h; ++y) {
    std::fill(sums.begin(), sums.end(), 0);
    const int top = y * factor, bottom = std::min(top + factor, height);
    for (int line = top; line < bottom; ++line) {
      const QRgb* in = reinterpret_cast<const QRgb*>(source.constScanLine(line));
      for (int x = 0; x < w; ++x) {
        uint32_t a = 0, r = 0, g = 0, b = 0;
        for (int from = x * factor, to = std::min(from + factor, width); from < to; ++from) {
          const QRgb p = in[from];
          a += qAlpha(p);
          r += qRed(p);
          g += qGreen(p);
          b += qBlue(p);
        }
        uint32_t* sum = &sums[size_t(x) * 4];
        sum[0] += a;
        sum[1] += r;
        sum[2] += g;
        sum[3] += b;
      }
    }
    QRgb* row = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < w; ++x) {
      const uint32_t count = uint32_t((std::min((x + 1) * factor, width) - x * factor) * (bottom - top));
      const uint32_t* sum = &sums[size_t(x) * 4];
      row[x] = qRgba(int(sum[1] / count), int(sum[2] / count), int(sum[3] / count), opaque ? 255 : int(sum[0] / count));
    }
  }
  return out;
}
}  // namespace

QImage blurred(const QImage& image, qreal sigma) {
  QImage work = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  gaussianBlur(work, sigma);
  work.setDevicePixelRatio(image.devicePixelRatio());
  return work;
}

QImage frosted(const QImage& image, qreal sigma, qreal saturation, int downsample, bool keepSmall) {
  if (image.isNull()) return {};
  QImage work = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const QSize full = work.size();
  downsample = std::max(1, downsample);
  if (downsample > 1) {
    work = work.scaled(std::max(1, full.width() / downsample), std::max(1, full.height() / downsample),
                       Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  gaussianBlur(work, sigma / downsample);
  saturate(work, saturation);
  if (keepSmall) {
    work.setDevicePixelRatio(1);
    return work;
  }
  if (downsample > 1) work = work.scaled(full, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  work.setDevicePixelRatio(image.devicePixelRatio());
  return work;
}

// ---- views ---------------------------------------------------------------------------------

GlassPane::GlassPane(qreal cornerRadius, QWidget* parent) : QWidget(parent), cornerRadius_(cornerRadius) {
  setAttribute(Qt::WA_TranslucentBackground);
}

void GlassPane::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const bool dark = isDark(this);
  drawTint(painter, rect(), cornerRadius_, dark);
  drawInnerLight(painter, rect(), cornerRadius_, dark);
}

namespace {
class GlassRimView : public QWidget {
 public:
  GlassRimView(qreal cornerRadius, QWidget* parent) : QWidget(parent), cornerRadius_(cornerRadius) {
    // Clicks pass through to the content underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    drawRim(painter, rect(), cornerRadius_, isDark(this));
  }

 private:
  qreal cornerRadius_;
};
}  // namespace

namespace {
// The screen is frosted at an eighth of its resolution: under a blur this wide and the tint, the
// difference from the whole picture cannot be seen, and it costs a small part of the time the
// panel may take to appear. The screen is shrunk in one pass, by averaging.
constexpr int kShrink = 8;
// The blur's sigma in the screen's device pixels at device pixel ratio 1.
constexpr qreal kFrostSigma = 30;

bool capturesScreen() { return !Testing::isHeadless() && QGuiApplication::platformName() == u"xcb"; }

// Qt keeps a screen's origin where the root window has it and scales only what lies beyond it:
// the root window's pixels of a global rectangle on that screen, and back.
QRect toNative(const QRect& global, const QScreen* screen) {
  const qreal dpr = screen->devicePixelRatio();
  const QPointF origin = screen->geometry().topLeft();
  return QRectF(origin + (QPointF(global.topLeft()) - origin) * dpr, QSizeF(global.size()) * dpr).toAlignedRect();
}

QRect toGlobal(const QRect& native, const QScreen* screen) {
  const qreal dpr = screen->devicePixelRatio();
  const QPointF origin = screen->geometry().topLeft();
  return QRectF(origin + (QPointF(native.topLeft()) - origin) / dpr, QSizeF(native.size()) / dpr).toAlignedRect();
}
}  // namespace

// The column of screen under a window, frosted.
struct Frosted {
  QImage sharp;  // as captured, with the screen's device pixel ratio
  QImage small;  // at an eighth of the resolution, not yet frosted
  QImage backdrop;
};

Frosted frostedColumn(const QImage& image, qreal ratio) {
  Frosted out;
  out.sharp = image;
  out.sharp.setDevicePixelRatio(ratio);
  out.small = shrunk(image, kShrink);
  out.backdrop = out.small;
  gaussianBlur(out.backdrop, kFrostSigma * ratio / kShrink);
  saturate(out.backdrop, 1.8);
  return out;
}

// Where the screen under a showing window is taken and frosted: the main thread meanwhile goes on
// with the showing, and the window manager maps the window.
SerialQueue& glassQueue() {
  static SerialQueue* queue = new SerialQueue(QStringLiteral("brevane.glass"));
  return *queue;
}

// What is on its way while the window maps.
struct GlassSurface::Capture {
  std::unique_ptr<Compositing::Question> compositing;
  std::future<Frosted> column;  // taken and frosted on the glass queue
  QRect columnGlobal;
  std::vector<std::unique_ptr<ScreenPixels>> rest;
  QPointer<QScreen> screen;
  QRect screenNative;  // the screen, in the root window's pixels
  QRect columnNative;  // what `column` covers
  bool restWanted = false;
};

GlassSurface::GlassSurface(qreal cornerRadius, QWidget* parent) : QWidget(parent), cornerRadius_(cornerRadius) {
  setAttribute(Qt::WA_TranslucentBackground);
  pane_ = new GlassPane(cornerRadius, this);
  rim_ = new GlassRimView(cornerRadius, pane_);
  // The shared memory the screen comes through is made now, not at the first showing.
  if (capturesScreen()) ScreenPixels::prepare();
}

GlassSurface::~GlassSurface() = default;

void GlassSurface::setContent(QWidget* content) {
  content_ = content;
  content->setParent(pane_);
  content->show();
  rim_->raise();
  resizeEvent(nullptr);
}

void GlassSurface::resizeEvent(QResizeEvent*) {
  pane_->setGeometry(rect());
  if (content_) content_->setGeometry(pane_->rect());
  rim_->setGeometry(pane_->rect());
}

void GlassSurface::showEvent(QShowEvent*) {
  QWidget* w = window();
  if (w != watchedWindow_) {
    if (watchedWindow_) watchedWindow_->removeEventFilter(this);
    watchedWindow_ = w;
    if (w && w != this) w->installEventFilter(this);
  }
}

bool GlassSurface::eventFilter(QObject* watched, QEvent* event) {
  if (watched == watchedWindow_) {
    // The window's show event comes before the window reaches the screen: the last moment at
    // which the screen still shows what lies behind it.
    if (event->type() == QEvent::Show) {
      captureBackdrop();
    } else if (event->type() == QEvent::Resize || event->type() == QEvent::Move) {
      shapeWindow();
    }
  }
  return QWidget::eventFilter(watched, event);
}

bool GlassSurface::cornersFromCapture() const {
  const QWidget* w = window();
  return !sharp_.isNull() && w && sharpRect_.contains(w->geometry());
}

void GlassSurface::shapeWindow() {
  QWidget* w = watchedWindow_;
  if (!w || Testing::isHeadless()) return;
  // The frosted copy follows the window's place on the screen.
  update();
  // Decided once the picture and the compositor's answer are in.
  if (capture_ && capture_->column.valid()) return;
  if (composited_ || cornersFromCapture()) {
    if (!w->mask().isEmpty()) w->clearMask();
    return;
  }
  // Nobody blends the clear corners with the desktop: the window takes the rounded shape itself.
  const QPainterPath shape = roundedRect(QRectF(w->rect()), cornerRadius_);
  w->setMask(QRegion(shape.toFillPolygon().toPolygon()));
}

void GlassSurface::captureBackdrop() {
  small_ = backdrop_ = sharp_ = QImage();
  smallRect_ = backdropRect_ = sharpRect_ = QRect();
  capture_.reset();
  if (!capturesScreen()) return;
  QWidget* w = window();
  QScreen* screen = w ? w->screen() : nullptr;
  if (!screen) return;
  auto capture = std::make_unique<Capture>();
  // Asked once a showing, not at every step of a drag: a compositor rarely comes or goes while
  // the panel is open.
  capture->compositing = std::make_unique<Compositing::Question>();
  capture->screen = screen;
  capture->screenNative = toNative(screen->geometry(), screen);
  // The window's columns from the screen's top to its bottom, where it may grow either way, and
  // three blur radii beside them, so that the frost inside the window stays the same when the
  // rest of the screen joins it; cut at whole blocks of the shrunk copy from the screen's edge,
  // so that the pieces fit together.
  const QRect panel = toNative(w->geometry(), screen);
  const QRect& whole = capture->screenNative;
  const int margin = int(std::ceil(3 * kFrostSigma * screen->devicePixelRatio() / kShrink)) * kShrink;
  const int left = whole.left() + std::max(0, panel.left() - margin - whole.left()) / kShrink * kShrink;
  const int right = std::min(whole.left() + whole.width(),
                             whole.left() + (panel.left() + panel.width() + margin - whole.left() + kShrink - 1) /
                                                kShrink * kShrink);
  capture->columnNative = QRect(left, whole.top(), std::max(0, right - left), whole.height());
  // Back from a screen capture, the capture's own picture is what lies behind the window: the
  // screen may still show the capture's dimmed copy where a window has not painted itself again.
  if (const std::optional<QImage> behind = ScreenRegionCapture::screenBehindReturningWindows(screen->geometry())) {
    composited_ = capture->compositing->answer();
    useScreen(*behind, screen->geometry());
    shapeWindow();
    return;
  }
  std::shared_ptr<ScreenPixels> pixels = ScreenPixels::request(capture->columnNative);
  if (!pixels) {
    // The server gives no picture of its own: the toolkit's of the whole screen, waited for.
    composited_ = capture->compositing->answer();
    const QPixmap shot = screen->grabWindow(0);
    if (shot.isNull()) return;
    QImage image = shot.toImage();
    image.setDevicePixelRatio(shot.devicePixelRatio());
    useScreen(image, screen->geometry());
    shapeWindow();
    return;
  }
  auto frosting = std::make_shared<std::promise<Frosted>>();
  capture->column = frosting->get_future();
  capture->columnGlobal = toGlobal(pixels->area(), screen);
  glassQueue().async([pixels, frosting, ratio = screen->devicePixelRatio()] {
    const QImage image = pixels->take();
    frosting->set_value(image.isNull() ? Frosted{} : frostedColumn(image, ratio));
  });
  capture->restWanted = capture->columnNative != whole;
  capture_ = std::move(capture);
  // Taken while the window manager maps the window; the first painting takes it if that is sooner.
  QTimer::singleShot(0, this, [this] {
    settleCapture();
    shapeWindow();
  });
}

void GlassSurface::settleCapture() {
  if (!capture_ || !capture_->column.valid()) return;
  composited_ = capture_->compositing->answer();
  Frosted frosted = capture_->column.get();
  if (frosted.sharp.isNull() || !capture_->screen) {
    capture_.reset();
    return;
  }
  sharp_ = frosted.sharp;
  sharpRect_ = capture_->columnGlobal;
  small_ = frosted.small;
  smallRect_ = capture_->columnGlobal;
  screenRatio_ = frosted.sharp.devicePixelRatio();
  backdrop_ = frosted.backdrop;
  backdropRect_ = smallRect_;
  update();
}

void GlassSurface::captureRest() {
  if (!capture_ || !capture_->restWanted) return;
  capture_->restWanted = false;
  // After the frame has gone out: nothing of the window lies in these parts.
  QTimer::singleShot(0, this, [this] {
    if (!capture_) return;
    const QRect& whole = capture_->screenNative;
    const QRect& column = capture_->columnNative;
    if (column.left() > whole.left())
      capture_->rest.push_back(
          ScreenPixels::request(QRect(whole.left(), whole.top(), column.left() - whole.left(), whole.height())));
    const int end = column.left() + column.width(), wholeEnd = whole.left() + whole.width();
    if (end < wholeEnd)
      capture_->rest.push_back(ScreenPixels::request(QRect(end, whole.top(), wholeEnd - end, whole.height())));
    QTimer::singleShot(0, this, &GlassSurface::settleRest);
  });
}

void GlassSurface::settleRest() {
  if (!capture_ || capture_->rest.empty()) return;
  const std::unique_ptr<Capture> capture = std::move(capture_);
  QScreen* screen = capture->screen;
  if (!screen || small_.isNull()) return;
  const QRect& whole = capture->screenNative;
  QImage joined((whole.width() + kShrink - 1) / kShrink, (whole.height() + kShrink - 1) / kShrink,
                QImage::Format_ARGB32_Premultiplied);
  joined.fill(Qt::transparent);
  QPainter painter(&joined);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.drawImage(QPoint((capture->columnNative.left() - whole.left()) / kShrink, 0), small_);
  for (const std::unique_ptr<ScreenPixels>& piece : capture->rest) {
    const QImage image = piece ? piece->take() : QImage();
    // A part that did not come leaves the frost as it was: under the window nothing changes.
    if (image.isNull()) return;
    painter.drawImage(QPoint((piece->area().left() - whole.left()) / kShrink, 0), shrunk(image, kShrink));
  }
  painter.end();
  small_ = joined;
  smallRect_ = toGlobal(whole, screen);
  frost();
}

void GlassSurface::useScreen(const QImage& image, const QRect& screenRect) {
  small_ = shrunk(image, kShrink);
  smallRect_ = screenRect;
  screenRatio_ = image.devicePixelRatio();
  // The screen as it is, for the corners outside the rounded shape.
  sharp_ = image;
  sharpRect_ = screenRect;
  frost();
}

void GlassSurface::frost() {
  backdrop_ = small_;
  gaussianBlur(backdrop_, kFrostSigma * screenRatio_ / kShrink);
  saturate(backdrop_, 1.8);
  backdropRect_ = smallRect_;
  update();
}

void GlassSurface::paintEvent(QPaintEvent*) {
  if (capture_ && capture_->column.valid()) settleCapture();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const QPainterPath shape = roundedRect(rect(), cornerRadius_);
  const QPoint origin = mapToGlobal(QPoint(0, 0));
  if (!composited_ && cornersFromCapture()) {
    painter.drawImage(QPointF(sharpRect_.left() - origin.x(), sharpRect_.top() - origin.y()), sharp_);
  }
  if (!backdrop_.isNull()) {
    // Filled, not clipped, so the rounded edge is smooth.
    const qreal k = qreal(backdropRect_.width()) / backdrop_.width();
    QTransform place;
    place.translate(backdropRect_.left() - origin.x(), backdropRect_.top() - origin.y());
    place.scale(k, k);
    QBrush brush(backdrop_);
    brush.setTransform(place);
    painter.fillPath(shape, brush);
  } else {
    // Nothing to frost: an almost opaque base keeps the text readable over any desktop, with or
    // without a compositor.
    painter.fillPath(shape, withAlpha(captureStandIn().in(this), 0.94));
  }
  // The rest of the screen, for a drag across it, once this frame is out.
  if (capture_ && capture_->restWanted) captureRest();
}

GlassSurface* surface(QWidget* content, qreal cornerRadius) {
  auto* s = new GlassSurface(cornerRadius);
  s->resize(content->size());
  s->setContent(content);
  return s;
}

// ---- export --------------------------------------------------------------------------------

QString writeImage(QWidget* view, qreal r, const QString& path, const std::optional<QImage>& backdrop) {
  if (!view) return QStringLiteral("could not create image");
  const qreal vw = view->width(), vh = view->height();
  const qreal dpr = view->devicePixelRatioF();
  QImage cached(QSize(qRound(vw * dpr), qRound(vh * dpr)), QImage::Format_ARGB32_Premultiplied);
  if (vw > 0 && vh > 0) {
    if (cached.isNull()) return QStringLiteral("could not create image");
    cached.setDevicePixelRatio(dpr);
    cached.fill(Qt::transparent);
    view->render(&cached, QPoint(), QRegion(), QWidget::DrawChildren);
  }
  const qreal s = (vw > 0 ? cached.width() : 0) / std::max<qreal>(vw, 1);

  const bool hasBackdrop = backdrop.has_value() && !backdrop->isNull();
  const qreal top = hasBackdrop ? 60 : 0, left = hasBackdrop ? 80 : 0, bottom = hasBackdrop ? 110 : 0,
              right = hasBackdrop ? 80 : 0;
  const qreal W = left + vw + right, H = top + vh + bottom;
  // Qt's y runs down: the panel sits `top` below the canvas's upper edge.
  const QRectF panel(left, top, vw, vh);
  QImage canvas(QSize(qRound(s * W), qRound(s * H)), QImage::Format_ARGB32_Premultiplied);
  if (canvas.isNull() || canvas.width() <= 0 || canvas.height() <= 0) return QStringLiteral("could not create image");
  canvas.setDevicePixelRatio(s);
  canvas.fill(Qt::transparent);
  const bool dark = isDark(view);
  const QPainterPath panelPath = roundedRect(panel, r);
  {
    QPainter painter(&canvas);
    if (!painter.isActive()) return QStringLiteral("could not create image");
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (hasBackdrop) {
      const QImage& B = *backdrop;
      const qreal scale = std::max(W / B.width(), H / B.height());
      const QSizeF drawn(B.width() * scale, B.height() * scale);
      painter.setCompositionMode(QPainter::CompositionMode_Source);
      painter.drawImage(QRectF(QPointF((W - drawn.width()) / 2, (H - drawn.height()) / 2), drawn), B);
      painter.setCompositionMode(QPainter::CompositionMode_SourceOver);

      // The drop shadow: a blurred shape 30 points lower, shown only outside the panel.
      QImage shadow(canvas.size(), QImage::Format_ARGB32_Premultiplied);
      shadow.setDevicePixelRatio(s);
      shadow.fill(Qt::transparent);
      {
        QPainter sp(&shadow);
        sp.setRenderHint(QPainter::Antialiasing);
        sp.fillPath(roundedRect(panel.adjusted(18, 18, -18, -18).translated(0, 30), std::max<qreal>(r - 18, 0)),
                    backdropShadow().resolve(dark));
      }
      gaussianBlur(shadow, 35 * s / 2);
      QPainterPath outside;
      outside.addRect(QRectF(0, 0, W, H));
      outside.addPath(panelPath);
      outside.setFillRule(Qt::OddEvenFill);
      painter.save();
      painter.setClipPath(outside);
      painter.drawImage(QRectF(0, 0, W, H), shadow);
      painter.restore();

      // Behind the panel: a blurred, more saturated copy of the canvas so far.
      painter.end();
      const QImage blurred = frosted(canvas, 30 * s, 1.8);
      painter.begin(&canvas);
      painter.setRenderHint(QPainter::Antialiasing);
      painter.setRenderHint(QPainter::SmoothPixmapTransform);
      painter.save();
      painter.setClipPath(panelPath);
      painter.drawImage(panel, blurred, QRectF(panel.x() * s, panel.y() * s, panel.width() * s, panel.height() * s));
      painter.restore();
    } else {
      painter.fillPath(panelPath, captureStandIn().resolve(dark));
    }
    drawTint(painter, panel, r, dark);
    drawInnerLight(painter, panel, r, dark);
    if (vw > 0 && vh > 0) painter.drawImage(panel, cached);
    drawRim(painter, panel, r, dark);
  }

  QByteArray data;
  {
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImage out = canvas;
    out.setDevicePixelRatio(1);
    if (!out.save(&buffer, "PNG")) return QStringLiteral("could not encode image");
  }
  // A FIFO or device at the path would hold the program until something reads it.
  const int fd = RegularFile::openForWriting(QFile::encodeName(path));
  if (fd < 0)
    return QStringLiteral("could not write: ") +
           (errno == ENXIO ? QStringLiteral("not a regular file") : QString::fromLocal8Bit(::strerror(errno)));
  QFile file;
  if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    return QStringLiteral("could not write: ") + file.errorString();
  }
  if (file.write(data) != data.size()) return QStringLiteral("could not write: ") + file.errorString();
  file.close();
  return QStringLiteral("wrote %1 (%2x%3)").arg(path, QString::number(qint64(W)), QString::number(qint64(H)));
}

// ---- reports -------------------------------------------------------------------------------

namespace {
QString number(qreal v) {
  QString text = QString::number(v, 'g', 15);
  if (!text.contains(u'.') && !text.contains(u'e')) text += QStringLiteral(".0");
  return text;
}
}  // namespace

QString colourText(const AdaptiveColor& colour, bool dark) {
  const QColor c = colour.resolve(dark).toRgb();
  return QString::asprintf("%.0f,%.0f,%.0f,%.2f", c.redF() * 255, c.greenF() * 255, c.blueF() * 255, c.alphaF());
}

QString describeValues() {
  const QStringList lines{
      QStringLiteral("panelCornerRadius: ") + number(panelCornerRadius),
      QStringLiteral("rowCornerRadius: ") + number(rowCornerRadius),
      QStringLiteral("stageCornerRadius: ") + number(stageCornerRadius),
      QStringLiteral("pillCornerRadius: ") + number(pillCornerRadius),
      QStringLiteral("tintDark: ") + colourText(tintTop(), true) + QStringLiteral(" to ") + colourText(tintBottom(), true),
      QStringLiteral("tintLight: ") + colourText(tintTop(), false) + QStringLiteral(" to ") + colourText(tintBottom(), false),
      QStringLiteral("rimDark: ") + colourText(rimStart(), true) + QStringLiteral(" to ") + colourText(rimEnd(), true),
      QStringLiteral("rimLight: ") + colourText(rimStart(), false) + QStringLiteral(" to ") + colourText(rimEnd(), false),
      QStringLiteral("rimAngle: ") + number(rimAngle),
  };
  return lines.join(u'\n');
}

QString describe(const QWidget* surfaceView) {
  // Our surface plays the part of a frosted material view whose mask rounds the corners.
  const auto* s = qobject_cast<const GlassSurface*>(surfaceView);
  const QString style = s ? QStringLiteral("popover material") : QStringLiteral("material");
  const bool clipped = s != nullptr;
  bool tintAndRim = false;
  if (surfaceView) {
    for (QObject* child : surfaceView->children()) {
      if (qobject_cast<GlassPane*>(child)) tintAndRim = true;
      for (QObject* grandchild : child->children())
        if (qobject_cast<GlassPane*>(grandchild)) tintAndRim = true;
    }
  }
  return QStringLiteral("glassStyle: ") + style + u'\n' + QStringLiteral("clippedToCorners: ") + Text::boolean(clipped) +
         u'\n' + QStringLiteral("tintAndRim: ") + Text::boolean(tintAndRim) + u'\n' + describeValues();
}

}  // namespace Glass
