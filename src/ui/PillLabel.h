#pragma once
// Text on glass pills: the kind label at the right of a result row, and a button drawn on a pill.
#include <QPushButton>
#include <QWidget>

#include "ui/Glass.h"

class PillLabel : public QWidget {
  Q_OBJECT
 public:
  explicit PillLabel(QWidget* parent = nullptr);

  QString stringValue() const { return stringValue_; }
  // A different text marks the label for redrawing; the same text does nothing.
  void setStringValue(const QString& text);
  QFont font() const { return font_; }
  void setFont(const QFont& font);
  const Glass::AdaptiveColor& textColor() const { return textColor_; }
  void setTextColor(const Glass::AdaptiveColor& colour);
  qreal horizontalPadding() const { return horizontalPadding_; }
  void setHorizontalPadding(qreal padding);

  // The width of the text as drawn.
  qreal textWidth() const;
  // Where the pill is drawn inside the view (Qt coordinates); empty for an empty text.
  QRectF pillRect() const;
  int redrawRequests() const { return redrawRequests_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void requestRedraw();
  QString stringValue_;
  QFont font_;
  Glass::AdaptiveColor textColor_;
  qreal horizontalPadding_ = 8;
  int redrawRequests_ = 0;
};

class PillButton : public QPushButton {
  Q_OBJECT
 public:
  explicit PillButton(QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
};
