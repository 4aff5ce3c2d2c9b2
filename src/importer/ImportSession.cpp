#include "importer/ImportSession.h"

#include <QCoreApplication>
#include <QDir>
#include <QTimer>
#include <algorithm>
#include <QFileInfo>

#include "foundation/Testing.h"
#include "foundation/Text.h"
#include "platform/dbus/FileChooser.h"
#include "snippets/SnippetHotKeys.h"
#include "snippets/TextActionSettings.h"
#include "updates/UsageData.h"

namespace {
const QString kSeparator = QStringLiteral("  \u00b7  ");
constexpr int kChooserDelayMs = 150;

SearchResult row(const QString& id, const QString& title, const QString& subtitle) {
  SearchResult r;
  r.id = id;
  r.title = title;
  r.subtitle = subtitle;
  r.kind = ResultKind::hint;
  r.score = 0;
  return r;
}

QString counted(qsizetype n, const QString& word) {
  return QString::number(n) + u' ' + word + (n == 1 ? QString() : QStringLiteral("s"));
}

bool hasAdditions(const std::optional<ImportPlan>& plan) { return plan && !plan->additions().isEmpty(); }

// The result of a run: its row, and the rows of its notes.
bool isDone(const QString& id) { return id == u"import:done" || id.startsWith(u"import:done:"); }

// "Email signature (;sig)", "… and …", "…, … and …".
QString named(const QList<ImportItem::Stopped>& stopped) {
  QStringList names;
  for (const ImportItem::Stopped& s : stopped) names << s.name + QStringLiteral(" (") + s.typed + u')';
  return Text::listed(names);
}

// What Return on the import row does to what is here: nothing, unless snippets here stop
// expanding as they are typed.
QString whatChangesHere(const ImportPlan& plan) {
  const QList<ImportItem::Stopped> stopped = plan.stopped();
  if (stopped.isEmpty()) return QStringLiteral("Nothing already here is changed");
  return named(stopped) + (stopped.size() == 1 ? QStringLiteral(" will then no longer expand as it is typed")
                                               : QStringLiteral(" will then no longer expand as they are typed"));
}

// What a plan with nothing new holds instead: "3 items already here, 1 item cannot be brought across".
QString nothingNew(const ImportPlan& plan) {
  QStringList parts;
  if (const qsizetype h = plan.alreadyHere().size()) parts << counted(h, QStringLiteral("item")) + QStringLiteral(" already here");
  if (const qsizetype d = plan.duplicates().size())
    parts << counted(d, QStringLiteral("item")) +
                 (d == 1 ? QStringLiteral(" clashes with an item here") : QStringLiteral(" clash with items here"));
  if (const qsizetype c = plan.unconvertible().size())
    parts << counted(c, QStringLiteral("item")) + QStringLiteral(" cannot be brought across");
  return parts.join(QStringLiteral(", "));
}

QString outcomeWord(ImportItem::Outcome::Case which) {
  switch (which) {
    case ImportItem::Outcome::Case::add: return QStringLiteral("add");
    case ImportItem::Outcome::Case::duplicate: return QStringLiteral("clash");
    case ImportItem::Outcome::Case::alreadyHere: return QStringLiteral("alreadyHere");
    case ImportItem::Outcome::Case::cannot:
    case ImportItem::Outcome::Case::noRoom: return QStringLiteral("cannot");
  }
  return {};
}
}  // namespace

ImportSession& ImportSession::shared() {
  static ImportSession session;
  return session;
}

const std::map<ImportSource, QString>& ImportSession::commandIDs() {
  static const std::map<ImportSource, QString> ids{{ImportSource::raycast, QStringLiteral("command:import-raycast")},
                                                   {ImportSource::alfred, QStringLiteral("command:import-alfred")}};
  return ids;
}

QString ImportSession::requestDescription(ImportSource source) {
  return source == ImportSource::raycast
             ? QStringLiteral("a Raycast snippets or quicklinks export (.json)")
             : QStringLiteral("an Alfred export (.alfredsnippets) or the Alfred.alfredpreferences folder");
}

void ImportSession::choose(ImportSource source) {
  const QString description = requestDescription(source);
  if (Testing::controlEnabled()) {
    lastRequest = QStringLiteral("would ask for ") + description;
    return;
  }
  lastRequest = QStringLiteral("asked for ") + description;
  FileChooser::Request request;
  request.title = QStringLiteral("Import from ") + ImportSources::displayName(source);
  request.prompt = QStringLiteral("Preview");
  request.files = true;
  request.multiple = true;
  if (source == ImportSource::alfred) {
    request.folders = true;
    request.message = QStringLiteral(
        "Choose an exported snippet collection (.alfredsnippets), or your Alfred.alfredpreferences folder to bring "
        "custom web searches too. Nothing is imported until you have seen what will change.");
    const QString alfred = QDir::homePath() + QStringLiteral("/Library/Application Support/Alfred");
    if (QFileInfo(alfred).isDir()) request.startFolder = alfred;
  } else {
    request.message = QStringLiteral(
        "Choose the files Raycast's Export Snippets and Export Quicklinks commands made. Nothing is imported until "
        "you have seen what will change.");
  }
  // After the panel that asked has closed and handed the focus back, so the chooser stays in
  // front of whatever had it.
  QTimer::singleShot(kChooserDelayMs, QCoreApplication::instance(), [request, source] {
    FileChooser::ask(request, [source](const QStringList& paths) {
      if (!paths.isEmpty()) ImportSession::shared().preview(source, paths);
    });
  });
}

