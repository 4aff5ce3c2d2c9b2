#include "answers/QuicklinkStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QUuid>

#include "answers/LinkOpening.h"
#include "foundation/BrevaneLog.h"
#include "foundation/PrivateStore.h"
#include "foundation/SerialQueue.h"
#include "foundation/Shutdown.h"
#include "foundation/Testing.h"
#include "updates/UsageData.h"

namespace {
const QString kPlaceholder = QStringLiteral("{query}");

QString lowered(const QString& text) { return text.toLower(); }

std::optional<QList<Quicklink>> decode(const QByteArray& bytes) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
  if (error.error != QJsonParseError::NoError || !document.isArray()) return std::nullopt;
  QList<Quicklink> links;
  for (const QJsonValue& value : document.array()) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject object = value.toObject();
    Quicklink link;
    // All four members are required; a link missing one makes the whole file unreadable.
    for (auto [key, field] : {std::pair{"id", &link.id}, std::pair{"name", &link.name},
                              std::pair{"keyword", &link.keyword}, std::pair{"url", &link.url}}) {
      const QJsonValue member = object.value(QLatin1String(key));
      if (!member.isString()) return std::nullopt;
      *field = member.toString();
    }
    links << link;
  }
  return links;
}

QByteArray encode(const QList<Quicklink>& links) {
  QJsonArray array;
  for (const Quicklink& link : links)
    array.append(QJsonObject{{"id", link.id}, {"name", link.name}, {"keyword", link.keyword}, {"url", link.url}});
  return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// The first word of the trimmed query and the rest after its first space (only a space divides).
std::pair<QString, QString> firstWordAndRest(const QString& trimmed) {
  const qsizetype space = trimmed.indexOf(u' ');
  if (space < 0) return {trimmed, QString()};
  return {trimmed.left(space), trimmed.mid(space + 1)};
}
}  // namespace

QuicklinkStore& QuicklinkStore::shared() {
  static QuicklinkStore* store = [] {
    auto* made = new QuicklinkStore(PrivateStore::url(QStringLiteral("quicklinks.json")));
    Shutdown::onExit([made] { made->flush(); });
    return made;
  }();
  return *store;
}

QuicklinkStore::QuicklinkStore(QString file)
    : file_(std::move(file)), io_(std::make_unique<SerialQueue>(QStringLiteral("brevane.quicklinks.io"))) {
  load();
}

QuicklinkStore::~QuicklinkStore() = default;

const QList<Quicklink>& QuicklinkStore::defaults() {
  static const QList<Quicklink> links = {
      {"google", "Google", "g", "https://www.google.com/search?q={query}"},
      {"github", "GitHub", "gh", "https://github.com/search?q={query}"},
      {"youtube", "YouTube", "yt", "https://www.youtube.com/results?search_query={query}"},
      {"wikipedia", "Wikipedia", "wiki", "https://en.wikipedia.org/w/index.php?search={query}"},
      {"maps", "Maps", "map", "https://maps.apple.com/?q={query}"},
  };
  return links;
}

void QuicklinkStore::load() {
  std::optional<QList<Quicklink>> decoded;
  const PrivateStore::Load outcome = PrivateStore::load(file_, [&](const QByteArray& bytes) {
    decoded = decode(bytes);
    return decoded.has_value();
  });
  {
    std::lock_guard guard(lock_);
    links_ = outcome == PrivateStore::Load::Loaded ? *decoded : defaults();
  }
  switch (outcome) {
    case PrivateStore::Load::Loaded:
      break;
    case PrivateStore::Load::Missing:
    case PrivateStore::Load::MovedAside:
      persist();
      break;
    case PrivateStore::Load::Failed:
      // The user's own links may be in that file: the defaults serve this run, and nothing the
      // run changes is written over it.
      loadFailed_ = true;
      BrevaneLog::trace(QStringLiteral("quicklinks: the file could not be read; the default links are used and "
                                       "no change is saved this run"));
      break;
  }
}

