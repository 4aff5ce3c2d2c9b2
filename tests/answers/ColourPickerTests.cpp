// The colour picker: reading hex text strictly, the five forms, the rows for a query, the
// history and its file, and what a row does when chosen.
#include <gtest/gtest.h>

#include "AnswersTestSupport.h"

#include <QFile>

#include "answers/ColourPicker.h"
#include "answers/DryRun.h"
#include "foundation/PrivateStore.h"
#include "platform/x11/Pasteboard.h"
#include "support/TimeLocale.h"

namespace {
using AnswersTest::ids;
using QuickCommands::Outcome;

// The picker keeps its history between calls without an object, so a test would see the picks of
// the one before it. Each test here starts and ends with no history file and a reset picker, and
// BREVANE_CONTROL is set while it runs.
class ColourPickerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qputenv("BREVANE_CONTROL", "1");
    // The file goes before the reset, so history read afterwards cannot come from an earlier run.
    PrivateStore::remove(ColourPicker::historyPath());
    ColourPicker::resetForTesting();
    DryRun::shared().clearEntries();
  }
  void TearDown() override {
    ColourPicker::historyPermissions();  // lets the writes finish before the file is removed
    PrivateStore::remove(ColourPicker::historyPath());
    ColourPicker::resetForTesting();
    qunsetenv("BREVANE_CONTROL");
  }
  // Records a colour through received(), without the sampler being opened. The optional is
  // dereferenced unchecked, so hex must be text that colour() accepts.
  static void pick(const char* hex) { ColourPicker::received(*ColourPicker::colour(QString::fromLatin1(hex))); }
};

