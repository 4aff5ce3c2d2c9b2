#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <cmath>

#include "ui/KeyHintsView.h"
#include "ui/PillLabel.h"

using Hint = KeyHintsView::Hint;

TEST(KeyHints, ParsesSegmentsKeysAndTitles) {
  struct Case {
    QString text;
    QList<Hint> hints;
  };
  const QList<Case> cases{
      {QStringLiteral("esc"), {{QStringLiteral("esc"), QString()}}},
      {QStringLiteral("↩  Ask     ⌘O  Attach"), {{QStringLiteral("↩"), QStringLiteral("Ask")}, {QStringLiteral("⌘O"), QStringLiteral("Attach")}}},
      // six spaces: the sixth starts the next piece and is trimmed away
      {QStringLiteral("↩  Open      ⇥  Next mode"), {{QStringLiteral("↩"), QStringLiteral("Open")}, {QStringLiteral("⇥"), QStringLiteral("Next mode")}}},
      // three spaces inside a hint: the third begins the title and is trimmed
      {QStringLiteral("⌘C   Copy"), {{QStringLiteral("⌘C"), QStringLiteral("Copy")}}},
      // ten spaces: an empty piece between two separators, dropped
      {QStringLiteral("a  A          b  B"), {{QStringLiteral("a"), QStringLiteral("A")}, {QStringLiteral("b"), QStringLiteral("B")}}},
      {QString(), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(KeyHintsView::parse(c.text), c.hints) << c.text.toStdString();
}

TEST(KeyHints, NarrowStripsDropHintsBeforeTheLast) {
  const QList<Hint> all = KeyHintsView::parse(QStringLiteral("↩  Open     ⌘C  Copy File     ⇥  Next mode     →  All Actions"));
  qreal total = 0;
  for (const Hint& h : all) total += KeyHintsView::hintWidth(h);
  total += 18 * 3;
  auto [wide, start] = KeyHintsView::fitted(all, total + 50);
  EXPECT_EQ(wide.size(), 4);
  EXPECT_DOUBLE_EQ(start, 50) << "right-aligned";

  auto [narrower, s2] = KeyHintsView::fitted(all, total - 1);
  ASSERT_EQ(narrower.size(), 3);
  EXPECT_EQ(narrower.last().title, QStringLiteral("All Actions"));
  EXPECT_EQ(narrower[1].title, QStringLiteral("Copy File")) << "the hint before the last went first";

  auto [lone, s3] = KeyHintsView::fitted(all, 10);
  ASSERT_EQ(lone.size(), 1);
  EXPECT_EQ(lone.first().title, QStringLiteral("All Actions"));
  EXPECT_EQ(s3, 0) << "a lone hint wider than the strip starts at the left edge";
}

TEST(KeyHints, HintWidthIsKeyCapGapAndTitle) {
  const Hint h{QStringLiteral("⌘C"), QStringLiteral("Copy")};
  const qreal expected = std::ceil(QFontMetricsF(KeyHintsView::keyFont()).horizontalAdvance(h.key)) + 18 +
                         std::ceil(QFontMetricsF(KeyHintsView::titleFont()).horizontalAdvance(h.title));
  EXPECT_DOUBLE_EQ(KeyHintsView::hintWidth(h), expected);
}

TEST(KeyHints, SameTextDoesNotRedraw) {
  KeyHintsView strip;
  PillLabel pill;
  strip.setStringValue(QStringLiteral("↩  Open"));
  pill.setStringValue(QStringLiteral("App"));
  const int s = strip.redrawRequests(), p = pill.redrawRequests();
  strip.setStringValue(QStringLiteral("↩  Open"));
  pill.setStringValue(QStringLiteral("App"));
  EXPECT_EQ(strip.redrawRequests(), s);
  EXPECT_EQ(pill.redrawRequests(), p);
  pill.setStringValue(QStringLiteral("File"));
  EXPECT_EQ(pill.redrawRequests(), p + 1);
}

TEST(PillLabel, PillSitsRightAndNeverOutgrowsTheView) {
  PillLabel pill;
  pill.setStringValue(QStringLiteral("Quicklink"));
  pill.resize(120, 10);
  const QRectF r = pill.pillRect();
  EXPECT_DOUBLE_EQ(r.height(), 10) << "a view lower than the text plus 6 gives a pill as high as the view";
  EXPECT_DOUBLE_EQ(r.right(), 120);
  EXPECT_DOUBLE_EQ(r.width(), std::ceil(pill.textWidth()) + 16);
  pill.resize(20, 40);
  EXPECT_DOUBLE_EQ(pill.pillRect().width(), 20);
  pill.setStringValue(QString());
  EXPECT_TRUE(pill.pillRect().isEmpty());
}
