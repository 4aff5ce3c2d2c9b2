#include "ui/ThinkingOrb.h"

#include <QEvent>
#include <QPainter>
#include <QWindow>
#include <atomic>
#include <cmath>

#include "foundation/Notifications.h"
#include "platform/x11/WindowPixels.h"
#include "platform/x11/WindowVisibility.h"
#include "ui/Glass.h"
#include "ui/IconMotion.h"

namespace {
constexpr int kPointCount = 900;
constexpr int kSmallPointCount = 110;
constexpr qreal kGoldenAngle = 2.399963229728653;
constexpr qreal kTilt = 0.42;

// A Fibonacci sphere: points spread evenly from the top pole to the bottom one.
std::vector<ThinkingOrb::Point> sphere(int count) {
  std::vector<ThinkingOrb::Point> p;
  p.reserve(count);
  for (int i = 0; i < count; ++i) {
    const qreal theta = i * kGoldenAngle;
    const qreal y = 1 - 2.0 * i / (count - 1);
    const qreal r = std::sqrt(std::max<qreal>(0, 1 - y * y));
    p.push_back({std::cos(theta) * r, y, std::sin(theta) * r});
  }
  return p;
}

// Dot diameter as a share of the orb's size, at the far side and added towards the near side.
qreal farDot(ThinkingOrb::Preset preset) { return preset == ThinkingOrb::Preset::small ? 0.026 : 0.008; }
qreal nearDot(ThinkingOrb::Preset preset) { return preset == ThinkingOrb::Preset::small ? 0.074 : 0.026; }
qreal opacityAt(qreal t) { return std::pow(t, 2.2) * 0.92 + 0.06; }

// ---- stamps ---------------------------------------------------------------------------------
// A dot's look depends only on its depth and on where its centre falls inside a pixel. Depths
// are taken in 48 steps and positions in quarters of a pixel: closer than the eye can tell at
// these sizes, and 768 stamps of a few pixels each are drawn in about the time of one frame of
// separate circles. They lie side by side in one block of bytes, read once per dot a frame.
constexpr int kDepthSteps = 48;
constexpr int kSubpixel = 4;

struct Stamp {
  int16_t left = 0, top = 0;     // pixels, from the pixel holding the centre
  uint8_t width = 0, height = 0;
  uint32_t offset = 0;           // into `Stamps::alpha`
};

struct Stamps {
  ThinkingOrb::Preset preset;
  qreal size;                  // the orb's size in device pixels
  std::vector<Stamp> stamps;   // by depth step, then vertical and horizontal quarter
  std::vector<uint8_t> alpha;  // each stamp's pixels, row by row
  const Stamp& at(int depth, int qy, int qx) const { return stamps[size_t((depth * kSubpixel + qy) * kSubpixel + qx)]; }
};

std::atomic<int> gShapeDrawings{0};

std::shared_ptr<const Stamps> makeStamps(ThinkingOrb::Preset preset, qreal size) {
  ++gShapeDrawings;
  auto made = std::make_shared<Stamps>();
  made->preset = preset;
  made->size = size;
  made->stamps.resize(size_t(kDepthSteps * kSubpixel * kSubpixel));
  for (int depth = 0; depth < kDepthSteps; ++depth) {
    const qreal t = qreal(depth) / (kDepthSteps - 1);
    const qreal diameter = size * (nearDot(preset) * t * t + farDot(preset));
    const qreal r = diameter / 2;
    const QColor ink = QColor::fromRgbF(0, 0, 0, std::clamp(opacityAt(t), 0.0, 1.0));
    for (int qy = 0; qy < kSubpixel; ++qy) {
      for (int qx = 0; qx < kSubpixel; ++qx) {
        // The centre, from the corner of its pixel.
        const qreal cx = (qx + 0.5) / kSubpixel, cy = (qy + 0.5) / kSubpixel;
        Stamp& stamp = made->stamps[size_t((depth * kSubpixel + qy) * kSubpixel + qx)];
        const int left = int(std::floor(cx - r)) - 1, top = int(std::floor(cy - r)) - 1;
        const int width = std::min(255, int(std::ceil(cx + r)) + 1 - left);
        const int height = std::min(255, int(std::ceil(cy + r)) + 1 - top);
        stamp = {int16_t(left), int16_t(top), uint8_t(width), uint8_t(height), uint32_t(made->alpha.size())};
        QImage shape(width, height, QImage::Format_Alpha8);
        shape.fill(0);
        {
          QPainter painter(&shape);
          painter.setRenderHint(QPainter::Antialiasing);
          painter.setPen(Qt::NoPen);
          painter.setBrush(ink);
          painter.drawEllipse(QRectF(cx - r - left, cy - r - top, diameter, diameter));
        }
        for (int y = 0; y < height; ++y)
          made->alpha.insert(made->alpha.end(), shape.constScanLine(y), shape.constScanLine(y) + width);
      }
    }
  }
  return made;
}

// The stamps of the few sizes in use (the status line's orb, the ask icon, the setup tile).
std::shared_ptr<const Stamps> stampsFor(ThinkingOrb::Preset preset, qreal size) {
  thread_local std::vector<std::shared_ptr<const Stamps>> recent;
  const qreal key = std::round(size * 64) / 64;
  for (size_t i = 0; i < recent.size(); ++i) {
    if (recent[i]->preset == preset && recent[i]->size == key) {
      std::rotate(recent.begin(), recent.begin() + qsizetype(i), recent.begin() + qsizetype(i) + 1);
      return recent.front();
    }
  }
  recent.insert(recent.begin(), makeStamps(preset, key));
  if (recent.size() > 8) recent.pop_back();
  return recent.front();
}

// What share of the light a pixel of a stamp lets through, by its alpha.
const std::array<float, 256>& passing() {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; ++i) t[size_t(i)] = 1.0f - i / 255.0f;
    return t;
  }();
  return table;
}
}  // namespace

