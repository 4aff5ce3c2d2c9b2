/*
 * Turns a typed keyword and the words after it into web addresses, and keeps the templates behind
 * them in a size-bounded JSON file. A panel query enters at `results`, which picks the links and
 * has `row` build the rows, each with the address from `resolved` as its payload; `open` takes an
 * address as text and hands it to LinkOpening. Edits go through the JSON list store, which gets
 * its decoder, encoder and starting list from here. The last address asked for is kept apart from
 * the links, under its own lock.
 */
#include "answers/QuicklinkStore.h"

#include <QJsonObject>
#include <QUrl>
#include <QUuid>

#include "answers/LinkOpening.h"
#include "foundation/PrivateStore.h"
#include "foundation/Shutdown.h"
#include "foundation/Testing.h"
#include "updates/UsageData.h"

namespace {
// Matched exactly, case included: a template with `{Query}` counts as one that takes no words.
const QString kPlaceholder = QStringLiteral("{query}");
// The map site the built-in Maps link opened in earlier editions. A stored Maps link that still
// holds it was never edited: it reads as today's default.
const QString kEarlierMapsAddress = QStringLiteral("https://maps.apple.com/?q={query}");
const QString kMapsAddress = QStringLiteral("https://www.openstreetmap.org/search?query={query}");

// Both sides of a comparison go through this, so `GH` finds `gh`; the stored text keeps its own
// case.
QString lowered(const QString& text) { return text.toLower(); }

// Checks types, not content: empty strings pass. Other members are ignored, and `encodeLink` does
// not carry them back into the file.
std::optional<Quicklink> decodeLink(const QJsonValue& element, qsizetype index, QString* error) {
  if (!element.isObject()) {
    if (error) *error = QStringLiteral("element %1 is not an object").arg(index);
    return std::nullopt;
  }
  const QJsonObject object = element.toObject();
  Quicklink link;
  // All four members are required; a link missing one makes the whole file unreadable.
  for (auto [key, field] : {std::pair{"id", &link.id}, std::pair{"name", &link.name},
                            std::pair{"keyword", &link.keyword}, std::pair{"url", &link.url}}) {
    // A missing member reads as an undefined value, which is no string either, so one test refuses
    // both absence and a wrong type.
    const QJsonValue member = object.value(QLatin1String(key));
    if (!member.isString()) {
      if (error) *error = QStringLiteral("element %1: \"%2\" is not a string").arg(index).arg(QLatin1String(key));
      return std::nullopt;
    }
    *field = member.toString();
  }
  // Both the id and the whole address must match: a link the user added with the same address has
  // a UUID for its id and is left alone.
  if (link.id == u"maps" && link.url == kEarlierMapsAddress) link.url = kMapsAddress;
  return link;
}

// The members in the order Qt's JSON writer sorts them, so the file reads as it always has.
void encodeLink(const Quicklink& link, QByteArray& out) {
  out += '{';
  JsonListText::appendMember(out, "id", link.id);
  JsonListText::appendMember(out, "keyword", link.keyword);
  JsonListText::appendMember(out, "name", link.name);
  JsonListText::appendMember(out, "url", link.url);
  out += '}';
}

// The first word of the trimmed query and the rest after its first space (only a space divides).
std::pair<QString, QString> firstWordAndRest(const QString& trimmed) {
  // "gh  qt" with two spaces gives "gh" and " qt": the second space stays in the rest. `resolved`
  // trims it before encoding, while the row's title shows it.
  const qsizetype space = trimmed.indexOf(u' ');
  if (space < 0) return {trimmed, QString()};
  return {trimmed.left(space), trimmed.mid(space + 1)};
}
}  // namespace

QuicklinkStore& QuicklinkStore::shared() {
  // Never deleted, so the store still exists when the exit hook flushes it. The initialiser runs
  // once even if several threads arrive here together.
  static QuicklinkStore* store = [] {
    auto* made = new QuicklinkStore(PrivateStore::url(QStringLiteral("quicklinks.json")));
    Shutdown::onExit([made] { made->flush(); });
    return made;
  }();
  return *store;
}

// A first run, or one whose file was damaged and set aside, starts with the default links on
// disk; a file that could not be read keeps them in memory and is never written over.
QuicklinkStore::QuicklinkStore(QString file, qint64 maxBytes)
    : store_(std::move(file), {QStringLiteral("quicklinks"), QStringLiteral("brevane.quicklinks.io"), maxBytes,
                               &decodeLink, &encodeLink, [] { return defaults(); }}) {}

QString QuicklinkStore::tooLarge() const {
  return QStringLiteral("Brevane keeps at most %1 of quicklinks, so this change was not made; delete quicklinks "
                        "you no longer need.")
      .arg(PrivateStore::sizeText(bound()));
}

// The values follow the field order of `Quicklink`: id, name, keyword, url. All are strings, so a
// swapped pair would still compile. `maps` must keep its id, which `decodeLink` looks for.
const QList<Quicklink>& QuicklinkStore::defaults() {
  static const QList<Quicklink> links = {
      {"google", "Google", "g", "https://www.google.com/search?q={query}"},
      {"github", "GitHub", "gh", "https://github.com/search?q={query}"},
      {"youtube", "YouTube", "yt", "https://www.youtube.com/results?search_query={query}"},
      {"wikipedia", "Wikipedia", "wiki", "https://en.wikipedia.org/w/index.php?search={query}"},
      {"maps", "Maps", "map", kMapsAddress},
  };
  return links;
}

QList<Quicklink> QuicklinkStore::links() const { return store_.items(); }

std::optional<Quicklink> QuicklinkStore::link(const QString& keyword) const {
  const QString wanted = lowered(keyword);
  // The first match in list order wins, which matters when `update` has given two links the same
  // keyword.
  for (const Quicklink& l : links())
    if (lowered(l.keyword) == wanted) return l;
  return std::nullopt;
}

