/*
 * Turns an assistant's reply into file renames that can be taken back. The reply is split into
 * numbered names, each name is cleaned and cut to length, and the moves are made one at a time,
 * each seeing the results of those before it. Moves that succeeded are kept in memory as (from,
 * to) pairs for one undo, and the next batch replaces that record. The mutex guards the record
 * alone; the moves run outside it.
 */
#include "answers/BatchRename.h"

#include <QDir>
#include <QRegularExpression>
#include <climits>
#include <mutex>

#include "foundation/Characters.h"
#include "foundation/Text.h"
#include "platform/dbus/Workspace.h"
#include "platform/files/FileMove.h"
#include "search/FileText.h"

namespace {
constexpr qsizetype kNameCharacters = 80;
constexpr qsizetype kNameBytes = 255;  // the longest file name the file systems here accept

std::mutex gLock;
QList<std::pair<QString, QString>> gLastRun;  // (from, to) in the order made

// Characters a file name never keeps: the separators and wildcards of the desktops a document may
// travel to, and the line breaks and tab an answer may carry.
bool isForbidden(QChar c) {
  switch (c.unicode()) {
    case u'/': case u'\\': case u':': case u'*': case u'?': case u'"': case u'<': case u'>': case u'|':
    case 0: case u'\n': case u'\r': case u'\t':
      return true;
    default:
      return false;
  }
}

// Control characters (C0, delete and C1) and the bidirectional controls, which can make a name
// read differently from what it is.
bool isInvisibleControl(QChar c) {
  const char16_t u = c.unicode();
  if (u < 0x20 || (u >= 0x7f && u <= 0x9f)) return true;
  // The zero-width joiner U+200D is outside these ranges, so joined emoji stay whole.
  return u == 0x061c || u == 0x200e || u == 0x200f || (u >= 0x202a && u <= 0x202e) || (u >= 0x2066 && u <= 0x2069);
}

QString trimmedOf(const QString& text, const QString& characters) {
  qsizetype start = 0;
  qsizetype end = text.size();
  while (start < end && characters.contains(text[start])) ++start;
  while (end > start && characters.contains(text[end - 1])) --end;
  return text.mid(start, end - start);
}

// The longest start of `text` whose UTF-8 form has at most `bytes` bytes, cut between characters.
QString fittingBytes(const QString& text, qsizetype bytes) {
  if (text.toUtf8().size() <= bytes) return text;
  qsizetype characters = Characters::count(text);
  QString cut = text;
  while (characters > 0 && cut.toUtf8().size() > bytes) cut = Characters::first(text, --characters);
  // The result is empty when not even the first character fits or `bytes` is negative; the caller
  // then gives up the name.
  return characters > 0 ? cut : QString();
}

std::optional<int> wholeNumber(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  qsizetype i = text[0] == u'+' || text[0] == u'-' ? 1 : 0;
  if (i == text.size()) return std::nullopt;
  for (qsizetype j = i; j < text.size(); ++j)
    if (text[j] < u'0' || text[j] > u'9') return std::nullopt;
  bool ok = false;
  const qlonglong value = text.toLongLong(&ok);
  // The range is checked before narrowing to int, so 4294967297 is refused instead of wrapping to
  // 1.
  if (!ok || value < INT_MIN || value > INT_MAX) return std::nullopt;
  return int(value);
}

QStringList lines(const QString& text) {
  // The carriage return and line feed pair is tried first, so it makes one break and not two.
  static const QRegularExpression breaks(QStringLiteral("\r\n|[\n\r\u0085\u2028\u2029]"));
  return text.split(breaks);
}
}  // namespace

