// Installed monospace fonts drawn into character cells, to compare a terminal picture's cells with.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/files/DrawnCellFont.h"

namespace {
// DejaVu Sans Mono (a test dependency) at the sizes a 7-pixel cell holds, hinted and not: each
// character drawn in a cell of that width, straight quotes among the characters and curly ones
// apart, and a letter with an accent drawn apart from the plain one.
TEST(DrawnCellFont, DrawsTheSizesACellHoldsEachCharacterInACell) {
  const QList<DrawnCellFont> fonts = DrawnCellFont::installed(7);
  const auto dejaVu = std::count_if(fonts.cbegin(), fonts.cend(), [](const DrawnCellFont& f) { return f.family == u"DejaVu Sans Mono"; });
  EXPECT_GE(dejaVu, 2);
  for (const DrawnCellFont& font : fonts) {
    EXPECT_EQ(font.width, 7);
    ASSERT_GT(font.height(), 0) << font.family.toStdString();
    ASSERT_EQ(font.ink.size(), size_t(font.characters.size()));
    for (const std::vector<float>& ink : font.ink) EXPECT_EQ(ink.size(), size_t(font.width * font.height()));
    EXPECT_NE(font.inkOf(u'\''), nullptr);
    EXPECT_EQ(font.inkOf(QChar(0x2019)), nullptr);
    if (font.family != u"DejaVu Sans Mono") continue;
    ASSERT_NE(font.curlyInkOf(QChar(0x2019)), nullptr);
    EXPECT_NE(*font.curlyInkOf(QChar(0x2019)), *font.inkOf(u'\''));
    ASSERT_NE(font.inkOf(QChar(0xe9)), nullptr);
    EXPECT_NE(*font.inkOf(QChar(0xe9)), *font.inkOf(u'e'));
  }
  EXPECT_TRUE(DrawnCellFont::installed(1).isEmpty());
}
}  // namespace
