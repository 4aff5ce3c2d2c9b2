// Date answers: days until or since a date, and a date moved by days, weeks, months or years.
// Calendar arithmetic is Gregorian in the user's own zone; "today" is the local calendar day.
#include <array>
#include <cstdlib>

#include "answers/AnswerText.h"
#include "answers/ConversionKinds.h"
#include "foundation/DateStyles.h"

namespace {
// The position plus one is the month number, and the first three letters serve as the short form.
constexpr std::array<const char*, 12> kMonths = {"January", "February", "March",     "April",   "May",      "June",
                                                 "July",    "August",   "September", "October", "November", "December"};

// Moves beyond this many years are refused, and results outside years 1 to 9999.
constexpr quint64 kMaxYears = 10000;

// One written form, read strictly in English: "MMM" (Jan), "MMMM" (January), "d" (1 or 2
// digits), "yyyy" (4 digits), anything else literally. The whole text must be read.
struct Written {
  int year = 0;  // 0: the form has no year
  int month = 0;
  int day = 0;
};

// Walks the tokens with one position in the text; the first token that does not fit rejects the
// whole form. Month names are compared with their case, so the caller capitalises the words first.
std::optional<Written> readForm(QStringView text, const QStringList& tokens) {
  Written out;
  qsizetype pos = 0;
  // Reads as many ASCII digits as allowed and moves the position only on success. For "d", "123"
  // reads as 12 and the left-over 3 fails at the next token or at the end check.
  const auto digits = [&](int least, int most) -> std::optional<int> {
    qsizetype end = pos;
    while (end < text.size() && end - pos < most && text[end] >= u'0' && text[end] <= u'9') ++end;
    if (end - pos < least) return std::nullopt;
    const int value = text.mid(pos, end - pos).toInt();
    pos = end;
    return value;
  };
  for (const QString& token : tokens) {
    if (token == u"MMM" || token == u"MMMM") {
      int found = 0;
      for (int m = 0; m < 12 && !found; ++m) {
        const QString name = QString::fromLatin1(kMonths[m]);
        // The short form also fits the start of a full name: "January 5" passes "Jan", then fails
        // on the blank because "uary" follows, and is left to the "MMMM" form.
        const QString wanted = token == u"MMM" ? name.left(3) : name;
        if (text.mid(pos).startsWith(wanted)) {
          found = m + 1;
          pos += wanted.size();
        }
      }
      if (!found) return std::nullopt;
      out.month = found;
    } else if (token == u"d") {
      const auto day = digits(1, 2);
      if (!day) return std::nullopt;
      out.day = *day;
    } else if (token == u"yyyy") {
      const auto year = digits(4, 4);
      // Zero is refused because it marks a form without a year.
      if (!year || *year == 0) return std::nullopt;
      out.year = *year;
    } else {
      if (!text.mid(pos).startsWith(token)) return std::nullopt;
      pos += token.size();
    }
  }
  // Without this check "Jan 5 2025" would pass as "Jan 5" in a form without a year.
  if (pos != text.size()) return std::nullopt;
  // The day must exist in that month (in a leap year when no year is given).
  if (!QDate(out.year ? out.year : 2000, out.month, 1).isValid()) return std::nullopt;
  if (out.day < 1 || out.day > QDate(out.year ? out.year : 2000, out.month, 1).daysInMonth()) return std::nullopt;
  return out;
}

// Blanks in the tokens are single and literal, so runs of whitespace must be collapsed before a
// text gets here.
const QList<QStringList>& formsWithYear() {
  static const QList<QStringList> forms = {
      {"MMM", " ", "d", " ", "yyyy"},   {"MMMM", " ", "d", " ", "yyyy"}, {"MMM", " ", "d", ", ", "yyyy"},
      {"MMMM", " ", "d", ", ", "yyyy"}, {"d", " ", "MMM", " ", "yyyy"},  {"d", " ", "MMMM", " ", "yyyy"},
  };
  return forms;
}

const QList<QStringList>& formsWithoutYear() {
  static const QList<QStringList> forms = {
      {"MMM", " ", "d"}, {"MMMM", " ", "d"}, {"d", " ", "MMM"}, {"d", " ", "MMMM"}};
  return forms;
}

// A day of a month, carried into the next month when the month is shorter (as calendars do).
QDate carried(int year, int month, int day) { return QDate(year, month, 1).addDays(day - 1); }

// Goes through now, so a pinned clock moves the date answers too.
QDate today() { return Conversions::now().toLocalTime().date(); }

// Fails when the digits exceed 64 bits. The callers pass groups of digits without a sign, so the
// value is not negative and can be negated without overflow.
std::optional<qint64> wholeNumber(const QString& digits) {
  bool ok = false;
  const qint64 value = digits.toLongLong(&ok);
  if (!ok) return std::nullopt;
  return value;
}
}  // namespace

