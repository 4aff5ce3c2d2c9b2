#pragma once
// The strip of key caps and what they do, at the foot of the launcher panel.
#include <QFont>
#include <QList>
#include <QPair>
#include <QWidget>

class KeyHintsView : public QWidget {
  Q_OBJECT
 public:
  struct Hint {
    QString key;
    QString title;
    bool operator==(const Hint&) const = default;
  };

  explicit KeyHintsView(QWidget* parent = nullptr);

  QString stringValue() const { return stringValue_; }
  // A different text marks the strip for redrawing; the same text does nothing.
  void setStringValue(const QString& text);
  int redrawRequests() const { return redrawRequests_; }

  static QList<Hint> parse(const QString& text);
  static const QFont& keyFont();
  static const QFont& titleFont();
  static qreal hintWidth(const Hint& hint);
  // The hints that fit a width, dropped from the right but always keeping the last, with the x
  // at which the strip starts.
  static QPair<QList<Hint>, qreal> fitted(const QList<Hint>& hints, qreal width);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString stringValue_;
  int redrawRequests_ = 0;
};
