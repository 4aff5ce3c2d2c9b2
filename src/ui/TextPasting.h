#pragma once
// Pasting into the program's own text fields (the settings and setup windows' lines, text boxes
// and editable combo boxes) through the program's clipboard reader rather than the toolkit's: the
// toolkit asks the clipboard's owner on the main thread, and waits there seconds for one that does
// not answer, even just to offer "Paste" in a field's menu. The paste keys, the field's menu and a
// middle click (the selected text, as X11 pastes it) all take the text once it has been read and
// put it where the caret was. An owner that does not answer holds nothing up: nothing is pasted,
// and the user is told why.
#include <functional>

class QString;
class QWidget;

namespace TextPasting {
// Watches every editable text field of the program from now on. Main thread; once is enough.
void install();
// Puts the clipboard's text into the field once read, as its paste key would. Main thread.
void pasteClipboard(QWidget* field);
// Where a paste into a field of this window that got nothing, because the program holding the
// clipboard or the selection did not answer, says so (the panel: its status line). A window with
// no such place shows the sentence beside the field. Nothing given forgets it. Main thread.
void sayNothingPastedIn(QWidget* window, std::function<void(const QString& sentence)> say);
}  // namespace TextPasting