ImportPlan ImportSession::preview(ImportSource source, const QStringList& files) {
  current = Importer::plan(source, files);
  if (showPanel) showPanel();
  if (present) present(rows(*current), status(*current));
  return *current;
}

std::optional<ImportSummary> ImportSession::run(bool replacing) {
  if (!current) return std::nullopt;
  const ImportPlan plan = *current;
  const ImportSummary summary = Importer::apply(plan, replacing);
  current.reset();
  UsageData::shared().record(UsageData::Event::importRun);
  SnippetHotKeys::shared().reload();
  if (present)
    present(doneRows(plan, summary),
            QStringLiteral("Import from ") + ImportSources::displayName(plan.source) + QStringLiteral(" finished"));
  return summary;
}

QList<SearchResult> ImportSession::doneRows(const ImportPlan& plan, const ImportSummary& summary) {
  // The counts stay beside the headline; each note has a row of its own, so that every sentence
  // of the result is read whole.
  const QString counts = summary.counts();
  QList<SearchResult> out{
      row(QStringLiteral("import:done"), summary.headline() + QStringLiteral(" from ") + plan.fileDescription(),
          counts.isEmpty() ? QStringLiteral("Enter closes") : counts + kSeparator + QStringLiteral("Enter closes"))};
  const QList<ImportSummary::Note> notes = summary.notes();
  for (qsizetype i = 0; i < notes.size(); ++i)
    out << row(QStringLiteral("import:done:%1").arg(i + 1), notes[i].title, notes[i].text);
  return out;
}

bool ImportSession::activate(const SearchResult& r) {
  if (const auto s = source(r.id)) {
    choose(*s);
    return true;
  }
  if (r.id == u"import:run") {
    // With nothing new the row only says so, and Return closes the panel.
    if (!hasAdditions(current)) return true;
    run(false);
    return false;
  }
  if (r.id == u"import:replace") {
    run(true);
    return false;
  }
  return isDone(r.id) || r.id == u"import:problem";
}

QList<SearchResult> ImportSession::rows(const ImportPlan& plan) {
  QList<SearchResult> out;
  const QList<ImportItem> additions = plan.additions();
  const qsizetype a = additions.size();
  const qsizetype s = std::count_if(additions.begin(), additions.end(),
                                    [](const ImportItem& i) { return i.kind == ImportItem::Kind::snippet; });
  const qsizetype d = plan.duplicates().size();
  if (!plan.items.isEmpty() && a == 0) {
    out << row(QStringLiteral("import:run"), QStringLiteral("Nothing new to import from ") + plan.fileDescription(),
               nothingNew(plan) + kSeparator + QStringLiteral("Enter closes"));
  } else if (!plan.items.isEmpty()) {
    out << row(QStringLiteral("import:run"),
               QStringLiteral("Import ") + counted(a, QStringLiteral("item")) + QStringLiteral(" from ") +
                   ImportSources::displayName(plan.source),
               counted(s, QStringLiteral("snippet")) + QStringLiteral(" and ") + counted(a - s, QStringLiteral("quicklink")) +
                   kSeparator + QStringLiteral("Enter imports them. ") + whatChangesHere(plan));
  }
  if (d > 0)
    out << row(QStringLiteral("import:replace"), QStringLiteral("Import and replace ") + counted(d, QStringLiteral("existing item")),
               QStringLiteral("Replaces the items here that share a keyword with ones in the file"));
  for (qsizetype i = 0; i < plan.problems.size(); ++i)
    out << row(i == 0 ? QStringLiteral("import:problem") : QStringLiteral("import:problem:%1").arg(i),
               QStringLiteral("Could not read a file"), plan.problems[i]);
  const QString prefix = TextActionSettings::current().expansionPrefix;
  for (qsizetype i = 0; i < plan.items.size(); ++i) {
    const ImportItem& item = plan.items[i];
    const bool snippet = item.kind == ImportItem::Kind::snippet;
    QString title = (snippet ? QStringLiteral("Snippet") : QStringLiteral("Quicklink")) + QStringLiteral(": ") + item.name +
                    kSeparator + item.keyword;
    // A snippet's trigger as exported, and as it will be typed: after the prefix, which the
    // export may already hold (";email" is typed ";;email").
    if (snippet && item.outcome.which == ImportItem::Outcome::Case::add)
      title += kSeparator + QStringLiteral("typed as ") + prefix + item.keyword;
    out << row(QStringLiteral("import:item:%1").arg(i), title, describe(item));
  }
  return out;
}

