// Dates as each language writes them, from its own date styles: a format cut down from a longer
// one left the pieces of the weekday and its commas behind in many languages.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QLocale>
#include <optional>
#include <ostream>

#include "foundation/DateStyles.h"
#include "foundation/LocalePatterns.h"
#include "foundation/RelativeTime.h"

namespace {
struct LocaleCase {
  const char* locale;
  const char* longDate;
  const char* mediumDate;
  friend void PrintTo(const LocaleCase& c, std::ostream* out) { *out << c.locale; }
};

class DateStylesTest : public ::testing::TestWithParam<LocaleCase> {
 protected:
  void TearDown() override { QLocale::setDefault(QLocale(QStringLiteral("en_US"))); }
};

// ICU 72's date styles (Debian 12), checked by hand; some languages keep a narrow no-break space
// between the year and its word.
INSTANTIATE_TEST_SUITE_P(
    Languages, DateStylesTest,
    ::testing::Values(LocaleCase{"en_US", "May 20, 2024", "May 20, 2024"},
                      LocaleCase{"en_GB", "20 May 2024", "20 May 2024"},
                      LocaleCase{"hu_HU", "2024. május 20.", "2024. máj. 20."},
                      LocaleCase{"lt_LT", "2024 m. gegužės 20 d.", "2024-05-20"},
                      LocaleCase{"kk_KZ", "2024\u202fж. 20 мамыр", "2024\u202fж. 20 мам."},
                      LocaleCase{"hy_AM", "20 մայիսի, 2024 թ.", "20 մյս, 2024 թ."},
                      LocaleCase{"ky_KG", "2024-ж., 20-май", "2024-ж., 20-май"},
                      LocaleCase{"mn_MN", "2024\u202fоны тавдугаар сарын 20", "2024\u202fоны 5-р сарын 20"},
                      LocaleCase{"eu_ES", "2024(e)ko maiatzaren 20(a)", "2024(e)ko mai. 20(a)"},
                      LocaleCase{"ar_SA", "٢٠ مايو ٢٠٢٤", "٢٠\u200f/٠٥\u200f/٢٠٢٤"}),
    [](const auto& info) { return std::string(info.param.locale); });

TEST_P(DateStylesTest, TheLongAndMediumDatesAreTheLanguagesOwn) {
  QLocale::setDefault(QLocale(QString::fromLatin1(GetParam().locale)));
  const QDate monday(2024, 5, 20);
  EXPECT_EQ(DateStyles::longDate(monday).toStdString(), GetParam().longDate);
  EXPECT_EQ(DateStyles::mediumDate(monday).toStdString(), GetParam().mediumDate);
}
}  // namespace

