#pragma once
// Asking the user for files or folders to open, without blocking: the desktop portal's file
// chooser (org.freedesktop.portal.FileChooser) where it answers and the request needs only files,
// otherwise Qt's own dialog, which can also take a folder alongside files.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

namespace FileChooser {
struct Request {
  QString title;
  QString prompt;   // the confirming button's label
  QString message;  // a sentence above the list
  bool files = true;
  bool folders = false;
  bool multiple = true;
  QString startFolder;  // empty: wherever the chooser starts
};

// Shows the chooser and brings it to the front. `done` runs once on the main thread with the
// chosen paths in the chooser's order, or with none when the user cancelled.
void ask(const Request& request, std::function<void(QStringList)> done);

// The X11 window a chooser opened now belongs to (0: none), so that the portal's chooser stacks
// above it; the program's own dialog is placed by the program's windows themselves.
void setOwnerWindow(std::function<uint64_t()> owner);
}  // namespace FileChooser
