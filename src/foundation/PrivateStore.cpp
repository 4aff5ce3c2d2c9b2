#include "foundation/PrivateStore.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "foundation/BrevaneLog.h"
#include "foundation/Defaults.h"
#include "foundation/Notifications.h"
#include "foundation/RegularFile.h"
#include "foundation/Testing.h"

namespace {
// A lost or refused store matters to whoever finds their data missing, so besides the trace line
// (kept only while diagnostic logging is on) it goes to stderr, which the session's journal keeps.
void note(const QString& line) {
  BrevaneLog::trace(line);
  qWarning("brevane: %s", qUtf8Printable(line));
}

QString lastError() { return qt_error_string(errno); }

// Why a folder cannot hold the user's data, or nothing when it can.
std::optional<QString> distrust(const QByteArray& path) {
  struct stat st{};
  if (::lstat(path.constData(), &st) != 0) return QStringLiteral("it cannot be examined: ") + lastError();
  if (S_ISLNK(st.st_mode)) return QStringLiteral("it is a symbolic link");
  if (!S_ISDIR(st.st_mode)) return QStringLiteral("it is not a folder");
  if (st.st_uid != ::geteuid()) return QStringLiteral("it belongs to another user");
  return std::nullopt;
}

// Makes the folder owner-only, or says why it cannot be trusted.
std::optional<QString> prepareFolder(const QString& folder) {
  const QByteArray native = QFile::encodeName(folder);
  struct stat st{};
  if (::lstat(native.constData(), &st) != 0) {
    QDir().mkpath(QFileInfo(folder).absolutePath());
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
      return QStringLiteral("it cannot be made: ") + lastError();
  }
  if (auto why = distrust(native)) return why;
  ::chmod(native.constData(), 0700);
  return std::nullopt;
}

QString preferredFolder() {
  if (Testing::isolated()) return QDir::tempPath() + QStringLiteral("/Brevane") + Testing::storeSuffix();
  QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.local/share");
  return base + QStringLiteral("/Brevane");
}

// The one place a refused data folder's data goes: the same on every run, so it persists.
QString fallbackFolder() {
  QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (runtime.isEmpty() || !QDir::isAbsolutePath(runtime))
    return QDir::tempPath() + QStringLiteral("/brevane-%1").arg(::geteuid()) + Testing::storeSuffix();
  return runtime + QStringLiteral("/brevane") + Testing::storeSuffix();
}

struct Choice {
  QString folder;
  std::optional<QString> problem;  // set when no folder can be trusted
};

Choice chooseFolder() {
  const QString preferred = preferredFolder();
  const auto refused = prepareFolder(preferred);
  if (!refused) return {preferred, std::nullopt};
  const QString fallback = fallbackFolder();
  const auto alsoRefused = prepareFolder(fallback);
  // Each refusal is said once per run, not at every file the program touches.
  static std::mutex lock;
  static std::set<QString> said;
  const QString line =
      alsoRefused ? QStringLiteral("the data folder %1 is refused (%2), and so is the fallback %3 (%4); nothing can be kept.")
                        .arg(preferred, *refused, fallback, *alsoRefused)
                  : QStringLiteral("the data folder %1 is refused (%2); data is kept in %3 instead.")
                        .arg(preferred, *refused, fallback);
  bool first = false;
  {
    std::lock_guard guard(lock);
    first = said.insert(line).second;
  }
  if (first) note(line);
  return {fallback, alsoRefused ? std::optional<QString>(line) : std::nullopt};
}

// ---- What the writes and loads remember, per path ----

struct Ledger {
  std::mutex lock;
  std::set<QString> failing;      // their last write failed; logged once until one succeeds
  QStringList unreported;         // failures no caller has reported yet, one line per path
  std::set<QString> unreadable;   // their load failed: kept as they are
  std::set<QString> toldUser;     // paths the user has been told about this run
  QStringList untold;             // sentences for the user not yet taken
  std::map<QString, qint64> readLimits;  // the most each loaded store's load reads
  std::optional<QString> folderKept;     // why nothing is written in the data folder
};

Ledger& ledger() {
  static auto* made = new Ledger;  // never destroyed: queues may write while the process ends
  return *made;
}

// The user, not only the log, hears that a store's changes now live only in memory: once per
// path and run, however many changes follow.
void tellUser(const QString& path, const QString& reason) {
  PrivateStore::tellOnce(path, QStringLiteral("Brevane cannot save %1 (%2), so changes to it last only until Brevane quits.")
                                   .arg(path, reason));
}

std::optional<qint64> readLimitOf(const QString& path) {
  Ledger& l = ledger();
  std::lock_guard guard(l.lock);
  const auto found = l.readLimits.find(path);
  if (found == l.readLimits.end()) return std::nullopt;
  return found->second;
}

// Why nothing may be written at `path`, when it lies in a data folder kept as it is.
std::optional<QString> keptAsItIs(const QString& path) {
  Ledger& l = ledger();
  {
    std::lock_guard guard(l.lock);
    if (!l.folderKept) return std::nullopt;
  }
  if (!path.startsWith(PrivateStore::directory() + u'/')) return std::nullopt;
  std::lock_guard guard(l.lock);
  return l.folderKept;
}

void writeFailed(const QString& path, const QString& reason, bool tell = true) {
  Ledger& l = ledger();
  const QString report = QStringLiteral("not saved: %1 (%2)").arg(path, reason);
  bool first = false;
  {
    std::lock_guard guard(l.lock);
    first = l.failing.insert(path).second;
    const QString prefix = QStringLiteral("not saved: ") + path + QStringLiteral(" (");
    l.unreported.removeIf([&](const QString& line) { return line.startsWith(prefix); });
    l.unreported << report;
  }
  if (first) note(QStringLiteral("%1 could not be written (%2); changes are kept in memory only.").arg(path, reason));
  if (tell) tellUser(path, reason);
}

// Why a path holds no file this user's store can read, in the words a write failure uses.
QString unreadableBecause(const QString& path) {
  struct stat st{};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return lastError();
  if (st.st_uid != ::geteuid()) return QStringLiteral("it belongs to another user");
  if (S_ISDIR(st.st_mode)) return QStringLiteral("it is a folder");
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return QStringLiteral("it is not a regular file");
  return QStringLiteral("it cannot be read");
}

void writeSucceeded(const QString& path) {
  Ledger& l = ledger();
  std::lock_guard guard(l.lock);
  l.failing.erase(path);
}

bool refused(const QString& path) {
  Ledger& l = ledger();
  std::lock_guard guard(l.lock);
  return l.unreadable.count(path) > 0;
}

QByteArray folderOf(const QByteArray& path) {
  const qsizetype slash = path.lastIndexOf('/');
  if (slash < 0) return ".";
  if (slash == 0) return "/";
  return path.left(slash);
}

// Where the bytes for `path` go: the path itself, or, when it is a symbolic link of the user's,
// the file it finally leads to, which must belong to the user too.
std::optional<QByteArray> writeTarget(const QByteArray& path, QString* why) {
  QByteArray current = path;
  for (int hops = 0;; ++hops) {
    struct stat st{};
    if (::lstat(current.constData(), &st) != 0) {
      if (errno != ENOENT) {
        *why = lastError();
        return std::nullopt;
      }
      // A link that leads nowhere yet: its target is made, in a folder of the user's.
      if (hops > 0) {
        struct stat folder{};
        if (::stat(folderOf(current).constData(), &folder) != 0 || folder.st_uid != ::geteuid()) {
          *why = QStringLiteral("its link leads into a folder of another user");
          return std::nullopt;
        }
      }
      return current;
    }
    if (st.st_uid != ::geteuid()) {
      *why = hops == 0 ? QStringLiteral("it belongs to another user")
                       : QStringLiteral("its link leads to a file of another user");
      return std::nullopt;
    }
    if (!S_ISLNK(st.st_mode)) {
      if (!S_ISREG(st.st_mode)) {
        *why = QStringLiteral("it is not a regular file");
        return std::nullopt;
      }
      return current;
    }
    if (hops >= 40) {
      *why = QStringLiteral("too many symbolic links");
      return std::nullopt;
    }
    QByteArray target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(current.constData(), target.data(), size_t(target.size()));
    if (n <= 0 || n >= target.size()) {
      *why = QStringLiteral("its link cannot be read");
      return std::nullopt;
    }
    target.truncate(n);
    current = target.startsWith('/') ? target : folderOf(current) + '/' + target;
  }
}

// Writes nothing when the contents pass `limit`: the file stays as it was.
bool writeAtomically(const std::function<bool(QByteArray&)>& next, const QByteArray& path, qint64 limit, QString* why) {
  const auto target = writeTarget(path, why);
  if (!target) return false;
  const QByteArray folder = folderOf(*target);
  const QByteArray name = target->mid(target->lastIndexOf('/') + 1);
  QByteArray tmp = folder + "/." + name + ".tmp-XXXXXX";
  // mkostemp creates the file exclusively (owner-only): a link planted at the name is not followed.
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) {
    *why = lastError();
    return false;
  }
  bool ok = ::fchmod(fd, 0600) == 0;
  bool tooLarge = false;
  qint64 total = 0;
  QByteArray data;
  while (ok && next(data)) {
    total += data.size();
    if (total > limit) {
      ok = false;
      tooLarge = true;
      break;
    }
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
      const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = false;
        break;
      }
      p += n;
      left -= n;
    }
  }
  if (ok && ::fsync(fd) != 0) ok = false;
  if (tooLarge) *why = QStringLiteral("it would be larger than %1, more than Brevane reads back").arg(PrivateStore::sizeText(limit));
  else if (!ok) *why = lastError();
  if (::close(fd) != 0 && ok) {
    ok = false;
    *why = lastError();
  }
  if (ok && ::rename(tmp.constData(), target->constData()) != 0) {
    ok = false;
    *why = lastError();
  }
  if (!ok) {
    ::unlink(tmp.constData());
    return false;
  }
  // The rename lives in the folder: without this a crash can bring back the old contents.
  const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

