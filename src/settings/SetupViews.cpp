/*
 * Paints the pieces of the setup screens by hand: a picture backdrop, a frosted panel over it, the
 * orb tile, step dots, cards, key caps, symbols and two kinds of button. The backdrop renders
 * itself into an image, which the panel's frost blurs, caches and samples at its own position, so
 * both must sit in one window. For a capture the panel moves its content onto a still background
 * and later back again. Colours are looked up at paint time, so a repaint is enough to follow a
 * change between light and dark. Costly images (the blur, the tile's face and its shadow) are kept
 * between paints.
 */
#include "settings/SetupViews.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "ui/ResultIcons.h"

namespace SetupColours {
// The first colour is for the light appearance, the second for the dark one. The static is built
// at the first call, so the returned reference stays valid afterwards.
const Glass::AdaptiveColor& green() {
  static const Glass::AdaptiveColor c{QColor(40, 167, 69), QColor(48, 209, 88)};
  return c;
}
const Glass::AdaptiveColor& red() {
  static const Glass::AdaptiveColor c{QColor(215, 0, 21), QColor(255, 69, 58)};
  return c;
}
const Glass::AdaptiveColor& windowBackground() {
  static const Glass::AdaptiveColor c{QColor(236, 236, 238), QColor(43, 43, 45)};
  return c;
}
}  // namespace SetupColours

namespace {
// Replaces the colour's alpha rather than multiplying it. The colour comes in by value, so the
// caller's own is untouched.
QColor withAlpha(QColor colour, qreal alpha) {
  colour.setAlphaF(alpha);
  return colour;
}

// The panel's own frosted surface: the blurred backdrop under it, veiled with the window colour.
class FrostView : public QWidget {
 public:
  // The backdrop may be null or be destroyed first: the guarded pointer then reads null, and only
  // the veil and the border are painted.
  FrostView(BackdropView* backdrop, QWidget* parent) : QWidget(parent), backdrop_(backdrop) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = Glass::isDark(this);
    const QPainterPath shape = Glass::roundedRect(QRectF(rect()), GlassPanel::cornerRadius);
    painter.setClipPath(shape);
    if (backdrop_) {
      const QSize backdropSize = backdrop_->size();
      // Blurring is too costly for each paint, so it is redone only when the backdrop's size or
      // the appearance changes. Moving the panel needs no new blur, because the part to show is
      // worked out below at paint time.
      if (blurred_.isNull() || blurredSize_ != backdropSize || blurredDark_ != dark) {
        blurred_ = Glass::frosted(backdrop_->rendered(), 24, 1.15, 4);
        blurredSize_ = backdropSize;
        blurredDark_ = dark;
      }
      // Both origins are mapped to the window, so their difference is the panel's place within the
      // backdrop even when the two have different parents.
      const QPoint offset = mapTo(window(), QPoint()) - backdrop_->mapTo(window(), QPoint());
      // The blurred image may have fewer pixels than the backdrop. With a backdrop 800 wide and an
      // image 200 wide the factor is 0.25, so a panel at x 100 reads from x 25. The one factor
      // serves both axes, which relies on the blur keeping the proportions. The max avoids
      // dividing by zero for an empty backdrop.
      const qreal sx = blurred_.width() / qreal(std::max(1, backdropSize.width()));
      painter.drawImage(QRectF(rect()), blurred_, QRectF(QPointF(offset) * sx, QSizeF(size()) * sx));
    }
    painter.fillRect(rect(), withAlpha(SetupColours::windowBackground().resolve(dark), 0.5));
    painter.setClipping(false);
    painter.setPen(QPen(withAlpha(Qt::white, dark ? 0.16 : 0.35), 1));
    painter.setBrush(Qt::NoBrush);
    // The half-pixel inset puts the 1 wide line on whole pixels, inside the widget's edge.
    painter.drawPath(Glass::roundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), GlassPanel::cornerRadius));
  }

 private:
  QPointer<BackdropView> backdrop_;
  QImage blurred_;
  QSize blurredSize_;
  bool blurredDark_ = false;
};

// The tile's face: dark blue, darker towards the bottom.
QLinearGradient tileFace(const QRectF& bounds) {
  // Both ends share one x, so the colour changes only from top to bottom.
  QLinearGradient gradient(bounds.topLeft(), bounds.bottomLeft());
  gradient.setColorAt(0, QColor::fromRgbF(0.16, 0.20, 0.33));
  gradient.setColorAt(1, QColor::fromRgbF(0.03, 0.04, 0.09));
  return gradient;
}