namespace BatchRename {
std::function<void(const QString& target)> beforeMoveForTesting;

QString extensionOf(const QString& name) {
  const qsizetype dot = name.lastIndexOf(u'.');
  if (dot <= 0 || dot == name.size() - 1) return {};
  return name.mid(dot + 1);
}

QStringList candidates(const QString& folder, int limit) {
  const QDir dir(folder);
  if (!dir.exists()) return {};
  QStringList paths;
  for (const QString& name : dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
    if (name.startsWith(u'.')) continue;
    const QString ext = extensionOf(name).toLower();
    if (ext == u"pdf" || FileText::isReadableExtension(ext)) paths << folder + u'/' + name;
  }
  // Sorting before the cut makes the limit keep the same files whatever order the folder is listed
  // in.
  std::sort(paths.begin(), paths.end());
  if (paths.size() > limit) paths.resize(std::max(limit, 0));
  return paths;
}

QMap<int, QString> parse(const QString& reply, int count) {
  QMap<int, QString> names;
  for (const QString& line : lines(reply)) {
    qsizetype start = 0;
    while (start < line.size() && line[start] == u':') ++start;
    // The first colon after any leading ones ends the number, and later colons belong to the name:
    // "3: Invoice: March" gives 3 and "Invoice: March".
    const qsizetype colon = line.indexOf(u':', start);
    if (colon < 0 || colon + 1 >= line.size()) continue;
    const std::optional<int> number = wholeNumber(Text::trimBlanks(line.mid(start, colon - start)));
    if (!number || *number < 1 || *number > count) continue;
    const QString name = Text::trimBlanks(line.mid(colon + 1));
    if (name.isEmpty()) continue;
    names[*number] = name;
  }
  return names;
}

std::optional<QString> sanitise(const QString& proposed, const QString& currentName) {
  QString name = proposed;
  name.removeIf(isInvisibleControl);
  name = name.trimmed();
  // Quotes must go before the extensions are compared: a closing quote left after "Report.pdf"
  // would hide the match, and the extension would be added twice.
  name = trimmedOf(name, QStringLiteral("\"'`"));
  // The extension comes off here and returns at the end in the present name's spelling:
  // "Report.PDF" for "scan.pdf" gives "Report.pdf", while "Report.txt" gives "Report.txt.pdf".
  const QString ext = extensionOf(currentName);
  if (const QString own = extensionOf(name); !ext.isEmpty() && own.compare(ext, Qt::CaseInsensitive) == 0)
    name.chop(own.size() + 1);
  name.removeIf(isForbidden);
  name.replace(QStringLiteral("  "), QStringLiteral(" "));
  name = Text::trimBlanks(name);
  while (name.startsWith(u'.')) name.remove(0, 1);
  if (name.isEmpty()) return std::nullopt;
  if (Characters::count(name) > kNameCharacters) {
    name = Text::trimBlanks(Characters::first(name, kNameCharacters));
    if (name.isEmpty()) return std::nullopt;
  }
  // The file system takes at most 255 bytes: the name gives way, the extension stays.
  const QString suffix = ext.isEmpty() ? QString() : u'.' + ext;
  // With ".pdf", 251 bytes are left. Eighty characters of four bytes each take 320, so 62 of them
  // stay.
  const qsizetype room = kNameBytes - suffix.toUtf8().size();
  if (name.toUtf8().size() > room) {
    name = Text::trimBlanks(fittingBytes(name, room));
    if (name.isEmpty()) return std::nullopt;
  }
  return name + suffix;
}

Outcome apply(const QList<Proposal>& proposals) {
  Outcome outcome;
  QList<std::pair<QString, QString>> run;
  for (const Proposal& p : proposals) {
    const auto skip = [&](const QString& why) { outcome.skipped << std::pair{p.currentName, why}; };
    const std::optional<QString> cleaned = sanitise(p.proposedName, p.currentName);
    if (!cleaned) {
      skip(QStringLiteral("the proposed name was empty once cleaned up"));
      continue;
    }
    if (*cleaned == p.currentName) {
      skip(QStringLiteral("already named that"));
      continue;
    }
    // A path that does not exist passes this test, so that it is not reported as a folder or a
    // link.
    if (FileMove::exists(p.path) && !FileMove::isRegularFile(p.path)) {
      skip(QStringLiteral("only files are renamed, and this is a folder or a link"));
      continue;
    }
    const QString target = Workspace::containingFolder(p.path) + u'/' + *cleaned;
    const QString taken = QStringLiteral("a file called ") + *cleaned + QStringLiteral(" is already there");
    // An early answer only: another program can still take the name after this test, so
    // moveNoReplace decides, and its targetExists gives the same reason.
    if (FileMove::exists(target)) {
      skip(taken);
      continue;
    }
    if (beforeMoveForTesting) beforeMoveForTesting(target);
    const FileMove::Outcome moved = FileMove::moveNoReplace(p.path, target);
    switch (moved.result) {
      case FileMove::Result::moved:
        outcome.changed << std::pair{p.currentName, *cleaned};
        run << std::pair{p.path, target};
        break;
      case FileMove::Result::targetExists:
        skip(taken);
        break;
      case FileMove::Result::failed:
        skip(moved.message);
        break;
    }
  }
  std::lock_guard guard(gLock);
  gLastRun = run;
  return outcome;
}

int undoLast() {
  QList<std::pair<QString, QString>> run;
  {
    // Taking the record out under the lock means that a second call finds it empty and returns 0.
    std::lock_guard guard(gLock);
    run.swap(gLastRun);
  }
  int count = 0;
  // Going backwards frees the names in turn: after b to c and then a to b, the file at b must
  // return to a before c can return to b.
  for (auto it = run.crbegin(); it != run.crend(); ++it) {
    if (FileMove::exists(it->first)) continue;
    if (FileMove::moveNoReplace(it->second, it->first).result == FileMove::Result::moved) ++count;
  }
  return count;
}
}  // namespace BatchRename
