#pragma once
// The private data folder, file locations in it, the owner-only atomic write every store uses,
// and the preferences store.
#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

class Defaults;

namespace PrivateStore {
// The data folder, created owner-only (0700) if missing. Isolated runs (store suffix, control
// channel or headless) use "Brevane<suffix>" in the temporary folder; other runs use "Brevane"
// in the user's data folder. A folder that is a symbolic link or belongs to another user is
// refused: the run then keeps its data in a fresh private folder beside it.
QString directory();
// The path for a file name inside the data folder, with the store suffix put before the
// extension ("clipboard.json" becomes "clipboard-t.json" under the suffix "-t").
QString url(const QString& name);
QString suffixed(const QString& name, const QString& suffix);
// The preferences: the suite "com.mirelquist.brevane" followed by the store suffix.
Defaults& defaults();
// Atomic owner-only write: a sibling ".<name>.tmp" is created exclusively without following
// links, filled completely, synced and renamed over the target. On any failure the temporary
// file is removed, the old target is untouched, and false is returned.
bool write(const QByteArray& data, const QString& path);

// What a store's load-once step found on disk.
enum class Load {
  Missing,     // no file yet: start with defaults and write freely
  Loaded,      // the file decoded
  MovedAside,  // the file did not decode and was moved aside; start with defaults, write freely
  Failed,      // the file could not be read or moved aside: keep defaults and never write over it
};
// Every store reads its file through here so a damaged file is never lost. Only a regular file
// owned by the user is read (opened without blocking, so a FIFO planted at the path cannot hang
// the caller). `decode` gets the bytes and says whether they decoded; when they did not, the file
// is renamed "<name>.bad-<UTC time>" (owner-only), one log line says so, and MovedAside is
// returned. A store that gets Failed must refuse to persist until a later load succeeds.
Load load(const QString& path, const std::function<bool(const QByteArray&)>& decode);
// Reads a regular file owned by the user, without following a link at the last step and without
// blocking on a FIFO or device; nullopt when it is missing, of another kind, or unreadable.
// `exists` (when given) says whether something was at the path at all. A file larger than
// `maxBytes` (when not negative) is not read.
std::optional<QByteArray> readOwnFile(const QString& path, bool* exists = nullptr, qint64 maxBytes = -1);
// Moves a damaged file aside as "<name>.bad-<UTC time>" and logs it; false when that failed.
bool setAside(const QString& path, const QString& why);

// Deletes a file or folder; failures (such as a missing file) are ignored.
void remove(const QString& path);
// The permission bits as three octal digits ("600"), or "missing".
QString permissions(const QString& path);
}  // namespace PrivateStore