// The orb of the tile draws light dots whatever the appearance: the tile is always dark. On the
// fully shown tile it lays the tile's face under its dots itself, so that its frames repaint
// nothing beneath it; the face is drawn once per size and pixel density, not at every frame.
class TileOrb : public ThinkingOrb {
 public:
  using ThinkingOrb::ThinkingOrb;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    // With this attribute Qt paints nothing beneath the orb, so the face has to fill the whole
    // square first. While the tile is fading the attribute is off, the tile paints its own face
    // below, and only the dots are drawn here.
    if (testAttribute(Qt::WA_OpaquePaintEvent)) painter.drawImage(QPointF(0, 0), face(painter.device()->devicePixelRatioF()));
    // The dots fade together with the tile; under another kind of parent they keep full opacity.
    if (auto* tile = qobject_cast<OrbTile*>(parentWidget())) painter.setOpacity(tile->tileOpacity());
    paintFrame(painter, rect(), phase(), true, state(), preset());
  }

 private:
  const QImage& face(qreal ratio) {
    // The cached face is measured in device pixels: an orb of 72 by 72 at a ratio of 1.5 needs 108
    // by 108. Moving to a screen of another density therefore redraws it.
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    if (face_.size() != pixels || face_.devicePixelRatio() != ratio) {
      face_ = QImage(pixels, QImage::Format_RGB32);
      face_.setDevicePixelRatio(ratio);
      QPainter painter(&face_);
      // The gradient spans the whole tile, shifted into the orb's coordinates, so this patch
      // matches the tile around it. A gradient over the orb's own height would show as a visible
      // square.
      painter.fillRect(rect(), tileFace(QRectF(OrbTile::tileRect()).translated(-pos())));
    }
    return face_;
  }

  QImage face_;
};

// Draws one of the names accepted by isStatusMark, centred in the box. Any name not tested for
// here ends up as the cross. For a box of 22 by 22 the circle is 20 across and the stroke 22 / 11
// = 2; small marks keep a stroke of at least 1.4.
void drawStatusMark(QPainter& painter, const QString& name, const QRectF& box, const QColor& colour) {
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal side = std::min(box.width(), box.height());
  const QRectF circle(box.center().x() - side / 2 + 1, box.center().y() - side / 2 + 1, side - 2, side - 2);
  const qreal stroke = std::max(1.4, side / 11);
  if (name == u"circle" || name == u"minus.circle") {
    painter.setPen(QPen(colour, stroke));
    painter.setBrush(Qt::NoBrush);
    // A pen straddles its path, so the ring moves in by half the stroke and its outer edge matches
    // that of the filled discs.
    painter.drawEllipse(circle.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2));
    if (name == u"minus.circle") {
      painter.setPen(QPen(colour, stroke, Qt::SolidLine, Qt::RoundCap));
      painter.drawLine(QPointF(circle.left() + side * 0.3, circle.center().y()),
                       QPointF(circle.right() - side * 0.3, circle.center().y()));
    }
    return;
  }
  // The filled marks: a disc with the mark cut out of it.
  QImage disc(QSize(int(std::ceil(box.right())) + 2, int(std::ceil(box.bottom())) + 2) * 2,
              QImage::Format_ARGB32_Premultiplied);
  // Two pixels per point, with the origin shared with the target painter, so the circle's
  // coordinates work unchanged in both.
  disc.setDevicePixelRatio(2);
  disc.fill(Qt::transparent);
  {
    QPainter p(&disc);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(circle);
    // Clear makes the stroked pixels transparent, whatever the pen's colour. This needs the
    // separate image: done directly on the target, it would also erase what lies behind the mark.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.setPen(QPen(Qt::black, stroke * 1.15, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    const QPointF c = circle.center();
    const qreal r = side / 2;
    if (name == u"checkmark.circle.fill") {
      QPainterPath tick;
      tick.moveTo(c.x() - r * 0.42, c.y() + r * 0.02);
      tick.lineTo(c.x() - r * 0.1, c.y() + r * 0.34);
      tick.lineTo(c.x() + r * 0.44, c.y() - r * 0.3);
      p.drawPath(tick);
    } else {
      p.drawLine(QPointF(c.x() - r * 0.34, c.y() - r * 0.34), QPointF(c.x() + r * 0.34, c.y() + r * 0.34));
      p.drawLine(QPointF(c.x() + r * 0.34, c.y() - r * 0.34), QPointF(c.x() - r * 0.34, c.y() + r * 0.34));
    }
  }
  painter.drawImage(QPointF(0, 0), disc);
}

