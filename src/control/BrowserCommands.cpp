// The "browser" family: reads a history database the test names with the test's own query,
// searches, opens and copies the rows it yields, reports the history cache and shows how the
// diagnostic log redacts a text. The user's real browsing history is never read on request.
#include <pwd.h>
#include <unistd.h>

#include <QDir>

#include "control/CommandSupport.h"
#include "foundation/BrevaneLog.h"
#include "foundation/Text.h"
#include "platform/x11/Pasteboard.h"
#include "search/BrowserSearch.h"
#include "shell/AppDelegate.h"

namespace {
const QString kHelp = QStringLiteral("browser availability | cache | read | search | open | copy | redact <text>");
const QString kLibraryRefusal =
    QStringLiteral("refused: that path is inside the Library folder, where real browsing history lives");
const QString kProfileRefusal =
    QStringLiteral("refused: that path is inside a browser's profile folder, where real browsing history lives");

// The account's own home folder, whatever HOME says.
QString realHome() {
  // The user database is asked by user id, so a test that points HOME elsewhere does not move the
  // folders being protected. Only without an entry there does the fallback to QDir::homePath()
  // apply, which does follow HOME.
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return QFile::decodeName(pw->pw_dir);
  return QDir::homePath();
}

// Needs at least two pieces, the path and then the SQL. Both callers check the count and call
// refuseRealHistory() before this.
QList<BrowserSearch::Entry> readPieces(const QStringList& pieces) {
  return BrowserSearch::history(pieces[0], pieces[1], QStringLiteral("Test"));
}
}  // namespace

// Returns the refusal text for a path inside a protected folder and nullopt otherwise. A new
// branch that reads a database named in the command must call it before readPieces().
std::optional<QString> AppDelegate::refuseRealHistory(const QString& path) {
  const QString home = realHome();
  if (CommandSupport::isInsideFolder(path, home + QStringLiteral("/Library"))) return kLibraryRefusal;
  // Where the browsers of this system keep their profiles.
  for (const char* folder : {"/.config/google-chrome", "/.config/chromium", "/.config/BraveSoftware", "/.mozilla",
                             "/snap", "/.var/app"}) {
    if (CommandSupport::isInsideFolder(path, home + QLatin1String(folder))) return kProfileRefusal;
  }
  return std::nullopt;
}

std::optional<QString> AppDelegate::handleBrowserCommand(const QString& verb, const QString& rest) {
  if (verb != u"browser") return std::nullopt;
  const auto [sub, argument] = CommandSupport::splitSubcommand(rest);

  if (sub == u"cache") return QStringLiteral("cached entries: ") + QString::number(BrowserSearch::cachedCount());
  if (sub == u"availability") return BrowserSearch::availability();
  if (sub == u"redact") return BrevaneLog::redacted(argument);

  // The same '|' separates path, SQL and text, so SQL with the || operator breaks apart:
  // "db|select a||b" gives four pieces and is answered with the usage line.
  const QStringList pieces = argument.split(u'|');
  if (sub == u"read") {
    if (pieces.size() != 2) return QStringLiteral("browser read <path>|<sql>");
    if (const auto refusal = refuseRealHistory(pieces[0])) return *refusal;
    const auto entries = readPieces(pieces);
    if (entries.isEmpty()) return QStringLiteral("no entries read");
    QStringList lines;
    // Prints at most 20 rows. oneLine() keeps each row to one line, so a line break in a title
    // cannot look like another row.
    for (qsizetype i = 0; i < entries.size() && i < 20; ++i)
      lines << Text::oneLine(entries[i].url + QStringLiteral(" | ") + entries[i].title);
    return lines.join(u'\n');
  }
  if (sub == u"search" || sub == u"open" || sub == u"copy") {
    if (pieces.size() != 3) return QStringLiteral("browser ") + sub + QStringLiteral(" <path>|<sql>|<text>");
    if (const auto refusal = refuseRealHistory(pieces[0])) return *refusal;
    // The database is read and searched again for every command, so open and copy need no earlier
    // search and act on the first row of this result.
    const auto rows = BrowserSearch::search(pieces[2], readPieces(pieces), 6);
    if (rows.isEmpty()) return QStringLiteral("no match");
    if (sub == u"search") {
      QStringList lines;
      for (const SearchResult& r : rows) lines << Text::oneLine(r.title + QStringLiteral(" || ") + r.subtitle);
      return lines.join(u'\n');
    }
    if (sub == u"open") {
      BrowserSearch::activate(rows.first());
      // The reply is taken from lastOpened(), not from the row, so it shows what activate()
      // recorded.
      return QStringLiteral("opened: ") + Text::oneLine(BrowserSearch::lastOpened().value_or(QStringLiteral("nothing")));
    }
    Pasteboard& board = Pasteboards::general();
    // A row without a payload writes nothing. The reply is read back from the pasteboard, so it
    // shows what is really there.
    if (rows.first().payload) board.setString(*rows.first().payload);
    return CommandSupport::fromPasteboard(board, [](PasteboardReading& content) {
      return QStringLiteral("clipboard: ") + Text::oneLine(content.plainText().text);
    });
  }
  return kHelp;
}
