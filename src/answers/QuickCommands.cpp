/*
 * Routes command rows by the prefix of their identifier, so the prefix a provider gives its row
 * decides who activates it, labels it and draws it. merge asks the providers for rows and places
 * them in the engine's list. Front-application families sit in one table filled by setFamily;
 * where a family or one of its functions is missing, a plain fallback answers here. Identifiers
 * that activate and icon match to no prefix go to SystemCommands.
 */
#include "answers/QuickCommands.h"

#include <QHash>

#include "answers/ColourPicker.h"
#include "answers/Conversions.h"
#include "answers/EmojiPicker.h"
#include "answers/SystemCommands.h"
#include "platform/x11/Pasteboard.h"
#include "updates/UsageData.h"

namespace QuickCommands {
namespace {
const QString kNavigation = QStringLiteral("qc:nav:");
const QString kWindows = QStringLiteral("qc:win:");
const QString kInline = QStringLiteral("qc:inline:");

QHash<QString, Family>& families() {
  static QHash<QString, Family> registered;
  return registered;
}

// The pointer leads into the table, so it must not be kept across a setFamily call.
const Family* familyOf(const QString& id) {
  for (const QString& prefix : {kNavigation, kWindows, kInline}) {
    if (!id.startsWith(prefix)) continue;
    const auto it = families().constFind(prefix);
    return it == families().constEnd() ? nullptr : &*it;
  }
  return nullptr;
}

// True for an unregistered family too, which keeps its rows from falling through to
// SystemCommands.
bool isFamilyRow(const QString& id) { return id.startsWith(kNavigation) || id.startsWith(kWindows) || id.startsWith(kInline); }
}  // namespace

void setFamily(const QString& prefix, Family family) {
  if (!family.results && !family.activate && !family.label && !family.icon) families().remove(prefix);
  else families().insert(prefix, std::move(family));
}

QList<SearchResult> merge(QList<SearchResult> results, const QString& query) {
  // An answer from either of these two replaces the whole list, even when it holds no rows; only
  // an absent answer lets the merge go on.
  if (std::optional<QList<SearchResult>> emoji = EmojiPicker::results(query)) return *emoji;
  if (std::optional<QList<SearchResult>> processes = SystemCommands::processResults(query)) return *processes;

  QList<SearchResult> extra = SystemCommands::results(query);
  extra << ColourPicker::results(query);
  // contains comes first because operator[] would insert an empty family for a missing prefix.
  if (const Family* navigation = families().contains(kNavigation) ? &families()[kNavigation] : nullptr;
      navigation && navigation->results)
    extra << navigation->results(query);
  if (extra.isEmpty()) return results;

  // Behind an application whose title begins with the query, which the user is most likely after.
  qsizetype at = 0;
  if (!results.isEmpty() && results.first().kind == ResultKind::application &&
      results.first().title.toLower().startsWith(query.toLower()))
    at = 1;
  // With an application "Files" first for the query "fi", at is 1: extra rows x and y turn Files,
  // A, B into Files, x, y, A, B. Adding i keeps their order.
  for (qsizetype i = 0; i < extra.size(); ++i) results.insert(at + i, extra[i]);
  return results;
}

Outcome activate(const SearchResult& row) {
  const QString& id = row.id;
  if (id.startsWith(u"qc:emoji:")) {
    if (!row.payload) return Outcome::stay(QString());
    Pasteboards::general().setString(*row.payload);
    EmojiPicker::remember(*row.payload);
    UsageData::shared().record(UsageData::Event::emojiCopied);
    return Outcome::close();
  }
  if (id.startsWith(u"qc:colour:")) return ColourPicker::activate(row);
  // The pending currency row fetches nothing and copies nothing: it says why no rate is shown.
  if (id.startsWith(u"qc:fx:")) return Outcome::stay(Conversions::pendingStatus());
  if (isFamilyRow(id)) {
    const Family* family = familyOf(id);
    if (family && family->activate) return family->activate(row);
    return Outcome::stay(QString());
  }
  return SystemCommands::activate(row);
}

QString label(const SearchResult& row) {
  const QString& id = row.id;
  // The longer prefix is tested first, or a symbol would be labelled as an emoji.
  if (id.startsWith(u"qc:emoji:s:")) return QStringLiteral("Symbol");
  if (id.startsWith(u"qc:emoji:")) return QStringLiteral("Emoji");
  if (id.startsWith(u"qc:colour:")) return QStringLiteral("Color");
  if (id.startsWith(u"textactions:run:")) return QStringLiteral("AI Command");
  // Fixed here, so a label function of the window family is not consulted.
  if (id.startsWith(kWindows)) return QStringLiteral("Window");
  if (isFamilyRow(id)) {
    const Family* family = familyOf(id);
    if (family && family->label) return family->label(row);
  }
  return QStringLiteral("Command");
}

IconChoice icon(const SearchResult& row) {
  const QString& id = row.id;
  if (isFamilyRow(id)) {
    const Family* family = familyOf(id);
    if (family && family->icon) return {family->icon(row), false};
    return {ResultIcon::symbol(QStringLiteral("command")), false};
  }
  if (id.startsWith(u"qc:emoji:")) return {EmojiPicker::icon(row)};
  if (id.startsWith(u"qc:colour:")) return {ColourPicker::icon(row)};
  if (id.startsWith(u"qc:fx:"))
    return {ResultIcon::app(QStringLiteral("com.apple.calculator"), QStringLiteral("dollarsign.circle"))};
  return {SystemCommands::icon(row)};
}
}  // namespace QuickCommands
