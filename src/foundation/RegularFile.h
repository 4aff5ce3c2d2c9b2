#pragma once
// Opening a file whose name came from outside (an index row, a dropped file, a store in the data
// folder) for reading. Opening a FIFO waits for a writer and opening a device can do anything,
// so the file is opened without blocking and then checked to be a regular file: a FIFO, socket
// or device named "notes.txt" is refused at once instead of hanging the caller.
#include <sys/types.h>

#include <QByteArray>
#include <QImage>
#include <QString>
#include <memory>
#include <optional>

class QFile;

namespace RegularFile {
struct Opened {
  int fd = -1;
  uid_t owner = 0;
  qint64 size = 0;
};
// The open descriptor of a regular file (blocking reads again), or nothing with errno set
// (ENXIO for something that is not a regular file). `followLastLink` false refuses a symbolic
// link at the last step.
std::optional<Opened> open(const QByteArray& nativePath, bool followLastLink = true);
// Reads at most `maxBytes` + 1 bytes from the descriptor, so a caller sees that a file was too
// large without pulling all of it into memory; nothing on a read error.
std::optional<QByteArray> readAll(int fd, qint64 maxBytes);
// A regular file opened for writing from its start (made when missing, emptied when present),
// without blocking on a FIFO or device at the path; -1 with errno set (ENXIO for something that is
// not a regular file).
int openForWriting(const QByteArray& nativePath);
// A device over the file for readers that take one (the descriptor is closed with it).
std::unique_ptr<QFile> device(const QString& path);
std::unique_ptr<QFile> device(const QByteArray& nativePath);
// The whole file, at most `maxBytes`; nothing when it is missing, not a regular file, unreadable
// or larger.
std::optional<QByteArray> read(const QString& path, qint64 maxBytes);
// A picture file whose name came from outside (an attachment, a command's argument): a regular
// file of at most `maxBytes`, decoded with its orientation applied. Nothing when it is missing,
// not a regular file, larger, or not a picture.
std::optional<QImage> image(const QString& path, qint64 maxBytes);
// What one picture file may hold: far above any photograph or screenshot, far below memory.
inline constexpr qint64 kMaxImageBytes = 64 * 1024 * 1024;
}  // namespace RegularFile