std::optional<Quicklink> QuicklinkStore::linkWithID(const QString& id) const { return store_.find(id); }

namespace {
QString newIdentifier() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }
}  // namespace

qint64 QuicklinkStore::sizeOfNew(const QString& name, const QString& keyword, const QString& url) const {
  // Any fresh identifier will do for measuring, since they all have the same length.
  return store_.sizeInFile(Quicklink{newIdentifier(), name, keyword, url});
}

std::optional<Quicklink> QuicklinkStore::add(const QString& name, const QString& keyword, const QString& url) {
  const Quicklink made{newIdentifier(), name, keyword, url};
  const QString wanted = lowered(keyword);
  // Removing the old holder of the keyword and appending the new link are one edit, so a refusal
  // for size loses neither. The new link goes to the end, not to the old one's position.
  const StoreChange change = store_.edit([&](QList<Quicklink>& links) {
    links.removeIf([&](const Quicklink& l) { return lowered(l.keyword) == wanted; });
    links << made;
    return true;
  });
  if (change == StoreChange::tooLarge) return std::nullopt;
  return made;
}

StoreChange QuicklinkStore::update(const QString& id, const std::optional<QString>& name,
                                   const std::optional<QString>& keyword, const std::optional<QString>& url) {
  // An absent value leaves its field alone; a present but empty one clears it.
  return store_.update(id, [&](Quicklink& l) {
    if (name) l.name = *name;
    if (keyword) l.keyword = *keyword;
    if (url) l.url = *url;
  });
}

bool QuicklinkStore::deleteLink(const QString& id) { return store_.remove(id); }

bool QuicklinkStore::move(const QString& id, qint64 index) { return store_.move(id, index); }

void QuicklinkStore::restoreDefaults() { store_.replace(defaults()); }

QString QuicklinkStore::percentEncoded(const QString& query) {
  // Qt leaves exactly the unreserved set (letters, digits, "-", ".", "_", "~") as it is and writes
  // every other byte as "%" and two upper-case hexadecimal digits.
  return QString::fromLatin1(QUrl::toPercentEncoding(query));
}

QString QuicklinkStore::resolved(const Quicklink& link, const QString& query) {
  if (!link.url.contains(kPlaceholder)) return link.url;
  QString address = link.url;
  // Every occurrence is replaced. "c++ qt" becomes "c%2B%2B%20qt", so typed `&` or `#` cannot
  // alter the address's structure, and encoded braces cannot form a new placeholder.
  return address.replace(kPlaceholder, percentEncoded(query.trimmed()));
}

SearchResult QuicklinkStore::row(const Quicklink& link, const QString& query) const {
  const QString address = resolved(link, query);
  SearchResult r;
  r.id = QStringLiteral("quicklink:") + link.id;
  if (!query.isEmpty())
    r.title = link.name + QStringLiteral(": ") + query;
  else if (link.url.contains(kPlaceholder))
    r.title = link.name + QStringLiteral("  \u2014  type ") + link.keyword + QStringLiteral(" then your search");
  else
    r.title = link.name + QStringLiteral(": ") + link.url;
  r.subtitle = QStringLiteral("Quicklink  \u00b7  ") + address;
  r.kind = ResultKind::hint;
  r.payload = address;
  return r;
}

QList<SearchResult> QuicklinkStore::results(const QString& query, int limit) const {
  const QString trimmed = query.trimmed();
  if (trimmed.isEmpty()) return {};
  const auto [first, rest] = firstWordAndRest(trimmed);
  // "g cats" gives the Google row alone, though `gh` also starts with g. A bare "g" falls through
  // to the prefix search, as its link still wants words, and lists both Google and GitHub.
  if (const std::optional<Quicklink> exact = link(first)) {
    if (!rest.isEmpty()) return {row(*exact, rest)};
    if (!exact->url.contains(kPlaceholder)) return {row(*exact, QString())};
  }
  const QString prefix = lowered(first);
  QList<SearchResult> rows;
  for (const Quicklink& l : links()) {
    // Tested before adding, so a limit of zero gives no rows here; the exact matches above do not
    // look at it.
    if (rows.size() >= limit) break;
    if (lowered(l.keyword).startsWith(prefix) || lowered(l.name).startsWith(prefix)) rows << row(l, rest);
  }
  return rows;
}

std::optional<QString> QuicklinkStore::resolve(const QString& keyword, const QString& query) const {
  const std::optional<Quicklink> found = link(keyword);
  if (!found) return std::nullopt;
  return resolved(*found, query);
}

bool QuicklinkStore::open(const QString& text, QString* problem, LinkOpening::Answered answered) {
  {
    // Stored before the address is examined, so `lastOpened` also reports text that is then
    // refused. The block ends the lock before the slower work.
    std::lock_guard guard(lock_);
    lastOpened_ = text;
  }
  const std::optional<LinkOpening::Plan> plan = LinkOpening::plan(text);
  if (!plan) {
    if (problem) *problem = QStringLiteral("That quicklink's address is not a valid address. Check how the quicklink is written.");
    return false;
  }
  UsageData::shared().record(UsageData::Event::quicklinkOpened);
  // Placed after the plan check and the usage record, so a bad address fails under the control
  // channel as it does otherwise.
  if (Testing::controlEnabled()) {
    if (answered) answered(std::nullopt);
    return true;
  }
  const std::optional<QString> failed = LinkOpening::carryOut(*plan, std::move(answered));
  if (failed && problem) *problem = *failed;
  return !failed;
}

std::optional<QString> QuicklinkStore::lastOpened() const {
  std::lock_guard guard(lock_);
  return lastOpened_;
}
