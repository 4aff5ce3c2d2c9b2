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

 public Q_SLOTS:
  // Puts the clipboard's text where the caret is, as an edit of the user's, once it has been
  // read: another program's copy is asked for off the main thread, so one that does not answer
  // holds nothing up (it pastes nothing). Found by name first, so the editing keys and the Edit
  // menu paste this way.
  void paste();

 protected:
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void applyColours();
};
