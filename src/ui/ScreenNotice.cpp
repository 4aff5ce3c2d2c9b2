#include "ui/ScreenNotice.h"

#include <QCursor>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <optional>

#include "platform/x11/Compositing.h"
#include "ui/Glass.h"

namespace ScreenNotice {
namespace {
constexpr int kShownMs = 3500;
constexpr qreal kRadius = 12;
constexpr int kPadding = 20;  // beside the text, left and right
constexpr int kMargin = 20;   // between the notice and the sides of the screen

QFont noticeFont() { return Glass::systemFont(14, QFont::Medium); }

class NoticeWindow final : public QWidget {
 public:
  NoticeWindow()
      : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                             Qt::WindowDoesNotAcceptFocus) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowTitle(QStringLiteral("Brevane Notice"));
    hideTimer_.setSingleShot(true);
    QObject::connect(&hideTimer_, &QTimer::timeout, this, [this] { hide(); });
  }

  void say(const QString& sentence, const QWidget* beside, bool held = false) {
    sentence_ = sentence;
    held_ = held;
    composited_ = Compositing::isActive();
    const std::optional<QRect> anchor =
        beside ? std::optional<QRect>(QRect(beside->mapToGlobal(QPoint(0, 0)), beside->size())) : std::nullopt;
    QScreen* screen = QGuiApplication::screenAt(anchor ? anchor->center() : QCursor::pos());
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    // The whole sentence, on one line where the screen has room for it and wrapped at its words
    // where it has not: a notice that cuts its sentence short does not say what happened.
    const qreal widest = std::max(1, area.width() - 2 * kMargin - 2 * kPadding);
    const QRectF text =
        QFontMetricsF(noticeFont()).boundingRect(QRectF(0, 0, widest, 1e6), kTextFlags, sentence);
    textSize_ = QSize(int(std::ceil(text.width())), int(std::ceil(text.height())));
    const int width = textSize_.width() + 2 * kPadding;
    const int height = textSize_.height() + 24;
    if (anchor) {
      // Under the widget, its left edges lined up, within the screen.
      const int x = std::clamp(anchor->x(), area.x() + kMargin, std::max(area.x() + kMargin, area.right() - kMargin - width));
      int y = anchor->bottom() + 6;
      if (y + height > area.bottom() - kMargin) y = anchor->y() - 6 - height;
      setGeometry(x, std::max(area.y(), y), width, height);
    } else {
      setGeometry(area.x() + (area.width() - width) / 2, area.y() + area.height() - height - area.height() / 8, width,
                  height);
    }
    if (held_) hideTimer_.stop();
    else hideTimer_.start(kShownMs);
    show();
    raise();
    update();
  }

  QString sentence() const { return isVisible() ? sentence_ : QString(); }
  void withdraw(const QString& sentence) {
    if (sentence_ != sentence) return;
    held_ = false;
    hideTimer_.stop();
    hide();
  }

 protected:
  // Shown again by someone else (a later capture hides the program's windows and shows them
  // after), it still goes away by itself.
  void showEvent(QShowEvent*) override {
    if (!held_ && !hideTimer_.isActive()) hideTimer_.start(kShownMs);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = Glass::systemIsDark();
    qreal radius = kRadius;
    QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (!composited_) {
      // Nobody blends the clear corners and the tint with the desktop, so they would show black:
      // the notice is a plain opaque rectangle instead.
      radius = 0;
      bounds = rect();
      painter.fillRect(rect(), Glass::captureStandIn().resolve(dark));
    }
    Glass::drawTint(painter, bounds, radius, dark);
    Glass::drawRim(painter, bounds, radius, dark);
    painter.setFont(noticeFont());
    painter.setPen(Glass::labelColor().resolve(dark));
    const QSizeF box = textSize_;
    painter.drawText(QRectF(QPointF((width() - box.width()) / 2, (height() - box.height()) / 2), box), kTextFlags,
                     sentence_);
  }

 private:
  static constexpr int kTextFlags = Qt::AlignCenter | Qt::TextWordWrap;

  QString sentence_;
  QSize textSize_;
  bool composited_ = true;
  bool held_ = false;  // shown until replaced or withdrawn
  QTimer hideTimer_;
};

QPointer<NoticeWindow>& window() {
  static QPointer<NoticeWindow> made;
  return made;
}
}  // namespace

void show(const QString& sentence, const QWidget* beside) {
  if (!window()) window() = new NoticeWindow;
  window()->say(sentence, beside);
}

void showUntilReplaced(const QString& sentence) {
  if (!window()) window() = new NoticeWindow;
  window()->say(sentence, nullptr, true);
}

void withdraw(const QString& sentence) {
  if (window()) window()->withdraw(sentence);
}

QString shown() { return window() ? window()->sentence() : QString(); }
}  // namespace ScreenNotice
