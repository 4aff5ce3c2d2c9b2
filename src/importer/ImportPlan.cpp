// The importer's model, its texts and the small helpers both readers share. Nothing here touches
// a store, so the readers can be exercised on their own.
#include <unistd.h>

#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include "foundation/PathBytes.h"
#include "foundation/RegularFile.h"
#include "importer/Importer.h"
#include "snippets/SnippetStore.h"

namespace ImportSources {
QString rawValue(ImportSource source) {
  return source == ImportSource::raycast ? QStringLiteral("raycast") : QStringLiteral("alfred");
}

QString displayName(ImportSource source) {
  return source == ImportSource::raycast ? QStringLiteral("Raycast") : QStringLiteral("Alfred");
}

std::optional<ImportSource> fromRaw(const QString& text) {
  for (ImportSource source : allCases())
    if (rawValue(source) == text) return source;
  return std::nullopt;
}

const QList<ImportSource>& allCases() {
  static const QList<ImportSource> all{ImportSource::raycast, ImportSource::alfred};
  return all;
}
}  // namespace ImportSources

namespace {
QList<ImportItem> withOutcome(const QList<ImportItem>& items, ImportItem::Outcome::Case which) {
  QList<ImportItem> out;
  for (const ImportItem& item : items)
    if (item.outcome.which == which) out << item;
  return out;
}

// "1 item", "2 items".
QString counted(int n, const QString& word) {
  return QString::number(n) + u' ' + word + (n == 1 ? QString() : QStringLiteral("s"));
}
}  // namespace

QList<ImportItem> ImportPlan::additions() const { return withOutcome(items, ImportItem::Outcome::Case::add); }
QList<ImportItem> ImportPlan::duplicates() const { return withOutcome(items, ImportItem::Outcome::Case::duplicate); }
QList<ImportItem> ImportPlan::alreadyHere() const { return withOutcome(items, ImportItem::Outcome::Case::alreadyHere); }
QList<ImportItem> ImportPlan::unconvertible() const {
  return withOutcome(items, ImportItem::Outcome::Case::cannot) + withOutcome(items, ImportItem::Outcome::Case::noRoom);
}

QList<ImportItem::Stopped> ImportPlan::stopped() const {
  QList<ImportItem::Stopped> out;
  for (const ImportItem& item : items)
    if (item.outcome.which == ImportItem::Outcome::Case::add) out << item.stops;
  return out;
}

QString ImportPlan::fileDescription() const {
  if (fileNames.size() == 1) return fileNames.first();
  return QString::number(fileNames.size()) + QStringLiteral(" files");
}

QString ImportSummary::headline() const {
  return QStringLiteral("Imported ") + counted(snippetsAdded, QStringLiteral("snippet")) + QStringLiteral(" and ") +
         counted(quicklinksAdded, QStringLiteral("quicklink"));
}

QString ImportSummary::counts() const {
  QStringList sentences;
  if (replaced > 0) sentences << QStringLiteral("Replaced ") + counted(replaced, QStringLiteral("existing item")) + u'.';
  if (keptExisting > 0)
    sentences << QStringLiteral("Kept ") + counted(keptExisting, QStringLiteral("existing item")) +
                     QStringLiteral(" unchanged.");
  if (alreadyHere > 0) sentences << counted(alreadyHere, QStringLiteral("item")) + QStringLiteral(" already here.");
  if (unconvertible > 0)
    sentences << counted(unconvertible, QStringLiteral("item")) + QStringLiteral(" could not be brought across.");
  return sentences.join(u' ');
}

