#include "shell/LauncherPanel.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>
#include <malloc.h>

#include "engine/SearchEngine.h"
#include "platform/x11/GlobalHotKeys.h"
#include "ui/Glass.h"
#include "ui/TextPasting.h"
#include "shell/PanelContentView.h"

LauncherPanel::LauncherPanel(SearchEngine* engine)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      engine_(engine) {
  setWindowTitle(QStringLiteral("Brevane"));
  setObjectName(QStringLiteral("LauncherPanel"));
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_NoSystemBackground);
  // Ordered in and out for the life of the process, never destroyed by closing.
  setAttribute(Qt::WA_DeleteOnClose, false);
  setAttribute(Qt::WA_QuitOnClose, false);

  content_ = new PanelContentView(engine);
  surface_ = Glass::surface(content_, 26);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(surface_);
  resize(kWidth, kMinimumHeight);
  frame_ = QRect(0, 0, kWidth, kMinimumHeight);

  // A launcher spends most of its life hidden. What its last use freed (a conversation's text and
  // layout, the searches of a long query) goes back to the system once the panel is out of sight,
  // rather than staying with the allocator until a next use that may be hours away. A moment
  // later, so the views have let go of what the panel showed (their updates are queued), and not
  // at all when the panel is shown again in the meantime.
  returnMemory_ = new QTimer(this);
  returnMemory_->setSingleShot(true);
  returnMemory_->setInterval(500);
  connect(returnMemory_, &QTimer::timeout, this, [this] {
    if (!isVisible()) ::malloc_trim(0);
  });

  QPointer<LauncherPanel> weak(this);
  content_->onHeightChange = [weak](double height) {
    if (weak) weak->setContentHeight(height);
  };
  content_->dragHandle()->onMoved = [weak] {
    if (!weak) return;
    // The user put the panel there: the place the drag asked for is the frame from now on.
    weak->frame_.moveTopLeft(weak->pos());
    weak->noteFieldLineFromFrame();
    if (weak->onFrameChange) weak->onFrameChange();
    // Dragged lower, a conversation has room to grow up to its full height again.
    weak->setContentHeight(weak->content_->preferredHeight());
  };
  // A paste into the field that got nothing says why on the status line, where the panel says
  // what came of the user's other actions.
  QPointer<SearchEngine> said(engine);
  TextPasting::sayNothingPastedIn(this, [said](const QString& sentence) {
    if (said) said->setStatus(sentence);
  });
}

LauncherPanel::~LauncherPanel() = default;

void LauncherPanel::positionOnActiveScreen() {
  // The pointer is asked of the server only where there is a choice of screens.
  const QList<QScreen*> screens = QGuiApplication::screens();
  QScreen* screen = screens.size() == 1 ? screens.first() : QGuiApplication::screenAt(QCursor::pos());
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;

  const QRect visible = screen->availableGeometry();
  // The size the caller set (show resets it to 720 by 60); a resize is immediate on our side.
  const int h = height();
  const int x = int(std::lround(visible.x() + visible.width() / 2.0 - kWidth / 2.0));
  // Downwards from the visible top by 18 % of the visible height, but never below its bottom.
  double top = visible.y() + 0.18 * visible.height();
  const double lowest = visible.y() + visible.height() - h;
  if (top > lowest) top = lowest;
  applyFrame(QRect(x, int(std::lround(top)), kWidth, h));
  noteFieldLineFromFrame();
}

void LauncherPanel::noteFieldLineFromFrame() {
  const int h = frame_.height();
  fieldTopY = int(std::lround(frame_.y() + h - content_->fieldTopOffsetFromBottom(h)));
}

void LauncherPanel::applyFrame(const QRect& frame) {
  frame_ = frame;
  setGeometry(frame);
  if (onFrameChange) onFrameChange();
}

void LauncherPanel::setContentHeight(double requested) {
  double h = std::clamp(double(std::lround(requested)), double(kMinimumHeight), double(kMaximumHeight));
  QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  const bool conversation = engine_ && engine_->mode() == SearchEngine::Mode::conversation;
  if (conversation && screen) {
    // The tallest panel whose top still fits inside the visible frame, but never under 200.
    const double visibleTop = screen->availableGeometry().y();
    const double most = std::floor(fieldTopY - visibleTop + content_->fieldTopOffsetFromBottom(h));
    h = std::max(std::min(h, most), 200.0);
  }
  int newTop = int(std::lround(fieldTopY - (h - content_->fieldTopOffsetFromBottom(h))));
  if (!conversation && screen) {
    // The panel ends at the work area's bottom, so the footer and its key hints stay on screen:
    // the list gets what room there is below the field and scrolls. Only when that room is too
    // small for a few rows (a panel dragged low) does the panel move up instead, for this height.
    const QRect visible = screen->availableGeometry();
    const double bottom = visible.y() + visible.height();
    const double room = bottom - newTop;
    if (h > room) {
      if (room >= std::min(h, kLeastListHeight)) {
        h = std::floor(room);
      } else {
        h = std::min(h, double(visible.height()));
        newTop = int(std::max(double(visible.y()), bottom - h));
      }
    }
  }
  const int newHeight = int(h);
  const QRect frame(frame_.x(), newTop, kWidth, newHeight);
  if (frame == frame_) return;
  applyFrame(frame);
  update();
}

void LauncherPanel::whenDrawn(std::function<void()> then) {
  QWindow* handle = windowHandle();
  if (!handle) {
    then();
    return;
  }
  if (handle != watchedWindow_) {
    if (watchedWindow_) watchedWindow_->removeEventFilter(this);
    watchedWindow_ = handle;
    handle->installEventFilter(this);
  }
  whenDrawn_.push_back(std::move(then));
}

bool LauncherPanel::eventFilter(QObject* watched, QEvent* event) {
  // The toolkit paints an exposed window and sends the frame to the server as it handles the
  // exposure; what waits for the frame runs right after that.
  if (watched == watchedWindow_ && event->type() == QEvent::Expose && watchedWindow_->isExposed() &&
      !whenDrawn_.empty()) {
    QTimer::singleShot(0, this, [this] {
      std::vector<std::function<void()>> due;
      due.swap(whenDrawn_);
      for (const auto& then : due) then();
    });
  }
  return QWidget::eventFilter(watched, event);
}

void LauncherPanel::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The shortcut now closes the panel: what is typed after it goes where the focus goes.
  GlobalHotKeys::shared().setKeepingKeys(false);
  // The keys typed since the shortcut are this window's: they go to it once it has the keyboard.
  GlobalHotKeys::shared().handOverKeys(winId());
}

void LauncherPanel::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  whenDrawn_.clear();
  returnMemory_->start();
  GlobalHotKeys::shared().setKeepingKeys(true);
  // Keys kept for a panel that closed before it had the keyboard go to the window that has it.
  GlobalHotKeys::shared().handOverKeys(0);
}

void LauncherPanel::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // A panel being hidden loses the keyboard with it: that is no hand-over to another window (a
  // screen capture steps the panel aside and brings it back as it was, query and rows alike).
  if (event->type() == QEvent::ActivationChange && !isActiveWindow() && !isHidden() && onResignKey) onResignKey();
}
