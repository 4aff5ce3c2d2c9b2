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

#include "ui/Glass.h"

namespace ScreenNotice {
namespace {
constexpr int kShownMs = 3500;
constexpr qreal kRadius = 12;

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

  void say(const QString& sentence) {
    sentence_ = sentence;
    const QFontMetricsF metrics(Glass::systemFont(14, QFont::Medium));
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    const int width = std::min(area.width() - 40, int(std::ceil(metrics.horizontalAdvance(sentence))) + 40);
    const int height = int(std::ceil(metrics.height())) + 24;
    setGeometry(area.x() + (area.width() - width) / 2, area.y() + area.height() - height - area.height() / 8, width, height);
    hideTimer_.start(kShownMs);
    show();
    raise();
    update();
  }

  QString sentence() const { return isVisible() ? sentence_ : QString(); }

 protected:
  // Shown again by someone else (a later capture hides the program's windows and shows them
  // after), it still goes away by itself.
  void showEvent(QShowEvent*) override {
    if (!hideTimer_.isActive()) hideTimer_.start(kShownMs);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = Glass::systemIsDark();
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    Glass::drawTint(painter, bounds, kRadius, dark);
    Glass::drawRim(painter, bounds, kRadius, dark);
    painter.setFont(Glass::systemFont(14, QFont::Medium));
    painter.setPen(Glass::labelColor().resolve(dark));
    const QFontMetricsF metrics(painter.font());
    painter.drawText(bounds.adjusted(20, 0, -20, 0), Qt::AlignCenter,
                     metrics.elidedText(sentence_, Qt::ElideRight, bounds.width() - 40));
  }

 private:
  QString sentence_;
  QTimer hideTimer_;
};

QPointer<NoticeWindow>& window() {
  static QPointer<NoticeWindow> made;
  return made;
}
}  // namespace

void show(const QString& sentence) {
  if (!window()) window() = new NoticeWindow;
  window()->say(sentence);
}

QString shown() { return window() ? window()->sentence() : QString(); }
}  // namespace ScreenNotice
