#pragma once
// Renames a batch of documents in one folder to names an assistant proposed, and undoes the last
// batch. The proposed names are outside text: every one is cleaned into a single safe file name
// that keeps the document's extension, and no rename ever replaces a file that is already there.
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>

namespace BatchRename {
struct Proposal {
  QString path;         // the file's full path
  QString currentName;  // its present name
  QString proposedName;  // as received
  bool applied = false;
  std::optional<QString> problem;
};

struct Outcome {
  QList<std::pair<QString, QString>> changed;  // (present name, new name)
  QList<std::pair<QString, QString>> skipped;  // (present name, why)
};

// Documents of the folder worth renaming: not hidden, PDF or readable text, sorted, at most `limit`.
QStringList candidates(const QString& folder, int limit);
// "<number>: <name>" lines of a reply, numbers 1 to `count`; a later line replaces an earlier one.
QMap<int, QString> parse(const QString& reply, int count);
// The proposed name as a safe file name with the present name's extension, or nothing when
// nothing usable is left.
std::optional<QString> sanitise(const QString& proposed, const QString& currentName);
// The extension of a file name as the renamer reads it (after the last full stop, not a leading one).
QString extensionOf(const QString& name);
Outcome apply(const QList<Proposal>& proposals);
// Moves the last batch back, last rename first; how many files went back.
int undoLast();

// Called with the target just before each move (tests put a file there to race the rename).
extern std::function<void(const QString& target)> beforeMoveForTesting;
}  // namespace BatchRename
