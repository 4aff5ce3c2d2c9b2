#include "shell/ModeIconView.h"

#include <QDateTime>
#include <QEvent>
#include <QPainter>
#include <QTimeZone>

#include "foundation/Notifications.h"
#include "platform/files/WorkspaceIcons.h"
#include "ui/Glass.h"
#include "ui/IconMotion.h"
#include "ui/ResultIcons.h"

namespace ModeArt {
namespace {
QHash<QString, QImage>& cache() {
  static QHash<QString, QImage> c;
  return c;
}
}  // namespace

std::optional<QImage> image(const QString& name) {
  if (auto it = cache().constFind(name); it != cache().constEnd()) return *it;
  if (const auto path = ResultIcons::resourcePath(QStringLiteral("Modes"), name, QStringLiteral("png"))) {
    QImage picture(*path);
    if (!picture.isNull()) {
      cache().insert(name, picture);
      return picture;
    }
  }
  cache().remove(name);
  return std::nullopt;
}
}  // namespace ModeArt

// ---- AskOrbView ----------------------------------------------------------------------------

QString AskOrbView::phaseName(Phase phase) {
  switch (phase) {
    case Phase::listening: return QStringLiteral("listening");
    case Phase::searching: return QStringLiteral("searching");
    case Phase::composing: return QStringLiteral("composing");
  }
  return {};
}

namespace {
ThinkingOrb::State orbState(AskOrbView::Phase phase) {
  switch (phase) {
    case AskOrbView::Phase::listening: return ThinkingOrb::State::listening;
    case AskOrbView::Phase::searching: return ThinkingOrb::State::searching;
    case AskOrbView::Phase::composing: return ThinkingOrb::State::composing;
  }
  return ThinkingOrb::State::listening;
}
}  // namespace

AskOrbView::AskOrbView(QWidget* parent) : QWidget(parent), host_(new ThinkingOrb(this)) {
  setAttribute(Qt::WA_TranslucentBackground);
  host_->setPreset(ThinkingOrb::Preset::small);
  QPointer<AskOrbView> weak(this);
  motionObserver_ = Notifications::shared().observe(
      NotificationNames::iconMotionDidChange,
      [weak](const QVariant&) {
        if (weak) weak->refresh();
      },
      Notifications::Delivery::main, this);
  refresh();
}

AskOrbView::~AskOrbView() { Notifications::shared().remove(motionObserver_); }

bool AskOrbView::isAnimating() const {
  const QWidget* top = window();
  const bool inWindow = top && top != this && top->isWindow() && !top->inherits("PanelContentView");
  return inWindow && isVisibleTo(top) && IconMotion::shared().iconsMayMove();
}

void AskOrbView::refresh() {
  host_->setState(orbState(phase_));
  const qreal size = displaySize();
  host_->setGeometry(QRectF((width() - size) / 2, (height() - size) / 2, size, size).toRect());
  host_->setAnimating(isAnimating());
  host_->refreshMotion();
  host_->update();
}

void AskOrbView::setDrawsForCapture(bool capture) {
  drawsForCapture_ = capture;
  host_->setVisible(!capture);
  update();
}

void AskOrbView::paintEvent(QPaintEvent*) {
  if (!drawsForCapture_) return;
  // The frame the live orb shows at this moment, or its still frame when it may not move.
  const ThinkingOrb::State state = orbState(phase_);
  qreal phase = host_->phase();
  if (isAnimating()) {
    const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
    const qreal seconds = reference.msecsTo(QDateTime::currentDateTimeUtc()) / 1000.0;
    phase = seconds * ThinkingOrb::speed(state) * ThinkingOrb::radiansPerSecond;
  }
  QPainter painter(this);
  const qreal size = displaySize();
  ThinkingOrb::paintFrame(painter, QRectF((width() - size) / 2, (height() - size) / 2, size, size), phase,
                          Glass::isDark(this), state, ThinkingOrb::Preset::small);
}

void AskOrbView::resizeEvent(QResizeEvent*) { refresh(); }
void AskOrbView::showEvent(QShowEvent*) { refresh(); }
void AskOrbView::hideEvent(QHideEvent*) { refresh(); }

bool AskOrbView::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  if (event->type() == QEvent::ParentChange || event->type() == QEvent::ShowToParent ||
      event->type() == QEvent::HideToParent)
    refresh();
  return handled;
}

