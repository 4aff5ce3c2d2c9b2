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
  // The full sphere of 900 fine dots, or the small preset for icon sizes (about 20 pixels), whose
  // fewer and larger dots still read as a sphere where fine ones would blur into a smudge.
  enum class Preset { regular, small };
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
  Preset preset() const { return preset_; }
  void setPreset(Preset preset);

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

  // The points of the unit sphere: 900 for the regular preset.
  static const std::vector<Point>& points(Preset preset = Preset::regular);
  // The dots of one frame in a rectangle (Qt coordinates), far ones first.
  static std::vector<Dot> project(const QRectF& rect, qreal phase, State state = State::thinking,
                                  Preset preset = Preset::regular);
  static void paintFrame(QPainter& painter, const QRectF& rect, qreal phase, bool dark, State state,
                         Preset preset = Preset::regular);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void tick();
  State state_ = State::thinking;
  Preset preset_ = Preset::regular;
  qreal phase_ = 0;
  bool isAnimating_ = false;
  QTimer timer_;
  int motionObserver_ = 0;
};
