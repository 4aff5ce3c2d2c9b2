/*
 * Helpers that take a command's text apart and guard what it names. A line is split into verb,
 * sub-command and argument, numbers are parsed strictly, and paths are compared after their links
 * are resolved. The parsers return nothing on bad input, so the caller chooses the reply.
 * Pasteboard replies go through ControlServer, which can let a command answer later.
 */
#include "control/CommandSupport.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <cmath>

#include "control/ControlServer.h"
#include "foundation/RegularFile.h"
#include "platform/x11/Pasteboard.h"

namespace CommandSupport {
std::pair<QString, QString> splitVerb(const QString& command) {
  const qsizetype blank = command.indexOf(u' ');
  if (blank < 0) return {command, QString()};
  return {command.left(blank), command.mid(blank + 1)};
}

std::pair<QString, QString> splitSubcommand(const QString& rest) {
  qsizetype start = 0;
  while (start < rest.size() && rest[start] == u' ') ++start;
  const qsizetype blank = rest.indexOf(u' ', start);
  if (blank < 0) return {rest.mid(start), QString()};
  // Only one blank is consumed: "  add  x" gives "add" and " x".
  return {rest.mid(start, blank - start), rest.mid(blank + 1)};
}

std::optional<qint64> parseInteger(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  qsizetype i = 0;
  if (text[0] == u'+' || text[0] == u'-') i = 1;
  if (i >= text.size()) return std::nullopt;
  for (qsizetype j = i; j < text.size(); ++j)
    if (text[j] < u'0' || text[j] > u'9') return std::nullopt;
  bool ok = false;
  // Only digits are left after the sign, so this fails on range alone: 9223372036854775808 gives
  // nothing.
  const qint64 value = (text[0] == u'+' ? text.mid(1) : text).toLongLong(&ok, 10);
  if (!ok) return std::nullopt;
  return value;
}

std::optional<double> parseDecimal(const QString& text) {
  // Digits with an optional sign, fraction and exponent, and nothing else.
  static const QRegularExpression pattern(QStringLiteral("^[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?$"));
  if (!pattern.match(text).hasMatch()) return std::nullopt;
  bool ok = false;
  const double value = text.toDouble(&ok);
  // "1e999" matches the pattern but overflows a double, so it is refused here.
  if (!ok || !std::isfinite(value)) return std::nullopt;
  return value;
}

QString wholePart(double value) {
  const double whole = std::trunc(value);
  // Truncating -0.5 leaves a negative zero, which equals 0 but would print as "-0".
  return whole == 0 ? QStringLiteral("0") : QString::number(whole, 'f', 0);
}

namespace {
QString resolvedPath(const QString& path, int depth) {
  const QString absolute = QDir::isAbsolutePath(path) ? path : QDir::currentPath() + u'/' + path;
  QStringList out;  // the components of the resolved path so far
  for (const QString& part : absolute.split(u'/', Qt::SkipEmptyParts)) {
    if (part == u".") continue;
    if (part == u"..") {
      // What is in `out` is already resolved, so this steps up from a link's target; at the root
      // it stays there.
      if (!out.isEmpty()) out.removeLast();
      continue;
    }
    const QString parent = u'/' + out.join(u'/');
    const QString next = out.isEmpty() ? u'/' + part : parent + u'/' + part;
    // The link's own text, not a cleaned form: a ".." in it is walked like any other.
    char target[4096];
    // It fails for a plain or missing entry, which is then kept as named. The depth limit ends
    // links that point at each other.
    const ssize_t length = depth < 40 ? ::readlink(QFile::encodeName(next).constData(), target, sizeof(target)) : -1;
    if (length > 0 && length < static_cast<ssize_t>(sizeof(target))) {
      const QString text = QFile::decodeName(QByteArray(target, length));
      const QString joined = QDir::isAbsolutePath(text) ? text : parent + u'/' + text;
      // The result replaces the whole prefix: in /a/l/x with l -> ../b, /a/../b gives /b, then x
      // makes /b/x.
      out = resolvedPath(joined, depth + 1).split(u'/', Qt::SkipEmptyParts);
    } else {
      out << part;
    }
  }
  return u'/' + out.join(u'/');
}
}  // namespace

QString resolvedPath(const QString& path) { return resolvedPath(path, 0); }

bool isInsideFolder(const QString& path, const QString& folder) {
  const QString target = resolvedPath(path);
  QString base = resolvedPath(folder);
  if (target == base) return true;
  // Without the closing slash, /data would also take in /database; the root already ends in one.
  if (!base.endsWith(u'/')) base += u'/';
  return target.startsWith(base);
}
QString applyAppearance(const QString& argument, const std::function<void(std::optional<bool> dark)>& apply) {
  if (argument == u"light") apply(false);
  else if (argument == u"dark") apply(true);
  else apply(std::nullopt);
  return QStringLiteral("appearance: ") + (argument.isEmpty() ? QStringLiteral("system") : argument);
}

std::optional<QByteArray> readArgumentFile(const QString& path) { return RegularFile::read(path, kMaxArgumentFileBytes); }
QString fromPasteboard(const Pasteboard& board, std::function<QString(PasteboardReading&)> reply) {
  // Capturing by reference holds because answerLater calls this before it returns.
  return ControlServer::answerLater([&](const ControlServer::Answer& answer) { board.read(std::move(reply), answer); });
}
}  // namespace CommandSupport