// One turn of frames as put into the window, kept while the orb turns in sight: after the first
// turn a tick only puts a frame made before. A turn has one frame per tick's worth of angle, and
// each tick puts the frame nearest its angle: at most half a tick's turn off, which nobody sees.
struct ThinkingOrb::Turn {
  static constexpr qsizetype kMostBytes = 8 << 20;
  QSize pixels;
  qreal ratio = 1;
  State state = State::thinking;
  Preset preset = Preset::regular;
  std::vector<QImage> frames;
};

ThinkingOrb::ThinkingOrb(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  timer_.setInterval(1000 / 30);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, &ThinkingOrb::tick);
  points();
  QPointer<ThinkingOrb> weak(this);
  motionObserver_ = Notifications::shared().observe(
      NotificationNames::iconMotionDidChange,
      [weak](const QVariant&) {
        if (weak) weak->refreshMotion();
      },
      Notifications::Delivery::main, this);
}

ThinkingOrb::~ThinkingOrb() {
  timer_.stop();
  Notifications::shared().remove(motionObserver_);
}

const std::vector<ThinkingOrb::Point>& ThinkingOrb::points(Preset preset) {
  static const std::vector<Point> regular = sphere(kPointCount);
  static const std::vector<Point> small = sphere(kSmallPointCount);
  return preset == Preset::small ? small : regular;
}

qreal ThinkingOrb::speed(State state) {
  switch (state) {
    case State::thinking: return 1.0;
    case State::listening: return 0.45;
    case State::searching: return 1.8;
    case State::composing: return 1.2;
  }
  return 1.0;
}

void ThinkingOrb::setState(State state) {
  if (state == state_) return;
  state_ = state;
  update();
}

void ThinkingOrb::setPreset(Preset preset) {
  if (preset == preset_) return;
  preset_ = preset;
  update();
}

void ThinkingOrb::setAnimating(bool animating) {
  if (animating == isAnimating_) return;
  isAnimating_ = animating;
  refreshMotion();
}

void ThinkingOrb::refreshMotion() {
  moving_ = isAnimating_ && IconMotion::shared().iconsMayMove();
  refreshTicking();
}

bool ThinkingOrb::canBeSeen() const {
  if (!isVisible()) return false;
  const QWidget* top = window();
  const QWindow* handle = top ? top->windowHandle() : nullptr;
  if (!handle || !handle->isExposed()) return false;
  return !(visibility_ && visibility_->covered());
}

void ThinkingOrb::refreshTicking() {
  const bool tick = moving_ && canBeSeen();
  if (tick && !timer_.isActive()) {
    timer_.start();
  } else if (!tick && timer_.isActive()) {
    timer_.stop();
    turn_.reset();
    // The frame left on screen is then the toolkit's again, as later repaints will draw it.
    update();
  }
}

void ThinkingOrb::watchWindow() {
  QWidget* top = window();
  QWindow* handle = top ? top->windowHandle() : nullptr;
  if (handle != watchedWindow_) {
    if (watchedWindow_) watchedWindow_->removeEventFilter(this);
    watchedWindow_ = handle;
    if (handle) handle->installEventFilter(this);
  }
  // The platform window underneath may be made again (a window moved to another screen, a
  // changed surface type): the X window watched follows it.
  const uint64_t id = handle && handle->handle() ? uint64_t(handle->winId()) : 0;
  if (!visibility_ || visibility_->windowId() != id) {
    visibility_.reset();
    if (id) {
      QPointer<ThinkingOrb> weak(this);
      visibility_ = std::make_unique<WindowVisibility>(id, [weak](bool) {
        if (weak) weak->refreshTicking();
      });
    }
  }
}

