#pragma once
// The private data folder, file locations in it, the owner-only atomic write every store uses,
// and the preferences store.
#include <QByteArray>
#include <QString>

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
// Deletes a file or folder; failures (such as a missing file) are ignored.
void remove(const QString& path);
// The permission bits as three octal digits ("600"), or "missing".
QString permissions(const QString& path);
}  // namespace PrivateStore
