#pragma once
// The text test host: an invisible window of this process with one editable text view, standing
// in for the front application under the control channel. The working application edits it
// directly or sends it marked keystrokes, which its key monitor feeds into the text view; the
// control channel sets its text and selection and reads its report.
#include <QWidget>

#include "frontapp/TextTestHost.h"

class QPlainTextEdit;

class TestHostWindow final : public QWidget, public TextTestHost {
 public:
  // The host, made on first use; it lives until the process ends.
  static TestHostWindow& ensure();
  static TestHostWindow* existing();

  // Replaces the whole text and puts the cursor at its end.
  void setText(const QString& text);
  // Selects a range in UTF-16 units; false (and nothing changes) when it does not lie inside the text.
  bool select(qint64 location, qint64 length);
  QString selectedText() const override;
  QString describe() const;
  int keystrokesReceived() const { return keystrokesReceived_; }
  QPlainTextEdit* textView() const { return textView_; }

  void insertText(const QString& text) override;
  void deleteBackward() override;
  void moveLeft() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TestHostWindow();
  QPlainTextEdit* textView_ = nullptr;
  int keystrokesReceived_ = 0;
  bool feeding_ = false;
};
