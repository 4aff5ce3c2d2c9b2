#pragma once
// The program's animated orb: a sphere of 900 dots turning about its vertical axis, seen from
// slightly above, near dots larger and more opaque than far ones. It signals work in progress in
// the panel's status line (state `thinking`) and is the ask mode's icon, where it listens,
// searches and composes: the same dots, with a speed and a little character per state.
//
// Each dot's round shape is drawn once per orb size, as a small set of stamps (by depth and by
// where the dot falls inside a pixel); a frame only projects the points and adds up stamps, so an
// orb that turns for minutes costs little. It turns only while someone can see it: its window
// shown, not minimised and not wholly covered by other windows.
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <array>
#include <memory>
#include <vector>

class WindowPixels;
class WindowVisibility;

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
  // Enters or leaves the moving state by the motion rule.
  void refreshMotion();
  // In the moving state: animating, with icons allowed to move.
  bool timerRunning() const { return moving_; }
  // Frames are being made: moving, and the orb can be seen.
  bool ticking() const { return timer_.isActive(); }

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
  // Draws one frame. All dots share one colour, so the order they are laid on in does not change
  // the picture; it is put together from the stamps of its size and drawn as one image.
  static void paintFrame(QPainter& painter, const QRectF& rect, qreal phase, bool dark, State state,
                         Preset preset = Preset::regular);
  // How many times the dots' shapes have been drawn (once per size, preset and pixel density).
  static int shapeDrawingsForTesting();

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  struct Turn;
  void tick();
  // Puts the next frame straight into the window where the orb paints every one of its pixels
  // opaque and nothing covers it; false when the toolkit must paint it.
  bool putFrame();
  // Starts or stops the timer: it runs only while moving and seen.
  void refreshTicking();
  bool canBeSeen() const;
  void watchWindow();

  State state_ = State::thinking;
  Preset preset_ = Preset::regular;
  qreal phase_ = 0;
  bool isAnimating_ = false;
  bool moving_ = false;
  QTimer timer_;
  int motionObserver_ = 0;
  QPointer<QWindow> watchedWindow_;
  std::unique_ptr<WindowVisibility> visibility_;
  std::unique_ptr<WindowPixels> pixels_;
  std::unique_ptr<Turn> turn_;
};