TEST_F(ColourPickerTest, ReadsSixHexDigitsAndNothingElse) {
  struct Case {
    const char* text;
    std::optional<QColor> colour;
  };
  // Blanks at the ends and one leading # are dropped, then exactly six hex digits must remain.
  // "#a1b2c " holds five digits once trimmed, while "+a1b2c" and "0xa1b2" are six characters long
  // but not all of them are digits.
  const Case cases[] = {
      {"#a1b2c3", QColor(0xa1, 0xb2, 0xc3)}, {"a1b2c3", QColor(0xa1, 0xb2, 0xc3)}, {" \t#A1B2C3 ", QColor(0xa1, 0xb2, 0xc3)},
      {"#abc", std::nullopt},                {"#a1b2c3d4", std::nullopt},          {"#GGGGGG", std::nullopt},
      // No sign and no wrap-around: these read as numbers elsewhere but are no colours.
      {"+a1b2c", std::nullopt},              {"-00001", std::nullopt},             {"##a1b2c3", std::nullopt},
      {"#a1b2c ", std::nullopt},             {"", std::nullopt},                   {"0xa1b2", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ColourPicker::colour(QString::fromLatin1(c.text)), c.colour) << c.text;
  // Text that is no colour gives an empty list. #1FF8800 has seven digits, and cutting it to its
  // low 24 bits would wrongly give FF8800.
  EXPECT_TRUE(ColourPicker::formats(QStringLiteral("#1FF8800")).isEmpty());
  EXPECT_TRUE(ColourPicker::formats(QStringLiteral("#-FFFFF")).isEmpty());
  EXPECT_TRUE(ColourPicker::formats(QString()).isEmpty());
}

TEST_F(ColourPickerTest, FiveForms) {
  struct Case {
    const char* hex;
    const char* rgb;
    const char* hsl;
  };
  // Hue is rounded after it is worked out and 360 is written as 0: #FF0001 lies at 359.76 degrees,
  // so it reads 0, while #FF00FE lies at 300.24 and reads 300. For #336699 the lightness is (153 +
  // 51) / 510 = 40% and the saturation 102 / 204 = 50%.
  const Case cases[] = {
      {"#FF8800", "rgb(255, 136, 0)", "hsl(32, 100%, 50%)"}, {"#7F7F7F", "rgb(127, 127, 127)", "hsl(0, 0%, 50%)"},
      {"#FF0001", "rgb(255, 0, 1)", "hsl(0, 100%, 50%)"},    {"#FF00FE", "rgb(255, 0, 254)", "hsl(300, 100%, 50%)"},
      {"#000000", "rgb(0, 0, 0)", "hsl(0, 0%, 0%)"},         {"#FFFFFF", "rgb(255, 255, 255)", "hsl(0, 0%, 100%)"},
      {"#336699", "rgb(51, 102, 153)", "hsl(210, 50%, 40%)"},
  };
  for (const Case& c : cases) {
    const auto forms = ColourPicker::formats(QString::fromLatin1(c.hex));
    // Stops the test when a form is absent, as the lines below index the list directly.
    ASSERT_EQ(forms.size(), 5) << c.hex;
    EXPECT_EQ(forms[0], std::make_pair(QStringLiteral("Hex"), QString::fromLatin1(c.hex)));
    EXPECT_EQ(forms[1].second, c.rgb) << c.hex;
    EXPECT_EQ(forms[2].second, c.hsl) << c.hex;
  }
  // The code forms give each channel as a fraction of 255 with three decimals: 136 / 255 = 0.533.
  const auto forms = ColourPicker::formats(QStringLiteral("#FF8800"));
  EXPECT_EQ(forms[3], std::make_pair(QStringLiteral("SwiftUI"), QStringLiteral("Color(red: 1.000, green: 0.533, blue: 0.000)")));
  EXPECT_EQ(forms[4], std::make_pair(QStringLiteral("NSColor"),
                                     QStringLiteral("NSColor(srgbRed: 1.000, green: 0.533, blue: 0.000, alpha: 1)")));
  const QList<SearchResult> rows = ColourPicker::formatRows(QStringLiteral("#FF8800"));
  // A row's id carries both the form and the hex text, which is how a row can be acted on later
  // from its id.
  EXPECT_EQ(ids(rows), (QStringList{"qc:colour:hex:#FF8800", "qc:colour:rgb:#FF8800", "qc:colour:hsl:#FF8800",
                                    "qc:colour:swiftui:#FF8800", "qc:colour:nscolor:#FF8800"}));
  EXPECT_EQ(rows[1].title, "rgb(255, 136, 0)");
  EXPECT_EQ(rows[1].subtitle, "RGB  \u00b7  Enter to copy");
  EXPECT_EQ(rows[1].payload, "rgb(255, 136, 0)");
}

TEST_F(ColourPickerTest, HexTextOfAColourRounds) {
  // Half of the channel range, 127.5, goes up to 128, which is 80 in hex.
  EXPECT_EQ(ColourPicker::hexString(QColor::fromRgbF(1.0f, 0.5f, 0.0f)), "#FF8000");
  EXPECT_EQ(ColourPicker::hexString(QColor(0x12, 0xab, 0xef)), "#12ABEF");
  EXPECT_EQ(ColourPicker::hexString(QColor::fromHsv(0, 255, 255)), "#FF0000");
  // A default QColor is invalid and has no hex text, so it must not come out as black.
  EXPECT_EQ(ColourPicker::hexString(QColor()), std::nullopt);
}

TEST_F(ColourPickerTest, RowsForAQuery) {
  const QString pickRow = QStringLiteral("qc:colour:pick");
  // "col" and "pic" are one letter too short. The others run past a known phrase or split it:
  // "picker" fails although "pick colour" passes.
  for (const char* q : {"col", "colour red", "pic", "", "eye dropper", "picker"})
    EXPECT_TRUE(ColourPicker::results(QString::fromLatin1(q)).isEmpty()) << q;
  // A beginning of a known phrase is enough from four letters on, whatever its case and the blanks
  // around it.
  for (const char* q : {"colo", "colours", "color p", "pick", "pick colour", "eyedropper", " EYED "})
    EXPECT_EQ(ids(ColourPicker::results(QString::fromLatin1(q))), QStringList{pickRow}) << q;

  // Order matters: the later pick, #FF8800, is the one shown in all five forms above the pick row,
  // and #112233 becomes a history row below it.
  pick("#112233");
  pick("#FF8800");
  const QList<SearchResult> rows = ColourPicker::results(QStringLiteral("colour"));
  EXPECT_EQ(ids(rows), (QStringList{"qc:colour:hex:#FF8800", "qc:colour:rgb:#FF8800", "qc:colour:hsl:#FF8800",
                                    "qc:colour:swiftui:#FF8800", "qc:colour:nscolor:#FF8800", pickRow,
                                    "qc:colour:history:#112233"}));
  EXPECT_EQ(rows[5].title, "Pick Color");
  EXPECT_EQ(rows[5].subtitle, "Pick any color on screen with the system color sampler. No permission needed");
  EXPECT_EQ(rows[6].title, "#112233");
  EXPECT_TRUE(rows[6].subtitle.startsWith("Picked ")) << rows[6].subtitle.toStdString();
  EXPECT_TRUE(rows[6].subtitle.endsWith("  \u00b7  Enter for every format"));
  // Even with a history, these queries lead with the pick row. value(0) gives an empty result for
  // an empty list, so a failure shows as a wrong id and not as a bad index.
  for (const char* q : {"pick c", "eyed"}) EXPECT_EQ(ColourPicker::results(QString::fromLatin1(q)).value(0).id, pickRow) << q;
}

// A pick's date and time are worded in the locale the C library words times in, with its short
// date and time, and in the nearest locale with words where ICU has none for it.
TEST_F(ColourPickerTest, APicksDateIsWordedInTheTimeLocale) {
  // The 37 seconds are there to show that the short time leaves them out.
  const ColourPicker::Picked picked{QStringLiteral("#112233"), QDateTime(QDate(2026, 12, 16), QTime(21, 4, 37))};
  // cmn_TW and nds_DE must read the same as zh_TW and de_DE, the neighbours they fall back to.
  const struct {
    const char* glibc;
    const char* subtitle;
  } table[] = {
      {"en_US.UTF-8", "Picked 12/16/26, 9:04 PM"},
      {"zh_TW.UTF-8", "Picked 2026/12/16 下午9:04"},
      {"cmn_TW.UTF-8", "Picked 2026/12/16 下午9:04"},
      {"de_DE.UTF-8", "Picked 16.12.26, 21:04"},
      {"nds_DE.UTF-8", "Picked 16.12.26, 21:04"},
  };
  for (const auto& row : table) {
    // Lives for one turn of the loop, so each row is worded under its own locale.
    TimeLocale wordedIn(row.glibc);
    EXPECT_EQ(ColourPicker::historyRow(picked).subtitle.toStdString(),
              std::string(row.subtitle) + "  \u00b7  Enter for every format");
  }
}

TEST_F(ColourPickerTest, HistoryKeepsTwelveWithoutRepeats) {
  // Makes #000000 to #00000C, thirteen colours, one more than the history holds. The temporary
  // byte array lasts until pick() returns, so the pointer stays valid.
  for (int i = 0; i < 13; ++i) pick(QStringLiteral("#0000%1").arg(i, 2, 16, QLatin1Char('0')).toUpper().toLatin1().constData());
  const QList<ColourPicker::Picked>& history = ColourPicker::history();
  ASSERT_EQ(history.size(), 12);
  EXPECT_EQ(history.first().hex, "#00000C");
  EXPECT_EQ(history.last().hex, "#000001");  // #000000 went
  // A colour already held moves to the front instead of being added again, so the size stays at
  // twelve and nothing else drops out.
  pick("#000005");
  EXPECT_EQ(ColourPicker::history().size(), 12);
  EXPECT_EQ(ColourPicker::history().first().hex, "#000005");
  EXPECT_EQ(std::count_if(history.begin(), history.end(), [](const auto& p) { return p.hex == u"#000005"; }), 1);

  // The file holds the same, owner-only, and reads back.
  EXPECT_EQ(ColourPicker::historyPermissions(), "600");
  // Opened only after historyPermissions() has let the pending writes finish; before that the file
  // could still hold an older list.
  QFile file(ColourPicker::historyPath());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const auto decoded = ColourPicker::decode(file.readAll());
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->size(), 12);
  EXPECT_EQ(decoded->first().hex, "#000005");
  // The date is stored as seconds with a fraction in a floating-point number, so it may come back
  // a millisecond off.
  EXPECT_LE(std::abs(decoded->first().date.msecsTo(history.first().date)), 1);
}

