#include "ui/ThinkingOrb.h"

#include <QPainter>
#include <cmath>

#include "foundation/Notifications.h"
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
}  // namespace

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
  const bool mayMove = isAnimating_ && IconMotion::shared().iconsMayMove();
  if (mayMove && !timer_.isActive()) timer_.start();
  else if (!mayMove && timer_.isActive()) timer_.stop();
}

void ThinkingOrb::setPhase(qreal phase) {
  phase_ = phase;
  update();
}

void ThinkingOrb::tick() {
  phase_ += 0.035 * speed(state_);
  update();
}

std::vector<ThinkingOrb::Dot> ThinkingOrb::project(const QRectF& rect, qreal phase, State state, Preset preset) {
  const qreal s = std::min(rect.width(), rect.height());
  qreal R = 0.42 * s;
  // Composing breathes a little; the other states keep a steady sphere.
  if (state == State::composing) R *= 1 + 0.04 * std::sin(phase * 2.5);
  const QPointF c = rect.center();
  const qreal cp = std::cos(phase), sp = std::sin(phase), ct = std::cos(kTilt), st = std::sin(kTilt);
  const auto& pts = points(preset);
  // Dot diameter as a share of the orb's size, at the far side and added towards the near side.
  const qreal farDot = preset == Preset::small ? 0.026 : 0.008;
  const qreal nearDot = preset == Preset::small ? 0.074 : 0.026;
  std::vector<Dot> dots;
  dots.reserve(pts.size());
  for (const Point& p : pts) {
    const qreal x1 = p.x * cp - p.z * sp;
    const qreal z1 = p.x * sp + p.z * cp;
    const qreal up = p.y * ct - z1 * st;  // y grows upwards here; Qt's grows down
    const qreal depth = p.y * st + z1 * ct;
    const qreal t = (depth + 1) / 2;
    dots.push_back({QPointF(c.x() + R * x1, c.y() - R * up), depth, std::pow(t, 2.2) * 0.92 + 0.06,
                    s * (nearDot * t * t + farDot)});
  }
  std::stable_sort(dots.begin(), dots.end(), [](const Dot& a, const Dot& b) { return a.depth < b.depth; });
  return dots;
}

void ThinkingOrb::paintFrame(QPainter& painter, const QRectF& rect, qreal phase, bool dark, State state, Preset preset) {
  QColor colour = dark ? QColor(Qt::white) : QColor::fromRgb(20, 40, 70);
  if (state == State::searching) {
    // Searching glows in the accent colour, so the ask icon reads as busy at a glance.
    const QColor accent = Glass::accentColor();
    colour = dark ? accent.lighter(140) : accent;
  }
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  for (const Dot& dot : project(rect, phase, state, preset)) {
    QColor c = colour;
    c.setAlphaF(std::clamp(dot.opacity, 0.0, 1.0));
    painter.setBrush(c);
    const qreal d = dot.diameter;
    painter.drawEllipse(QRectF(dot.position.x() - d / 2, dot.position.y() - d / 2, d, d));
  }
  painter.restore();
}

void ThinkingOrb::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintFrame(painter, rect(), phase_, Glass::isDark(this), state_, preset_);
}
