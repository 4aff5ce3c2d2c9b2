// The two readers: Raycast's JSON exports, and Alfred's snippet collections, preferences folder,
// web-search preferences and share links. Each turns one pick into items of the plan and adds a
// sentence for a pick that yields nothing; none of them writes anything but the temporary folder
// an archive is unpacked into.
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <algorithm>
#include <map>

#include "importer/Importer.h"
#include "importer/PropertyList.h"
#include "importer/ZipArchive.h"
#include "snippets/SnippetStore.h"

namespace Importer {
namespace {
const QString kUnsupportedSuffix = QStringLiteral(", which Brevane cannot fill in");

// The placeholders Raycast knows, and those Raycast and our snippets write the same way.
const QSet<QString>& raycastPlaceholders() {
  static const QSet<QString> names{"clipboard", "cursor",   "selection",  "uuid",        "snippet",
                                   "argument",  "date",     "time",       "datetime",    "day",
                                   "calculator", "browser-tab", "query"};
  return names;
}
const QSet<QString>& sharedSnippetPlaceholders() {
  static const QSet<QString> names{"date", "time", "datetime", "clipboard", "cursor"};
  return names;
}
const QSet<QString>& alfredPlaceholders() {
  static const QSet<QString> names{"date",      "time",  "datetime", "isodate", "isotime", "isodatetime",
                                   "clipboard", "query", "var",      "random",  "cursor",  "snippet"};
  return names;
}
const std::map<QString, QString>& alfredEquivalents() {
  static const std::map<QString, QString> table{
      {"date", "{date}"},      {"date:short", "{date}"},       {"date:long", "{date:long}"},
      {"time", "{time}"},      {"datetime", "{datetime}"},     {"clipboard", "{clipboard}"},
      {"clipboard:0", "{clipboard}"}, {"cursor", "{cursor}"}};
  return table;
}

// What {date} types, shown as it would be typed today so the note never names another format.
QString shortDateNote() {
  return QStringLiteral("{date} is written in this computer's short form, such as ") +
         SnippetStore::expand(QStringLiteral("{date}"), QDateTime::currentDateTime(), QString()).text;
}

// A placeholder's base: trimmed, cut before the first of the stop characters, lower-cased.
QString base(const QString& p, const QString& stops) {
  const QString trimmed = p.trimmed();
  qsizetype cut = trimmed.size();
  for (qsizetype i = 0; i < trimmed.size(); ++i) {
    if (stops.contains(trimmed[i])) {
      cut = i;
      break;
    }
  }
  return trimmed.left(cut).toLower();
}

QString lastComponent(const QString& path) {
  QString trimmed = path;
  while (trimmed.size() > 1 && trimmed.endsWith(u'/')) trimmed.chop(1);
  return QFileInfo(trimmed).fileName();
}

// The item limit: past it, a file adds one sentence and no more items.
bool full(ImportPlan& plan, const QString& name, bool& warned) {
  if (plan.items.size() < maxItems) return false;
  if (!warned) {
    plan.problems << name + QStringLiteral(" holds more items than Brevane imports at once; the first ") +
                         QString::number(maxItems) + QStringLiteral(" are shown.");
    warned = true;
  }
  return true;
}

QString textValue(const QJsonObject& o, const QString& key) {
  const QJsonValue v = o.value(key);
  return v.isString() ? v.toString() : QString();
}

QString textValue(const QVariantMap& m, const QString& key) {
  const QVariant v = m.value(key);
  return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

std::optional<bool> flagValue(const QVariantMap& m, const QString& key) {
  const QVariant v = m.value(key);
  if (v.typeId() == QMetaType::Bool) return v.toBool();
  return std::nullopt;
}

// A snippet's name held to what the snippet editor keeps, with a note when it was cut.
QString snippetName(const QString& name, QStringList& notes) {
  bool cut = false;
  const QString kept = SnippetRules::name(name, &cut);
  if (cut) notes << QStringLiteral("name cut to its first %1 characters").arg(SnippetRules::kLongestName);
  return kept.isEmpty() ? QStringLiteral("Untitled snippet") : kept;
}

ImportItem refusedElement(const QString& name, const QString& reason) {
  ImportItem item;
  item.kind = ImportItem::Kind::snippet;
  item.name = name;
  item.outcome = ImportItem::Outcome::cannot(reason);
  return item;
}
}  // namespace

// ---- Raycast ----

void readRaycast(const QString& path, ImportPlan& plan) {
  const QString n = lastComponent(path);
  if (QFileInfo(n).suffix().toLower() == u"rayconfig") {
    plan.problems << n + QStringLiteral(" is Raycast's full settings export. It is encrypted with your export "
                                        "passphrase in a format Raycast does not publish, so it cannot be read. In "
                                        "Raycast, run Export Snippets and Export Quicklinks, and choose those files "
                                        "instead.");
    return;
  }
  bool tooLarge = false;
  const auto bytes = readFile(path, maxFileBytes, &tooLarge);
  if (!bytes) {
    plan.problems << (tooLarge ? n + QStringLiteral(" is larger than any Raycast export Brevane reads.")
                               : n + QStringLiteral(" could not be opened."));
    return;
  }
  // Qt's parser refuses nesting deeper than it can follow, so no element can run the reader deep.
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(*bytes, &error);
  if (error.error != QJsonParseError::NoError || !doc.isArray()) {
    plan.problems << n + QStringLiteral(" is not a Raycast snippets or quicklinks export. In Raycast, run Export "
                                        "Snippets or Export Quicklinks and choose the file it makes.");
    return;
  }
  const QJsonArray array = doc.array();
  bool warned = false;
  for (qsizetype i = 0; i < array.size(); ++i) {
    if (full(plan, n, warned)) break;
    const QString numbered = QStringLiteral("Item %1 in ").arg(i + 1) + n;
    const QJsonValue element = array.at(i);
    if (!element.isObject()) {
      plan.items << refusedElement(numbered, QStringLiteral("it is not a snippet or a quicklink"));
      continue;
    }
    const QJsonObject o = element.toObject();
    const QString name = textValue(o, QStringLiteral("name"));
    if (o.value(QStringLiteral("text")).isString()) {
      plan.items << raycastSnippet(name, o.value(QStringLiteral("text")).toString(), textValue(o, QStringLiteral("keyword")));
    } else if (o.value(QStringLiteral("link")).isString()) {
      plan.items << raycastQuicklink(name, o.value(QStringLiteral("link")).toString(), textValue(o, QStringLiteral("openWith")));
    } else {
      plan.items << refusedElement(name.isEmpty() ? numbered : name, QStringLiteral("it has neither snippet text nor a link"));
    }
  }
}

ImportItem raycastSnippet(const QString& name, const QString& text, const QString& keyword) {
  ImportItem item;
  item.kind = ImportItem::Kind::snippet;
  item.name = snippetName(name, item.notes);
  item.keyword = keyword;
  item.content = text;
  const QStringList names = placeholders(text);
  QStringList unsupported;
  for (const QString& p : names) {
    if (sharedSnippetPlaceholders().contains(p)) continue;
    if (raycastPlaceholders().contains(base(p, QStringLiteral(" |")))) unsupported << u'{' + p + u'}';
  }
  if (!unsupported.isEmpty()) {
    item.outcome = ImportItem::Outcome::cannot(QStringLiteral("it uses ") + list(unsupported) + kUnsupportedSuffix);
    return item;
  }
  if (names.contains(QStringLiteral("date"))) item.notes << shortDateNote();
  if (const auto problem = SnippetRules::triggerProblem(item.keyword)) {
    item.outcome = ImportItem::Outcome::cannot(*problem);
    return item;
  }
  if (item.keyword.isEmpty()) {
    item.keyword = madeKeyword(item.name);
    item.keywordWasMade = true;
    item.notes << madeTriggerNote;
  }
  return item;
}

ImportItem raycastQuicklink(const QString& name, const QString& link, const QString& openWith) {
  ImportItem item;
  item.kind = ImportItem::Kind::quicklink;
  item.name = name.isEmpty() ? QStringLiteral("Untitled quicklink") : name;
  item.content = link;
  QString working = link;
  QSet<QString> arguments;
  QStringList unsupported;
  const auto attribute = [](const QString& p, const QString& attr) -> std::optional<QString> {
    const QRegularExpression pattern(QRegularExpression::escape(attr) + QStringLiteral("\\s*=\\s*\"([^\"]*)\""));
    const QRegularExpressionMatch match = pattern.match(p);
    if (!match.hasMatch()) return std::nullopt;
    return match.captured(1);
  };
  for (const QString& p : placeholders(link)) {
    const QString b = base(p, QStringLiteral(" |"));
    if (b == u"argument" || b == u"query") {
      // An unnamed argument is one shared value; a lone NUL can never be a name from the file.
      arguments.insert(attribute(p, QStringLiteral("name")).value_or(QString(QChar(0))));
      const QString defaultNote = QStringLiteral("the default value for what you type is not kept");
      const QString optionsNote = QStringLiteral("the list of choices is not kept, so any value can be typed");
      if (attribute(p, QStringLiteral("default")) && !item.notes.contains(defaultNote)) item.notes << defaultNote;
      if (attribute(p, QStringLiteral("options")) && !item.notes.contains(optionsNote)) item.notes << optionsNote;
      working.replace(u'{' + p + u'}', queryPlaceholder);
    } else if (raycastPlaceholders().contains(b)) {
      unsupported << u'{' + p + u'}';
    }
  }
  if (!unsupported.isEmpty()) {
    item.outcome = ImportItem::Outcome::cannot(QStringLiteral("it uses ") + list(unsupported) +
                                               QStringLiteral(", and a Brevane quicklink only fills in what you type"));
    return item;
  }
  if (arguments.size() >= 2) {
    item.outcome = ImportItem::Outcome::cannot(QStringLiteral("it asks for ") + QString::number(arguments.size()) +
                                               QStringLiteral(" separate values, and a Brevane quicklink takes one"));
    return item;
  }
  if ((working.startsWith(u'/') || working.startsWith(u'~')) && !working.contains(queryPlaceholder)) {
    QString path = working;
    if (path == u"~" || path.startsWith(QStringLiteral("~/"))) path = QDir::homePath() + path.mid(1);
    working = QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
    item.notes << QStringLiteral("the path became a file address");
  }
  if (!hasScheme(working)) {
    item.outcome = ImportItem::Outcome::cannot(link + QStringLiteral(" is not an address Brevane can open"));
    return item;
  }
  item.content = working;
  if (!openWith.isEmpty()) item.notes << QStringLiteral("opens in your default app rather than ") + openWith;
  item.keyword = madeKeyword(item.name);
  item.keywordWasMade = true;
  item.notes << QStringLiteral("keyword made from the name, as Raycast exports no aliases");
  return item;
}

// ---- Alfred ----

void readAlfred(const QString& path, ImportPlan& plan) {
  const QString n = lastComponent(path);
  const QFileInfo info(path);
  if (!info.exists() && !info.isSymLink()) {
    plan.problems << n + QStringLiteral(" could not be found.");
    return;
  }
  const qsizetype before = plan.items.size();
  if (info.isDir()) {
    readAlfredFolder(path, plan);
  } else {
    const QString extension = info.suffix().toLower();
    if (extension == u"alfredsnippets") {
      const auto folder = unzip(path);
      if (!folder) {
        plan.problems << n + QStringLiteral(" could not be unpacked. It may not be an Alfred snippet collection.");
        return;
      }
      readAlfredFolder(*folder, plan);
      ZipArchive::removeTree(*folder);
    } else if (extension == u"json") {
      if (auto item = alfredSnippetFile(path, {})) plan.items << *item;
    } else if (extension == u"plist") {
      plan.items << alfredCustomSearches(path);
    } else {
      const auto bytes = readFile(path, maxFileBytes);
      plan.items << alfredShareLinks(bytes ? QString::fromUtf8(*bytes) : QString());
    }
  }
  if (plan.items.size() > maxItems) plan.items.resize(maxItems);
  if (plan.items.size() <= before)
    plan.problems << QStringLiteral("No Alfred snippets or custom web searches were found in ") + n +
                         QStringLiteral(". Choose an exported .alfredsnippets file, or your Alfred.alfredpreferences "
                                        "folder.");
}

void readAlfredFolder(const QString& folder, ImportPlan& plan) {
  QStringList snippetFiles;
  QStringList webSearchFiles;
  // A preferences folder holds many files; the walk is bounded so a huge tree cannot stall it.
  constexpr int kMaxEntries = 50000;
  int seen = 0;
  QList<QString> pending{folder};
  while (!pending.isEmpty() && seen < kMaxEntries) {
    const QString current = pending.takeFirst();
    // Hidden entries are skipped; links are not followed into other folders.
    const QFileInfoList entries = QDir(current).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
      if (++seen > kMaxEntries) break;
      if (entry.fileName() == u"workflows") continue;
      if (entry.isDir()) {
        if (!entry.isSymLink()) pending << entry.filePath();
        continue;
      }
      const QString extension = entry.suffix().toLower();
      if (extension == u"json") snippetFiles << entry.filePath();
      else if (extension == u"plist" && entry.fileName() == u"prefs.plist" && entry.dir().dirName() == u"websearch")
        webSearchFiles << entry.filePath();
    }
  }
  std::sort(snippetFiles.begin(), snippetFiles.end());
  std::map<QString, Affix> affixes;
  for (const QString& file : snippetFiles) {
    if (plan.items.size() >= maxItems) return;
    const QString parent = QFileInfo(file).absolutePath();
    auto it = affixes.find(parent);
    if (it == affixes.end()) it = affixes.emplace(parent, alfredAffix(parent)).first;
    if (auto item = alfredSnippetFile(file, it->second)) plan.items << *item;
  }
  for (const QString& file : webSearchFiles) plan.items << alfredCustomSearches(file);
}

std::optional<QString> unzip(const QString& archive) { return ZipArchive::unpack(archive).folder; }

Affix alfredAffix(const QString& folder) {
  const auto plist = PropertyList::read(folder + QStringLiteral("/info.plist"));
  if (!plist || plist->typeId() != QMetaType::QVariantMap) return {};
  const QVariantMap map = plist->toMap();
  return {textValue(map, QStringLiteral("snippetkeywordprefix")), textValue(map, QStringLiteral("snippetkeywordsuffix"))};
}

std::optional<ImportItem> alfredSnippetFile(const QString& path, const Affix& affix) {
  // One snippet is a small file; anything much larger is not one.
  const auto bytes = readFile(path, 4 * 1024 * 1024);
  if (!bytes) return std::nullopt;
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(*bytes, &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  const QJsonValue snippet = doc.object().value(QStringLiteral("alfredsnippet"));
  if (!snippet.isObject()) return std::nullopt;
  const QJsonObject o = snippet.toObject();
  return alfredSnippet(textValue(o, QStringLiteral("name")), textValue(o, QStringLiteral("snippet")),
                       textValue(o, QStringLiteral("keyword")), affix);
}

ImportItem alfredSnippet(const QString& name, const QString& text, const QString& keyword, const Affix& affix) {
  ImportItem item;
  item.kind = ImportItem::Kind::snippet;
  item.name = snippetName(name, item.notes);
  item.keyword = keyword;
  item.content = text;
  QString working = text;
  QStringList unsupported;
  const QStringList names = placeholders(text);
  for (const QString& p : names) {
    const auto equivalent = alfredEquivalents().find(p);
    if (equivalent != alfredEquivalents().end()) {
      working.replace(u'{' + p + u'}', equivalent->second);
      continue;
    }
    if (alfredPlaceholders().contains(base(p, QStringLiteral(": .+-")))) unsupported << u'{' + p + u'}';
  }
  if (!unsupported.isEmpty()) {
    item.outcome = ImportItem::Outcome::cannot(QStringLiteral("it uses ") + list(unsupported) + kUnsupportedSuffix);
    return item;
  }
  if (names.contains(QStringLiteral("date")) || names.contains(QStringLiteral("date:short"))) item.notes << shortDateNote();
  item.content = working;
  const auto& [prefix, suffix] = affix;
  if (!item.keyword.isEmpty() && (!prefix.isEmpty() || !suffix.isEmpty())) {
    item.keyword = prefix + item.keyword + suffix;
    QStringList parts;
    if (!prefix.isEmpty()) parts << QStringLiteral("prefix ") + prefix;
    if (!suffix.isEmpty()) parts << QStringLiteral("suffix ") + suffix;
    item.notes << QStringLiteral("trigger includes the collection's ") + parts.join(QStringLiteral(" and "));
  }
  if (const auto problem = SnippetRules::triggerProblem(item.keyword)) {
    item.outcome = ImportItem::Outcome::cannot(*problem);
    return item;
  }
  if (item.keyword.isEmpty()) {
    item.keyword = madeKeyword(item.name);
    item.keywordWasMade = true;
    item.notes << madeTriggerNote;
  }
  return item;
}

QList<ImportItem> alfredCustomSearches(const QString& plistPath) {
  const auto plist = PropertyList::read(plistPath);
  if (!plist || plist->typeId() != QMetaType::QVariantMap) return {};
  const QVariant sites = plist->toMap().value(QStringLiteral("customSites"));
  if (sites.typeId() != QMetaType::QVariantMap) return {};
  const QVariantMap map = sites.toMap();  // its keys come sorted
  QList<ImportItem> items;
  for (auto it = map.begin(); it != map.end() && items.size() < maxItems; ++it) {
    if (it.value().typeId() != QMetaType::QVariantMap) continue;
    const QVariantMap search = it.value().toMap();
    items << alfredCustomSearch(textValue(search, QStringLiteral("text")), textValue(search, QStringLiteral("keyword")),
                                textValue(search, QStringLiteral("url")),
                                flagValue(search, QStringLiteral("plusSpaces")).value_or(false),
                                flagValue(search, QStringLiteral("enabled")).value_or(true));
  }
  return items;
}

ImportItem alfredCustomSearch(const QString& name, const QString& keyword, const QString& url, bool plusSpaces,
                              bool enabled) {
  ImportItem item;
  item.kind = ImportItem::Kind::quicklink;
  item.name = name.isEmpty() ? keyword : name;
  item.keyword = keyword;
  item.content = url;
  if (!enabled) {
    item.outcome = ImportItem::Outcome::cannot(QStringLiteral("it is turned off in Alfred, so it is left out"));
    return item;
  }
  QStringList unsupported;
  for (const QString& p : placeholders(url))
    if (p != u"query") unsupported << u'{' + p + u'}';
  if (!unsupported.isEmpty()) {
    item.outcome = ImportItem::Outcome::cannot(QStringLiteral("it uses ") + list(unsupported) +
                                               QStringLiteral(", and a Brevane quicklink only fills in {query}"));
    return item;
  }
  if (!hasScheme(url)) {
    item.outcome = ImportItem::Outcome::cannot(url + QStringLiteral(" is not an address Brevane can open"));
    return item;
  }
  if (plusSpaces)
    item.notes << QStringLiteral("spaces are sent as %20 rather than +, which almost every site reads the same way");
  if (item.keyword.isEmpty()) {
    item.keyword = madeKeyword(item.name);
    item.keywordWasMade = true;
    item.notes << QStringLiteral("keyword made from the name, because it had none");
  }
  return item;
}

QList<ImportItem> alfredShareLinks(const QString& text) {
  static const QString kPrefix = QStringLiteral("alfred://customsearch/");
  static const QRegularExpression kSpace(QStringLiteral("\\s+"));
  QList<ImportItem> items;
  for (const QString& word : text.split(kSpace, Qt::SkipEmptyParts)) {
    if (items.size() >= maxItems) break;
    if (!word.startsWith(kPrefix)) continue;
    const QString rest = word.mid(kPrefix.size());
    // At most four cuts, so the address keeps its own slashes.
    QStringList parts;
    qsizetype from = 0;
    for (int cut = 0; cut < 4; ++cut) {
      const qsizetype slash = rest.indexOf(u'/', from);
      if (slash < 0) break;
      parts << rest.mid(from, slash - from);
      from = slash + 1;
    }
    parts << rest.mid(from);
    if (parts.size() != 5) continue;
    for (QString& part : parts) {
      const QByteArray raw = part.toUtf8();
      const QByteArray decoded = QByteArray::fromPercentEncoding(raw);
      const QString asText = QString::fromUtf8(decoded);
      // Bytes that are no UTF-8 after decoding: the part as it stood.
      if (asText.toUtf8() == decoded) part = asText;
    }
    items << alfredCustomSearch(parts[0], parts[1], parts[4], parts[3] != u"nospace", true);
  }
  return items;
}
}  // namespace Importer
