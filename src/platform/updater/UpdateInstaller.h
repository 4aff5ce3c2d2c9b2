#pragma once
// How this copy was installed, and so what an update may do to it. An AppImage is one file the
// user owns: the verified download replaces it with one rename and the program starts again from
// it. A copy installed by the package manager (under /usr or /opt) is the package manager's to
// change: the updater only says that a new version exists. A copy run from anywhere else (a
// build tree, an unpacked folder) never installs. Under the control channel the install is
// recorded, never carried out.
#include <QString>
#include <QStringList>
#include <optional>

namespace UpdateInstaller {
enum class Kind { appImage, package, buildTree, recorded };

// Decided afresh on each call from the test switch, the AppImage runtime's "APPIMAGE" variable
// and the executable's place.
Kind detect();
// The kind for an executable path and an AppImage path (the two inputs of `detect`).
Kind kindOf(const QString& executablePath, const QString& appImagePath, bool underControlChannel);
QString describe(Kind kind);
// Whether an update can be installed into a copy of this kind (it is then downloaded as well).
bool installs(Kind kind);
// The file an AppImage install replaces: the AppImage with every link resolved.
std::optional<QString> appImagePath();

// Puts a copy of `file` in place of `target`: written beside it under a temporary name, with
// the target's permission bits, synced, then renamed over it, so the target is either the old
// file or the whole new one. Nothing on success, else the sentence saying why not.
std::optional<QString> replaceFile(const QString& file, const QString& target);
}  // namespace UpdateInstaller