// ---- ModeIconView --------------------------------------------------------------------------

QString ModeIconView::Icon::name() const {
  if (const auto* symbol = std::get_if<QString>(&value)) return QStringLiteral("symbol ") + *symbol;
  switch (std::get<PanelMode>(value)) {
    case PanelMode::everything: return QStringLiteral("everything");
    case PanelMode::ask: return QStringLiteral("thinking orb");
    case PanelMode::files: return QStringLiteral("files");
    case PanelMode::clipboard: return QStringLiteral("clipboard");
  }
  return {};
}

ModeIconView::ModeIconView(QWidget* parent) : QWidget(parent), orb_(new AskOrbView(this)) {
  setAttribute(Qt::WA_TranslucentBackground);
  orb_->hide();
  animation_.setStartValue(0.0);
  animation_.setEndValue(1.0);
  animation_.setDuration(int(fadeDuration * 1000));
  animation_.setEasingCurve(IconMotion::easeOut());
  connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    fade_ = v.toReal();
    update();
  });
  connect(&animation_, &QVariantAnimation::finished, this, [this] {
    previous_ = QImage();
    fade_ = 1;
    update();
  });
}

QImage ModeIconView::pictureFor(const Icon& icon) const {
  if (const auto* symbol = std::get_if<QString>(&icon.value))
    return ResultIcons::symbolImage(*symbol, 18, Glass::secondaryLabelColor().in(this));
  switch (std::get<PanelMode>(icon.value)) {
    case PanelMode::everything:
      if (auto art = ModeArt::image(QStringLiteral("mode-everything"))) return *art;
      return ResultIcons::symbolImage(QStringLiteral("magnifyingglass"), 22, Glass::labelColor().in(this));
    case PanelMode::files: {
      QImage folder = WorkspaceIcons::themeIcon(QStringLiteral("folder"), 26);
      if (!folder.isNull()) return folder;
      return ResultIcons::symbolImage(QStringLiteral("folder"), 22, Glass::labelColor().in(this));
    }
    case PanelMode::clipboard:
      if (auto art = ModeArt::image(QStringLiteral("mode-clipboard"))) return *art;
      return ResultIcons::symbolImage(QStringLiteral("doc.on.clipboard"), 22, Glass::labelColor().in(this));
    case PanelMode::ask: return {};
  }
  return {};
}

void ModeIconView::show(const Icon& icon, bool animated) {
  if (icon_ && *icon_ == icon) return;
  const bool fades = animated && icon_ && IconMotion::shared().iconsMayMove();
  // The picture that fades out, drawn only when there is a fade.
  QImage old = fades && imageShown_ ? pictureFor(*icon_) : QImage();
  icon_ = icon;
  const bool ask = std::holds_alternative<PanelMode>(icon.value) && std::get<PanelMode>(icon.value) == PanelMode::ask;
  imageShown_ = !ask;
  orb_->setVisible(ask);
  orb_->refresh();
  if (fades) {
    ++fadeCount_;
    previous_ = old;
    fade_ = 0;
    animation_.stop();
    animation_.start();
  } else {
    previous_ = QImage();
    fade_ = 1;
  }
  update();
}

void ModeIconView::resizeEvent(QResizeEvent*) { orb_->setGeometry(rect()); }

void ModeIconView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  auto draw = [&](const QImage& image, qreal opacity, bool symbol) {
    if (image.isNull() || opacity <= 0) return;
    QSizeF natural = QSizeF(image.size()) / std::max<qreal>(1, image.devicePixelRatio());
    QSizeF target = QSizeF(size());
    // Symbols only shrink; pictures scale either way.
    qreal scale = std::min(target.width() / natural.width(), target.height() / natural.height());
    if (symbol) scale = std::min<qreal>(scale, 1);
    const QSizeF drawn = natural * scale;
    painter.setOpacity(opacity);
    painter.drawImage(QRectF(QPointF((width() - drawn.width()) / 2, (height() - drawn.height()) / 2), drawn), image);
  };
  if (!previous_.isNull()) draw(previous_, 1 - fade_, false);
  if (imageShown_ && icon_) draw(pictureFor(*icon_), fade_, std::holds_alternative<QString>(icon_->value));
}