// Has to stay in step with drawStatusMark: a name added only here would be drawn as a cross.
bool isStatusMark(const QString& name) {
  return name == u"checkmark.circle.fill" || name == u"xmark.circle.fill" || name == u"minus.circle" ||
         name == u"circle";
}
}  // namespace

// ---- Pictures ----

QImage OnboardingArt::image(const QString& name) {
  // Gives a null image when the picture isn't found or can't be read; the backdrop then shows its
  // plain colour.
  const auto path = ResultIcons::resourcePath(QStringLiteral("Onboarding"), name, QStringLiteral("jpg"));
  return path ? QImage(*path) : QImage();
}

// ---- Backdrop ----

BackdropView::BackdropView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

// Places the picture so that it covers the bounds, centred sideways and at least 1.31 times their
// height. A 1600 by 1000 picture in 800 by 600 gets h = max(786, 500) = 786 and a width of 1257.6,
// so x is -228.8. For y, 140 - 0.44 * 786 is about -206, which would leave a gap below, so 600 -
// 786 = -186 wins. The cap at 0 keeps the top closed when the height is small. The picture's
// height must not be zero.
QRectF BackdropView::pictureRect(const QSizeF& picture, const QSizeF& bounds) {
  const qreal aspect = picture.width() / picture.height();
  const qreal h = std::max(1.31 * bounds.height(), bounds.width() / aspect);
  const qreal x = (bounds.width() - aspect * h) / 2;
  // Shifted up to show the peaks above the panel, but never so far that the bottom opens.
  const qreal y = std::min(std::max(140 - 0.44 * h, bounds.height() - h), 0.0);
  return {x, y, aspect * h, h};
}

// Holds one picture at a time, the one for the current appearance. The appearance is noted even
// when loading fails, so a missing picture isn't looked for again at each paint.
void BackdropView::loadIfNeeded() {
  const bool dark = Glass::isDark(this);
  if (loadedDark_ == dark) return;
  image_ = OnboardingArt::image(dark ? QStringLiteral("alpine-night") : QStringLiteral("alpine-day"));
  loadedDark_ = dark;
}

// Uses the same placement as paintEvent, so the blur made from this image lines up with the
// picture seen around the panel. The window colour goes in first and stands alone when there is no
// picture.
QImage BackdropView::rendered() {
  QImage out(size(), QImage::Format_ARGB32_Premultiplied);
  out.fill(SetupColours::windowBackground().resolve(Glass::isDark(this)));
  loadIfNeeded();
  if (!image_.isNull() && image_.width() > 0) {
    QPainter painter(&out);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(pictureRect(image_.size(), size()), image_);
  }
  return out;
}

void BackdropView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  loadIfNeeded();
  if (image_.isNull() || image_.width() <= 0) {
    painter.fillRect(rect(), SetupColours::windowBackground().in(this));
    return;
  }
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // The picture replaces the old pixels without blending. Since pictureRect covers the whole
  // widget, no stale pixels remain, which the opaque-paint attribute requires; the plain fill
  // above meets the same need.
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.drawImage(pictureRect(image_.size(), size()), image_);
}

// Only asks for a repaint: the next paint notices the new appearance and loads the other picture.
void BackdropView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::StyleChange || event->type() == QEvent::ApplicationPaletteChange ||
      event->type() == QEvent::PaletteChange)
    update();
}

// ---- Glass panel ----

GlassPanel::GlassPanel(BackdropView* backdrop, QWidget* parent)
    : QWidget(parent), contentView_(new QWidget), effect_(new FrostView(backdrop, this)) {
  // As a child of the frost the content is painted above it, and is hidden along with it.
  contentView_->setParent(effect_);
}

