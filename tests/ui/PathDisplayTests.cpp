// Breadcrumbs and their fitting to a row's width.
#include <gtest/gtest.h>

#include <QDir>
#include <QFontMetricsF>
#include <cmath>

#include "ui/PathDisplay.h"

namespace {
const QString sep = PathDisplay::crumbSeparator;

QString crumbs(std::initializer_list<const char*> parts) {
  QStringList list;
  for (const char* p : parts) list << QString::fromUtf8(p);
  return list.join(sep);
}

struct BreadcrumbCase {
  QString path;  // "~" stands for the home folder
  QString expected;
};

class BreadcrumbTest : public ::testing::TestWithParam<BreadcrumbCase> {};

TEST_P(BreadcrumbTest, NamesWhereAPathLives) {
  QString path = GetParam().path;
  if (path.startsWith(u'~')) path = PathDisplay::home() + path.mid(1);
  EXPECT_EQ(PathDisplay::breadcrumb(path), GetParam().expected) << path.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Paths, BreadcrumbTest,
    ::testing::Values(
        BreadcrumbCase{"~", "Home"},
        BreadcrumbCase{"~/Documents/Plans.pdf", crumbs({"Home", "Documents", "Plans.pdf"})},
        BreadcrumbCase{"~/Library/Mobile Documents", "iCloud Drive"},
        BreadcrumbCase{"~/Library/Mobile Documents/com~apple~CloudDocs/a.txt", crumbs({"iCloud Drive", "a.txt"})},
        BreadcrumbCase{"~/Library/Mobile Documents/com~apple~CloudDocs/Documents/a.txt",
                       crumbs({"iCloud Drive", "Documents", "a.txt"})},
        BreadcrumbCase{"~/Library/Mobile Documents/iCloud~com~apple~notes/Documents/n.txt", crumbs({"Notes", "n.txt"})},
        BreadcrumbCase{"~/Library/Mobile Documents/~~/x", crumbs({"~~", "x"})},
        BreadcrumbCase{"/Volumes/Backup/Photos/p.jpg", crumbs({"Backup", "Photos", "p.jpg"})},
        BreadcrumbCase{"/private/tmp/x.log", crumbs({"Computer", "private", "tmp", "x.log"})},
        BreadcrumbCase{"/ApplicationsOld/x", crumbs({"Applications", "Old", "x"})},
        BreadcrumbCase{"/Applications/Tool.app", crumbs({"Applications", "Tool.app"})},
        BreadcrumbCase{"/Users/Shared/Drop/f", crumbs({"Shared", "Drop", "f"})}));

class FittingTest : public ::testing::Test {
 protected:
  QFont font{QStringLiteral("DejaVu Sans"), 12};
  double widthOf(const QString& text) const { return std::ceil(QFontMetricsF(font).horizontalAdvance(text)); }
};

TEST_F(FittingTest, ShortBreadcrumbsAreNeverShortened) {
  const QString two = crumbs({"Home", "AVeryLongFolderNameIndeed"});
  EXPECT_EQ(PathDisplay::fitting(two, 5, font), two);
  const QString three = crumbs({"Home", "Documents", "x"});
  EXPECT_EQ(PathDisplay::fitting(three, widthOf(three), font), three);
}

TEST_F(FittingTest, KeepsTheFirstAndLastPartsAndAsManyTrailingPartsAsFit) {
  const QString crumb = crumbs({"Home", "Projects", "ClientsArchive2020", "Acme", "Report.pdf"});
  const QString tail2 = crumbs({"Home", "\u2026", "Acme", "Report.pdf"});
  EXPECT_EQ(PathDisplay::fitting(crumb, widthOf(tail2), font), tail2);
  // With room for one leading part more, the forward pass adds it.
  const QString both = crumbs({"Home", "Projects", "\u2026", "Acme", "Report.pdf"});
  EXPECT_EQ(PathDisplay::fitting(crumb, widthOf(both), font), both);
}

TEST_F(FittingTest, NothingButTheEndsIsStillTheResultWhenEvenThatDoesNotFit) {
  const QString crumb = crumbs({"Home", "Projects", "Clients", "Report.pdf"});
  const QString ends = crumbs({"Home", "\u2026", "Report.pdf"});
  EXPECT_EQ(PathDisplay::fitting(crumb, widthOf(ends), font), ends);
  EXPECT_EQ(PathDisplay::fitting(crumb, 3, font), ends);
}

TEST_F(FittingTest, ALineAndItsFolderAreCutToFit) {
  const QString folder = crumbs({"Home", "Notes"});
  const QString line = QStringLiteral("meeting notes from monday");
  const QString whole = line + PathDisplay::lineSeparator + folder;
  EXPECT_EQ(PathDisplay::fitting(line, folder, widthOf(whole), font), whole);

  const QString cut = PathDisplay::fitting(line, folder, widthOf(whole) - 40, font);
  EXPECT_TRUE(cut.endsWith(QStringLiteral("\u2026") + PathDisplay::lineSeparator + folder)) << cut.toStdString();
  EXPECT_TRUE(line.startsWith(cut.left(cut.indexOf(u'\u2026'))));
  EXPECT_LE(widthOf(cut), widthOf(whole) - 40);

  // A cut right after a blank loses the blank before the ellipsis.
  const QString spaced = QStringLiteral("ab cdefghij");
  const double room = widthOf(QStringLiteral("ab \u2026") + PathDisplay::lineSeparator + folder);
  const QString fitted = PathDisplay::fitting(spaced, folder, room, font);
  EXPECT_EQ(fitted, QStringLiteral("ab\u2026") + PathDisplay::lineSeparator + folder);
}

TEST_F(FittingTest, AnEmptyLineGivesTheEllipsisAndTheFolder) {
  const QString folder = crumbs({"Home", "Notes", "Deep", "Inside"});
  const QString fitted = PathDisplay::fitting(QString(), folder, 1, font);
  EXPECT_TRUE(fitted.startsWith(QStringLiteral("\u2026") + PathDisplay::lineSeparator)) << fitted.toStdString();
}
}  // namespace