namespace {
// Times as each language writes its hours and minutes, and a date joined with one as the language
// joins them: Qt's short formats wrote "B9:04" in Traditional Chinese, "PM" where the language
// writes "pm", and seconds in the C locale.
struct TimeCase {
  const char* locale;
  const char* time;
  const char* dateAndTime;
  friend void PrintTo(const TimeCase& c, std::ostream* out) { *out << c.locale; }
};

class ClockTimeTest : public ::testing::TestWithParam<TimeCase> {
 protected:
  void TearDown() override { QLocale::setDefault(QLocale(QStringLiteral("en_US"))); }
};

INSTANTIATE_TEST_SUITE_P(Languages, ClockTimeTest,
                         ::testing::Values(TimeCase{"en_US", "9:04 PM", "Dec 16, 2026, 9:04 PM"},
                                           TimeCase{"en_AU", "9:04 pm", "16 Dec 2026, 9:04 pm"},
                                           TimeCase{"zh_TW", "下午9:04", "2026年12月16日 下午9:04"},
                                           TimeCase{"ja_JP", "21:04", "2026/12/16 21:04"},
                                           TimeCase{"de_DE", "21:04", "16.12.2026, 21:04"},
                                           TimeCase{"ko_KR", "오후 9:04", "2026. 12. 16. 오후 9:04"}),
                         [](const auto& info) { return std::string(info.param.locale); });

TEST_P(ClockTimeTest, TheTimeAndTheDateWithItAreTheLanguagesOwn) {
  QLocale::setDefault(QLocale(QString::fromLatin1(GetParam().locale)));
  const QDateTime evening(QDate(2026, 12, 16), QTime(21, 4, 37));
  EXPECT_EQ(DateStyles::shortTime(evening.time()).toStdString(), GetParam().time);
  EXPECT_EQ(DateStyles::mediumDateShortTime(evening).toStdString(), GetParam().dateAndTime);
}

// The C library's order of precedence names the locale times are worded in, and its script
// modifier the script; anything else it could not read names none.
struct EnvironmentCase {
  const char* lcAll;
  const char* lcTime;
  const char* lang;
  const char* icu;  // null for none
};

TEST(TimeLocale, IsTheOneTheCLibraryWordsTimesIn) {
  const EnvironmentCase cases[] = {
      {"", "de_DE.UTF-8", "en_US.UTF-8", "de_DE@calendar=gregorian"},
      {"fr_FR.UTF-8", "de_DE.UTF-8", "en_US.UTF-8", "fr_FR@calendar=gregorian"},
      {"", "", "en_GB.UTF-8", "en_GB@calendar=gregorian"},
      {"", "", "sr_RS@latin", "sr_Latn_RS@calendar=gregorian"},
      {"", "uz_UZ.UTF-8@cyrillic", "", "uz_Cyrl_UZ@calendar=gregorian"},
      {"", "ca_ES.UTF-8@valencia", "", "ca_ES_VALENCIA@calendar=gregorian"},
      {"", "", "de_DE@euro", "de_DE@calendar=gregorian"},
      {"", "", "C", "en_US_POSIX@calendar=gregorian"},
      {"C.UTF-8", "de_DE.UTF-8", "", "en_US_POSIX@calendar=gregorian"},
      {"", "", "", nullptr},
      {"", "", "../../etc/passwd", nullptr},
  };
  for (const EnvironmentCase& c : cases) {
    const std::optional<QByteArray> icu = LocalePatterns::icuTimeLocale(c.lcAll, c.lcTime, c.lang);
    EXPECT_EQ(icu ? icu->toStdString() : std::string("none"), c.icu ? c.icu : "none")
        << c.lcAll << " | " << c.lcTime << " | " << c.lang;
  }
}

class FollowedTimeLocale : public ::testing::Test {
 protected:
  void TearDown() override { LocalePatterns::useTimeLocale(std::nullopt); }
};

TEST_F(FollowedTimeLocale, DatesAndTimesFollowItRatherThanTheMessagesLanguage) {
  const QDateTime evening(QDate(2026, 12, 16), QTime(21, 4, 37));
  struct {
    const char* lcTime;
    const char* time;
    const char* longDate;
  } const cases[] = {
      {"de_DE.UTF-8", "21:04", "16. Dezember 2026"},
      {"sr_RS.UTF-8", "21:04", "16. децембар 2026."},
      {"sr_RS@latin", "21:04", "16. decembar 2026."},
      {"uz_UZ@cyrillic", "21:04", "16 декабр, 2026"},
      {"C", "9:04 PM", "December 16, 2026"},
  };
  for (const auto& c : cases) {
    LocalePatterns::useTimeLocale(LocalePatterns::icuTimeLocale("", c.lcTime, "en_US.UTF-8"));
    EXPECT_EQ(DateStyles::shortTime(evening.time()).toStdString(), c.time) << c.lcTime;
    EXPECT_EQ(DateStyles::longDate(evening.date()).toStdString(), c.longDate) << c.lcTime;
  }
}

// The other forms the one place words, each as the language writes it: the full date with its
// weekday, a moment of today or yesterday with the day in words, and ages in full and abbreviated.
TEST_F(FollowedTimeLocale, EveryFormIsTheLanguagesOwn) {
  const QDateTime evening(QDate(2026, 12, 16), QTime(21, 4, 37));
  const QDate today = evening.date();
  struct {
    const char* lcTime;
    const char* fullDate;
    const char* todayAt;
    const char* yesterdayAt;
    const char* threeDaysAgo;
    const char* twoHoursAgo;
  } const cases[] = {
      {"en_US.UTF-8", "Wednesday, December 16, 2026", "Today, 9:04 PM", "Yesterday, 9:04 PM", "3 days ago",
       "2 hr. ago"},
      {"de_DE.UTF-8", "Mittwoch, 16. Dezember 2026", "Heute, 21:04", "Gestern, 21:04", "vor 3 Tagen", "vor 2 Std."},
      {"sr_RS@latin", "sreda, 16. decembar 2026.", "Danas 21:04", "Juče 21:04", "pre 3 dana", "pre 2 č."},
      {"zh_TW.UTF-8", "2026年12月16日 星期三", "今天 下午9:04", "昨天 下午9:04", "3 天前", "2 小時前"},
  };
  for (const auto& c : cases) {
    LocalePatterns::useTimeLocale(LocalePatterns::icuTimeLocale("", c.lcTime, ""));
    EXPECT_EQ(DateStyles::fullDate(today).toStdString(), c.fullDate) << c.lcTime;
    EXPECT_EQ(DateStyles::dayInWordsShortTime(evening, today).toStdString(), c.todayAt) << c.lcTime;
    EXPECT_EQ(DateStyles::dayInWordsShortTime(evening, today.addDays(1)).toStdString(), c.yesterdayAt) << c.lcTime;
    EXPECT_EQ(DateStyles::dayInWordsShortTime(evening, today.addDays(2)).toStdString(),
              DateStyles::mediumDateShortTime(evening).toStdString())
        << c.lcTime;
    EXPECT_EQ(RelativeTime::full(evening, evening.addDays(3)).toStdString(), c.threeDaysAgo) << c.lcTime;
    EXPECT_EQ(RelativeTime::abbreviated(evening, evening.addSecs(7200)).toStdString(), c.twoHoursAgo) << c.lcTime;
  }
}

// Ages in full, as the saved conversations show them: the largest unit with a whole count.
TEST(RelativeTimeFull, TheLargestWholeUnit) {
  const QDateTime now(QDate(2026, 12, 16), QTime(21, 4, 37));
  const struct {
    qint64 secondsAgo;
    const char* text;
  } cases[] = {{0, "in 0 seconds"},      {5, "5 seconds ago"}, {60, "1 minute ago"}, {7200, "2 hours ago"},
               {86400, "1 day ago"},     {259200, "3 days ago"}, {1209600, "2 weeks ago"},
               {-120, "in 2 minutes"},   {40000000, "1 year ago"}};
  for (const auto& c : cases)
    EXPECT_EQ(RelativeTime::full(now.addSecs(-c.secondsAgo), now).toStdString(), c.text) << c.secondsAgo;
}
}  // namespace