// How reading a file a piece at a time ended.
enum class Read {
  Missing,     // nothing at the path
  Unreadable,  // not a regular file of this user, or a read failed
  TooLarge,    // larger than the limit, or grown beyond it while read
  Refused,     // the reader refused a piece
  Done,        // every piece, then the end, was taken
};

// The pieces of `fd`, each filled as far as `pieceBytes` allows; never more than `limit` bytes in
// all, so that a file still growing is not pulled into memory without end.
Read readPieces(int fd, qint64 limit, qsizetype pieceBytes, const std::function<bool(QByteArrayView)>& take) {
  QByteArray piece(std::max<qsizetype>(1, pieceBytes), Qt::Uninitialized);
  qint64 total = 0;
  for (bool end = false; !end;) {
    qsizetype filled = 0;
    while (filled < piece.size()) {
      // One byte beyond the limit is enough to know the file is too large.
      const qint64 want = std::min<qint64>(piece.size() - filled, limit + 1 - (total + filled));
      if (want <= 0) break;
      const ssize_t n = ::read(fd, piece.data() + filled, size_t(want));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Read::Unreadable;
      if (n == 0) {
        end = true;
        break;
      }
      filled += qsizetype(n);
    }
    total += filled;
    if (total > limit) return Read::TooLarge;
    if (filled > 0 && !take(QByteArrayView(piece.constData(), filled))) return Read::Refused;
  }
  return Read::Done;
}

