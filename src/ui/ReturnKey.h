#pragma once
// Return and Enter the way Linux desktops use them, in every window of the program: on a focused
// push button they press that button; while a text field or a check box has the focus, or nothing
// has, they press the window's default button (Space sets a check box); any other control keeps
// them for itself. So the
// keyboard never does more than the control the user chose. A window's default button is the one
// marked here (or a dialog's own default push button); it is drawn as the default.
class QAbstractButton;
class QWidget;

namespace ReturnKey {
// Watches the key presses of the whole application; the first call installs the watch.
void install();

void setDefault(QAbstractButton* button, bool isDefault);
bool isDefault(const QAbstractButton* button);
// A text field whose own action is Return's (it runs it itself): the default button is left alone.
void setFieldKeepsReturn(QWidget* field);

// What a Return pressed now in the window does (the control channel's key); true when a button
// was pressed.
bool press(QWidget* window);

// The window changed its content by itself: a Return meant for what it showed before (still held
// down now, or pressed in the next moments) presses nothing in it.
void holdAfterChange(QWidget* window);
// Whether the window still ignores Return after such a change.
bool isHeld(const QWidget* window);
}  // namespace ReturnKey
