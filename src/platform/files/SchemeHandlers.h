#pragma once
// Which application the desktop opens an address scheme with ("mailto", "zoommtg", "tel"): the
// desktop's own answer, through GIO, which reads the user's, the desktop's and the system's
// mimeapps.list files in their order (the desktop-specific "<desktop>-mimeapps.list" before the
// plain one, $XDG_CONFIG_HOME before $XDG_CONFIG_DIRS before the data folders) and knows the ids
// of entries in sub-folders ("kde-konsole.desktop").
#include <QString>
#include <functional>

namespace SchemeHandlers {
// Whether an application takes addresses of the scheme: the desktop names a default for it or
// knows an application for it, or a desktop entry lists the scheme's type (desktops that read the
// entries themselves open it too). Reads the desktop's files: never call it on the main thread.
bool lookUp(const QString& scheme);
// Whether the user took the applications for a type away and the desktop offers none for it any
// more: a mimeapps.list names applications under [Removed Associations] for the type ("text/plain",
// "x-scheme-handler/mailto") or one it belongs to, and GIO names no application for it. Nothing
// should open such an item then, by any other way either. Reads the desktop's files: never call it
// on the main thread.
bool withheld(const QString& type);
// Calls `changed` on the main thread whenever the desktop's applications or their defaults may
// have changed (an entry or a mimeapps.list written or removed). Call on the main thread.
void whenChanged(std::function<void()> changed);
}  // namespace SchemeHandlers
