// Dates as each language writes them, from its own date styles: a format cut down from a longer
// one left the pieces of the weekday and its commas behind in many languages.
#include <gtest/gtest.h>

#include <QLocale>
#include <ostream>

#include "foundation/DateStyles.h"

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
