/*
 * Turns one ripgrep run into pairs of file path and matched text. ripgrep() builds the command
 * line and hands it to run(), which starts the child process and passes output lines back to a
 * callback; there the raw bytes are checked, split and collected until the limit is reached. Error
 * output is gathered separately in an ErrorTail and is searched for refused folders only when the
 * tool printed nothing at all. The results live in locals of each call, so no state is carried
 * from one search to the next.
 */
#include "search/RipgrepRunner.h"

#include <QStringDecoder>
#include <chrono>
#include <cstring>

#include "foundation/BrevaneLog.h"
#include "platform/processes/ChildProcess.h"

// POSIX leaves this declaration to the program. It has to stay outside the namespace, or it would
// name a different variable from the C library's.
extern char** environ;

namespace RipgrepRunner {
namespace {
const QString kStartFailure = QStringLiteral("Could not start the search tool.");
const QString kGrant = QStringLiteral(
    ". Check the folder's permissions in the file manager.");

bool mentionsRefusal(QStringView line) {
  return line.contains(u"Operation not permitted") || line.contains(u"Permission denied");
}

bool isValidUtf8(QByteArrayView bytes) {
  // Stateless makes a sequence cut off at the end count as an error instead of being held back for
  // a next call.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString decoded = decoder.decode(bytes);  // decoding happens on conversion
  return !decoder.hasError();
}

// The digit loop refuses what toLongLong() would let through, such as surrounding spaces. The
// conversion then catches overflow: "9223372036854775808" is all digits but one too large, so it
// gives false.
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
  // Lines of a file with CRLF endings still carry the CR here.
  if (raw.endsWith('\r')) raw.chop(1);
  const qsizetype firstColon = raw.indexOf(':');
  if (firstColon < 0) return std::nullopt;
  if (!isValidUtf8(raw.first(firstColon))) return std::nullopt;
  return parse(QString::fromUtf8(raw));
}

// Every environment variable but ripgrep's own configuration file, which could change the
// output form the parser relies on.
QByteArrayList childEnvironment() {
  QByteArrayList out;
  for (char** e = environ; e && *e; ++e) {
    // The 20 characters compared include the "=", so a variable whose name merely begins the same
    // way is kept.
    if (std::strncmp(*e, "RIPGREP_CONFIG_PATH=", 20) == 0) continue;
    out << QByteArray(*e);
  }
  return out;
}
}  // namespace

// The parser depends on these options: no heading plus line numbers gives "path:number:text", and
// a max count of 1 gives one line per file, so a file uses up only one place of the limit. Line
// buffering lets hits arrive while the tool still runs, so they survive an early end. Everything
// after "--" is positional, so a query such as "-v" stays a pattern.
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

// Only the first two colons split the line, so the matched text may hold more of them:
// "/a/b.txt:12:x: y" gives the path "/a/b.txt" and the line "x: y". The number is checked but not
// kept.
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

// For "rg: /home/a/Docs/: Permission denied" the pieces are "rg", " /home/a/Docs/" and the
// message; trimming the second and taking its last component gives "Docs". Two refused folders
// with the same last component are listed once.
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
        // The third piece takes the whole rest of the line, further colons included.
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
    // The root folder "/" has no last component and stays as it is.
    if (slash >= 0 && name.size() > 1) name = name.mid(slash + 1);
    if (!names.contains(name)) names.append(name);
  }
  // Sorting goes by code point. QString's own order compares UTF-16 units and would put characters
  // above U+FFFF before those from U+E000 to U+FFFF.
  std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
    return a.toStdU32String() < b.toStdU32String();
  });
  return names.join(QStringLiteral(", "));
}

std::optional<QString> problemFor(const QString& errorText) {
  if (!mentionsRefusal(errorText)) return std::nullopt;
  const QString folders = blockedFolders(errorText);
  // A refusal line without a second piece, such as a bare "Permission denied", names no folder, so
  // the sentence stays general.
  if (folders.isEmpty()) return QStringLiteral("Brevane may not read those folders") + kGrant;
  return QStringLiteral("Brevane may not read ") + folders + kGrant;
}

void ErrorTail::append(const QByteArray& bytes) {
  data_.append(bytes);
  if (data_.size() > kCap) {
    // Drops the oldest bytes: 20000 bytes in an empty tail lose the first 3616 and leave 16384.
    data_.remove(0, data_.size() - kCap);
    truncated_ = true;
  }
}

QString ErrorTail::text() const {
  QByteArrayView kept = data_;
  if (truncated_) {
    // The cut can fall inside a line or even inside a character, so reading starts after the first
    // line feed. Without one, no complete line start is left and the text is empty.
    const qsizetype lf = kept.indexOf('\n');
    kept = lf < 0 ? QByteArrayView() : kept.sliced(lf + 1);
  }
  return QString::fromUtf8(kept);
}

std::optional<QString> installedTool() {
  const QStringList candidates{QStringLiteral("/usr/local/bin/rg"), QStringLiteral("/usr/bin/rg"),
                               QDir::homePath() + QStringLiteral("/.cargo/bin/rg")};
  // The order decides when several copies are installed: the first match wins.
  for (const QString& c : candidates) {
    const QFileInfo info(c);
    if (info.isFile() && info.isExecutable()) return c;
  }
  return std::nullopt;
}

Run run(const QString& tool, const QStringList& args, const std::function<bool(QByteArrayView)>& line,
        const std::atomic<bool>* stop) {
  ChildProcess::Spec spec;
  spec.program = tool;
  spec.arguments = args;
  spec.environment = childEnvironment();
  // A hung tool is ended; whatever it printed so far still counts.
  spec.timeLimit = std::chrono::seconds(kWatchdogSeconds);
  spec.stopFlag = stop;
  ErrorTail tail;
  ChildProcess::Handlers handlers;
  handlers.line = line;
  // Captures the tail by reference, so the tail must outlive the ChildProcess::run() call below.
  handlers.error = [&tail](QByteArrayView bytes) { tail.append(bytes.toByteArray()); };
  const ChildProcess::Outcome outcome = ChildProcess::run(spec, handlers);
  Run result;
  result.started = outcome.started;
  result.status = outcome.exitStatus;
  result.outputBytes = outcome.outputBytes;
  result.errorText = tail.text();
  return result;
}

Result ripgrep(const QString& tool, const QString& query, const QStringList& roots, int limit) {
  Result result;
  // Needed because the callback appends before it compares: with a limit of 0 one pair would still
  // be collected.
  if (limit <= 0) return result;
  const Run outcome = run(tool, arguments(query, roots), [&](QByteArrayView raw) {
    // Lines that don't parse are skipped without counting towards the limit. With a limit of 2,
    // the second good line makes the callback answer false, which ends the tool.
    if (auto hit = parseRaw(raw)) result.pairs.append(*hit);
    return result.pairs.size() < limit;
  });
  if (!outcome.started) {
    result.problem = kStartFailure;
    return result;
  }
  // Refusals are reported only for a run without any output; once something was printed,
  // unreadable folders go unmentioned.
  if (outcome.outputBytes == 0) {
    BrevaneLog::trace(QStringLiteral("content search found nothing, status ") + QString::number(outcome.status));
    result.problem = problemFor(outcome.errorText.trimmed());
  }
  return result;
}
}  // namespace RipgrepRunner
