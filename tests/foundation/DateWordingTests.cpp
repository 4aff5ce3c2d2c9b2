// Every locale the C library knows, and names nobody listed, word dates with real words: ICU
// knows fewer languages than the C library, and for one it does not know it wrote its root
// locale's placeholders ("2026 M12 16", "M12 17, Thu"). And every date or time the program shows
// is worded in the one place that does so through ICU, not by Qt's formats ("B9:04").
#include <gtest/gtest.h>
#include <unicode/uloc.h>

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <functional>
#include <ostream>
#include <vector>

#include "foundation/DateStyles.h"
#include "foundation/LocalePatterns.h"
#include "foundation/RelativeTime.h"
#include "support/TestPrograms.h"
#include "support/TimeLocale.h"

namespace {
const QDateTime kEvening(QDate(2026, 12, 16), QTime(21, 4, 37));

// Every form the one place words, for one moment.
struct Form {
  const char* name;
  std::function<QString()> text;
};

const std::vector<Form>& forms() {
  static const std::vector<Form> all = {
      {"short date", [] { return DateStyles::shortDate(kEvening.date()); }},
      {"medium date", [] { return DateStyles::mediumDate(kEvening.date()); }},
      {"long date", [] { return DateStyles::longDate(kEvening.date()); }},
      {"full date", [] { return DateStyles::fullDate(kEvening.date()); }},
      {"weekday, day and month", [] { return DateStyles::weekdayDayMonth(kEvening.date()); }},
      {"time", [] { return DateStyles::shortTime(kEvening.time()); }},
      {"medium date and time", [] { return DateStyles::mediumDateShortTime(kEvening); }},
      {"short date and time", [] { return DateStyles::shortDateShortTime(kEvening); }},
      {"today and time", [] { return DateStyles::dayInWordsShortTime(kEvening, kEvening.date()); }},
      {"yesterday and time", [] { return DateStyles::dayInWordsShortTime(kEvening, kEvening.date().addDays(1)); }},
      {"abbreviated age", [] { return RelativeTime::abbreviated(kEvening, kEvening.addSecs(7200)); }},
      {"full age", [] { return RelativeTime::full(kEvening, kEvening.addDays(3)); }},
  };
  return all;
}

// ICU's root locale names the months "M01" to "M12" and says "3 days ago" as "-3 d".
bool hasPlaceholder(const QString& text) {
  static const QRegularExpression month(QStringLiteral("(^|[^\\p{L}\\p{N}])M(0[1-9]|1[0-2])($|[^\\p{L}\\p{N}])"));
  static const QRegularExpression age(QStringLiteral("^[+\\-\u2212]\\p{Nd}+ (s|min|h|d|w|m|y)$"));
  return month.match(text).hasMatch() || age.match(text).hasMatch();
}

// The UTF-8 locales glibc supports, as its locales package lists them ("aa_DJ.UTF-8 UTF-8").
QList<QByteArray> glibcLocales() {
  QList<QByteArray> names;
  QFile list(QStringLiteral("/usr/share/i18n/SUPPORTED"));
  if (!list.open(QIODevice::ReadOnly)) return names;
  while (!list.atEnd()) {
    const QList<QByteArray> fields = list.readLine().trimmed().split(' ');
    if (fields.size() == 2 && fields[1] == "UTF-8") names << fields[0];
  }
  return names;
}

// Names nobody listed: a language reserved for local use (so no library knows it) in every
// territory ICU knows, and every listed language with each modifier glibc writes, known or not.
QList<QByteArray> unlistedNames(const QList<QByteArray>& listed) {
  QList<QByteArray> names;
  for (const char* const* territory = uloc_getISOCountries(); *territory; ++territory)
    names << "qaa_" + QByteArray(*territory) + ".UTF-8";
  QSet<QByteArray> languages;
  for (const QByteArray& name : listed) languages.insert(name.split('_').first().split('.').first().split('@').first());
  for (const QByteArray& language : languages)
    for (const char* modifier : {"@latin", "@cyrillic", "@valencia", "@saaho"}) names << language + modifier;
  return names;
}

struct Outcome {
  int names = 0;
  QStringList faults;
};

Outcome wordEveryForm(const QList<QByteArray>& names) {
  Outcome outcome;
  for (const QByteArray& name : names) {
    const std::optional<QByteArray> icu = LocalePatterns::icuTimeLocale("", name, "");
    if (!icu) continue;
    ++outcome.names;
    TimeLocale wordedIn(name);
    const QByteArray chosen = LocalePatterns::wordingLocale();
    if (!LocalePatterns::hasOwnData(chosen)) outcome.faults << name + " -> " + chosen + ": no date words of its own";
    // A locale ICU knows is used as it is.
    if (LocalePatterns::hasOwnData(*icu) && chosen != *icu) outcome.faults << name + " was moved to " + chosen;
    for (const Form& form : forms()) {
      const QString text = form.text();
      if (text.isEmpty() || hasPlaceholder(text))
        outcome.faults << name + " -> " + chosen + ", " + form.name + ": \"" + text + '"';
    }
  }
  return outcome;
}

TEST(DateWording, EveryLocaleTheCLibraryKnowsHasRealWords) {
  const QList<QByteArray> listed = glibcLocales();
  ASSERT_GE(listed.size(), 300) << "the locales package lists glibc's locales in /usr/share/i18n/SUPPORTED";
  const Outcome outcome = wordEveryForm(listed);
  EXPECT_EQ(outcome.names, listed.size()) << "every listed name is read";
  EXPECT_TRUE(outcome.faults.isEmpty()) << outcome.faults.size() << " faults:\n"
                                        << outcome.faults.join(u'\n').toStdString();
}

TEST(DateWording, NamesNobodyListedHaveRealWordsToo) {
  const Outcome outcome = wordEveryForm(unlistedNames(glibcLocales()));
  EXPECT_GT(outcome.names, 500);
  EXPECT_TRUE(outcome.faults.isEmpty()) << outcome.faults.size() << " faults:\n"
                                        << outcome.faults.join(u'\n').toStdString();
}

// Where ICU has no date words for a locale, the nearest one it has: the language in its usual
// script, the language ICU names for a variety of it, the language the speakers read, their
// country's main or official language, and last its English.
struct NearestCase {
  const char* glibc;
  const char* icu;
  const char* mediumDate;
  friend void PrintTo(const NearestCase& c, std::ostream* out) { *out << c.glibc; }
};

class NearestLocale : public ::testing::TestWithParam<NearestCase> {};

TEST_P(NearestLocale, WordsDatesInTheNearestLocaleWithData) {
  TimeLocale wordedIn(GetParam().glibc);
  EXPECT_EQ(LocalePatterns::wordingLocale().toStdString(), std::string(GetParam().icu) + "@calendar=gregorian");
  EXPECT_EQ(DateStyles::mediumDate(kEvening.date()).toStdString(), GetParam().mediumDate);
}

INSTANTIATE_TEST_SUITE_P(
    Locales, NearestLocale,
    ::testing::Values(NearestCase{"de_DE.UTF-8", "de_DE", "16.12.2026"},
                      NearestCase{"sr_RS@latin", "sr_Latn_RS", "16. 12. 2026."},
                      NearestCase{"uz_UZ.UTF-8@cyrillic", "uz_Cyrl_UZ", "16 дек, 2026"},
                      NearestCase{"ca_ES.UTF-8@valencia", "ca_ES_VALENCIA", "16 de des. 2026"},
                      NearestCase{"C.UTF-8", "en_US_POSIX", "Dec 16, 2026"},
                      NearestCase{"cmn_TW.UTF-8", "zh_TW", "2026年12月16日"},
                      NearestCase{"nan_TW.UTF-8", "zh_TW", "2026年12月16日"},
                      NearestCase{"nan_TW@latin", "zh_TW", "2026年12月16日"},
                      NearestCase{"hak_TW.UTF-8", "zh_TW", "2026年12月16日"},
                      NearestCase{"nds_DE.UTF-8", "de_DE", "16.12.2026"},
                      NearestCase{"nds_NL.UTF-8", "nl_NL", "16 dec 2026"},
                      NearestCase{"oc_FR.UTF-8", "fr_FR", "16 déc. 2026"},
                      NearestCase{"li_BE.UTF-8", "nl_BE", "16 dec 2026"},
                      NearestCase{"wa_BE.UTF-8", "fr_BE", "16 déc. 2026"},
                      NearestCase{"be_BY@latin", "be_BY", "16 сне 2026\u202fг."},
                      NearestCase{"quz_PE.UTF-8", "qu_PE", "16 Dic 2026"},
                      NearestCase{"tcy_IN.UTF-8", "kn_IN", "ಡಿಸೆಂ 16, 2026"},
                      NearestCase{"pap_CW.UTF-8", "nl_CW", "16 dec 2026"},
                      NearestCase{"aa_DJ.UTF-8", "ar_DJ", "١٦\u200f/١٢\u200f/٢٠٢٦"},
                      NearestCase{"bi_VU.UTF-8", "en_VU", "16 Dec 2026"},
                      NearestCase{"dv_MV.UTF-8", "en_MV", "16-12-2026"},
                      NearestCase{"syr.UTF-8", "ar_IQ", "١٦\u200f/١٢\u200f/٢٠٢٦"},
                      NearestCase{"qaa_JP.UTF-8", "ja_JP", "2026/12/16"}),
    [](const auto& info) {
      std::string name;
      for (const char c : std::string(info.param.glibc))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

TEST(DateWording, ThePlaceholderCheckKnowsICUsRootForms) {
  for (const char* text : {"2026 M12 16", "M12 17, Thu", "-3 d", "-\u06f3 d", "+0 s"})
    EXPECT_TRUE(hasPlaceholder(QString::fromUtf8(text))) << text;
  for (const char* text : {"2026 M-\u0186 16", "-3 r.", "Dec 16, 2026", "M1 Abrams", "3 days ago"})
    EXPECT_FALSE(hasPlaceholder(QString::fromUtf8(text))) << text;
}

// --- Every shown date goes through the one place ---------------------------------------------

// The texts of the string literals inside each call of `toString(`, with the line it starts on.
struct Call {
  int line;
  QStringList literals;
};

QList<Call> toStringCalls(const QString& source) {
  QList<Call> calls;
  static const QRegularExpression opening(QStringLiteral("\\btoString\\s*\\("));
  for (auto it = opening.globalMatch(source); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    Call call{int(source.left(m.capturedStart()).count(u'\n')) + 1, {}};
    int depth = 1;
    for (qsizetype i = m.capturedEnd(); i < source.size() && depth > 0; ++i) {
      if (source[i] == u'(') ++depth;
      if (source[i] == u')') --depth;
      if (source[i] == u'"') {
        const qsizetype end = source.indexOf(u'"', i + 1);
        if (end < 0) break;
        call.literals << source.mid(i + 1, end - i - 1);
        i = end;
      }
    }
    calls << call;
  }
  return calls;
}

// What words a date or a time outside the one place: Qt's date styles and names, and a format
// with date fields other than the fixed ISO forms that stores, addresses and logs use.
QStringList datesWordedElsewhere(const QString& path, const QString& source) {
  QStringList found;
  static const QRegularExpression styles(QStringLiteral(
      "QLocale::(Short|Long|Narrow)Format|\\b(monthName|standaloneMonthName|dayName|standaloneDayName|amText|pmText)\\s*\\("));
  static const QRegularExpression fields(QStringLiteral("yy|MM|dd|hh|HH|mm|AP|ap"));
  static const QSet<QString> iso = {QStringLiteral("yyyy-MM-dd"), QStringLiteral("yyyyMMdd'T'HHmmss'Z'"),
                                    QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'")};
  const QStringList lines = source.split(u'\n');
  for (int i = 0; i < lines.size(); ++i)
    if (styles.match(lines[i]).hasMatch()) found << path + ':' + QString::number(i + 1) + ": " + lines[i].trimmed();
  for (const Call& call : toStringCalls(source))
    for (const QString& literal : call.literals)
      if (fields.match(literal).hasMatch() && !iso.contains(literal))
        found << path + ':' + QString::number(call.line) + ": " + lines[call.line - 1].trimmed();
  return found;
}

TEST(DateWording, EveryShownDateIsWordedInTheOnePlace) {
  const QString sources = QStringLiteral(BREVANE_TEST_FIXTURES "/../../src");
  static const QSet<QString> onePlace = {QStringLiteral("foundation/DateStyles.cpp"),
                                         QStringLiteral("foundation/LocalePatterns.cpp"),
                                         QStringLiteral("foundation/RelativeTime.cpp")};
  QStringList found;
  int files = 0;
  for (QDirIterator it(sources, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                       QDirIterator::Subdirectories);
       it.hasNext();) {
    const QString path = it.next();
    const QString relative = path.mid(sources.size() + 1);
    if (onePlace.contains(relative)) continue;
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    ++files;
    found << datesWordedElsewhere(relative, QString::fromUtf8(file.readAll()));
  }
  EXPECT_GT(files, 100);
  EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();
}

TEST(DateWording, TheCheckFindsQtsWordingInEveryShape) {
  const struct {
    const char* source;
    bool worded;
  } cases[] = {
      {"return QLocale().toString(t, QLocale::ShortFormat);", true},
      {"x = locale.toString(local.date(), QStringLiteral(\"MMM d, yyyy\")) + at;", true},
      {"x = locale.toString(\n  day, u\"d MMMM\");", true},
      {"x = QLocale().monthName(3);", true},
      {"x = when.toUTC().toString(QStringLiteral(\"yyyy-MM-dd'T'HH:mm:ss'Z'\"));", false},
      {"x = day.toString(QStringLiteral(\"yyyy-MM-dd\"));", false},
      {"if (a.toString() != u\"assistant\" || b.toString() != u\"agent_message\")", false},
      {"x = DateStyles::shortTime(start.time());", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(!datesWordedElsewhere("x.cpp", QString::fromUtf8(c.source)).isEmpty(), c.worded) << c.source;
}
}  // namespace
