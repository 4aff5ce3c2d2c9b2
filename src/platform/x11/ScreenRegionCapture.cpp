/*
 * Lets the user pick a piece of the screen and hands its picture, or the reason there is none, to
 * a callback. capture() asks the desktop portal; when that is unavailable and the session is X11,
 * pickOnX11() hides the program's windows, waits, grabs the screen and starts a Picker over the
 * frozen picture. The Picker turns the drag into a crop, closes and shows the hidden windows again
 * before it reports. While they come back the picture sits in behind(), where
 * screenBehindReturningWindows() reads it.
 */
#include "platform/x11/ScreenRegionCapture.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QImageReader>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include "platform/dbus/PortalRequest.h"
#include "platform/x11/FloatingWindow.h"

namespace ScreenRegionCapture {
namespace {
using Done = std::function<void(const Result&)>;

// The screen behind the windows coming back, while they do.
struct Behind {
  QRect geometry;
  QImage picture;
};
// Picker::finish() fills this just before the first window is shown and empties it after the last,
// so it has a value only while those show() calls run.
std::optional<Behind>& behind() {
  static std::optional<Behind> shown;
  return shown;
}

// The platform name alone is not enough: under XWayland it is xcb too, though the root window does
// not show native Wayland windows. An unset XDG_SESSION_TYPE counts as X11.
bool onX11() {
  return QGuiApplication::platformName() == u"xcb" && qgetenv("XDG_SESSION_TYPE") != "wayland";
}

// The frozen screen, dimmed, with the dragged rectangle shown as it is and its size beside it.
class Picker : public QWidget {
 public:
  Picker(QScreen* screen, QImage shot, QList<QPointer<QWidget>> hidden, Done done)
      : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::BypassWindowManagerHint),
        shot_(std::move(shot)), hidden_(std::move(hidden)), done_(std::move(done)) {
    setWindowTitle(QStringLiteral("Brevane Screen Capture"));
    setAttribute(Qt::WA_DeleteOnClose);
    // The program's other windows are hidden while the picker is up, so without this its closing
    // could count as the last window closed and end the program.
    setAttribute(Qt::WA_QuitOnClose, false);
    setCursor(Qt::CrossCursor);
    setMouseTracking(true);
    setGeometry(screen->geometry());
  }

  void start() {
    FloatingWindow::prepareToShow(winId());
    show();
    raise();
    activateWindow();
    FloatingWindow::activate(winId());
    // The window bypasses the window manager, so it cannot count on being given the focus; the
    // grabs bring in Escape and the mouse anyway. They follow show() because Qt grabs only for a
    // visible widget.
    grabKeyboard();
    grabMouse();
    setFocus();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.drawImage(rect(), shot_);
    const QRect chosen = dragRect(anchor_, current_, rect());
    QPainterPath dim;
    dim.addRect(rect());
    if (dragging_ && !chosen.isEmpty()) {
      QPainterPath hole;
      hole.addRect(chosen);
      dim = dim.subtracted(hole);
    }
    p.fillPath(dim, QColor(0, 0, 0, 110));
    if (dragging_ && !chosen.isEmpty()) {
      p.setPen(QPen(QColor(255, 255, 255, 230), 1));
      p.drawRect(chosen.adjusted(0, 0, -1, -1));
      const QString size = QStringLiteral("%1 \u00d7 %2").arg(chosen.width()).arg(chosen.height());
      QFont font = p.font();
      font.setPixelSize(12);
      p.setFont(font);
      const QRect label = p.fontMetrics().boundingRect(size).adjusted(-6, -3, 6, 3);
      // Taking out label.x() and label.y() cancels the offset of the text's bounding box. With
      // chosen.right() 299, chosen.bottom() 199 and a label 80 wide, the box lands at x 219, y
      // 205; if it would pass the lower edge it goes above the selection.
      QRect placed = label.translated(chosen.right() - label.width() - label.x(), chosen.bottom() + 6 - label.y());
      if (placed.bottom() > height()) placed.moveBottom(chosen.top() - 6);
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0, 0, 0, 170));
      p.drawRoundedRect(placed, 4, 4);
      p.setPen(Qt::white);
      p.drawText(placed, Qt::AlignCenter, size);
    } else {
      const QString hint = QStringLiteral("Drag over the text to capture. Esc cancels.");
      QFont font = p.font();
      font.setPixelSize(14);
      p.setFont(font);
      QRect box = p.fontMetrics().boundingRect(hint).adjusted(-12, -7, 12, 7);
      box.moveCenter(QPoint(width() / 2, height() / 6));
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0, 0, 0, 170));
      p.drawRoundedRect(box, 8, 8);
      p.setPen(Qt::white);
      p.drawText(box, Qt::AlignCenter, hint);
    }
  }

  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) {
      finish({});
      return;
    }
    dragging_ = true;
    anchor_ = current_ = event->position().toPoint();
    update();
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (!dragging_) return;
    current_ = event->position().toPoint();
    update();
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (!dragging_ || event->button() != Qt::LeftButton) return;
    current_ = event->position().toPoint();
    const QRect chosen = dragRect(anchor_, current_, rect());
    if (chosen.width() < 2 || chosen.height() < 2) {
      // A click without a drag: start again.
      dragging_ = false;
      update();
      return;
    }
    // The region in the picture's own pixels.
    const qreal scale = shot_.width() / qreal(std::max(1, width()));
    // On a scaled display the shot has more pixels than the widget has units: 3840 over 1920 gives
    // 2, so a choice at x 100, 50 wide, is cut at x 200, 100 wide.
    const QRect pixels(qRound(chosen.x() * scale), qRound(chosen.y() * scale), qRound(chosen.width() * scale),
                       qRound(chosen.height() * scale));
    finish({Result::Kind::image, shot_.copy(pixels), {}});
  }
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Escape) finish({});
  }

 private:
  // The order matters. The callback is moved out first, so a repeated call returns at once; the
  // grabs go before the windows return; behind() is set before the first show(), so code run by it
  // can already read the picture. close() leaves the deletion to the event loop, so the members
  // stay readable until this returns.
  void finish(const Result& result) {
    if (!done_) return;
    Done done = std::move(done_);
    done_ = nullptr;
    releaseKeyboard();
    releaseMouse();
    close();
    behind() = Behind{geometry(), shot_};
    for (const QPointer<QWidget>& w : hidden_)
      if (w) w->show();
    behind().reset();
    done(result);
  }

  QImage shot_;
  QList<QPointer<QWidget>> hidden_;
  Done done_;
  bool dragging_ = false;
  QPoint anchor_, current_;
};

