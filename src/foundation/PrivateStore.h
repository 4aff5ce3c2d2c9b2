#pragma once
// The private data folder, file locations in it, the owner-only atomic write every store uses,
// and the preferences store.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class Defaults;

namespace PrivateStore {
// The data folder, created owner-only (0700) if missing. Isolated runs (store suffix, control
// channel or headless) use "Brevane<suffix>" in the temporary folder; other runs use "Brevane"
// in the user's data folder. A folder that is a symbolic link, not a folder, or belongs to
// another user is refused with one line on stderr and in the log, and the run keeps its data in
// one stable fallback, "brevane<suffix>" in the user's runtime folder, checked the same way.
QString directory();
// The path for a file name inside the data folder, with the store suffix put before the
// extension ("clipboard.json" becomes "clipboard-t.json" under the suffix "-t").
QString url(const QString& name);
QString suffixed(const QString& name, const QString& suffix);
// The preferences: the suite "com.mirelquist.brevane" followed by the store suffix.
Defaults& defaults();
// Atomic owner-only write: a temporary sibling with a name of its own (".<name>.tmp-XXXXXX",
// created exclusively, so it never follows a planted link and two writers never share one) is
// filled completely, synced and renamed over the target, and the folder is synced after the
// rename. A target that is a symbolic link of the user's (a dotfiles setup) is written through:
// the link stays and its target, which must belong to the user, gets the new contents. On any
// failure the temporary file is removed, the old target is untouched, false is returned, the
// first failure of a run of failures on that path is logged, and the failure waits in
// `takeWriteFailures` for a caller that can tell the user. A path whose load came back Failed is
// never written (false), and neither is a file larger than the most its store's `load` reads: a
// store never writes what its own load would refuse.
bool write(const QByteArray& data, const QString& path);
// The same with the contents made a piece at a time, so that a large file never sits in memory
// whole: `next` puts the next piece in its argument and returns false once there is none.
bool write(const std::function<bool(QByteArray& piece)>& next, const QString& path);

// What a store's load-once step found on disk.
enum class Load {
  Missing,     // no file yet: start with defaults and write freely
  Loaded,      // the file decoded
  MovedAside,  // the file did not decode and was moved aside; start with defaults, write freely
  Failed,      // the file could not be read or moved aside: keep defaults and never write over it
};
// The most a store's file may hold unless the store states its own bound. A store holds what one
// person typed, chose or kept, far below this; a store that may hold more states its bound where
// it is defined and keeps every change within it.
inline constexpr qint64 kMaxStoreBytes = 64 * 1024 * 1024;
// What `load` reads of a store whose changes are kept within `bound`: twice that, so that a file
// an earlier version wrote a little past the bound still loads (and the store's next change
// brings it back within).
constexpr qint64 readLimit(qint64 bound) { return 2 * bound; }
// Every store reads its file through here so a damaged file is never lost. Only a regular file
// owned by the user is read (opened without blocking, so a FIFO planted at the path cannot hang
// the caller). `decode` gets the bytes and says whether they decoded; when they did not, the file
// is renamed "<name>.bad-<UTC time>" (owner-only), one log line says so, and MovedAside is
// returned. A file larger than `maxBytes` is not read, and not moved aside for its size alone: it
// is left as it is and the load is Failed. After Failed the path is refused by `write` and
// `remove` (the store keeps its defaults in memory) until a later load of it succeeds;
// `loadFailed` tells a store's report, and the user is told once (`takeUnsavedNotices`). From the
// first load of a path on, `write` refuses to put more than `maxBytes` there.
Load load(const QString& path, const std::function<bool(const QByteArray&)>& decode, qint64 maxBytes = kMaxStoreBytes);
// The same with the file read a piece at a time, for a store large enough that its text should
// never sit in memory whole: `take` gets the file's bytes in order, in pieces of at most
// `pieceBytes`, then one empty piece once the file has been read to its end, and returns false as
// soon as what it got does not decode. Which files are read, and what happens to one that is too
// large, does not decode or cannot be read, is as for `load`; `load` is this with the pieces
// gathered. Anything but Loaded means that whatever `take` kept from the pieces is to be dropped:
// the file may have been damaged, grown beyond `maxBytes` or become unreadable part way through
// (what lies beyond `maxBytes` is never handed on).
Load loadPieces(const QString& path, const std::function<bool(QByteArrayView piece)>& take,
                qint64 maxBytes = kMaxStoreBytes, qsizetype pieceBytes = 1024 * 1024);
// Reads a regular file owned by the user (a symbolic link is followed to it), without blocking on
// a FIFO or device; nullopt when it is missing, of another kind, another user's, or unreadable.
// `exists` (when given) says whether something was at the path at all. A file larger than
// `maxBytes` (when not negative) is not read, and `tooLarge` (when given) says so. Without
// `followLink`, a link is not read at all.
std::optional<QByteArray> readOwnFile(const QString& path, bool* exists = nullptr, qint64 maxBytes = -1,
                                      bool followLink = true, bool* tooLarge = nullptr);
// Moves a damaged file aside as "<name>.bad-<UTC time>" and logs it; where it went, or nothing
// when that failed.
std::optional<QString> setAside(const QString& path, const QString& why);
bool loadFailed(const QString& path);
// A size as the user reads it: whole megabytes from 1 MB up ("128 MB"), bytes below.
QString sizeText(qint64 bytes);
// Tells the person at the desktop `sentence` once per run for `key`, the way the notices of
// unsaved stores are told (`takeUnsavedNotices`): for what a store had to give up to stay within
// its bound.
void tellOnce(const QString& key, const QString& sentence);

// Writes that failed since the last call, one line each ("not saved: <path> (<reason>)"), for a
// caller that can tell the user (the control channel adds them to its reply).
QStringList takeWriteFailures();
// The sentences for the person at the desktop: one per store file whose changes live only in
// memory from now on (its load failed, or a write to it failed), each said once per run.
// `unsavedNotice` is posted on the notification hub whenever one is added.
inline const QString unsavedNotice = QStringLiteral("brevane.store.unsaved");
QStringList takeUnsavedNotices();
// Whether the data folder, or its fallback, can be trusted; when neither can, the reason (the
// program then refuses to start rather than keep the user's data where others can reach it).
std::optional<QString> folderProblem();
// From now on nothing is written in the data folder, which cannot be written in for `reason` ("it
// is on a read-only file system"): the stores keep what they read, a write there fails at once
// (and is reported as any failed write, in `takeWriteFailures`), and the person at the desktop is
// told once, for the whole folder, that changes last only until Brevane quits.
void keepFolderAsItIs(const QString& reason);
// Removes what interrupted writes left in a folder: the temporary siblings of the named file, or
// of every file. Only the instance that holds the data folder's lock may call it, and only for
// files no other instance writes.
void removeLeftovers(const QString& folder, const QString& name = QStringLiteral("*"));

// Deletes a file or folder; failures (such as a missing file) are ignored. A path whose load
// failed is kept.
void remove(const QString& path);
// The permission bits as three octal digits ("600"), or "missing".
QString permissions(const QString& path);
}  // namespace PrivateStore
