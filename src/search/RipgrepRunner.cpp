#include "search/RipgrepRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QStringDecoder>
#include <chrono>
#include <cstring>

#include "foundation/BrevaneLog.h"

extern char** environ;

namespace RipgrepRunner {
namespace {
using Clock = std::chrono::steady_clock;

const QString kStartFailure = QStringLiteral("Could not start the search tool.");
const QString kGrant = QStringLiteral(
    ". Grant Brevane access in System Settings, Privacy and Security, Files and Folders.");

bool mentionsRefusal(QStringView line) {
  return line.contains(u"Operation not permitted") || line.contains(u"Permission denied");
}

bool isValidUtf8(QByteArrayView bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString decoded = decoder.decode(bytes);  // decoding happens on conversion
  return !decoder.hasError();
}

bool readsAsInteger(QStringView text) {
  qsizetype i = 0;
  if (!text.isEmpty() && (text[0] == u'+' || text[0] == u'-')) i = 1;
  if (i == text.size()) return false;
  for (qsizetype k = i; k < text.size(); ++k)
    if (text[k] < u'0' || text[k] > u'9') return false;
  bool ok = false;
  (void)text.toLongLong(&ok);
  return ok;
}

// One raw output line. The path has to be valid UTF-8 to be opened again later; the matched text
// comes from whatever encoding the file has, so it is decoded with replacement instead.
std::optional<Hit> parseRaw(QByteArrayView raw) {
  if (raw.endsWith('\r')) raw.chop(1);
  const qsizetype firstColon = raw.indexOf(':');
  if (firstColon < 0) return std::nullopt;
  if (!isValidUtf8(raw.first(firstColon))) return std::nullopt;
  return parse(QString::fromUtf8(raw));
}

// Every environment variable but ripgrep's own configuration file, which could change the
// output form the parser relies on.
std::vector<QByteArray> childEnvironment() {
  std::vector<QByteArray> out;
  for (char** e = environ; e && *e; ++e) {
    if (std::strncmp(*e, "RIPGREP_CONFIG_PATH=", 20) == 0) continue;
    out.emplace_back(*e);
  }
  return out;
}

struct Child {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
};

std::optional<Child> spawn(const QString& tool, const QStringList& args) {
  int outPipe[2];
  int errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0) return std::nullopt;
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    return std::nullopt;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);

  // The tool gets default signal handling whatever this process ignores (a closed pipe must end it).
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  const QByteArray toolPath = QFile::encodeName(tool);
  std::vector<QByteArray> argBytes;
  argBytes.push_back(toolPath);
  for (const QString& a : args) argBytes.push_back(a.toUtf8());
  std::vector<char*> argv;
  for (auto& a : argBytes) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<QByteArray> env = childEnvironment();
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, toolPath.constData(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (rc != 0) {
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    return std::nullopt;
  }
  return Child{pid, outPipe[0], errPipe[0]};
}

int waitForExit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return WTERMSIG(status);
  return status;
}
}  // namespace

QStringList arguments(const QString& query, const QStringList& roots) {
  QStringList args{QStringLiteral("--fixed-strings"), QStringLiteral("--line-buffered"),
                   QStringLiteral("--ignore-case"),   QStringLiteral("--line-number"),
                   QStringLiteral("--no-heading"),    QStringLiteral("--max-count"),
                   QStringLiteral("1"),               QStringLiteral("--max-columns"),
                   QStringLiteral("200"),             QStringLiteral("--max-filesize"),
                   QStringLiteral("4M"),              QStringLiteral("--"),
                   query};
  args += roots;
  return args;
}

std::optional<Hit> parse(QStringView line) {
  const qsizetype first = line.indexOf(u':');
  if (first < 0) return std::nullopt;
  const qsizetype second = line.indexOf(u':', first + 1);
  if (second < 0) return std::nullopt;
  const QStringView path = line.first(first);
  const QStringView number = line.sliced(first + 1, second - first - 1);
  if (path.isEmpty() || !readsAsInteger(number)) return std::nullopt;
  return Hit{path.toString(), line.sliced(second + 1).toString()};
}

QString blockedFolders(const QString& errorText) {
  QStringList names;
  const auto lines = QStringView(errorText).split(u'\n');
  for (QStringView line : lines) {
    if (!mentionsRefusal(line)) continue;
    // At most three pieces, empty pieces dropped: the folder is the second.
    QList<QStringView> pieces;
    qsizetype start = 0;
    while (start <= line.size()) {
      if (pieces.size() == 2) {
        if (start < line.size()) pieces.append(line.sliced(start));
        break;
      }
      const qsizetype colon = line.indexOf(u':', start);
      const QStringView piece = colon < 0 ? line.sliced(start) : line.sliced(start, colon - start);
      if (!piece.isEmpty()) pieces.append(piece);
      if (colon < 0) break;
      start = colon + 1;
    }
    if (pieces.size() < 2) continue;
    QStringView folder = pieces[1];
    while (!folder.isEmpty() && (folder.front() == u' ' || folder.front() == u'\t')) folder = folder.sliced(1);
    while (!folder.isEmpty() && (folder.back() == u' ' || folder.back() == u'\t')) folder.chop(1);
    if (folder.isEmpty()) continue;
    QString name = folder.toString();
    while (name.size() > 1 && name.endsWith(u'/')) name.chop(1);
    const qsizetype slash = name.lastIndexOf(u'/');
    if (slash >= 0 && name.size() > 1) name = name.mid(slash + 1);
    if (!names.contains(name)) names.append(name);
  }
  std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
    return a.toStdU32String() < b.toStdU32String();
  });
  return names.join(QStringLiteral(", "));
}