QString ImportSession::status(const ImportPlan& plan) {
  if (plan.items.isEmpty()) return QStringLiteral("Nothing could be read from ") + plan.fileDescription();
  return QString::number(plan.additions().size()) + QStringLiteral(" to add, ") + QString::number(plan.duplicates().size()) +
         QStringLiteral(" clash with items here, ") + QString::number(plan.alreadyHere().size()) +
         QStringLiteral(" already here, ") + QString::number(plan.unconvertible().size()) +
         QStringLiteral(" cannot be brought across");
}

std::optional<QString> ImportSession::returnTitle(const QString& rowID) const {
  if (rowID == u"import:run") return hasAdditions(current) ? QStringLiteral("Import") : QStringLiteral("Close");
  if (rowID == u"import:replace") return QStringLiteral("Import and Replace");
  if (isDone(rowID) || rowID == u"import:problem") return QStringLiteral("Close");
  if (rowID.startsWith(u"import:")) return QString();
  return std::nullopt;
}

std::optional<ImportSource> ImportSession::source(const QString& commandID) {
  for (const auto& [source, id] : commandIDs())
    if (id == commandID) return source;
  return std::nullopt;
}

SearchResult ImportSession::commandRow(ImportSource source) {
  const auto it = commandIDs().find(source);
  const QString subtitle = source == ImportSource::raycast ? QStringLiteral("Snippets and quicklinks from Raycast's exports")
                                                           : QStringLiteral("Snippets and custom web searches from Alfred");
  return row(it == commandIDs().end() ? QString() : it->second,
             QStringLiteral("Import from ") + ImportSources::displayName(source),
             subtitle + QStringLiteral("  \u00b7  Shows what will change first"));
}

QList<SearchResult> ImportSession::commandResults(const QString& query) {
  const QString q = query.toLower();
  QList<SearchResult> out;
  if (q.size() < 3) return out;
  for (ImportSource source : ImportSources::allCases()) {
    const QString name = ImportSources::displayName(source).toLower();
    if ((QStringLiteral("import from ") + name).startsWith(q) || (name + QStringLiteral(" import")).startsWith(q))
      out << commandRow(source);
  }
  return out;
}

QList<SearchResult> ImportSession::trailingResults(const QString& query) {
  const QString q = query.toLower();
  QList<SearchResult> out;
  if (q.size() < 4) return out;
  for (ImportSource source : ImportSources::allCases())
    if (ImportSources::displayName(source).toLower().startsWith(q)) out << commandRow(source);
  return out;
}

QString ImportSession::describe(const ImportItem& item) {
  switch (item.outcome.which) {
    case ImportItem::Outcome::Case::add: {
      // The sentence on a trigger that cannot expand beside another comes before the notes, so a
      // row too narrow for all of it cuts a note rather than the reason.
      QString text = QStringLiteral("Will be added");
      if (!item.overlap.isEmpty()) text += QStringLiteral(". ") + item.overlap;
      if (!item.notes.isEmpty())
        text += (item.overlap.isEmpty() ? QStringLiteral(". ") : QStringLiteral(" ")) + QStringLiteral("Changed: ") +
                item.notes.join(QStringLiteral("; "));
      return text;
    }
    case ImportItem::Outcome::Case::duplicate:
      return QStringLiteral("Clashes with ") + item.outcome.text +
             QStringLiteral(" already here, which is kept unless you choose to replace it");
    case ImportItem::Outcome::Case::alreadyHere:
      return QStringLiteral("Already here as ") + item.outcome.text + QStringLiteral(", skipped");
    case ImportItem::Outcome::Case::cannot:
    case ImportItem::Outcome::Case::noRoom:
      return QStringLiteral("Cannot be brought across: ") + item.outcome.text;
  }
  return {};
}

QString ImportSession::report(const ImportPlan& plan) {
  QStringList lines;
  lines << QStringLiteral("source: ") + ImportSources::displayName(plan.source);
  lines << QStringLiteral("files: ") + Text::oneLine(plan.fileNames.join(QStringLiteral(", ")));
  lines << QStringLiteral("add: ") + QString::number(plan.additions().size());
  lines << QStringLiteral("clash: ") + QString::number(plan.duplicates().size());
  lines << QStringLiteral("alreadyHere: ") + QString::number(plan.alreadyHere().size());
  lines << QStringLiteral("cannot: ") + QString::number(plan.unconvertible().size());
  for (const QString& problem : plan.problems) lines << QStringLiteral("problem: ") + Text::oneLine(problem);
  for (const ImportItem& item : plan.items) {
    QString content = item.content;
    content.replace(u'\n', QStringLiteral("\\n"));
    // Names and keywords come from outside too: none of them may start a line of its own.
    lines << QStringLiteral("  ") + outcomeWord(item.outcome.which) + QStringLiteral(" | ") +
                 (item.kind == ImportItem::Kind::snippet ? QStringLiteral("snippet") : QStringLiteral("quicklink")) +
                 QStringLiteral(" | ") + Text::oneLine(item.keyword) + QStringLiteral(" | ") + Text::oneLine(item.name) +
                 QStringLiteral(" | ") + Text::oneLine(content);
    lines << QStringLiteral("      ") + Text::oneLine(describe(item));
  }
  return lines.join(u'\n');
}