// Reads a regular file owned by the user (see `readOwnFile`) a piece at a time; `take` gets the
// pieces, then an empty piece once the file is closed.
Read readOwnPieces(const QString& path, qint64 maxBytes, bool followLink, qsizetype pieceBytes,
                   const std::function<bool(QByteArrayView)>& take) {
  const QByteArray native = QFile::encodeName(path);
  struct stat st{};
  if (::lstat(native.constData(), &st) != 0) return Read::Missing;
  const auto opened = RegularFile::open(native, followLink);
  if (!opened) return Read::Unreadable;
  // Without a limit of its own, a file may be as large as a file can be.
  const qint64 limit = maxBytes < 0 ? std::numeric_limits<qint64>::max() - 1 : maxBytes;
  Read read = Read::Unreadable;
  if (opened->owner == ::geteuid()) read = opened->size > limit ? Read::TooLarge : readPieces(opened->fd, limit, pieceBytes, take);
  ::close(opened->fd);
  if (read == Read::Done && !take(QByteArrayView())) read = Read::Refused;
  return read;
}

// The pieces small stores are read in.
constexpr qsizetype kSmallPieceBytes = 64 * 1024;
}  // namespace

namespace PrivateStore {
QString directory() { return chooseFolder().folder; }

std::optional<QString> folderProblem() { return chooseFolder().problem; }

QString suffixed(const QString& name, const QString& suffix) {
  if (suffix.isEmpty()) return name;
  const qsizetype dot = name.lastIndexOf(u'.');
  // A leading dot starts a hidden name, not an extension.
  if (dot <= 0 || dot == name.size() - 1) return name + suffix;
  return name.left(dot) + suffix + name.mid(dot);
}

QString url(const QString& name) { return directory() + u'/' + suffixed(name, Testing::storeSuffix()); }

Defaults& defaults() {
  return Defaults::suite(QStringLiteral("com.mirelquist.brevane") + Testing::storeSuffix());
}

bool write(const QByteArray& data, const QString& path) {
  bool given = false;
  return write(
      [&](QByteArray& piece) {
        if (given) return false;
        piece = data;
        given = true;
        return true;
      },
      path);
}

bool write(const std::function<bool(QByteArray& piece)>& next, const QString& path) {
  if (refused(path)) {
    writeFailed(path, QStringLiteral("it could not be read, so it is kept as it is"));
    return false;
  }
  // The user heard once, for the whole folder.
  if (const auto kept = keptAsItIs(path)) {
    writeFailed(path, *kept, false);
    return false;
  }
  QString why;
  const qint64 limit = readLimitOf(path).value_or(std::numeric_limits<qint64>::max());
  if (!writeAtomically(next, QFile::encodeName(path), limit, &why)) {
    writeFailed(path, why);
    return false;
  }
  writeSucceeded(path);
  return true;
}

QStringList takeWriteFailures() {
  Ledger& l = ledger();
  std::lock_guard guard(l.lock);
  return std::exchange(l.unreported, {});
}

QStringList takeUnsavedNotices() {
  Ledger& l = ledger();
  std::lock_guard guard(l.lock);
  return std::exchange(l.untold, {});
}

std::optional<QByteArray> readOwnFile(const QString& path, bool* exists, qint64 maxBytes, bool followLink,
                                      bool* tooLarge) {
  QByteArray data;
  const Read read = readOwnPieces(path, maxBytes, followLink, kSmallPieceBytes, [&](QByteArrayView piece) {
    data.append(piece);
    return true;
  });
  if (exists) *exists = read != Read::Missing;
  if (tooLarge) *tooLarge = read == Read::TooLarge;
  if (read != Read::Done) return std::nullopt;
  return data;
}

std::optional<QString> setAside(const QString& path, const QString& why) {
  const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
  QString aside = path + QStringLiteral(".bad-") + stamp;
  for (int n = 2; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++n)
    aside = path + QStringLiteral(".bad-") + stamp + QStringLiteral("-%1").arg(n);
  const QByteArray from = QFile::encodeName(path);
  const QByteArray to = QFile::encodeName(aside);
  if (::rename(from.constData(), to.constData()) != 0) {
    note(QStringLiteral("%1 could not be read (%2) and could not be moved aside; it is kept and not written.")
             .arg(path, why));
    return std::nullopt;
  }
  ::chmod(to.constData(), 0600);
  note(QStringLiteral("%1 could not be read (%2); it was moved aside to %3.").arg(path, why, aside));
  return aside;
}

bool loadFailed(const QString& path) { return refused(path); }

QString sizeText(qint64 bytes) {
  return bytes >= 1024 * 1024 ? QStringLiteral("%1 MB").arg(bytes / (1024 * 1024)) : QStringLiteral("%1 bytes").arg(bytes);
}

void tellOnce(const QString& key, const QString& sentence) {
  Ledger& l = ledger();
  {
    std::lock_guard guard(l.lock);
    if (!l.toldUser.insert(key).second) return;
    l.untold << sentence;
  }
  Notifications::shared().post(unsavedNotice, key);
}

Load load(const QString& path, const std::function<bool(const QByteArray&)>& decode, qint64 maxBytes) {
  QByteArray bytes;
  return loadPieces(
      path,
      [&](QByteArrayView piece) {
        if (piece.isEmpty()) return decode(bytes);
        bytes.append(piece);
        return true;
      },
      maxBytes, kSmallPieceBytes);
}

Load loadPieces(const QString& path, const std::function<bool(QByteArrayView piece)>& take, qint64 maxBytes,
                qsizetype pieceBytes) {
  {
    Ledger& l = ledger();
    std::lock_guard guard(l.lock);
    l.readLimits[path] = maxBytes < 0 ? std::numeric_limits<qint64>::max() : maxBytes;
  }
  const auto outcome = [&](Load result, const QString& why = {}) {
    {
      Ledger& l = ledger();
      std::lock_guard guard(l.lock);
      if (result == Load::Failed) l.unreadable.insert(path);
      else l.unreadable.erase(path);
    }
    if (result == Load::Failed) tellUser(path, why);
    return result;
  };
  switch (readOwnPieces(path, maxBytes, true, pieceBytes, take)) {
    case Read::Missing:
      return outcome(Load::Missing);
    case Read::TooLarge:
      // Not read (what it would cost in memory and time is too much), and not moved aside either:
      // its size says nothing about whether it holds the user's data.
      note(QStringLiteral("%1 is larger than %2, more than this store ever holds; it is left as it is and not written.")
               .arg(path, PrivateStore::sizeText(maxBytes)));
      return outcome(Load::Failed, QStringLiteral("it is larger than %1, more than Brevane ever writes there").arg(PrivateStore::sizeText(maxBytes)));
    case Read::Unreadable:
      note(QStringLiteral("%1 is not a readable file of this user; it is left alone and not written.").arg(path));
      return outcome(Load::Failed, unreadableBecause(path));
    case Read::Refused:
      return setAside(path, QStringLiteral("it does not decode"))
                 ? outcome(Load::MovedAside)
                 : outcome(Load::Failed, QStringLiteral("it does not decode and cannot be moved aside"));
    case Read::Done:
      break;
  }
  return outcome(Load::Loaded);
}

void keepFolderAsItIs(const QString& reason) {
  {
    Ledger& l = ledger();
    std::lock_guard guard(l.lock);
    l.folderKept = reason;
  }
  tellOnce(directory(), QStringLiteral("Brevane cannot save anything in %1 (%2), so changes last only until Brevane quits.")
                            .arg(directory(), reason));
}

void removeLeftovers(const QString& folder, const QString& name) {
  QDir dir(folder);
  const QStringList names =
      dir.entryList({u'.' + name + QStringLiteral(".tmp-??????")}, QDir::Files | QDir::Hidden | QDir::System);
  for (const QString& name : names) ::unlink(QFile::encodeName(dir.filePath(name)).constData());
}

void remove(const QString& path) {
  if (refused(path)) return;
  const QByteArray native = QFile::encodeName(path);
  struct stat st{};
  if (::lstat(native.constData(), &st) != 0) return;
  if (S_ISDIR(st.st_mode))
    QDir(path).removeRecursively();
  else
    ::unlink(native.constData());
}

QString permissions(const QString& path) {
  struct stat st{};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return QStringLiteral("missing");
  return QStringLiteral("%1").arg(st.st_mode & 0777, 3, 8, QLatin1Char('0'));
}
}  // namespace PrivateStore
