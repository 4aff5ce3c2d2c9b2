/*
 * Checks the clipboard browser's small decisions: when typed text opens it, which strings read as
 * colours, how ages, lines and content facts are worded, and how thin or small pictures are
 * framed. Most tests walk a table and stream the input into the failure message, so a new case is
 * usually one more row. Two go beyond plain values: the preview test writes a real file and checks
 * its permissions, and the empty state test builds widgets, which Qt allows once a QApplication
 * exists.
 */
#include <gtest/gtest.h>

#include <QFileInfo>

#include <QTimeZone>
#include <cmath>

#include "clipboard/ClipboardBrowser.h"
#include "clipboard/ClipboardBrowserView.h"
#include "clipboard/ClipboardPreviewView.h"
#include "clipboard/ClipboardThumbnails.h"
#include "foundation/PrivateStore.h"
#include "ui/Glass.h"

using ClipboardBrowser::Colour;

// The first word opens the browser when it is a long enough beginning of a known word, in either
// case: "clipbo" does, "cl" is too short and "clipper" runs past the word. What follows becomes
// the filter with its outer spaces removed, so "clipboard  receipts " gives "receipts".
TEST(ClipboardBrowser, BrowseWords) {
  struct Case {
    QString text;
    std::optional<QString> filter;  // none: the text does not open the browser
  } cases[] = {
      {"clip", ""},           {"clipbo", ""},         {"clipboard  receipts ", "receipts"},
      {"History", ""},        {"pasteboard", ""},     {"Clip foo bar", "foo bar"},
      {"cl", std::nullopt},   {"past", std::nullopt}, {"hist", std::nullopt},
      {"paste x", std::nullopt}, {"", std::nullopt},  {"clipper", std::nullopt},
  };
  for (const Case& c : cases) {
    // No previous state is passed, so the words themselves have to open the browser.
    const auto state = ClipboardBrowser::browse(c.text, std::nullopt);
    EXPECT_EQ(state.has_value(), c.filter.has_value()) << c.text.toStdString();
    // A mismatch above does not stop the loop, so both values are checked before either is
    // dereferenced.
    if (state && c.filter) {
      EXPECT_EQ(state->filter, *c.filter) << c.text.toStdString();
      EXPECT_FALSE(state->isExplicit);
    }
  }
  // In an explicit browser (and while naming) the whole field is the filter.
  ClipboardBrowse explicitBrowse;
  // The text below starts with "clip", which would be dropped as an opening word otherwise. Here
  // it stays in the filter, the outer space and tab go, and the scope is carried over from the
  // state passed in.
  explicitBrowse.isExplicit = true;
  explicitBrowse.scope = ClipboardScope::pinned();
  const auto state = ClipboardBrowser::browse(" clip foo\t", explicitBrowse);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->filter, "clip foo");
  EXPECT_EQ(state->scope, ClipboardScope::pinned());
}