void QuicklinkStore::persist() {
  if (loadFailed_) {
    BrevaneLog::trace(QStringLiteral("quicklinks: change kept in memory only; the unreadable file is left alone"));
    return;
  }
  QList<Quicklink> copy;
  {
    std::lock_guard guard(lock_);
    copy = links_;
  }
  const QByteArray bytes = encode(copy);
  const QString path = file_;
  io_->async([bytes, path] {
    if (!PrivateStore::write(bytes, path)) BrevaneLog::trace(QStringLiteral("quicklinks: the file could not be written"));
  });
}

void QuicklinkStore::flush() { io_->flush(); }

QList<Quicklink> QuicklinkStore::links() const {
  std::lock_guard guard(lock_);
  return links_;
}

std::optional<Quicklink> QuicklinkStore::link(const QString& keyword) const {
  const QString wanted = lowered(keyword);
  std::lock_guard guard(lock_);
  for (const Quicklink& l : links_)
    if (lowered(l.keyword) == wanted) return l;
  return std::nullopt;
}

std::optional<Quicklink> QuicklinkStore::linkWithID(const QString& id) const {
  std::lock_guard guard(lock_);
  for (const Quicklink& l : links_)
    if (l.id == id) return l;
  return std::nullopt;
}

Quicklink QuicklinkStore::add(const QString& name, const QString& keyword, const QString& url) {
  const Quicklink made{QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), name, keyword, url};
  {
    std::lock_guard guard(lock_);
    const QString wanted = lowered(keyword);
    links_.removeIf([&](const Quicklink& l) { return lowered(l.keyword) == wanted; });
    links_ << made;
  }
  persist();
  return made;
}

bool QuicklinkStore::update(const QString& id, const std::optional<QString>& name,
                            const std::optional<QString>& keyword, const std::optional<QString>& url) {
  bool found = false;
  {
    std::lock_guard guard(lock_);
    for (Quicklink& l : links_) {
      if (l.id != id) continue;
      if (name) l.name = *name;
      if (keyword) l.keyword = *keyword;
      if (url) l.url = *url;
      found = true;
      break;
    }
  }
  persist();
  return found;
}

bool QuicklinkStore::deleteLink(const QString& id) {
  bool found = false;
  {
    std::lock_guard guard(lock_);
    for (qsizetype i = 0; i < links_.size(); ++i) {
      if (links_[i].id != id) continue;
      links_.removeAt(i);
      found = true;
      break;
    }
  }
  persist();
  return found;
}

bool QuicklinkStore::move(const QString& id, qint64 index) {
  bool moved = false;
  {
    std::lock_guard guard(lock_);
    const qsizetype count = links_.size();
    for (qsizetype i = 0; i < count; ++i) {
      if (links_[i].id != id) continue;
      // A negative index read as unsigned lies beyond every list.
      if (index >= 0 && index < count) {
        links_.move(i, qsizetype(index));
        moved = true;
      }
      break;
    }
  }
  persist();
  return moved;
}

void QuicklinkStore::restoreDefaults() {
  {
    std::lock_guard guard(lock_);
    links_ = defaults();
  }
  persist();
}

QString QuicklinkStore::percentEncoded(const QString& query) {
  // Qt leaves exactly the unreserved set (letters, digits, "-", ".", "_", "~") as it is and writes
  // every other byte as "%" and two upper-case hexadecimal digits.
  return QString::fromLatin1(QUrl::toPercentEncoding(query));
}

QString QuicklinkStore::resolved(const Quicklink& link, const QString& query) {
  if (!link.url.contains(kPlaceholder)) return link.url;
  QString address = link.url;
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
  if (const std::optional<Quicklink> exact = link(first)) {
    if (!rest.isEmpty()) return {row(*exact, rest)};
    if (!exact->url.contains(kPlaceholder)) return {row(*exact, QString())};
  }
  const QString prefix = lowered(first);
  QList<SearchResult> rows;
  for (const Quicklink& l : links()) {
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
    std::lock_guard guard(lock_);
    lastOpened_ = text;
  }
  const std::optional<LinkOpening::Plan> plan = LinkOpening::plan(text);
  if (!plan) {
    if (problem) *problem = QStringLiteral("That quicklink's address is not a valid address. Check how the quicklink is written.");
    return false;
  }
  UsageData::shared().record(UsageData::Event::quicklinkOpened);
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