// No layout manages these widgets. They share the panel's origin and size, so the content keeps
// its place whichever parent it has.
void GlassPanel::resizeEvent(QResizeEvent*) {
  effect_->setGeometry(rect());
  if (stand_) stand_->setGeometry(rect());
  contentView_->setGeometry(rect());
}

// Swaps the live frost for a still image during a capture. A second call before endCapture changes
// nothing, so the first background stays.
void GlassPanel::beginCapture(const QImage& background) {
  if (stand_) return;
  auto* stand = new CaptureBackground(background, this);
  stand->setGeometry(rect());
  effect_->hide();
  contentView_->setParent(stand);
  contentView_->setGeometry(rect());
  // Giving a widget a new parent hides it, so it has to be shown again, here and in endCapture.
  contentView_->show();
  stand->show();
  stand_ = stand;
}

void GlassPanel::endCapture() {
  if (!stand_) return;
  // The content must leave the stand before the stand is deleted, or it would be deleted with it
  // as its child.
  contentView_->setParent(effect_);
  contentView_->setGeometry(rect());
  contentView_->show();
  delete stand_.data();
  effect_->show();
}

CaptureBackground::CaptureBackground(const QImage& image, QWidget* parent) : QWidget(parent), image_(image) {}

// Imitates the frosted surface with the given image, stretched to the panel's size, under the same
// half-opaque veil.
void CaptureBackground::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF bounds(rect());
  painter.save();
  painter.setClipPath(Glass::roundedRect(bounds, GlassPanel::cornerRadius));
  painter.drawImage(bounds, image_);
  painter.fillRect(bounds, withAlpha(SetupColours::windowBackground().in(this), 0.5));
  // Drops the rounded clip so that it can't shave the antialiased edge of the border drawn next.
  painter.restore();
  painter.setPen(QPen(withAlpha(Qt::white, 0.22), 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(Glass::roundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), GlassPanel::cornerRadius));
}

// ---- Orb tile ----

OrbTile::OrbTile(QWidget* parent) : QWidget(parent), orb_(new TileOrb(this)) {
  // The margin around the 88 point tile leaves room for its shadow, which would otherwise be cut
  // off at the widget's edge.
  setFixedSize(88 + 2 * kMargin, 88 + 2 * kMargin);
  // Well inside the rounded face: its corners' curve passes outside the orb's square.
  orb_->setGeometry(tileRect().adjusted(8, 8, -8, -8));
  // The same rule as in setTileOpacity, applied here for the starting opacity.
  orb_->setAttribute(Qt::WA_OpaquePaintEvent, opacity_ >= 1);
  setAccessibleName(QStringLiteral("Brevane"));
  // Clicks pass through to whatever lies beneath the tile.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

// At 0.01 or less the orb is hidden and the tile paints nothing. The orb may count as opaque only
// at full opacity: below that, the tile beneath it has to be repainted for the dots to blend with
// it.
void OrbTile::setTileOpacity(qreal opacity) {
  opacity_ = opacity;
  orb_->setVisible(opacity > 0.01);
  orb_->setAttribute(Qt::WA_OpaquePaintEvent, opacity >= 1);
  update();
}

void OrbTile::paintEvent(QPaintEvent*) {
  if (opacity_ <= 0.01) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(opacity_);
  // The tile's size is fixed, so the shadow never needs rebuilding. It is drawn at full strength,
  // and the painter's opacity fades it along with the face.
  if (shadow_.isNull()) {
    // A soft black shadow 6 points below the tile, blurred once.
    QImage shape(size() * 2, QImage::Format_ARGB32_Premultiplied);
    shape.fill(Qt::transparent);
    {
      QPainter p(&shape);
      p.setRenderHint(QPainter::Antialiasing);
      // The image has no pixel ratio yet, so the scale turns points into its doubled pixels. The
      // ratio set after the blur brings it back to the widget's size when drawn.
      p.scale(2, 2);
      p.fillPath(Glass::roundedRect(QRectF(tileRect()).translated(0, 6), 22), withAlpha(Qt::black, 0.28));
    }
    shadow_ = Glass::blurred(shape, 14);
    shadow_.setDevicePixelRatio(2);
  }
  painter.drawImage(QPointF(0, 0), shadow_);
  const QRectF bounds(tileRect());
  const QPainterPath shape = Glass::roundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), 22);
  painter.fillPath(shape, tileFace(bounds));
  painter.setPen(QPen(withAlpha(Qt::white, 0.14), 1));
  painter.drawPath(shape);
}

