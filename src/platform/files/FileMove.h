#pragma once
// Moving a file to a new name without ever replacing what is already there.
#include <QString>

namespace FileMove {
enum class Result {
  moved,
  targetExists,  // something is at the target: nothing was changed
  failed,        // any other error: nothing was changed
};
struct Outcome {
  Result result = Result::failed;
  QString message;  // the system's description of a failure
};
// Renames `from` to `to` in one step that fails when `to` exists (renameat2 with
// RENAME_NOREPLACE). Where the file system cannot do that, the file is linked at the new name
// (which also fails when the name is taken) and then unlinked at the old one.
Outcome moveNoReplace(const QString& from, const QString& to);
// Whether anything (a file, a folder, a dangling link) is at the path.
bool exists(const QString& path);
// Whether the path is a regular file, not following a link at its last step.
bool isRegularFile(const QString& path);
}  // namespace FileMove