void ThinkingOrb::showEvent(QShowEvent*) {
  watchWindow();
  refreshTicking();
}

void ThinkingOrb::hideEvent(QHideEvent*) { refreshTicking(); }

bool ThinkingOrb::eventFilter(QObject* watched, QEvent* event) {
  if (watched == watchedWindow_) {
    // Minimised, on another workspace or mapped again: the window's exposure says whether it
    // is on screen at all.
    if (event->type() == QEvent::Expose) refreshTicking();
    else if (event->type() == QEvent::PlatformSurface) QTimer::singleShot(0, this, [this] { watchWindow(); });
  }
  return QWidget::eventFilter(watched, event);
}

void ThinkingOrb::setPhase(qreal phase) {
  phase_ = phase;
  update();
}

void ThinkingOrb::tick() {
  phase_ += 0.035 * speed(state_);
  if (!putFrame()) update();
}

bool ThinkingOrb::putFrame() {
  if (!testAttribute(Qt::WA_OpaquePaintEvent) || visibleRegion() != QRegion(rect())) return false;
  QWidget* top = window();
  QWindow* handle = top ? top->windowHandle() : nullptr;
  const qreal ratio = devicePixelRatioF();
  // Whole device pixels only: at a fractional scale the toolkit's rounding of the place decides.
  if (!handle || !handle->handle() || ratio != std::round(ratio)) return false;
  if (!pixels_ || pixels_->windowId() != uint64_t(handle->winId())) pixels_ = std::make_unique<WindowPixels>(handle);
  const QSize pixels = size() * int(ratio);
  const auto drawn = [&] {
    QImage frame(pixels, QImage::Format_RGB32);
    frame.setDevicePixelRatio(ratio);
    render(&frame, QPoint(), QRegion(), {});
    return frame;
  };
  const int count = std::max(1, int(std::lround(2 * M_PI / (0.035 * speed(state_)))));
  QImage frame;
  if (qsizetype(pixels.width()) * pixels.height() * 4 * count > Turn::kMostBytes) {
    frame = drawn();
  } else {
    if (!turn_ || turn_->pixels != pixels || turn_->ratio != ratio || turn_->state != state_ || turn_->preset != preset_)
      turn_.reset(new Turn{pixels, ratio, state_, preset_, std::vector<QImage>(size_t(count))});
    const qreal step = 2 * M_PI / count;
    const qreal angle = std::fmod(phase_, 2 * M_PI);
    const int index = int(std::lround((angle < 0 ? angle + 2 * M_PI : angle) / step)) % count;
    QImage& kept = turn_->frames[size_t(index)];
    if (kept.isNull()) {
      const qreal now = phase_;
      phase_ = index * step;
      kept = drawn();
      phase_ = now;
    }
    frame = kept;
  }
  return pixels_->put(frame, mapTo(top, QPoint(0, 0)) * int(ratio));
}

void ThinkingOrb::changeEvent(QEvent* event) {
  // A new look draws every frame anew.
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) turn_.reset();
  QWidget::changeEvent(event);
}

int ThinkingOrb::shapeDrawingsForTesting() { return gShapeDrawings.load(); }

std::vector<ThinkingOrb::Dot> ThinkingOrb::project(const QRectF& rect, qreal phase, State state, Preset preset) {
  const qreal s = std::min(rect.width(), rect.height());
  qreal R = 0.42 * s;
  // Composing breathes a little; the other states keep a steady sphere.
  if (state == State::composing) R *= 1 + 0.04 * std::sin(phase * 2.5);
  const QPointF c = rect.center();
  const qreal cp = std::cos(phase), sp = std::sin(phase), ct = std::cos(kTilt), st = std::sin(kTilt);
  const auto& pts = points(preset);
  std::vector<Dot> dots;
  dots.reserve(pts.size());
  for (const Point& p : pts) {
    const qreal x1 = p.x * cp - p.z * sp;
    const qreal z1 = p.x * sp + p.z * cp;
    const qreal up = p.y * ct - z1 * st;  // y grows upwards here; Qt's grows down
    const qreal depth = p.y * st + z1 * ct;
    const qreal t = (depth + 1) / 2;
    dots.push_back({QPointF(c.x() + R * x1, c.y() - R * up), depth, opacityAt(t),
                    s * (nearDot(preset) * t * t + farDot(preset))});
  }
  std::stable_sort(dots.begin(), dots.end(), [](const Dot& a, const Dot& b) { return a.depth < b.depth; });
  return dots;
}