// The tray icon's window lives inside the tray. It stays: hidden, it leaves the tray, and shown
// again it is an ordinary window that no tray takes back in (the icon and its menu would be gone).
bool isTrayIcon(const QWidget* window) { return window->inherits("QSystemTrayIconSys"); }

// Our own picker over a picture of the screen under the mouse. The program's windows step aside
// while the picture is taken (an X server shows nothing under a window) and come back after.
void pickOnX11(Done done) {
  QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) {
    done({Result::Kind::failed, {}, QStringLiteral("No display was found to capture.")});
    return;
  }
  // Guarded pointers, since a window may be deleted during the wait or the drag. Hidden and
  // minimized windows are left out, so that coming back does not open what the user had put away.
  QList<QPointer<QWidget>> hidden;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && !w->isMinimized() && !isTrayIcon(w)) hidden << w;
  for (const QPointer<QWidget>& w : hidden) w->hide();
  QPointer<QScreen> target(screen);
  // The wait gives the windows time to vanish and those beneath to repaint. If the screen is
  // unplugged meanwhile, target is null and the capture fails with the windows shown again.
  QTimer::singleShot(300, qApp, [target, hidden, done = std::move(done)] {
    const QImage shot = target ? target->grabWindow(0).toImage() : QImage();
    if (shot.isNull()) {
      for (const QPointer<QWidget>& w : hidden)
        if (w) w->show();
      done({Result::Kind::failed, {}, QStringLiteral("The screen could not be captured: the display gave no picture.")});
      return;
    }
    (new Picker(target, shot, hidden, done))->start();
  });
}
}  // namespace

QRect dragRect(const QPoint& a, const QPoint& b, const QRect& bounds) {
  // QRect's corners are inclusive, hence the -1: a drag from (10, 10) to (30, 20) gives corners
  // (10, 10) and (29, 19), which is 20 by 10. Two equal points give width and height 0.
  const QRect r = QRect(QPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                        QPoint(std::max(a.x(), b.x()) - 1, std::max(a.y(), b.y()) - 1));
  return r.intersected(bounds);
}

bool readsWithoutAsking() { return onX11(); }

std::optional<QImage> screenBehindReturningWindows(const QRect& screenGeometry) {
  if (!behind() || behind()->geometry != screenGeometry) return std::nullopt;
  return behind()->picture;
}

void capture(Done done) {
  // The portal first: on Wayland it is the only way, and on X11 desktops that run one it shows
  // the desktop's own selection.
  PortalRequest::call(
      QStringLiteral("org.freedesktop.portal.Screenshot"), QStringLiteral("Screenshot"), {QString()},
      {{QStringLiteral("interactive"), true}, {QStringLiteral("modal"), true}},
      [done = std::move(done)](const PortalRequest::Answer& answer) {
        if (answer.kind == PortalRequest::Answer::Kind::unavailable) {
          if (onX11()) pickOnX11(done);
          else done({Result::Kind::failed, {}, QStringLiteral("This desktop offers no way to capture the screen.")});
          return;
        }
        // A portal answers 0 for success, 1 when the user cancelled and 2 for any other ending, so
        // 1 is reported as `cancelled` and not as a failure.
        if (answer.code == 1) {
          done({});
          return;
        }
        const QUrl uri(answer.results.value(QStringLiteral("uri")).toString());
        if (answer.code != 0 || !uri.isLocalFile()) {
          done({Result::Kind::failed, {}, QStringLiteral("The desktop could not capture the screen.")});
          return;
        }
        QImageReader reader(uri.toLocalFile());
        const QImage image = reader.read();
        if (image.isNull()) done({Result::Kind::failed, {}, QStringLiteral("That image could not be opened.")});
        else done({Result::Kind::image, image, {}});
      });
}
}  // namespace ScreenRegionCapture
