#pragma once
// The one place that decides which protected folders (Documents, Desktop, Downloads, iCloud
// Drive, external drives) the program may list. Until the user has made a choice in the setup
// window nothing under a protected root is listed; every component that lists or reads the
// user's files asks here first.
//
// Linux has no system-wide permission for these folders, so outside the control channel and
// headless runs the full-disk probe answers the user's own grant from the setup window
// (SystemSettings); the recorded choice still decides whether protected folders are searched at
// all. Under the channel the probe answers a simulated flag. The Documents, Desktop and Downloads
// roots are the desktop's XDG user folders.
#include <QIcon>
#include <QList>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

namespace FileAccess {

enum class Kind { documents, desktop, downloads, iCloud, volumes, other };

QString rawValue(Kind kind);
std::optional<Kind> kindFromRaw(const QString& raw);
QString displayName(Kind kind);
const QList<Kind>& allKinds();

struct Root {
  QString path;  // absolute, standardised, no trailing slash
  Kind kind = Kind::other;
  bool operator==(const Root&) const = default;
};

enum class Choice { fullDisk, folders, skipped };
QString rawValue(Choice choice);
std::optional<Choice> choiceFromRaw(const QString& raw);

// System settings addresses the setup window opens.
extern const QString fullDiskSettingsURL;
extern const QString keyboardSettingsURL;

// The protected roots, fixed at first use: "BREVANE_PROTECTED_ROOTS" (":"-separated) when set and
// not empty, else Documents, Desktop, Downloads, iCloud Drive and the removable-media folder.
QList<Root> roots();
bool hasFullDiskAccess();
// The roots that must not be listed now, in `roots` order.
QList<Root> blockedRoots();
// False when the standardised path is a blocked root or lies inside one.
bool mayList(const QString& path);
// The first root of the list (of `blockedRoots` when none is given) that the path lies inside;
// the path is taken as it is, and a path equal to a root is not inside it.
std::optional<Root> blockingRoot(const QString& path);
std::optional<Root> blockingRoot(const QString& path, const QList<Root>& in);
// The roots the setup window asks for one at a time: Documents, Desktop, Downloads.
QList<Root> askableRoots();
// The name the user knows a root by: the folder's own (localised) name for Documents, Desktop
// and Downloads, the kind's display name otherwise.
QString folderName(const Root& root);
QList<Kind> allowedFolders();
QString summary();
QString describe();
// An icon that never reads inside a blocked folder: blocked paths get their type's icon.
QIcon icon(const QString& path);

// Records the user's choice and saves it; `skipped` never replaces an earlier choice.
void commit(Choice choice, const QList<Kind>& allowed);
// Asks for one root; the completion runs on the main thread with whether the root can be listed.
void request(const Root& root, std::function<void(bool)> completion);
void open(const QUrl& url);
void noteIntent(const QString& text);
// Tells the dependants (the file index, browser history, the screenshot watcher) that access
// changed. Dependants that live above this folder register a callback.
void accessDidChange();
// Hands `mayList` and `blockedRoots` to the searches inside files (at launch).
void installFolderGate();
using AccessObserver = std::function<void()>;
void addAccessObserver(AccessObserver observer);

// The file index notes each protected root under which it listed something.
void noteTouched(const QString& rootPath);
// The control channel's simulated Full Disk Access.
void setSimulatedFullDiskAccess(bool granted);

// Forgets the roots, the loaded record, `touched`, `intents`, the simulated grant and the access
// observers, so that a test can change the environment and the data folder and start afresh.
void resetForTesting();

}  // namespace FileAccess