namespace {
// The notes said of the snippets: those here that stopped expanding, then those added that do not.
QList<ImportSummary::Note> snippetNotes(const ImportSummary& summary) {
  QList<ImportSummary::Note> notes;
  for (const ImportItem::Stopped& s : summary.stopped)
    notes << ImportSummary::Note{s.name + QStringLiteral(" (") + s.typed + QStringLiteral(") no longer expands as it is typed"),
                                 QStringLiteral("The imported ") + s.by + QStringLiteral(" expands as soon as it is typed, before ") +
                                     s.typed + QStringLiteral(" is complete. It can still be chosen in the panel.")};
  if (summary.notExpanding == 1)
    notes << ImportSummary::Note{QStringLiteral("1 snippet just imported does not expand as it is typed"),
                                 QStringLiteral("A shorter trigger begins its trigger and expands first. It can be chosen "
                                                "in the panel.")};
  else if (summary.notExpanding > 1)
    notes << ImportSummary::Note{QString::number(summary.notExpanding) +
                                     QStringLiteral(" snippets just imported do not expand as they are typed"),
                                 QStringLiteral("Shorter triggers begin theirs and expand first. They can be chosen in "
                                                "the panel.")};
  return notes;
}
}  // namespace

QList<ImportSummary::Note> ImportSummary::notes() const {
  QList<Note> out = snippetNotes(*this);
  for (const QString& problem : problems) out << Note{QStringLiteral("Some items were not imported"), problem};
  return out;
}

QString ImportSummary::details() const {
  QStringList sentences;
  // Said of the snippets just counted, so it comes first.
  for (const Note& note : snippetNotes(*this)) sentences << note.title + QStringLiteral(". ") + note.text;
  if (const QString counted = counts(); !counted.isEmpty()) sentences << counted;
  sentences << problems;
  return sentences.join(u' ');
}

QString ImportSummary::describe() const {
  const QString more = details();
  return more.isEmpty() ? headline() + u'.' : headline() + QStringLiteral(". ") + more;
}

namespace Importer {
QStringList placeholders(const QString& text) {
  static const QRegularExpression pattern(QStringLiteral("\\{([^{}\\n]*)\\}"));
  QStringList names;
  for (auto it = pattern.globalMatch(text); it.hasNext();) names << it.next().captured(1);
  return names;
}

QString madeKeyword(const QString& name) {
  const QString keyword = SnippetRules::triggerFromName(name);
  return keyword.isEmpty() ? QStringLiteral("imported") : keyword;
}

QString list(const QStringList& texts) {
  QStringList seen;
  for (const QString& text : texts)
    if (!seen.contains(text)) seen << text;
  return seen.join(QStringLiteral(", "));
}

QString unique(const QString& keyword, const std::function<bool(const QString& lowerCased)>& taken) {
  if (!taken(keyword.toLower())) return keyword;
  for (qint64 n = 2;; ++n) {
    const QString candidate = keyword + QString::number(n);
    if (!taken(candidate.toLower())) return candidate;
  }
}

QString unique(const QString& keyword, const QSet<QString>& taken) {
  return unique(keyword, [&](const QString& k) { return taken.contains(k); });
}

QString initials(const QString& name) {
  const QString lower = name.toLower().normalized(QString::NormalizationForm_C);
  QString out;
  bool inWord = false;
  int kept = 0;
  for (const char32_t c : lower.toUcs4()) {
    // An apostrophe stays inside its word ("today's").
    if (inWord && (c == U'\'' || c == U'\u2019')) continue;
    const bool part = QChar::isLetterOrNumber(c);
    if (part && !inWord && kept < 12) {
      out += QString::fromUcs4(&c, 1);
      ++kept;
    }
    inWord = part;
  }
  return out;
}

bool hasScheme(const QString& address) {
  QString filled = address;
  filled.replace(queryPlaceholder, QStringLiteral("x"));
  const QUrl url(filled, QUrl::StrictMode);
  return url.isValid() && !url.scheme().isEmpty();
}

std::optional<QByteArray> readFile(const QString& path, qint64 maxBytes, bool* tooLarge) {
  if (tooLarge) *tooLarge = false;
  const auto opened = RegularFile::open(PathBytes::native(path));
  if (!opened) return std::nullopt;
  auto data = RegularFile::readAll(opened->fd, maxBytes);
  ::close(opened->fd);
  if (data && data->size() > maxBytes) {
    if (tooLarge) *tooLarge = true;
    return std::nullopt;
  }
  return data;
}
}  // namespace Importer
