#pragma once
// Unpacking an archive that came from outside into a private temporary folder, and removing
// that folder again.
//
// Every entry must land inside the folder: a name that is absolute, climbs with "..", or goes
// too deep refuses the whole archive. Links, devices and other special entries are skipped, never
// made. The number of entries, the bytes unpacked (counted as they are written, not as the
// archive claims) and each entry's compression ratio are capped, so a small archive cannot fill
// the disk. The archive's own table of entries is checked against the file before the zip
// library follows it, and the archive is unpacked from memory. Files are created exclusively and
// never through a link.
#include <QString>
#include <optional>

namespace ZipArchive {
inline constexpr int maxEntries = 5000;
inline constexpr qint64 maxTotalBytes = 64 * 1024 * 1024;
inline constexpr qint64 maxEntryBytes = 16 * 1024 * 1024;
// Above this many bytes an entry may be at most this many times its packed size.
inline constexpr qint64 ratioFloorBytes = 1024 * 1024;
inline constexpr qint64 maxRatio = 100;
inline constexpr int maxNameDepth = 32;

struct Outcome {
  std::optional<QString> folder;  // the unpacked folder, when the archive could be used
  QString problem;                // why not, for the log and the tests
  int skipped = 0;                // links, devices and other special entries left out
};

// Unpacks into a new folder "brevane-import-<UUID>" of the temporary folder, made owner-only.
// On any refusal the folder is removed again and `folder` is empty.
Outcome unpack(const QString& archive);
// Removes a folder tree without following any link inside it (a link is removed, never its
// target). Failures are ignored.
void removeTree(const QString& folder);
}  // namespace ZipArchive
