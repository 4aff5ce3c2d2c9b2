// The panel's field pastes through the program's own clipboard reader: by its key and by name (as
// the panel's editing keys and the Edit menu ask for it), each paste one edit of the user's.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>

#include "platform/x11/Pasteboard.h"
#include "ui/BrevaneTextField.h"

TEST(BrevaneTextField, PastesTheClipboardAsAnEditOfTheUsers) {
  Pasteboards::general().setString(QStringLiteral("words"));
  BrevaneTextField field;
  QStringList edits;
  field.onTextChange = [&](const QString& text) { edits << text; };
  field.setText(QStringLiteral("say "));
  ASSERT_TRUE(QMetaObject::invokeMethod(&field, "paste"));
  QKeyEvent key(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier);
  QApplication::sendEvent(&field, &key);
  EXPECT_EQ(field.text(), "say wordswords");
  EXPECT_EQ(edits, QStringList({"say words", "say wordswords"}));
  // A read-only field takes nothing.
  field.setReadOnly(true);
  field.paste();
  EXPECT_EQ(field.text(), "say wordswords");
}
