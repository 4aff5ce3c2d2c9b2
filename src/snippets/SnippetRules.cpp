// The rules of snippet names, triggers and placeholders, kept apart from the store so that the
// importer (and its fuzz targets) can take the rules alone.
#include "snippets/SnippetStore.h"

#include "foundation/Characters.h"
#include "foundation/DateStyles.h"

// Control characters and line or paragraph separators each become a space, which keeps the name on
// one line. `cut` reports only the length limit: a name that merely lost outer spaces gives false.
QString SnippetRules::name(const QString& typed, bool* cut) {
  QString one = typed;
  for (QChar& c : one)
    if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator) c = u' ';
  one = one.trimmed();
  const bool longer = Characters::endOfFirst(one, kLongestName).has_value();
  // Trimmed again, since the cut can fall right after a space.
  if (longer) one = Characters::first(one, kLongestName).trimmed();
  if (cut) *cut = longer;
  return one;
}

// Gives the first problem found, going by whole code points. A tab is both white space and a
// control character and is reported as white space. An empty trigger passes, as does one of
// exactly the longest length.
std::optional<QString> SnippetRules::triggerProblem(const QString& trigger) {
  for (const char32_t c : trigger.toUcs4()) {
    if (QChar::isSpace(c)) return QStringLiteral("its trigger holds white space, and a trigger is typed as one word");
    if (QChar::category(c) == QChar::Other_Control)
      return QStringLiteral("its trigger holds a control character, which cannot be typed");
  }
  if (Characters::endOfFirst(trigger, kLongestTrigger))
    return QStringLiteral("its trigger is longer than %1 characters").arg(kLongestTrigger);
  return std::nullopt;
}

// Keeps the first 12 letters or digits in lower case: "Email signature" gives "emailsignatu". A
// name without any gives an empty trigger.
QString SnippetRules::triggerFromName(const QString& name) {
  // Composed first, so a letter written with a combining accent counts as the one letter it is.
  const QString lower = name.toLower().normalized(QString::NormalizationForm_C);
  QString trigger;
  int kept = 0;
  for (const char32_t c : lower.toUcs4()) {
    if (kept == 12) break;
    if (!QChar::isLetterOrNumber(c)) continue;
    trigger += QString::fromUcs4(&c, 1);
    ++kept;
  }
  return trigger;
}

// Two triggers overlap when they are equal or one begins the other: "d" and "dd" do, "dd" and "dt"
// do not. The index of the first such entry is returned, and case counts.
std::optional<qsizetype> SnippetRules::overlapping(const QString& trigger, const QStringList& others) {
  if (trigger.isEmpty()) return std::nullopt;
  for (qsizetype i = 0; i < others.size(); ++i) {
    const QString& other = others[i];
    // Every string starts with the empty one, so without this test a snippet that has no trigger
    // would overlap with all others.
    if (!other.isEmpty() && (trigger.startsWith(other) || other.startsWith(trigger))) return i;
  }
  return std::nullopt;
}

// Expects a pair that overlapping() would report, as only the lengths are compared here. With
// prefix ";", "d" and "dd" give ";dd begins with ;d, …".
QString SnippetRules::overlapReason(const QString& trigger, const QString& other, const QString& prefix) {
  if (trigger == other)
    return prefix + trigger + QStringLiteral(" is the trigger of both, and only one of them can expand as it is typed");
  const bool otherFirst = other.size() < trigger.size();
  const QString shorter = prefix + (otherFirst ? other : trigger);
  const QString longer = prefix + (otherFirst ? trigger : other);
  return longer + QStringLiteral(" begins with ") + shorter + QStringLiteral(", which expands as soon as it is typed, so ") +
         longer + QStringLiteral(" never can");
}

QString SnippetRules::overlapSentence(const QString& subject, const QString& otherName, const QString& trigger,
                                      const QString& other, const QString& prefix) {
  return subject + QStringLiteral(" and ") + otherName + QStringLiteral(" can never both expand as they are typed: ") +
         overlapReason(trigger, other, prefix) + u'.';
}

SnippetStore::Expansion SnippetStore::expand(const QString& body, const QDateTime& now, const QString& clipboard) {
  QString text = body;
  text.replace(QStringLiteral("{date:long}"), DateStyles::longDate(now.date()));
  text.replace(QStringLiteral("{datetime}"), DateStyles::mediumDateShortTime(now));
  text.replace(QStringLiteral("{date}"), DateStyles::shortDate(now.date()));
  text.replace(QStringLiteral("{time}"), DateStyles::shortTime(now.time()));
  // Filled in after the dates and times, so a "{date}" inside the copied text stays as it was
  // copied.
  text.replace(QStringLiteral("{clipboard}"), clipboard);
  const QString cursor = QStringLiteral("{cursor}");
  Expansion out;
  const qsizetype at = text.indexOf(cursor);
  if (at >= 0) {
    // Counted in characters once the other placeholders are filled in, so the offset fits the
    // final text: "Best regards,\n{cursor}" gives 14, the 13 characters of the line and its line
    // break.
    out.cursorOffset = Characters::count(QStringView(text).left(at));
    text.remove(at, cursor.size());
  }
  out.text = text;
  return out;
}