void ThinkingOrb::paintFrame(QPainter& painter, const QRectF& rect, qreal phase, bool dark, State state, Preset preset) {
  const qreal s = std::min(rect.width(), rect.height());
  if (s <= 0) return;
  QColor colour = dark ? QColor(Qt::white) : QColor::fromRgb(20, 40, 70);
  if (state == State::searching) {
    // Searching glows in the accent colour, so the ask icon reads as busy at a glance.
    const QColor accent = Glass::accentColor();
    colour = dark ? accent.lighter(140) : accent;
  }

  // The frame is made in the device's own pixels where the painter only scales and moves, so it
  // is drawn one pixel onto one; under any other transform at the same density, and smoothed.
  const QTransform device = painter.deviceTransform();
  const bool aligned = device.type() <= QTransform::TxScale && device.m11() > 0 && device.m11() == device.m22();
  const qreal k = aligned ? device.m11() : std::sqrt(std::abs(device.determinant()));
  if (!(k > 0)) return;
  const QPointF shift = aligned ? QPointF(device.dx(), device.dy()) : QPointF();
  const QRectF area(rect.left() * k + shift.x(), rect.top() * k + shift.y(), rect.width() * k, rect.height() * k);
  const int ox = int(std::floor(area.left())), oy = int(std::floor(area.top()));
  const int width = int(std::ceil(area.right())) - ox, height = int(std::ceil(area.bottom())) - oy;
  if (width <= 0 || height <= 0) return;

  const std::shared_ptr<const Stamps> stamps = stampsFor(preset, s * k);
  const std::array<float, 256>& through = passing();
  // What light passes each pixel: each dot keeps back its own share, in any order.
  thread_local std::vector<float> keep;
  keep.assign(size_t(width) * size_t(height), 1.0f);

  qreal R = 0.42 * s * k;
  if (state == State::composing) R *= 1 + 0.04 * std::sin(phase * 2.5);
  const QPointF c = area.center();
  const qreal cp = std::cos(phase), sp = std::sin(phase), ct = std::cos(kTilt), st = std::sin(kTilt);
  for (const Point& p : points(preset)) {
    const qreal x1 = p.x * cp - p.z * sp;
    const qreal z1 = p.x * sp + p.z * cp;
    const qreal up = p.y * ct - z1 * st;
    const qreal depth = p.y * st + z1 * ct;
    const int step = std::clamp(int((depth + 1) / 2 * (kDepthSteps - 1) + 0.5), 0, kDepthSteps - 1);
    const qreal x = c.x() + R * x1 - ox, y = c.y() - R * up - oy;
    const int px = int(std::floor(x)), py = int(std::floor(y));
    const int qx = std::min(kSubpixel - 1, int((x - px) * kSubpixel));
    const int qy = std::min(kSubpixel - 1, int((y - py) * kSubpixel));
    const Stamp& stamp = stamps->at(step, qy, qx);
    const int x0 = px + stamp.left, y0 = py + stamp.top;
    const int fromX = std::max(0, -x0), toX = std::min(int(stamp.width), width - x0);
    const int fromY = std::max(0, -y0), toY = std::min(int(stamp.height), height - y0);
    const uint8_t* in = stamps->alpha.data() + stamp.offset;
    for (int sy = fromY; sy < toY; ++sy) {
      float* row = keep.data() + size_t(y0 + sy) * size_t(width) + size_t(x0);
      const uint8_t* line = in + sy * stamp.width;
      for (int sx = fromX; sx < toX; ++sx) row[sx] *= through[line[sx]];
    }
  }

  QImage frame(width, height, QImage::Format_ARGB32_Premultiplied);
  const QRgb ink = colour.rgb();
  const float r = qRed(ink), g = qGreen(ink), b = qBlue(ink);
  for (int y = 0; y < height; ++y) {
    QRgb* line = reinterpret_cast<QRgb*>(frame.scanLine(y));
    const float* in = keep.data() + size_t(y) * size_t(width);
    for (int x = 0; x < width; ++x) {
      const float a = 1.0f - in[x];
      line[x] = qRgba(int(r * a + 0.5f), int(g * a + 0.5f), int(b * a + 0.5f), int(255 * a + 0.5f));
    }
  }
  const QRectF target = aligned ? device.inverted().mapRect(QRectF(ox, oy, width, height))
                                : QRectF(ox / k, oy / k, width / k, height / k);
  painter.save();
  if (!aligned) painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(target, frame);
  painter.restore();
}

void ThinkingOrb::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintFrame(painter, rect(), phase_, Glass::isDark(this), state_, preset_);
}
