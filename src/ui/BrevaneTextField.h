#pragma once
// The single-line field of the launcher panel (and of the AI command panel). Every edit the user
// makes is reported through `onTextChange` with the whole text; setting the text from code is not.
#include <QLineEdit>
#include <functional>

class BrevaneTextField : public QLineEdit {
  Q_OBJECT
 public:
  explicit BrevaneTextField(QWidget* parent = nullptr);

  std::function<void(const QString&)> onTextChange;

  // The field is being edited: it holds the keyboard focus of its window.
  bool isEditing() const;
  void setPlaceholder(const QString& text);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void applyColours();
};
