#pragma once
// The setup window's own views: the landscape backdrop, the frosted panel (with its capture mode
// for the window's picture), the orb tile, the step dots, cards, key caps, status symbols and the
// link button, and the loader of the two landscape pictures.
#include <QAbstractButton>
#include <QImage>
#include <QPointer>
#include <QWidget>
#include <optional>

#include "foundation/HotKeySpec.h"
#include "ui/KeyboardButton.h"
#include "ui/Glass.h"
#include "ui/ThinkingOrb.h"

namespace OnboardingArt {
// "alpine-day" or "alpine-night": the compiled-in picture, else "Resources/Onboarding/<name>.jpg"
// beside the executable or up to five folders above it; a null image when neither is there.
QImage image(const QString& name);
}  // namespace OnboardingArt

// The picture filling the window, loaded once per appearance and drawn to cover the whole view.
class BackdropView : public QWidget {
  Q_OBJECT
 public:
  explicit BackdropView(QWidget* parent = nullptr);
  // Where the picture goes in a view of this size (Qt's top-down coordinates).
  static QRectF pictureRect(const QSizeF& picture, const QSizeF& bounds);
  // The backdrop as drawn at the view's size, for the frosted panel above it.
  QImage rendered();
  std::optional<bool> loadedDark() const { return loadedDark_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void changeEvent(QEvent* event) override;

 private:
  void loadIfNeeded();
  QImage image_;
  std::optional<bool> loadedDark_;
};

// The frosted rounded panel that holds the step. On screen it draws a blurred copy of the
// backdrop under it, tinted with the window colour; in capture mode a given picture stands in.
class GlassPanel : public QWidget {
  Q_OBJECT
 public:
  explicit GlassPanel(BackdropView* backdrop, QWidget* parent = nullptr);
  QWidget* contentView() const { return contentView_; }
  QWidget* effect() const { return effect_; }
  bool capturing() const { return stand_ != nullptr; }
  void beginCapture(const QImage& background);
  void endCapture();
  static constexpr qreal cornerRadius = 24;

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  QWidget* contentView_;
  QWidget* effect_;
  QPointer<QWidget> stand_;
};

// The window picture's stand-in for the frosted panel: the blurred picture under a veil of the
// window colour, with a light rim.
class CaptureBackground : public QWidget {
  Q_OBJECT
 public:
  CaptureBackground(const QImage& image, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QImage image_;
};

// The tile above the panel that holds the animated orb. The view is larger than the 88-point
// tile by the room its shadow needs; `tileRect` is the tile itself.
class OrbTile : public QWidget {
  Q_OBJECT
 public:
  explicit OrbTile(QWidget* parent = nullptr);
  ThinkingOrb* orb() const { return orb_; }
  static QRect tileRect() { return {kMargin, kMargin - 6, 88, 88}; }
  static constexpr int kMargin = 20;
  qreal tileOpacity() const { return opacity_; }
  void setTileOpacity(qreal opacity);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  ThinkingOrb* orb_;
  qreal opacity_ = 1;
  QImage shadow_;
};

class StepDots : public QWidget {
  Q_OBJECT
 public:
  explicit StepDots(int count, QWidget* parent = nullptr);
  int count() const { return count_; }
  int current() const { return current_; }
  void setCurrent(int index);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  int count_;
  int current_ = 0;
};

// A framed row: symbol, title, detail and an optional control.
class CardView : public QWidget {
  Q_OBJECT
 public:
  explicit CardView(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;
};

class Keycap : public QWidget {
  Q_OBJECT
 public:
  explicit Keycap(const QString& text, QWidget* parent = nullptr);
  QString text() const;

 protected:
  void paintEvent(QPaintEvent*) override;
};

// A named symbol tinted with a colour of the appearance: the line symbols of the program, and
// the status marks drawn here ("checkmark.circle.fill", "xmark.circle.fill", "minus.circle",
// "circle"). An unknown name draws nothing.
class SymbolView : public QWidget {
  Q_OBJECT
 public:
  SymbolView(const QString& name, qreal pointSize, const Glass::AdaptiveColor& colour, int width = 0,
             QWidget* parent = nullptr);
  QString name() const { return name_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString name_;
  qreal pointSize_;
  Glass::AdaptiveColor colour_;
  int width_;
};

// A borderless button whose title is drawn in the link colour; it takes focus like the others.
class LinkButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit LinkButton(const QString& title, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void keyPressEvent(QKeyEvent* event) override;
};

// The setup window's push button: a capsule over the frosted panel, filled with the accent colour
// when it is the step's primary button. Large buttons sit in the footer.
class CapsuleButton : public KeyboardButton {
  Q_OBJECT
 public:
  CapsuleButton(const QString& title, bool large, bool primary, QWidget* parent = nullptr);
  bool isLarge() const { return large_; }
  bool isPrimary() const { return primary_; }
  QSize sizeHint() const override;
  // Draws a capsule button into a rectangle (the window's picture draws its buttons this way).
  static void draw(QPainter& painter, const QRectF& rect, const QString& title, bool large, bool primary,
                   bool enabled, bool dark, qreal pressed = 0);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  bool large_;
  bool primary_;
};

namespace SetupColours {
const Glass::AdaptiveColor& green();
const Glass::AdaptiveColor& red();
// The window's background colour, which the panel's tint and the picture's veil use.
const Glass::AdaptiveColor& windowBackground();
}  // namespace SetupColours
