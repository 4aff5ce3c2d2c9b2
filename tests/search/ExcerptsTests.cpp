#include <gtest/gtest.h>

#include <QPainter>
#include <QPdfWriter>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>

#include "search/Excerpts.h"
#include "search/SearchTestSupport.h"
#include "support/TestEnvironment.h"

namespace {
const QString kEllipsis = QStringLiteral("\u2026");

// Words separated by single spaces; `at` puts the needle so that it begins at that character.
QString lineWithNeedleAt(int at, int length, const QString& needle) {
  QString text;
  while (text.size() < at) text += (text.size() % 6 == 5) ? u' ' : u'a';
  text.truncate(at);
  if (!text.isEmpty() && !text.endsWith(u' ')) text[text.size() - 1] = u' ';
  text += needle;
  while (text.size() < length) text += (text.size() % 6 == 5) ? u' ' : u'b';
  return text;
}

QString writeDocx(const QString& path, const QByteArray& body) {
  QuaZip zip(path);
  zip.open(QuaZip::mdCreate);
  QuaZipFile file(&zip);
  file.open(QIODevice::WriteOnly, QuaZipNewInfo("word/document.xml"));
  file.write("<?xml version=\"1.0\"?><w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
             "<w:body>" + body + "</w:body></w:document>");
  file.close();
  zip.close();
  return path;
}
}  // namespace

TEST(Excerpts, WindowStartsAtZeroForEarlyMatches) {
  EXPECT_EQ(Excerpts::excerpt("the budget for 2024", "budget"), "the budget for 2024");
  const QString ninety = "needle " + QString(76, u'x') + " ending";
  ASSERT_EQ(ninety.size(), 90);
  EXPECT_EQ(Excerpts::excerpt(ninety, "needle"), ninety);
  const QString longer = lineWithNeedleAt(10, 120, "needle");
  EXPECT_EQ(Excerpts::excerpt(longer, "needle"), longer.left(90).trimmed() + kEllipsis);
}

TEST(Excerpts, WindowBeginsAfterTheLeftmostSpaceWithinTwentyCharacters) {
  const QString line = lineWithNeedleAt(100, 300, "needle");
  const QString shown = Excerpts::excerpt(line, "needle");
  ASSERT_TRUE(shown.startsWith(kEllipsis));
  ASSERT_TRUE(shown.endsWith(kEllipsis));
  int start = -1;
  for (int p = 80; p < 100; ++p)
    if (line[p - 1] == u' ') {
      start = p;
      break;
    }
  ASSERT_GT(start, 0);
  EXPECT_EQ(shown, kEllipsis + line.mid(start, 90).trimmed() + kEllipsis);
  EXPECT_LE(100 - start, 20);

  // No space in the twenty characters before the match: the window begins with the match.
  const QString solid = QString(100, u'x') + "needle" + QString(40, u'y');
  EXPECT_EQ(Excerpts::excerpt(solid, "needle"), kEllipsis + solid.mid(100));
}

TEST(Excerpts, WhitespaceCollapsesAndMatchingIgnoresCaseAndAccents) {
  EXPECT_EQ(Excerpts::excerpt("one\n\n\ttwo   three\r\nfour", "two"), "one two three four");
  EXPECT_EQ(Excerpts::matchingLine("first\nLe Café est ouvert\nlast", "CAFE"), "Le Café est ouvert");
  EXPECT_EQ(Excerpts::matchingLine("alpha beta\nquarterly numbers\nquarterly report", "quarterly report"),
            "quarterly report");
  EXPECT_EQ(Excerpts::matchingLine("alpha beta\nquarterly numbers", "quarterly report"), "quarterly numbers");
  EXPECT_EQ(Excerpts::matchingLine("alpha", "   "), std::nullopt);
  EXPECT_EQ(Excerpts::matchingLine("alpha", "omega"), std::nullopt);
  // A carriage return and a line feed make two breaks; the match is found either way.
  EXPECT_EQ(Excerpts::matchingLine("a\r\nneedle here\u2028b", "needle"), "needle here");
}

// Folding that changes lengths must not move the window: it is placed on the text shown.
TEST(Excerpts, WindowIsPlacedOnTheShownTextWhenFoldingChangesLengths) {
  QString prefix;
  for (int i = 0; i < 20; ++i) prefix += QStringLiteral("Straße ");  // each "ß" folds to "ss"
  const QString line = prefix + "needle and the rest of the line";
  const QString shown = Excerpts::excerpt(line, "needle");
  EXPECT_TRUE(shown.contains("needle")) << qPrintable(shown);
  EXPECT_TRUE(shown.startsWith(kEllipsis + "Straße")) << qPrintable(shown);

  // Decomposed accents shrink when folded; the match near the end is still shown.
  QString decomposed;
  for (int i = 0; i < 40; ++i) decomposed += QStringLiteral("e\u0301e\u0301 ");
  const QString tail = decomposed + "target";
  EXPECT_TRUE(Excerpts::excerpt(tail, "target").endsWith("target"));
}

TEST(Excerpts, SnippetReadsByKindAndRespectsBlockedFolders) {
  const QString root = TestEnvironment::makeFolder("excerpts");
  const QString text = TestEnvironment::writeFile(root + "/notes.MD", "intro\nthe invoice from acme\n");
  EXPECT_EQ(Excerpts::snippet(text, "invoice", {}), "the invoice from acme");
  EXPECT_EQ(Excerpts::snippet(text, "invoice", {root}), std::nullopt);
  EXPECT_EQ(Excerpts::snippet(text, "invoice", {root + "/no"}), "the invoice from acme");
  const QString sheet = TestEnvironment::writeFile(root + "/table.xlsx", "invoice");
  EXPECT_EQ(Excerpts::snippet(sheet, "invoice", {}), std::nullopt);
  EXPECT_EQ(Excerpts::snippet(root + "/missing.txt", "invoice", {}), std::nullopt);

  const QString docx = writeDocx(root + "/letter.docx",
                                 "<w:p><w:r><w:t>Dear reader,</w:t></w:r></w:p>"
                                 "<w:p><w:r><w:t xml:space=\"preserve\">the </w:t></w:r><w:r><w:t>invoice</w:t></w:r>"
                                 "<w:r><w:tab/><w:t>is attached</w:t></w:r></w:p>");
  EXPECT_EQ(Excerpts::snippet(docx, "invoice", {}), "the invoice is attached");
}

TEST(Excerpts, PdfPagesAreSearchedInOrderUpToTheSixtiethPage) {
  const QString root = TestEnvironment::makeFolder("pdf");
  const auto writePdf = [&](const QString& name, int pages, const std::function<QString(int)>& pageText) {
    const QString path = root + "/" + name;
    QPdfWriter writer(path);
    QPainter painter(&writer);
    painter.setFont(QFont("DejaVu Sans", 12));
    for (int i = 0; i < pages; ++i) {
      if (i > 0) writer.newPage();
      painter.drawText(QPointF(200, 400), pageText(i));
    }
    painter.end();
    return path;
  };
  const QString early = writePdf("early.pdf", 3, [](int i) {
    return i == 1 ? QString("page with quarterly only") : i == 2 ? QString("quarterly report here") : QString("cover");
  });
  EXPECT_EQ(Excerpts::snippet(early, "quarterly report", {}), "page with quarterly only");

  const QString late = writePdf("late.pdf", 61, [](int i) { return i == 60 ? QString("needle") : QString("filler"); });
  EXPECT_EQ(Excerpts::snippet(late, "needle", {}), std::nullopt);
}