TEST_F(ColourPickerTest, FileFormat) {
  // Dates count seconds from the first instant of 2001 (UTC), with a fraction.
  const QDateTime when(QDate(2024, 5, 17), QTime(12, 0, 0, 500), Qt::UTC);
  // From the start of 2001 to noon on 17 May 2024 are 8537 days and 12 hours: 8537 * 86400 + 43200
  // = 737640000, and the 500 ms make the .5.
  EXPECT_EQ(ColourPicker::encode({{QStringLiteral("#FF8800"), when}}), "[{\"date\":737640000.5,\"hex\":\"#FF8800\"}]");
  // Keys may come in another order than encode() writes them, and unknown ones are ignored.
  const auto back = ColourPicker::decode("[{\"hex\":\"#FF8800\",\"date\":737640000.5,\"other\":1}]");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->value(0).date, when);
  // One element without both keys makes the whole file unreadable.
  for (const char* bad : {"[{\"hex\":\"#FF8800\"}]", "[{\"hex\":1,\"date\":2}]", "{}", "[1]", "not json"})
    EXPECT_FALSE(ColourPicker::decode(bad)) << bad;
}

TEST_F(ColourPickerTest, ChoosingRows) {
  pick("#FF8800");
  // A history row does not copy: it replaces the list with the five forms of its colour, from
  // which one is then chosen.
  const Outcome history = ColourPicker::activate(ColourPicker::historyRow(ColourPicker::history().first()));
  EXPECT_EQ(history.kind, Outcome::Kind::replace);
  EXPECT_EQ(history.status, "#FF8800 in every format");
  EXPECT_EQ(history.rows.size(), 5);

  // A form row copies its text to the general pasteboard and closes.
  const SearchResult rgb = ColourPicker::formatRows(QStringLiteral("#FF8800"))[1];
  EXPECT_EQ(ColourPicker::activate(rgb), Outcome::close());
  EXPECT_EQ(Pasteboards::general().string(), "rgb(255, 136, 0)");

  // Only the id is filled in, as activate() needs no more for this row. With BREVANE_CONTROL set,
  // the sampler is noted in the dry-run log and not opened.
  SearchResult pickRow;
  pickRow.id = QStringLiteral("qc:colour:pick");
  EXPECT_EQ(ColourPicker::activate(pickRow), Outcome::close());
  EXPECT_EQ(DryRun::shared().entries(), QStringList{"Pick Color: open the system color sampler"});
  EXPECT_FALSE(ColourPicker::samplerOpen());

  // An id under the same prefix that names no known action leaves the list open with an empty
  // status.
  SearchResult other;
  other.id = QStringLiteral("qc:colour:else");
  EXPECT_EQ(ColourPicker::activate(other), Outcome::stay(QString()));
}

// The picture follows from the id alone, so the rows here have nothing else set. The hex text at
// the end of an id becomes a swatch, and when it cannot be read the eyedropper stands in.
TEST_F(ColourPickerTest, Pictures) {
  SearchResult row;
  row.id = QStringLiteral("qc:colour:pick");
  EXPECT_EQ(ColourPicker::icon(row), QuickCommands::Icon(ResultIcon::symbol("eyedropper")));
  row.id = QStringLiteral("qc:colour:rgb:#FF8800");
  EXPECT_EQ(ColourPicker::icon(row), QuickCommands::Icon(QuickCommands::Swatch{QColor(255, 136, 0)}));
  row.id = QStringLiteral("qc:colour:history:#nothex");
  EXPECT_EQ(ColourPicker::icon(row), QuickCommands::Icon(ResultIcon::symbol("eyedropper")));
}
}  // namespace
