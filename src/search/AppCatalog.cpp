#include "search/AppCatalog.h"

#include <QSet>
#include <algorithm>

#include "foundation/Notifications.h"
#include "foundation/SearchBenchmarkState.h"
#include "foundation/SerialQueue.h"
#include "foundation/TextFolding.h"
#include "platform/files/DesktopEntry.h"
#include "search/Frecency.h"
#include "search/Matcher.h"

namespace {
const QString kDesktopSuffix = QStringLiteral(".desktop");
constexpr double kApplicationBoost = 1.8;

struct Scored {
  const AppCatalog::Entry* entry;
  double score;
};
}  // namespace

AppCatalog& AppCatalog::shared() {
  static AppCatalog* catalog = new AppCatalog(DesktopEntry::applicationFolders());
  return *catalog;
}

AppCatalog::AppCatalog(QStringList searchRoots) : searchRoots_(std::move(searchRoots)) {}

QByteArray AppCatalog::initials(const QByteArray& folded) {
  QByteArray out;
  bool wordStart = true;
  for (const char c : folded) {
    if (Matcher::isSeparator(static_cast<unsigned char>(c))) {
      wordStart = true;
    } else if (wordStart) {
      out.append(c);
      wordStart = false;
    }
  }
  return out;
}

AppCatalog::Entry AppCatalog::makeEntry(const QString& name, const QString& path) {
  Entry e;
  e.name = name;
  e.path = path;
  e.normalized = TextFolding::foldedBytes(name);
  e.mask = Matcher::letterMask(e.normalized);
  e.initials = initials(e.normalized);
  e.initialsMask = Matcher::letterMask(e.initials);
  return e;
}

void AppCatalog::start() {
  GlobalQueue::async([this] {
    reload();
    // Rows made before the catalogue was read took every path for a file.
    Notifications::shared().post(NotificationNames::applicationsDidChange);
  });
}

void AppCatalog::reload() {
  QList<Entry> found;
  QSet<QString> terminals;
  QSet<QString> seen;  // desktop-file ids: the first found wins, as in every XDG lookup
  const QStringList desktops = DesktopEntry::currentDesktops();
  const auto consider = [&](const QString& path, const QString& id) {
    if (seen.contains(id)) return;
    const auto entry = DesktopEntry::read(path);
    if (!entry) return;
    // A hidden entry still claims its id, so that it hides the same id in later folders.
    seen.insert(id);
    if (entry->type != u"Application" || entry->hidden) return;
    if (entry->isTerminalEmulator()) {
      // A terminal is known by its id and by the window class its windows carry, whether or not
      // it is listed on this desktop.
      terminals.insert(id.chopped(kDesktopSuffix.size()).toLower());
      if (!entry->startupWMClass.isEmpty()) terminals.insert(entry->startupWMClass.toLower());
    }
    if (entry->isListedApplication(desktops)) found << makeEntry(entry->name, path);
  };
  DesktopEntry::walk(searchRoots_, consider);
  std::lock_guard guard(lock_);
  install(std::move(found));
  terminals_ = std::move(terminals);
}

void AppCatalog::install(QList<Entry> entries) {
  entries_ = std::move(entries);
  names_.clear();
  for (const Entry& e : entries_) names_.insert(e.path, e.name);
}

bool AppCatalog::isTerminal(const QStringList& names) const {
  std::lock_guard guard(lock_);
  for (QString name : names) {
    if (name.endsWith(kDesktopSuffix)) name.chop(kDesktopSuffix.size());
    if (!name.isEmpty() && terminals_.contains(name.toLower())) return true;
  }
  return false;
}

QList<SearchResult> AppCatalog::search(const QByteArray& query, int limit, const Frecency& frecency) const {
  if (query.isEmpty()) return {};
  QList<Entry> entries;
  SettingsRow settingsRow;
  {
    std::lock_guard guard(lock_);
    entries = entries_;
    settingsRow = settingsRow_;
  }
  const Matcher::Query q(query);
  std::vector<Scored> scored;
  for (const Entry& e : entries) {
    const double nameScore = Matcher::score(q, e.mask, e.normalized);
    const double initialsScore = e.initials.isEmpty() ? 0 : Matcher::score(q, e.initialsMask, e.initials);
    double score = std::max(nameScore, initialsScore);
    if (score == 0) continue;
    score *= kApplicationBoost;
    score *= frecency.multiplier(e.path);
    scored.push_back({&e, score});
  }
  std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) { return a.score > b.score; });

  QList<SearchResult> rows;
  for (const Scored& s : scored) {
    if (rows.size() >= limit) break;
    SearchResult row;
    row.id = s.entry->path;
    row.title = s.entry->name;
    row.subtitle = QStringLiteral("Application");
    row.path = s.entry->path;
    row.kind = ResultKind::application;
    row.score = s.score;
    rows << row;
  }
  if (settingsRow) {
    if (auto row = settingsRow(query)) rows << *row;
  }
  return rows;
}

void AppCatalog::installForBenchmark(const QList<std::pair<QString, QString>>& namesAndPaths) {
  if (!SearchBenchmark::isRunning()) return;
  installForTesting(namesAndPaths);
}

void AppCatalog::installForTesting(const QList<std::pair<QString, QString>>& namesAndPaths) {
  QList<Entry> made;
  made.reserve(namesAndPaths.size());
  for (const auto& [name, path] : namesAndPaths) made << makeEntry(name, path);
  std::lock_guard guard(lock_);
  install(std::move(made));
}

QList<AppCatalog::Entry> AppCatalog::entries() const {
  std::lock_guard guard(lock_);
  return entries_;
}

std::optional<QString> AppCatalog::applicationName(const QString& path) const {
  std::lock_guard guard(lock_);
  // By the very path the catalogue holds: no name of the file, no folder it lies in, no target
  // of a link makes a path an application.
  const auto it = names_.constFind(path);
  if (it == names_.constEnd()) return std::nullopt;
  return *it;
}

void AppCatalog::setSettingsRow(SettingsRow row) {
  std::lock_guard guard(lock_);
  settingsRow_ = std::move(row);
}