// ---- Step dots ----

StepDots::StepDots(int count, QWidget* parent) : QWidget(parent), count_(count) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setCurrent(0);
}

// The index counts from zero but is announced from one: index 0 of 5 reads "Step 1 of 5". It isn't
// checked; outside 0 to count - 1 no dot is highlighted.
void StepDots::setCurrent(int index) {
  current_ = index;
  setAccessibleName(QStringLiteral("Step ") + QString::number(current_ + 1) + QStringLiteral(" of ") +
                    QString::number(count_));
  update();
}

// Dots are 7 wide with gaps of 8: five take 35 + 32 = 67. That agrees with the step of 15 in
// paintEvent, where the last dot ends at 4 * 15 + 7 = 67. The max keeps the gaps from going
// negative when there are no dots.
QSize StepDots::sizeHint() const { return {count_ * 7 + std::max(0, count_ - 1) * 8, 7}; }

void StepDots::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  const qreal top = (height() - 7) / 2.0;
  for (int i = 0; i < count_; ++i) {
    painter.setBrush(i == current_ ? Glass::labelColor().in(this) : Glass::tertiaryLabelColor().in(this));
    painter.drawEllipse(QRectF(i * 15, top, 7, 7));
  }
}

// ---- Card and key cap ----

CardView::CardView(QWidget* parent) : QWidget(parent) {}

void CardView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor label = Glass::labelColor().in(this);
  const QPainterPath shape = Glass::roundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12);
  // A faint wash of the text colour darkens a light background and lightens a dark one, so one
  // alpha serves both appearances.
  painter.fillPath(shape, withAlpha(label, 0.06));
  painter.setPen(QPen(withAlpha(label, 0.08), 1));
  painter.drawPath(shape);
}

Keycap::Keycap(const QString& text, QWidget* parent) : QWidget(parent) {
  auto* label = new QLabel(text, this);
  label->setFont(Glass::systemFont(15, QFont::DemiBold));
  label->setAlignment(Qt::AlignCenter);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(10, 4, 10, 4);
  layout->addWidget(label);
  // Keeps a cap with a single narrow character from shrinking to a sliver; longer texts widen it
  // through the layout.
  setMinimumWidth(32);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// The child label holds the only copy of the text, so it is read from there.
QString Keycap::text() const {
  const auto* label = findChild<QLabel*>();
  return label ? label->text() : QString();
}

void Keycap::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor label = Glass::labelColor().in(this);
  if (auto* text = findChild<QLabel*>()) {
    QPalette p = text->palette();
    // The label follows the appearance from here. Setting a palette causes another repaint, so
    // without this comparison the cap would keep repainting itself.
    if (p.color(QPalette::WindowText) != label) {
      p.setColor(QPalette::WindowText, label);
      text->setPalette(p);
    }
  }
  const QPainterPath shape = Glass::roundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7);
  painter.fillPath(shape, withAlpha(label, 0.09));
  painter.setPen(QPen(withAlpha(label, 0.16), 1));
  painter.drawPath(shape);
}

// ---- Symbols ----

SymbolView::SymbolView(const QString& name, qreal pointSize, const Glass::AdaptiveColor& colour, int width,
                       QWidget* parent)
    : QWidget(parent), name_(name), pointSize_(pointSize), colour_(colour), width_(width) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// A point size of 20 gives a side of 24, while paintEvent draws a mark of 22 centred in it. A
// larger width_ only adds space at the sides, so symbols of different sizes can share a column
// width.
QSize SymbolView::sizeHint() const {
  const int side = int(std::ceil(pointSize_ * 1.2));
  return {std::max(width_, side), side};
}

void SymbolView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QColor colour = colour_.in(this);
  const qreal side = pointSize_ * 1.1;
  const QRectF box((width() - side) / 2, (height() - side) / 2, side, side);
  if (isStatusMark(name_)) {
    drawStatusMark(painter, name_, box, colour);
    return;
  }
  // Other names come from the symbol images. When there is none the view stays blank but keeps its
  // space.
  const QImage symbol = ResultIcons::symbolImage(name_, side, colour);
  if (!symbol.isNull()) painter.drawImage(box.topLeft(), symbol);
}

// ---- Link button ----

