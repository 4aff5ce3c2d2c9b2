#pragma once
// The program's animated orb: a sphere of 900 dots turning about its vertical axis, seen from
// slightly above, near dots larger and more opaque than far ones. It signals work in progress in
// the panel's status line (state `thinking`) and is the ask mode's icon, where it listens,
// searches and composes: the same dots, with a speed and a little character per state.
#include <QTimer>
#include <QWidget>
#include <array>
#include <vector>

class ThinkingOrb : public QWidget {
  Q_OBJECT
 public:
  enum class State { thinking, listening, searching, composing };
  struct Point {
    qreal x, y, z;
  };
  struct Dot {
    QPointF position;
    qreal depth;
    qreal opacity;
    qreal diameter;
  };

  explicit ThinkingOrb(QWidget* parent = nullptr);
  ~ThinkingOrb() override;

  State state() const { return state_; }
  void setState(State state);

  bool isAnimating() const { return isAnimating_; }
  // A change runs refreshMotion; the same value does nothing.
  void setAnimating(bool animating);
  // Starts or stops the timer by the motion rule.
  void refreshMotion();
  bool timerRunning() const { return timer_.isActive(); }

  qreal phase() const { return phase_; }
  void setPhase(qreal phase);

  // Rotation per second at each state's speed (30 ticks of 0.035 radians at speed 1).
  static qreal speed(State state);
  static constexpr qreal radiansPerSecond = 0.035 * 30;

  // The 900 points of the unit sphere.
  static const std::vector<Point>& points();
  // The dots of one frame in a rectangle (Qt coordinates), far ones first.
  static std::vector<Dot> project(const QRectF& rect, qreal phase, State state = State::thinking);
  static void paintFrame(QPainter& painter, const QRectF& rect, qreal phase, bool dark, State state);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void tick();
  State state_ = State::thinking;
  qreal phase_ = 0;
  bool isAnimating_ = false;
  QTimer timer_;
  int motionObserver_ = 0;
};