namespace Conversions {
QString iso(QDate date) { return DateStyles::isoDay(date); }

QString fullDate(QDate date) { return DateStyles::fullDate(date); }

std::optional<QDate> parseDate(const QString& raw, QDate today, bool preferFuture) {
  // Strips the ending that the "d" token cannot read: "march 3rd" becomes "march 3".
  static const QRegularExpression ordinal(QStringLiteral("(\\d)(st|nd|rd|th)\\b"));
  QString text = AnswerText::trimBlanks(raw);
  text.replace(ordinal, QStringLiteral("\\1"));

  if (text == u"today" || text == u"now") return today;
  if (text == u"tomorrow") return today.addDays(1);
  if (text == u"yesterday") return today.addDays(-1);

  static const QRegularExpression numeric(QStringLiteral("^(\\d{4})-(\\d{1,2})-(\\d{1,2})$"));
  if (const auto parts = match(numeric, text)) {
    const int year = parts->at(0).toInt();
    const int month = parts->at(1).toInt();
    const int day = parts->at(2).toInt();
    // The day is checked only against 31 and any excess is carried: 2025-02-30 becomes 2 March
    // 2025. The written forms below refuse such a day instead.
    if (year == 0 || month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
    return carried(year, month, day);
  }

  const QString written = AnswerText::capitaliseWords(text);
  for (const QStringList& form : formsWithYear()) {
    if (const auto read = readForm(written, form)) return QDate(read->year, read->month, read->day);
  }
  for (const QStringList& form : formsWithoutYear()) {
    const auto read = readForm(written, form);
    if (!read) continue;
    // The day is placed in this year first (29 February becomes 1 March in a common year), and
    // that date is then moved by a whole year.
    QDate date = carried(today.year(), read->month, read->day);
    // Both comparisons are strict, so a date that falls today stays today. On 10 June 2025, "june
    // 5" becomes 5 June 2026 when the future is preferred, and "june 20" becomes 20 June 2024 when
    // it is not.
    if (preferFuture && date < today) date = date.addYears(1);
    if (!preferFuture && date > today) date = date.addYears(-1);
    return date;
  }
  return std::nullopt;
}

std::optional<Answer> shifted(QDate date, qint64 count, const QString& unitWord) {
  if (!date.isValid()) return std::nullopt;
  // Negating the smallest 64-bit value would overflow, so one is added before the negation and
  // again after it: -5 gives 4, then 5.
  const quint64 magnitude = count < 0 ? quint64(-(count + 1)) + 1 : quint64(count);  // safe at the minimum
  QDate result;
  if (unitWord == u"day" || unitWord == u"week") {
    const quint64 perUnit = unitWord == u"day" ? 1 : 7;
    // The limit is 3,660,000 days or 522,857 weeks. Checking it before the multiplication keeps
    // the product in range; the limits on months and years likewise make the narrowing to int
    // safe.
    if (magnitude > kMaxYears * 366 / perUnit) return std::nullopt;
    result = date.addDays(count * qint64(perUnit));
  } else if (unitWord == u"month") {
    if (magnitude > kMaxYears * 12) return std::nullopt;
    // Qt falls back to the last day of a shorter month: 31 January plus one month is the end of
    // February.
    result = date.addMonths(int(count));
  } else {
    // Whatever is not a day, week or month is taken as years, so callers must pass one of the four
    // unit words in the singular.
    if (magnitude > kMaxYears) return std::nullopt;
    result = date.addYears(int(count));
  }
  if (!result.isValid() || result.year() < 1 || result.year() > 9999) return std::nullopt;
  return Answer{fullDate(result), fullDate(result), iso(result), std::nullopt};
}

// Tries four shapes in turn: a count of days to a date, an offset such as "3 weeks ago", "in 3
// days", and a date plus or minus an amount. In the first, a target that cannot be read lets the
// later shapes try; in the second and last, an unreadable date ends the search.
std::optional<Answer> date(const QString& normalised) {
  const QDate base = today();
  QString text = normalised;
  // Nine is the length of the prefix with its blank; "how many days until may 1" continues as
  // "days until may 1".
  if (text.startsWith(QLatin1String("how many "))) text.remove(0, 9);

  static const QRegularExpression dayCount(
      QStringLiteral("^days?\\s+(until|till|til|to|before|since|from)\\s+(.+)$"));
  if (const auto groups = match(dayCount, text)) {
    // Only "since" looks backwards for a date without a year; the other words look for its next
    // occurrence.
    const bool since = groups->at(0) == u"since";
    if (const auto target = parseDate(groups->at(1), base, !since)) {
      // Positive when the target lies ahead and negative when it has passed.
      const qint64 count = base.daysTo(*target);
      const qint64 magnitude = std::llabs(count);
      QString title;
      if (count == 0) {
        title = QStringLiteral("Today");
      } else {
        title = QString::number(magnitude) + (magnitude == 1 ? QStringLiteral(" day") : QStringLiteral(" days"));
        // "ago" is added when the question looked ahead but the date has passed, as with "days
        // until 2020-01-01". After "since" the plain count already answers it.
        if (count < 0 && !since) title += QStringLiteral(" ago");
      }
      // The copied value is the bare number, so today gives the title "Today" but copies 0.
      return Answer{title, QString::number(magnitude),
                    (count < 0 ? QStringLiteral("Since ") : QStringLiteral("Until ")) + fullDate(*target),
                    std::nullopt};
    }
  }

  static const QRegularExpression offset(
      QStringLiteral("^(\\d+)\\s+(day|week|month|year)s?\\s+(from|after|before|ago)\\s*(.*)$"));
  if (const auto groups = match(offset, text)) {
    if (const auto count = wholeNumber(groups->at(0))) {
      const QString& word = groups->at(2);
      const bool backwards = word == u"before" || word == u"ago";
      // "ago" counts from today and takes no date after it. With the other words a missing date
      // also means today.
      if (word == u"ago" && !groups->at(3).isEmpty()) return std::nullopt;
      const auto from = groups->at(3).isEmpty() ? std::optional<QDate>(base) : parseDate(groups->at(3), base, true);
      if (!from) return std::nullopt;
      return shifted(*from, backwards ? -*count : *count, groups->at(1));
    }
  }

  static const QRegularExpression ahead(QStringLiteral("^in\\s+(\\d+)\\s+(day|week|month|year)s?$"));
  if (const auto groups = match(ahead, text)) {
    if (const auto count = wholeNumber(groups->at(0))) return shifted(base, *count, groups->at(1));
  }

  // The lazy first group grows until a sign, a number and a unit fill the rest. In "2025-03-01 +
  // 10 days" the hyphens fail that test, so the date stays whole and the answer is 11 March 2025.
  static const QRegularExpression arithmetic(
      QStringLiteral("^(.+?)\\s*([+-])\\s*(\\d+)\\s*(day|week|month|year)s?$"));
  if (const auto groups = match(arithmetic, text)) {
    const auto count = wholeNumber(groups->at(2));
    if (!count) return std::nullopt;
    const auto from = parseDate(groups->at(0), base, true);
    if (!from) return std::nullopt;
    return shifted(*from, groups->at(1) == u"-" ? -*count : *count, groups->at(3));
  }
  return std::nullopt;
}
}  // namespace Conversions