LinkButton::LinkButton(const QString& title, QWidget* parent) : QAbstractButton(parent) {
  setText(title);
  setFont(Glass::systemFont(11.5));
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize LinkButton::sizeHint() const {
  const QFontMetricsF metrics(font());
  // The extra 4 leaves 2 points on each side of the text, where the focus ring runs.
  return {int(std::ceil(metrics.horizontalAdvance(text()))) + 4, int(std::ceil(metrics.height())) + 4};
}

void LinkButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setFont(font());
  QColor colour = Glass::linkColor().in(this);
  if (!isEnabled()) colour.setAlphaF(0.45);
  painter.setPen(colour);
  painter.drawText(rect(), Qt::AlignCenter, text());
  if (hasFocus()) {
    QColor ring = Glass::accentColor();
    ring.setAlphaF(0.75);
    painter.setPen(QPen(ring, 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(Glass::roundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 4));
  }
}

// Space clicks on the press, not on the release as in the base class. The event stops here, so the
// button isn't left down and the release brings no second click. Repeats from a held key are
// excluded and cause no further clicks.
void LinkButton::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Space && !event->isAutoRepeat()) {
    click();
    event->accept();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

// ---- Capsule button ----

CapsuleButton::CapsuleButton(const QString& title, bool large, bool primary, QWidget* parent)
    : KeyboardButton(Kind::push, title, parent), large_(large), primary_(primary) {
  // sizeHint measures with this font while draw sets its own, so the sizes in both places must
  // stay equal or titles may not fit.
  setFont(Glass::systemFont(large ? 13 : 12, QFont::Medium));
  setProperty("large", large);
  if (primary) {
    setObjectName(QStringLiteral("primary"));
    setDefault(true);
  }
}

QSize CapsuleButton::sizeHint() const {
  const QFontMetricsF metrics(font());
  const int padding = large_ ? 18 : 13;
  // A large button with a title 60 wide gets 60 + 36 + 2 = 98 by 32. The last 2 makes up for the
  // inset of 1 on each side in draw.
  return {int(std::ceil(metrics.horizontalAdvance(text()))) + 2 * padding + 2, large_ ? 32 : 26};
}

// Works from its arguments alone and restores the painter afterwards. The value of pressed runs
// from 0 to 1. A disabled primary button loses the accent colour and looks like a faded ordinary
// one.
void CapsuleButton::draw(QPainter& painter, const QRectF& rect, const QString& title, bool large, bool primary,
                         bool enabled, bool dark, qreal pressed) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF r = rect.adjusted(1, 2, -1, -2);
  const QColor ink = dark ? Qt::white : Qt::black;
  const bool filled = primary && enabled;
  QColor fill = filled ? Glass::accentColor() : ink;
  // On a light background the alpha is 0.08 at rest, 0.112 under the pointer (0.4) and 0.16 when
  // down. The accent fill darkens instead, by a factor of 106 under the pointer and 115 when down.
  if (!filled) fill.setAlphaF((dark ? 0.16 : 0.08) + pressed * 0.08);
  else if (pressed > 0) fill = fill.darker(100 + int(15 * pressed));
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawRoundedRect(r, r.height() / 2, r.height() / 2);
  QColor text = filled ? QColor(Qt::white) : ink;
  if (!filled) text.setAlphaF(enabled ? 0.9 : 0.35);
  painter.setPen(text);
  painter.setFont(Glass::systemFont(large ? 13 : 12, QFont::Medium));
  painter.drawText(r, Qt::AlignCenter, title);
  painter.restore();
}

void CapsuleButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  draw(painter, QRectF(rect()), text(), large_, primary_, isEnabled(), Glass::isDark(this),
       isDown() ? 1 : (underMouse() && isEnabled() ? 0.4 : 0));
  if (hasFocus()) {
    painter.setRenderHint(QPainter::Antialiasing);
    QColor ring = Glass::accentColor();
    ring.setAlphaF(0.75);
    painter.setPen(QPen(ring, 2));
    painter.setBrush(Qt::NoBrush);
    // With a pen 2 wide, an inset of 1 puts the ring's outer edge exactly on the widget's edge.
    // The capsule starts 2 below the top, so the ring fits above and below it without covering it.
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    painter.drawRoundedRect(r, r.height() / 2, r.height() / 2);
  }
}