// Channels run from 0 to 1. Short hex doubles each digit, so "#ff00" is ff, ff, 00 and alpha 00,
// and the 80 ending "#FF000080" is 128 of 255. Hues wrap: -120 degrees is 240, which is blue. Too
// few values, a missing bracket or a number out of range give no colour.
TEST(ClipboardBrowser, ColoursReadAndDescribed) {
  struct Case {
    QString text;
    std::optional<Colour> colour;
  } cases[] = {
      {"#fff", Colour{1, 1, 1, 1}},
      {"#FF000080", Colour{1, 0, 0, 128.0 / 255}},
      {"#ff00", Colour{1, 1, 0, 0}},
      {"rgb(255, 0, 0)", Colour{1, 0, 0, 1}},
      {"rgb(100%, 0%, 0%)", Colour{1, 0, 0, 1}},
      {"rgba(255,0,0,1)", Colour{1, 0, 0, 1}},
      {"rgba(0 0 0 / 50%)", Colour{0, 0, 0, 0.5}},
      {"hsl(120deg, 100%, 50%)", Colour{0, 1, 0, 1}},
      {"hsl(-120, 100%, 50%)", Colour{0, 0, 1, 1}},
      {"rgb(1,2)", std::nullopt},
      {"rgb(1,2,3", std::nullopt},
      {"red", std::nullopt},
      {"#12345", std::nullopt},
      {"rgb(nan, 0, 0)", std::nullopt},
      {"rgb(inf, 0, 0)", std::nullopt},
      {"rgb(1e300, 0, 0)", std::nullopt},
      {"rgb(" + QString(40, u'1') + ",0,0)", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = ClipboardBrowser::colour(c.text);
    // A wrong presence ends the test here, so past the next line both colours exist.
    ASSERT_EQ(got.has_value(), c.colour.has_value()) << c.text.toStdString();
    if (!got) continue;
    EXPECT_NEAR(got->red, c.colour->red, 1e-9) << c.text.toStdString();
    EXPECT_NEAR(got->green, c.colour->green, 1e-9) << c.text.toStdString();
    EXPECT_NEAR(got->blue, c.colour->blue, 1e-9) << c.text.toStdString();
    EXPECT_NEAR(got->alpha, c.colour->alpha, 1e-9) << c.text.toStdString();
  }
  // The hex form leaves alpha out; the second text switches from rgb to rgba, with two decimals,
  // once alpha is below 1.
  EXPECT_EQ(ClipboardBrowser::describe({1, 0, 0, 1}), std::pair(QString("#FF0000"), QString("rgb(255, 0, 0)")));
  EXPECT_EQ(ClipboardBrowser::describe({0, 0, 0, 0.5}), std::pair(QString("#000000"), QString("rgba(0, 0, 0, 0.50)")));
}

TEST(ClipboardBrowser, PreviewFilesGoToAPrivateFolder) {
  ClipboardHistory::Item text;
  text.text = "preview me";
  const auto first = ClipboardBrowser::previewFile(text);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->endsWith("/Clipboard Text.txt"));
  const QString folder = QFileInfo(*first).path();
  EXPECT_EQ(folder, ClipboardBrowser::previewFolder());
  // Copied content may be private, so the folder and the file are open to their owner alone.
  EXPECT_EQ(PrivateStore::permissions(folder), "700");
  EXPECT_EQ(PrivateStore::permissions(*first), "600");
  // This entry has neither inline data nor a stored image file, so there is nothing to write out.
  ClipboardHistory::Item image;
  image.kind = ClipboardHistory::Kind::image;
  EXPECT_FALSE(ClipboardBrowser::previewFile(image));
  ClipboardHistory::Item files;
  files.kind = ClipboardHistory::Kind::files;
  EXPECT_FALSE(ClipboardBrowser::previewFile(files));
}

TEST(ClipboardBrowser, HugeOrEndlessNumbersAreNoColour) {
  // Such numbers still read as numbers, but no colour can be described from them.
  for (const char* text : {"rgb(1e16, 0, 0)", "hsl(0, 1e300%, 50%)", "rgba(0, 0, 0, infinity)", "rgb(-nan, 0, 0)"})
    EXPECT_FALSE(ClipboardBrowser::colour(text)) << text;
  EXPECT_FALSE(ClipboardBrowser::describe({1e300, 0, 0, 1}));
  // Comparisons with NaN are false, so a range check that only looks for values too small or too
  // large would let it through.
  EXPECT_FALSE(ClipboardBrowser::describe({std::nan(""), 0, 0, 1}));
}

