// The "quicklink" family of the control channel: lists, resolves, searches, opens, adds, edits,
// deletes, reorders and resets the quicklinks through the one store the panel uses.
#include <QStringList>

#include "answers/QuicklinkStore.h"
#include "control/CommandSupport.h"
#include "foundation/PrivateStore.h"
#include "foundation/Text.h"
#include "shell/AppDelegate.h"
#include "ui/ResultIcons.h"

namespace {
constexpr int kRowLimit = 5;
const QString kHelp = QStringLiteral(
    "quicklink commands: list, resolve <keyword> <query>, results <text>, icon <text>, activate <text>, "
    "add <keyword>|<name>|<url>, edit <keyword>|<name>|<url>, delete <keyword>, move <keyword> <index>, reset, store");

QString fieldsUsage(const QString& sub) {
  return QStringLiteral("usage: quicklink ") + sub + QStringLiteral(" <keyword>|<name>|<url>");
}

// Exactly three fields between vertical bars, each trimmed of spaces and tabs.
std::optional<QStringList> threeFields(const QString& argument) {
  QStringList parts = argument.split(u'|');
  if (parts.size() != 3) return std::nullopt;
  for (QString& part : parts) part = Text::trimBlanks(part);
  return parts;
}

QString listReply(const QuicklinkStore& store) {
  const QList<Quicklink> links = store.links();
  QStringList lines{QStringLiteral("count: ") + QString::number(links.size())};
  for (qsizetype i = 0; i < links.size(); ++i) {
    const Quicklink& l = links[i];
    lines << QStringLiteral("[%1] ").arg(i) + l.keyword + QStringLiteral("  ") + l.name + QStringLiteral("  ") + l.url +
                 QStringLiteral("  id=") + l.id;
  }
  return lines.join(u'\n');
}

QString resultsReply(const QuicklinkStore& store, const QString& text) {
  const QList<SearchResult> rows = store.results(text, kRowLimit);
  QStringList lines{QStringLiteral("results: ") + QString::number(rows.size())};
  for (const SearchResult& row : rows)
    lines << row.id + QStringLiteral("  ") + row.title + QStringLiteral("  ->  ") + row.payload.value_or(QString());
  return lines.join(u'\n');
}

// How many icon look-ups the first drawing of a row costs, how many two more cost, and whether
// the picture is the plain link symbol or the opening application's icon.
QString iconReply(const QuicklinkStore& store, const QString& text) {
  const QList<SearchResult> rows = store.results(text, kRowLimit);
  if (rows.isEmpty()) return QStringLiteral("no quicklink row for: ") + text;
  const int before = ResultIcons::lookups();
  const IconImage icon = ResultIcons::hint(rows.first());
  const int first = ResultIcons::lookups() - before;
  ResultIcons::hint(rows.first());
  ResultIcons::hint(rows.first());
  const int later = ResultIcons::lookups() - before - first;
  const bool plain = icon.origin() == ResultIcons::symbol(QStringLiteral("link")).origin();
  return QStringLiteral("icon lookups: %1 the first time, %2 after\npicture: ").arg(first).arg(later) +
         (plain ? QStringLiteral("none, the link symbol") : QStringLiteral("the opening app's"));
}

QString activateReply(QuicklinkStore& store, const QString& text) {
  const QList<SearchResult> rows = store.results(text, kRowLimit);
  if (rows.isEmpty()) return QStringLiteral("no quicklink result for: ") + text;
  const SearchResult& row = rows.first();
  if (row.id.startsWith(u"quicklink:") && row.payload && store.open(*row.payload))
    return QStringLiteral("opened: ") + store.lastOpened().value_or(QString());
  return QStringLiteral("activation failed for: ") + text;
}

QString moveReply(QuicklinkStore& store, const QString& argument) {
  const QString usage = QStringLiteral("usage: quicklink move <keyword> <index>");
  const QStringList parts = argument.split(u' ', Qt::SkipEmptyParts);
  if (parts.size() != 2) return usage;
  const std::optional<qint64> index = CommandSupport::parseInteger(parts[1]);
  const std::optional<Quicklink> link = store.link(parts[0]);
  if (!index || !link) return usage;
  const bool moved = store.move(link->id, *index);
  store.flush();
  if (!moved) return QStringLiteral("could not move to ") + parts[1];
  return QStringLiteral("moved: ") + parts[0] + QStringLiteral(" to ") + parts[1];
}
}  // namespace

std::optional<QString> AppDelegate::handleQuicklinkCommand(const QString& verb, const QString& rest) {
  if (verb != u"quicklink") return std::nullopt;
  QuicklinkStore& store = QuicklinkStore::shared();
  const auto [sub, argument] = CommandSupport::splitSubcommand(rest);

  if (sub == u"list") return listReply(store);
  if (sub == u"resolve") {
    const auto [keyword, query] = CommandSupport::splitSubcommand(argument);
    if (keyword.isEmpty()) return QStringLiteral("usage: quicklink resolve <keyword> <query>");
    if (const std::optional<QString> url = store.resolve(keyword, query)) return QStringLiteral("url: ") + *url;
    return QStringLiteral("no quicklink for keyword: ") + keyword;
  }
  if (sub == u"results") {
    if (argument.isEmpty()) return QStringLiteral("usage: quicklink results <text>");
    return resultsReply(store, argument);
  }
  if (sub == u"icon") return iconReply(store, argument);
  if (sub == u"activate") {
    if (argument.isEmpty()) return QStringLiteral("usage: quicklink activate <text>");
    return activateReply(store, argument);
  }
  if (sub == u"add") {
    const std::optional<QStringList> fields = threeFields(argument);
    if (!fields) return fieldsUsage(sub);
    const std::optional<Quicklink> added = store.add((*fields)[1], (*fields)[0], (*fields)[2]);
    store.flush();
    if (!added) return store.tooLarge();
    return QStringLiteral("added: ") + added->keyword + QStringLiteral(" -> ") + added->url;
  }
  if (sub == u"edit") {
    const std::optional<QStringList> fields = threeFields(argument);
    if (!fields) return fieldsUsage(sub);
    const std::optional<Quicklink> link = store.link((*fields)[0]);
    if (!link) return QStringLiteral("no quicklink for keyword: ") + (*fields)[0];
    const StoreChange changed = store.update(link->id, (*fields)[1], (*fields)[0], (*fields)[2]);
    store.flush();
    if (changed == StoreChange::tooLarge) return store.tooLarge();
    return QStringLiteral("edited: ") + (*fields)[0] + QStringLiteral(" -> ") + (*fields)[2];
  }
  if (sub == u"delete") {
    const QString keyword = Text::trimBlanks(argument);
    const std::optional<Quicklink> link = store.link(keyword);
    if (!link) return QStringLiteral("no quicklink for keyword: ") + keyword;
    store.deleteLink(link->id);
    store.flush();
    return QStringLiteral("deleted: ") + keyword;
  }
  if (sub == u"move") return moveReply(store, argument);
  if (sub == u"reset") {
    store.restoreDefaults();
    store.flush();
    return QStringLiteral("restored %1 default quicklinks").arg(store.links().size());
  }
  if (sub == u"store") {
    store.flush();
    return QStringLiteral("path: ") + store.file() + QStringLiteral("\npermissions: ") +
           PrivateStore::permissions(store.file());
  }
  return kHelp;
}
