#pragma once
// The user's trash where every freedesktop desktop keeps it: "$XDG_DATA_HOME/Trash"
// with the trashed items in "files", their records in "info" and a size cache
// "directorysizes". Emptying removes all of them with our own code, never through a shell, and
// never follows a symbolic link: a link in the trash is removed itself, not what it points to,
// and a trash folder that is itself a link (or not the user's) is left alone.
#include <QString>
#include <QStringList>

namespace TrashFolder {
// "$XDG_DATA_HOME/Trash" ("~/.local/share/Trash" when that is unset or relative).
QString path();

struct Result {
  int removed = 0;       // trashed items removed from "files"
  QStringList failed;    // names in "files" that could not be removed completely
  QString problem;       // why nothing was done, or empty
};
// Blocking; run it off the main thread. A missing trash counts as empty.
Result empty(const QString& trashPath);
// How many items the trash holds now.
int count(const QString& trashPath);
}  // namespace TrashFolder
