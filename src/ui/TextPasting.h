#pragma once
// Pasting into the program's own text fields (the settings and setup windows' lines and text
// boxes) through the program's clipboard reader rather than the toolkit's: the toolkit asks the
// clipboard's owner on the main thread, and waits there seconds for one that does not answer, even
// just to offer "Paste" in a field's menu. The paste keys, the field's menu and a middle click (the
// selected text, as X11 pastes it) all take the text once it has been read and put it where the
// caret was; an owner that does not answer pastes nothing and holds nothing up.
class QWidget;

namespace TextPasting {
// Watches every editable text field of the program from now on. Main thread; once is enough.
void install();
// Puts the clipboard's text into the field once read, as its paste key would. Main thread.
void pasteClipboard(QWidget* field);
}  // namespace TextPasting