std::optional<QString> problemFor(const QString& errorText) {
  if (!mentionsRefusal(errorText)) return std::nullopt;
  const QString folders = blockedFolders(errorText);
  if (folders.isEmpty()) return QStringLiteral("macOS blocked access to those folders") + kGrant;
  return QStringLiteral("macOS blocked access to ") + folders + kGrant;
}

void ErrorTail::append(const QByteArray& bytes) {
  data_.append(bytes);
  if (data_.size() > kCap) {
    data_.remove(0, data_.size() - kCap);
    truncated_ = true;
  }
}

QString ErrorTail::text() const {
  QByteArrayView kept = data_;
  if (truncated_) {
    const qsizetype lf = kept.indexOf('\n');
    kept = lf < 0 ? QByteArrayView() : kept.sliced(lf + 1);
  }
  return QString::fromUtf8(kept);
}

std::optional<QString> installedTool() {
  const QStringList candidates{QStringLiteral("/usr/local/bin/rg"), QStringLiteral("/usr/bin/rg"),
                               QDir::homePath() + QStringLiteral("/.cargo/bin/rg")};
  for (const QString& c : candidates) {
    const QFileInfo info(c);
    if (info.isFile() && info.isExecutable()) return c;
  }
  return std::nullopt;
}

Run run(const QString& tool, const QStringList& args, const std::function<bool(QByteArrayView)>& line,
        const std::atomic<bool>* stop) {
  Run outcome;
  const auto child = spawn(tool, args);
  if (!child) return outcome;
  outcome.started = true;

  ErrorTail tail;
  QByteArray pending;  // an output line not yet ended
  bool outOpen = true;
  bool errOpen = true;
  bool wanted = true;  // false once the caller needs no more output
  bool terminated = false;
  const auto watchdog = Clock::now() + std::chrono::seconds(kWatchdogSeconds);
  auto killAt = Clock::time_point::max();
  char buffer[65536];

  auto takeLines = [&](bool atEnd) {
    qsizetype from = 0;
    for (;;) {
      const qsizetype lf = pending.indexOf('\n', from);
      if (lf < 0) break;
      if (wanted) wanted = line(QByteArrayView(pending).sliced(from, lf - from));
      from = lf + 1;
    }
    pending.remove(0, from);
    if (atEnd && !pending.isEmpty()) {
      if (wanted) wanted = line(pending);
      pending.clear();
    }
  };
  auto abandon = [&] {
    // The rest of the output cannot change the result.
    if (outOpen) ::close(child->out);
    if (errOpen) ::close(child->err);
    outOpen = errOpen = false;
    ::kill(child->pid, SIGKILL);
  };

  while (outOpen || errOpen) {
    if (stop && stop->load()) {
      abandon();
      break;
    }
    const auto now = Clock::now();
    if (!terminated && now >= watchdog) {
      // A hung tool: whatever it printed so far still counts.
      ::kill(child->pid, SIGTERM);
      terminated = true;
      killAt = now + std::chrono::seconds(3);
    }
    if (terminated && now >= killAt) {
      ::kill(child->pid, SIGKILL);
      killAt = Clock::time_point::max();
    }
    auto next = terminated ? killAt : watchdog;
    if (stop) next = std::min(next, now + std::chrono::milliseconds(50));  // look at the stop flag often
    const int timeout = next == Clock::time_point::max()
                            ? -1
                            : int(std::max<qint64>(
                                  1, std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count()));
    pollfd fds[2];
    int count = 0;
    int outSlot = -1;
    int errSlot = -1;
    if (outOpen) {
      outSlot = count;
      fds[count++] = {child->out, POLLIN, 0};
    }
    if (errOpen) {
      errSlot = count;
      fds[count++] = {child->err, POLLIN, 0};
    }
    const int ready = ::poll(fds, count, timeout);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    if (outSlot >= 0 && fds[outSlot].revents) {
      const ssize_t n = ::read(child->out, buffer, sizeof buffer);
      if (n > 0) {
        outcome.outputBytes += n;
        pending.append(buffer, n);
        takeLines(false);
        if (!wanted) {
          abandon();
          break;
        }
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        ::close(child->out);
        outOpen = false;
        takeLines(true);
      }
    }
    if (errOpen && errSlot >= 0 && fds[errSlot].revents) {
      const ssize_t n = ::read(child->err, buffer, sizeof buffer);
      if (n > 0) {
        tail.append(QByteArray(buffer, n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        ::close(child->err);
        errOpen = false;
      }
    }
  }
  if (outOpen) ::close(child->out);
  if (errOpen) ::close(child->err);
  outcome.status = waitForExit(child->pid);
  outcome.errorText = tail.text();
  return outcome;
}

Result ripgrep(const QString& tool, const QString& query, const QStringList& roots, int limit) {
  Result result;
  if (limit <= 0) return result;
  const Run outcome = run(tool, arguments(query, roots), [&](QByteArrayView raw) {
    if (auto hit = parseRaw(raw)) result.pairs.append(*hit);
    return result.pairs.size() < limit;
  });
  if (!outcome.started) {
    result.problem = kStartFailure;
    return result;
  }
  if (outcome.outputBytes == 0) {
    BrevaneLog::trace(QStringLiteral("content search found nothing, status ") + QString::number(outcome.status));
    result.problem = problemFor(outcome.errorText.trimmed());
  }
  return result;
}
}  // namespace RipgrepRunner
