#include <gtest/gtest.h>

#include <cmath>

#include "ui/PathDisplay.h"
#include "ui/ResultCellView.h"

namespace {
SearchResult row(const QString& id, ResultKind kind, const QString& subtitle = QString(),
                 std::optional<QString> path = std::nullopt) {
  SearchResult r;
  r.id = id;
  r.title = QStringLiteral("Title");
  r.subtitle = subtitle;
  r.kind = kind;
  r.path = std::move(path);
  return r;
}
}  // namespace

TEST(ResultCell, HintPills) {
  const QList<QPair<QString, QString>> cases{
      {"hint:ask", "AI"},          {"hint:smart", "AI"},           {"textactions:fix", "AI"},
      {"hint:askmore", "Command"}, {"hint:contents", "Search"},    {"hint:contents:/x", "Search"},
      {"snippet:1", "Snippet"},    {"quicklink:g", "Quicklink"},   {"import:x", "Import"},
      {"command:import-raycast", "Import"}, {"conversation:9", "Chat"}, {"browser:h", "Web"},
      {"meeting:m", "Meeting"},    {"clipnew:", "Collection"},     {"hint:settings", "Command"}};
  for (const auto& [id, pill] : cases) EXPECT_EQ(ResultCellView::hintPill(id), pill) << id.toStdString();
}

TEST(ResultCell, PillsByKind) {
  ResultCellView cell;
  cell.resize(720, 56);
  const QList<std::tuple<QString, ResultKind, QString>> cases{
      {"a", ResultKind::application, "App"},   {"f", ResultKind::file, "File"},
      {"contents:/x", ResultKind::file, "Contains"}, {"d", ResultKind::folder, "Folder"},
      {"clip:1", ResultKind::clipboard, "Clipboard"}, {"calc", ResultKind::answer, "Answer"},
      {"hint:ask", ResultKind::hint, "AI"},    {"qc:lock", ResultKind::command, "Command"}};
  for (const auto& [id, kind, pill] : cases) {
    cell.configure(row(id, kind));
    EXPECT_EQ(cell.kindLabel()->stringValue(), pill) << id.toStdString();
  }
}

TEST(ResultCell, LayoutLeavesRoomForThePill) {
  ResultCellView cell;
  cell.resize(720, 56);
  cell.configure(row(QStringLiteral("a"), ResultKind::application, QStringLiteral("Applications")));
  const qreal p = std::ceil(cell.kindLabel()->textWidth()) + 16;
  EXPECT_EQ(cell.kindLabel()->geometry(), QRectF(720 - 20 - p, 17, p, 22).toRect());
  EXPECT_EQ(cell.icon()->geometry(), QRect(20, 11, 34, 34));
  const int t = int(720 - 66 - 20 - p - 12);
  EXPECT_EQ(cell.title()->geometry(), QRect(66, 9, t, 20)) << "y upwards: (66, H/2 − 1) becomes 9 from the top";
  EXPECT_EQ(cell.subtitle()->geometry(), QRect(66, 30, t, 16));

  // An empty pill takes no room: the text runs to 32 points from the right edge.
  ResultCellView::commandLabel = [](const SearchResult&) { return QString(); };
  cell.configure(row(QStringLiteral("qc:x"), ResultKind::command));
  EXPECT_EQ(cell.kindLabel()->geometry().width(), 0);
  EXPECT_EQ(cell.title()->geometry().right() + 1, 720 - 32);
  // A very long pill is capped at 120 points.
  ResultCellView::commandLabel = [](const SearchResult&) { return QString(60, u'W'); };
  cell.configure(row(QStringLiteral("qc:y"), ResultKind::command));
  EXPECT_EQ(cell.kindLabel()->geometry().width(), 120);
  ResultCellView::commandLabel = [](const SearchResult&) { return QStringLiteral("Command"); };
}

TEST(ResultCell, ContentRowsShowTheMatchedLineWithItsFolder) {
  ResultCellView cell;
  cell.resize(720, 56);
  const QString path = PathDisplay::home() + QStringLiteral("/Documents/plan.txt");
  const QString folder = PathDisplay::breadcrumb(PathDisplay::home() + QStringLiteral("/Documents"));
  cell.configure(row(QStringLiteral("contents:") + path, ResultKind::file,
                     QStringLiteral("the budget line") + PathDisplay::lineSeparator + folder, path));
  ASSERT_TRUE(cell.matchedLine().has_value());
  EXPECT_EQ(cell.matchedLine()->line, QStringLiteral("the budget line"));
  EXPECT_EQ(cell.matchedLine()->folder, folder);
  EXPECT_FALSE(cell.breadcrumb().has_value());
  EXPECT_EQ(cell.kindLabel()->stringValue(), QStringLiteral("Contains"));

  cell.configure(row(QStringLiteral("contents:") + path, ResultKind::file, QStringLiteral("elsewhere"), path));
  EXPECT_FALSE(cell.matchedLine().has_value());
  EXPECT_EQ(cell.subtitle()->text(), QStringLiteral("elsewhere"));
}