// Ages go by elapsed time rounded down, not by calendar day: 3599 seconds is 59 whole minutes, and
// "Yesterday" covers 24 up to 48 hours. A date in the future reads as "Just now".
TEST(ClipboardRowModel, AgeTexts) {
  const QDateTime now = QDateTime::fromSecsSinceEpoch(2'000'000'000, Qt::UTC);
  const struct {
    double secondsAgo;
    const char* text;
  } cases[] = {
      {59.9, "Just now"},  {60, "1m ago"},         {3599, "59m ago"},      {3600, "1h ago"},  {86399, "23h ago"},
      {86400, "Yesterday"}, {172799, "Yesterday"}, {172800, "2d ago"},     {-5000, "Just now"},
  };
  for (const auto& c : cases) {
    // Milliseconds keep the fraction of 59.9, which whole seconds would lose.
    const QDateTime date = now.addMSecs(qint64(-c.secondsAgo * 1000));
    EXPECT_EQ(ClipboardRowModel::relative(date, now), c.text) << c.secondsAgo;
  }
}

// Blank lines are not counted, and the Unicode line separator and next-line character break lines
// as a newline does.
TEST(ClipboardBrowser, LinesAndShortening) {
  const struct {
    QString text;
    qsizetype lines;
  } cases[] = {{"a", 1}, {"a\n\nb", 2}, {"a\r\nb", 2}, {"\n\n", 0}, {"a\u2028b\u0085c", 3}, {"one line\n", 1}};
  for (const auto& c : cases) EXPECT_EQ(ClipboardBrowser::lines(c.text).size(), c.lines) << c.text.toStdString();
  // Trimming comes before the cut, and the ellipsis is added to the 80 characters kept, so the
  // result is 81 long.
  EXPECT_EQ(ClipboardBrowser::shortened("  " + QString(100, u'x') + "\n", 80), QString(80, u'x') + u'\u2026');
  EXPECT_EQ(ClipboardBrowser::summary("two\nlines", 60), "two lines");
}

// How far in a sign stands matters: an arrow after 140 characters still marks code and one after
// 240 does not, while a brace opening a new line counts even after 300.
TEST(ClipboardPreview, CodeAndContentFacts) {
  const struct {
    QString text;
    bool code;
  } code[] = {
      {QString(140, u'a') + " => " + QString(6, u'b'), true},
      {QString(240, u'a') + " => " + QString(6, u'b'), false},
      {"let x = 1", true},
      {"a query ending in SELECT", false},
      {QString(300, u'a') + "\n{", true},
  };
  for (const auto& c : code) EXPECT_EQ(ClipboardPreviewView::looksLikeCode(c.text), c.code) << c.text.toStdString();
  EXPECT_EQ(ClipboardPreviewView::contentFact("hello"), "5 characters, 1 word");
  // The line break counts as a character: 7 + 1 + 5 = 13. Lines are mentioned from two up, and a
  // trailing break adds none.
  EXPECT_EQ(ClipboardPreviewView::contentFact("one two\nthree"), "13 characters, 3 words, 2 lines");
  EXPECT_EQ(ClipboardPreviewView::contentFact("hello\n"), "6 characters, 1 word");
}

// Enlarging keeps the proportions and the centre. The 600 by 3 strip grows by 8/3 to reach
// thickness 8, giving 1600 by 8, and its centre (300, 1.5) puts the corner at (-500, -2.5). An
// empty picture comes back unchanged.
TEST(ClipboardThumbnails, VisibleRects) {
  const struct {
    QRectF picture;
    QRectF area;
    qreal thickness;
    QRectF expected;
    bool tiny;
  } cases[] = {
      {{0, 0, 10, 6}, {0, 0, 400, 300}, 8, {-19, -11.4, 48, 28.8}, true},
      {{0, 0, 600, 3}, {0, 0, 400, 300}, 8, {-500, -2.5, 1600, 8}, false},
      {{0, 0, 100, 50}, {0, 0, 400, 300}, 8, {0, 0, 100, 50}, false},
      {{0, 0, 0, 0}, {0, 0, 400, 300}, 8, {0, 0, 0, 0}, false},
  };
  for (const auto& c : cases) {
    const VisibleRect got = visibleRect(c.picture, c.area, c.thickness);
    EXPECT_NEAR(got.rect.x(), c.expected.x(), 1e-9);
    EXPECT_NEAR(got.rect.y(), c.expected.y(), 1e-9);
    EXPECT_NEAR(got.rect.width(), c.expected.width(), 1e-9);
    EXPECT_NEAR(got.rect.height(), c.expected.height(), 1e-9);
    EXPECT_EQ(got.tiny, c.tiny);
  }
}

// The empty state's texts follow a switch of the appearance while the browser shows, not only a
// change of what it shows.
TEST(ClipboardEmptyState, TextsTurnWithTheAppearance) {
  QWidget window;
  // The window is the parent and deletes the view.
  auto* view = new ClipboardEmptyStateView(&window);
  window.resize(600, 400);
  view->resize(600, 400);
  // Starting light makes the first pass of the loop a real switch. The view is configured just
  // once, so later colours can come only from the change of appearance.
  Glass::setAppearance(&window, false);
  view->configure(ClipboardBrowse{});
  for (const bool dark : {true, false}) {
    Glass::setAppearance(&window, dark);
    const QList<QLabel*> labels = view->findChildren<QLabel*>();
    // The labels are told apart by their order among the view's children, so their number is
    // settled before indexing.
    ASSERT_EQ(labels.size(), 2);
    EXPECT_EQ(labels[0]->palette().color(QPalette::WindowText), Glass::labelColor().resolve(dark)) << dark;
    EXPECT_EQ(labels[1]->palette().color(QPalette::WindowText), Glass::secondaryLabelColor().resolve(dark)) << dark;
  }
}
