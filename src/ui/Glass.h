#pragma once
// The launcher's visual style: appearance-dependent colours, the frosted surface with its tint,
// inner light and rim, the picture export of a panel, and the style's text reports.
//
// Drawing code works in Qt's top-down coordinates; the style's geometry is symmetric, so only the
// direction words (top glow, bottom line) need care.
#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainterPath>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>

class QPainter;

namespace Glass {

// One colour for each appearance, resolved each time it is used.
struct AdaptiveColor {
  QColor light;
  QColor dark;
  QColor resolve(bool darkAppearance) const { return darkAppearance ? dark : light; }
  QColor in(const QWidget* widget) const;
};

// The effective appearance of a widget: its window's chosen appearance ("light" or "dark" in the
// window's "brevaneAppearance" property), otherwise the desktop's (ui/Appearance.h).
bool isDark(const QWidget* widget);
bool systemIsDark();
// Sets (or, with nothing, clears) a window's appearance and repaints it.
void setAppearance(QWidget* window, std::optional<bool> dark);
// Tells a window and everything in it that the appearance changed (views that work out their
// colours once take them again) and repaints it.
void restyle(QWidget* window);
// Gives a text view (a label, a text editor) a text colour that follows the appearance: set now,
// and again whenever its window is restyled.
void setTextColour(QWidget* view, const AdaptiveColor& colour);

// The palette.
const AdaptiveColor& tintTop();
const AdaptiveColor& tintBottom();
const AdaptiveColor& rimStart();
const AdaptiveColor& rimEnd();
const AdaptiveColor& topGlow();
const AdaptiveColor& bottomGlow();
const AdaptiveColor& topLine();
const AdaptiveColor& bottomLine();
const AdaptiveColor& innerHairline();
const AdaptiveColor& line();
const AdaptiveColor& backdropShadow();
const AdaptiveColor& rowFill();
const AdaptiveColor& rowRim();
const AdaptiveColor& rowShadow();
const AdaptiveColor& pill();
const AdaptiveColor& hairline();
const AdaptiveColor& tile();  // the fill of picture and symbol tiles
const AdaptiveColor& captureStandIn();
const AdaptiveColor& edge();  // the border of the AI command panel
const AdaptiveColor& heldEdge();

// The text colours every view shares.
const AdaptiveColor& labelColor();
const AdaptiveColor& secondaryLabelColor();
const AdaptiveColor& tertiaryLabelColor();
const AdaptiveColor& linkColor();
QColor accentColor();

// How far two colours stand apart, as the contrast ratio of their relative luminances (1 to 21;
// 3 is the least for a shape to stand out from its ground). Alpha is not looked at.
double contrastRatio(const QColor& a, const QColor& b);
double relativeLuminance(const QColor& colour);

// The interface font at a size in points (one point is one device-independent pixel).
QFont systemFont(qreal size, QFont::Weight weight = QFont::Normal);

inline constexpr qreal panelCornerRadius = 26;
inline constexpr qreal rowCornerRadius = 14;
inline constexpr qreal stageCornerRadius = 8;
inline constexpr qreal pillCornerRadius = 7;
inline constexpr qreal rimAngle = -50;

QPainterPath roundedRect(const QRectF& rect, qreal radius);
// The style sheet of thin scroll bars without arrows, as the panel's own lists have.
QString thinScrollBarStyle();

// A linear gradient through the rectangle at an angle in degrees, 0 running left to right and 90
// running bottom to top, with the given stops.
void fillGradient(QPainter& painter, const QPainterPath& path, const QRectF& rect, qreal angle,
                  const QList<QPair<qreal, QColor>>& stops);

void drawTint(QPainter& painter, const QRectF& rect, qreal radius, bool dark);
void drawInnerLight(QPainter& painter, const QRectF& rect, qreal radius, bool dark);
void drawRim(QPainter& painter, const QRectF& rect, qreal radius, bool dark);

// A blurred, more saturated copy of an image (sigma in pixels); `downsample` > 1 blurs a smaller
// copy, which looks the same for large sigmas and costs far less, and scales it back unless
// `keepSmall` asks for the small copy.
QImage frosted(const QImage& image, qreal sigma, qreal saturation, int downsample = 1, bool keepSmall = false);
// A Gaussian blur (sigma in pixels) of an image, edges clamped.
QImage blurred(const QImage& image, qreal sigma);

// The pane that draws the tint and inner light; it holds the content and the rim.
class GlassPane : public QWidget {
  Q_OBJECT
 public:
  GlassPane(qreal cornerRadius, QWidget* parent = nullptr);
  qreal cornerRadius() const { return cornerRadius_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  qreal cornerRadius_;
};

// The outermost view of the surface: a frosted copy of what lies behind the window (captured as
// the window appears, where the platform allows it), rounded to the corner radius. Without a
// compositor the corners outside the rounded shape show the screen as it was captured, so the
// edge stays smooth; once the window has left the captured place it cuts its shape instead.
//
// The capture stays off the way to the first frame: the strip of screen the window can cover
// (its columns, top to bottom, with room for the blur) is asked of the server as the window is
// about to map and frosted while the window manager maps it; the rest of the screen, which only
// a drag across it would need, is read once the first frame is on screen.
class GlassSurface : public QWidget {
  Q_OBJECT
 public:
  GlassSurface(qreal cornerRadius, QWidget* parent = nullptr);
  ~GlassSurface() override;
  qreal cornerRadius() const { return cornerRadius_; }
  GlassPane* pane() const { return pane_; }
  QWidget* content() const { return content_; }
  void setContent(QWidget* content);
  // Asks for a new picture of the screen behind the window (the window must not be on screen
  // yet); it is taken at the next turn of the event loop, or at the first painting if sooner.
  void captureBackdrop();
  // The screen as captured (with its device pixel ratio) and where it lies, in global coordinates.
  void useScreen(const QImage& screen, const QRect& screenGeometry);
  // Without a compositor the window cuts its own rounded shape, unless the captured screen can
  // fill its corners.
  void shapeWindow();
  // The captured screen still lies exactly behind the window's rectangle.
  bool cornersFromCapture() const;
  // The global rectangle the frosted copy covers (empty before any capture).
  QRect backdropRect() const { return backdropRect_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void showEvent(QShowEvent*) override;

 private:
  struct Capture;
  // Takes the picture asked for as the window showed and frosts it.
  void settleCapture();
  // Asks for the screen beside the first picture, then adds it to the frosted copy.
  void captureRest();
  void settleRest();
  void frost();

  qreal cornerRadius_;
  GlassPane* pane_ = nullptr;
  QWidget* rim_ = nullptr;
  QWidget* content_ = nullptr;
  QPointer<QWidget> watchedWindow_;
  QImage small_;         // the captured screen at an eighth of its resolution, not yet frosted
  QRect smallRect_;      // global rectangle `small_` covers, in device-independent pixels
  qreal screenRatio_ = 1;  // the captured screen's device pixel ratio
  QImage backdrop_;      // `small_` frosted
  QRect backdropRect_;   // global rectangle the backdrop covers, in device-independent pixels
  QImage sharp_;         // the screen under the window's column as captured, in device pixels
  QRect sharpRect_;      // global rectangle `sharp_` covers, in device-independent pixels
  bool composited_ = true;  // a compositor blends the window with the desktop (asked as the window shows)
  std::unique_ptr<Capture> capture_;
};

// Wraps a content view in a glass surface and returns the surface.
GlassSurface* surface(QWidget* content, qreal cornerRadius);

// Draws a view as a PNG picture, over a backdrop when given; answers the one-line message.
QString writeImage(QWidget* view, qreal cornerRadius, const QString& path,
                   const std::optional<QImage>& backdrop);

QString describe(const QWidget* surfaceView);
QString describeValues();
QString colourText(const AdaptiveColor& colour, bool dark);

}  // namespace Glass
