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
// Shows the sentence until another one replaces it or `withdraw` takes it away: for work under
// way (reading a captured region) whose outcome follows as a sentence of its own.
void showUntilReplaced(const QString& sentence);
// Takes the sentence away if it is still the one shown.
void withdraw(const QString& sentence);
// The sentence on screen now, or empty (tests and reports).
QString shown();
}  // namespace ScreenNotice