TEST(ResultCell, NarrowRowsFitTheBreadcrumb) {
  ResultCellView cell;
  const QString crumb = QStringList{"Home", "Projects", "Clients", "Northwind", "Reports", "2024", "Q3", "summary.pdf"}
                            .join(PathDisplay::crumbSeparator);
  cell.resize(320, 56);
  cell.configure(row(QStringLiteral("/x"), ResultKind::file, crumb, QStringLiteral("/x")));
  const QString fitted = cell.subtitle()->text();
  EXPECT_TRUE(fitted.startsWith(QStringLiteral("Home"))) << fitted.toStdString();
  EXPECT_TRUE(fitted.endsWith(QStringLiteral("summary.pdf")));
  EXPECT_TRUE(fitted.contains(PathDisplay::ellipsis));
  cell.resize(1400, 56);
  cell.layoutCell();
  EXPECT_EQ(cell.subtitle()->text(), crumb) << "widening the row shows the whole path again";
}

TEST(ResultCell, DrawnDescription) {
  ResultCellView cell;
  cell.resize(720, 56);
  cell.configure(row(QStringLiteral("a"), ResultKind::application, QStringLiteral("Applications")));
  const int p = int(std::ceil(cell.kindLabel()->textWidth()) + 16);
  const int titleEnd = int(66 + std::min<qreal>(std::ceil(cell.title()->textWidth()) + 4, cell.title()->width()));
  EXPECT_EQ(cell.drawnDescription(),
            QStringLiteral("title: Title  |  subtitle: Applications  |  titleEnd: %1  |  subtitleEnd: %2  |  pillStart: %3")
                .arg(titleEnd)
                .arg(720 - 20 - p - 12)
                .arg(720 - 20 - p));
}

// A query pasted from several lines is one line in the search field, which draws its line breaks
// as blanks; the rows that show it (the ask row, a quicklink, the search for files) draw it so
// too, pixel for pixel, rather than as lines cut in half inside a one-line title.
TEST(ResultCell, ATitleOfSeveralLinesIsDrawnOnOneLine) {
  const struct {
    const char16_t* title;
    const char16_t* drawn;
  } cases[] = {
      {u"Ask Claude: first line\nsecond line", u"Ask Claude: first line second line"},
      {u"Search files for: a\r\nb", u"Search files for: a  b"},
      {u"Google: one\u2028two\u2029three", u"Google: one two three"},
      {u"\nleading and trailing\n", u" leading and trailing "},
  };
  for (const auto& c : cases) {
    const QString title = QString::fromUtf16(c.title), drawn = QString::fromUtf16(c.drawn);
    SCOPED_TRACE(drawn.toStdString());
    ResultCellView cell, same;
    for (ResultCellView* view : {&cell, &same}) view->resize(720, 56);
    SearchResult r = row(QStringLiteral("hint:ask"), ResultKind::hint, QStringLiteral("Sub ") + title);
    r.title = title;
    cell.configure(r);
    r.title = drawn;
    r.subtitle = QStringLiteral("Sub ") + drawn;
    same.configure(r);
    EXPECT_EQ(cell.title()->text(), title) << "the row keeps the user's words";
    EXPECT_EQ(cell.title()->shownText(), drawn);
    EXPECT_EQ(cell.subtitle()->shownText(), QStringLiteral("Sub ") + drawn);
    EXPECT_EQ(cell.drawnDescription(), same.drawnDescription());
    EXPECT_EQ(cell.title()->grab().toImage(), same.title()->grab().toImage());
  }
}

TEST(ResultTable, MakesCellsOnDemandAndReportsRowRectangles) {
  QList<SearchResult> rows;
  for (int i = 0; i < 25; ++i) rows.append(row(QStringLiteral("r%1").arg(i), ResultKind::application));
  ResultTableView table;
  table.resize(720, 560);
  table.numberOfRows = [&] { return int(rows.size()); };
  table.configureCell = [&](ResultCellView* cell, int i) { cell->configure(rows[i]); };
  table.reloadData();
  EXPECT_EQ(table.rowCount(), 25);
  EXPECT_EQ(table.rectOfRow(0), QRect(0, 0, 720, 56));
  EXPECT_TRUE(table.rectOfRow(20).isEmpty()) << "out of sight";
  ASSERT_NE(table.cellView(20, true), nullptr);
  EXPECT_EQ(table.cellView(20, true)->identifier(), QStringLiteral("r20"));
  table.selectRow(20);
  table.scrollRowToVisible(20);
  EXPECT_EQ(table.rectOfRow(20), QRect(0, 504, 720, 56));
  table.selectRow(30);
  EXPECT_EQ(table.selectedRow(), -1);
}
