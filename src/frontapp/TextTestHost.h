#pragma once
// The in-process text window that stands in for the front application under the control
// channel, as the working application edits it. The window itself (`TestHostWindow`) is a view;
// this is what the model needs of it.
#include <QString>

class TextTestHost {
 public:
  // The one host of the process, or nullptr until the control channel creates it.
  static TextTestHost* existing();

  virtual ~TextTestHost();
  // Puts the text in place of the current selection.
  virtual void insertText(const QString& text) = 0;
  virtual void deleteBackward() = 0;
  virtual void moveLeft() = 0;
  virtual QString selectedText() const = 0;

 protected:
  TextTestHost();
};
