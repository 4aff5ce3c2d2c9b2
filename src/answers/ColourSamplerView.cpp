#include "answers/ColourSamplerView.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include "ui/Glass.h"

namespace {
constexpr int kLoupeDiameter = 132;
constexpr int kLoupePixels = 11;  // pixels across the loupe; the middle one is picked

class SamplerSession;

// One screen's frozen picture with the loupe.
class SamplerWindow : public QWidget {
 public:
  SamplerWindow(SamplerSession* session, QScreen* screen, QImage frozen)
      : session_(session), frozen_(std::move(frozen)) {
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Brevane Color Sampler"));
    setMouseTracking(true);
    setCursor(Qt::CrossCursor);
    setScreen(screen);
    setGeometry(screen->geometry());
    pointer_ = mapFromGlobal(QCursor::pos());
  }

  // The colour of the frozen picture under a point of this window.
  QColor colourAt(QPoint point) const {
    const qreal ratio = frozen_.devicePixelRatio();
    const QPoint pixel(int(point.x() * ratio), int(point.y() * ratio));
    if (!frozen_.rect().contains(pixel)) return {};
    return frozen_.pixelColor(pixel);
  }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseMoveEvent(QMouseEvent* event) override {
    pointer_ = event->position().toPoint();
    update();
  }
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  SamplerSession* session_;
  QImage frozen_;
  QPoint pointer_;
};

// The windows of one sampling, ended together by the first pick or cancel.
class SamplerSession : public QObject {
 public:
  explicit SamplerSession(std::function<void(std::optional<QColor>)> done) : done_(std::move(done)) {}

  void open() {
    for (QScreen* screen : QGuiApplication::screens()) {
      QImage frozen = screen->grabWindow(0).toImage();
      if (frozen.isNull()) continue;
      auto* window = new SamplerWindow(this, screen, std::move(frozen));
      windows_ << window;
      window->showFullScreen();
    }
    if (windows_.isEmpty()) {
      finish(std::nullopt);
      return;
    }
    // The keyboard and the pointer stay with the sampler until it ends, whatever is under it.
    if (QWidget* first = windows_.first()) {
      first->activateWindow();
      first->raise();
      first->grabKeyboard();
    }
  }

  void finish(std::optional<QColor> colour) {
    if (finished_) return;
    finished_ = true;
    for (const QPointer<QWidget>& window : windows_) {
      if (!window) continue;
      window->releaseKeyboard();
      window->close();
    }
    if (done_) done_(colour);
    deleteLater();
  }

 private:
  std::function<void(std::optional<QColor>)> done_;
  QList<QPointer<QWidget>> windows_;
  bool finished_ = false;
};

void SamplerWindow::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    const QColor colour = colourAt(event->position().toPoint());
    session_->finish(colour.isValid() ? std::optional<QColor>(colour) : std::nullopt);
  } else {
    session_->finish(std::nullopt);
  }
}

// Closed from outside (the window manager): the sampling ends without a colour.
void SamplerWindow::closeEvent(QCloseEvent* event) {
  session_->finish(std::nullopt);
  QWidget::closeEvent(event);
}

void SamplerWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    session_->finish(std::nullopt);
  } else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    const QColor colour = colourAt(mapFromGlobal(QCursor::pos()));
    session_->finish(colour.isValid() ? std::optional<QColor>(colour) : std::nullopt);
  }
}

void SamplerWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawImage(rect(), frozen_);
  const QColor picked = colourAt(pointer_);
  if (!picked.isValid()) return;

  // The loupe: the pixels around the pointer, each a square, in a circle.
  const qreal ratio = frozen_.devicePixelRatio();
  const QPoint centre(int(pointer_.x() * ratio), int(pointer_.y() * ratio));
  const int half = kLoupePixels / 2;
  const qreal cell = qreal(kLoupeDiameter) / kLoupePixels;
  QRectF loupe(pointer_.x() + 24, pointer_.y() + 24, kLoupeDiameter, kLoupeDiameter);
  // Kept on screen: flipped to the other side of the pointer near an edge.
  if (loupe.right() > width()) loupe.moveRight(pointer_.x() - 24);
  if (loupe.bottom() + 40 > height()) loupe.moveBottom(pointer_.y() - 64);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath circle;
  circle.addEllipse(loupe);
  painter.setClipPath(circle);
  for (int dy = -half; dy <= half; ++dy) {
    for (int dx = -half; dx <= half; ++dx) {
      const QPoint pixel(centre.x() + dx, centre.y() + dy);
      const QColor c = frozen_.rect().contains(pixel) ? frozen_.pixelColor(pixel) : QColor(Qt::black);
      painter.fillRect(QRectF(loupe.x() + (dx + half) * cell, loupe.y() + (dy + half) * cell, cell + 0.5, cell + 0.5), c);
    }
  }
  painter.setClipping(false);
  const QRectF middle(loupe.x() + half * cell, loupe.y() + half * cell, cell, cell);
  painter.setPen(QPen(QColor(255, 255, 255, 230), 1.5));
  painter.drawRect(middle.adjusted(-1, -1, 1, 1));
  painter.setPen(QPen(QColor(0, 0, 0, 160), 1));
  painter.drawRect(middle.adjusted(-2, -2, 2, 2));
  painter.setPen(QPen(QColor(255, 255, 255, 200), 3));
  painter.drawEllipse(loupe);
  painter.setPen(QPen(QColor(0, 0, 0, 90), 1));
  painter.drawEllipse(loupe.adjusted(-2, -2, 2, 2));

  // The hex text in a pill under the loupe, in the launcher's look.
  const bool dark = Glass::isDark(this);
  const QString hex = picked.name(QColor::HexRgb).toUpper();
  const QFont font = Glass::systemFont(13, QFont::Medium);
  const QFontMetricsF metrics(font);
  const QSizeF size(metrics.horizontalAdvance(hex) + 34, 24);
  const QRectF pill(loupe.center().x() - size.width() / 2, loupe.bottom() + 8, size.width(), size.height());
  painter.fillPath(Glass::roundedRect(pill, Glass::pillCornerRadius), Glass::pill().resolve(dark));
  painter.fillPath(Glass::roundedRect(QRectF(pill.x() + 7, pill.center().y() - 5, 10, 10), 3), picked);
  painter.setFont(font);
  painter.setPen(Glass::labelColor().resolve(dark));
  painter.drawText(pill.adjusted(22, 0, -6, 0), Qt::AlignVCenter | Qt::AlignLeft, hex);
  painter.restore();
}
}  // namespace

namespace ColourSamplerView {
void open(std::function<void(std::optional<QColor>)> done) {
  auto* session = new SamplerSession(std::move(done));
  // The screens are frozen a moment later, once the panel's window has left them.
  QTimer::singleShot(200, session, [session] { session->open(); });
}
}  // namespace ColourSamplerView
