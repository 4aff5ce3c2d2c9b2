#pragma once
// A short sentence shown for a few seconds near the bottom of the screen under the pointer, for
// the outcome of work whose window has gone by the time it ends (text captured from the screen
// lands on the clipboard while no window of ours is shown). It never takes the keyboard, so the
// user can paste into the window they were in at once. Main thread only.
#include <QString>

class QWidget;

namespace ScreenNotice {
// Shows the sentence (replacing one still shown) and hides it again after a few seconds. Beside a
// widget, it shows just under it, for what came of the user's action there (a paste into a field
// of a settings window that got nothing).
void show(const QString& sentence, const QWidget* beside = nullptr);
// The sentence on screen now, or empty (tests and reports).
QString shown();
}  // namespace ScreenNotice
