#pragma once
// A text label of the settings panes: captions, help and message lines that wrap at a preferred
// width, and labels that never wrap. Its colour is a role resolved in the window's appearance
// each time that appearance changes, so a pane built in one appearance reads right in the other.
#include <QLabel>

class SettingsLabel : public QLabel {
  Q_OBJECT
 public:
  enum class Role { label, secondary, error };

  // `wrapWidth` of 0 keeps the text on one line; otherwise the label is as wide as its longest
  // line up to that width and wraps there.
  SettingsLabel(const QString& text, qreal pointSize, Role role, int wrapWidth, QWidget* parent = nullptr);

  void setWrapWidth(int width);
  // A message that turns into an error (or back) keeps its place and changes its colour.
  void setRole(Role role);
  int wrapWidth() const { return wrapWidth_; }
  // Text that changes later keeps the label's size in step with it.
  void setText(const QString& text);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  // The size is fixed by the text, so layouts never trade width for height.
  bool hasHeightForWidth() const override { return false; }
  // The width the text needs on one line, in whole points.
  int intrinsicWidth() const;

 protected:
  void changeEvent(QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void applyColour();

  Role role_;
  int wrapWidth_;
};
