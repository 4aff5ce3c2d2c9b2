// Rendering answers as they stream: whatever pieces the text arrives in, the document ends as the
// whole answer rendered at once, a long last paragraph is changed only where it changed and is
// shown in pieces no longer than a bound, and the pieces look exactly like the paragraph whole.
#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QRandomGenerator>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextTable>
#include <functional>

#include "chat/MarkdownRenderer.h"
#include "support/MarkdownPatterns.h"

using namespace MarkdownRenderer;

namespace {

constexpr qreal kWidth = 560;

// A document as the transcript keeps one: the answer rendered after an empty, collapsed block.
struct Rendering {
  QTextDocument doc;
  QTextCursor cursor{&doc};
  RenderState state;
  Rendering() {
    doc.setDocumentMargin(0);
    doc.setTextWidth(kWidth);
    doc.documentLayout();  // laid out as it changes, as a view's document is
    collapseBlock(cursor);
  }
};

// The answer in pieces of `step` characters, each rendered as the transcript does: in one edit,
// then cut; `after` looks at the document after each piece.
void stream(Rendering& r, const QString& answer, qsizetype step, const std::function<void()>& after = {}) {
  for (qsizetype n = std::min(step, answer.size());; n = std::min(n + step, answer.size())) {
    r.cursor.beginEditBlock();
    if (r.state.starts.isEmpty()) render(r.cursor, answer.left(n), false, &r.state);
    else update(r.cursor, answer.left(n), false, r.state);
    r.cursor.endEditBlock();
    splitLongParagraphs(r.cursor, r.state);
    if (after) after();
    if (n == answer.size()) break;
  }
}

void whole(Rendering& r, const QString& answer, bool pieces) {
  r.cursor.beginEditBlock();
  render(r.cursor, answer, false, &r.state);
  r.cursor.endEditBlock();
  if (pieces) splitLongParagraphs(r.cursor, r.state);
}

// Every block's text and format and every fragment's text and format, in order.
// Where each block begins and how long each of its fragments is.
std::string structure(const QTextDocument& doc) {
  QStringList out;
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
    QString line = QString::number(b.position()) + u':';
    for (auto it = b.begin(); !it.atEnd(); ++it) line += u' ' + QString::number(it.fragment().length());
    out << line;
  }
  return out.join(u'\n').toStdString();
}

// A character format without the object it belongs to: a table part written again is another
// object, the same when it shows the same.
QTextCharFormat withoutObject(QTextCharFormat f) {
  f.clearProperty(QTextFormat::ObjectIndex);
  f.clearProperty(tablePartId);
  return f;
}

bool samePart(const QTextDocument& a, const QTextFormat& x, const QTextDocument& b, const QTextFormat& y) {
  const TablePart* p = tablePartOf(&a, x);
  const TablePart* q = tablePartOf(&b, y);
  return (!p && !q) || (p && q && *p == *q);
}

bool sameFormats(const QTextDocument& a, const QTextDocument& b) {
  QTextBlock x = a.begin(), y = b.begin();
  for (; x.isValid() && y.isValid(); x = x.next(), y = y.next()) {
    if (x.text() != y.text() || x.blockFormat() != y.blockFormat() || withoutObject(x.charFormat()) != withoutObject(y.charFormat()))
      return false;
    auto i = x.begin(), j = y.begin();
    for (; !i.atEnd() && !j.atEnd(); ++i, ++j)
      if (i.fragment().text() != j.fragment().text() || withoutObject(i.fragment().charFormat()) != withoutObject(j.fragment().charFormat()) ||
          !samePart(a, i.fragment().charFormat(), b, j.fragment().charFormat()))
        return false;
    if (!i.atEnd() || !j.atEnd()) return false;
  }
  return !x.isValid() && !y.isValid();
}

QImage picture(QTextDocument& doc) {
  const QSizeF size = doc.documentLayout()->documentSize();
  QImage image(size.toSize() + QSize(1, 1), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  QPainter p(&image);
  doc.drawContents(&p);
  return image;
}

// How far down a document is laid out within its width: to the first line that runs on past the
// edge, or all of it. Qt lays every line of a paragraph after one that overhangs its width by a
// fraction of a point at word boundaries only, so that a text that breaks nowhere runs on in one line.
int laidOutWithin(QTextDocument& doc) {
  const QSizeF size = doc.documentLayout()->documentSize();
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
    const QTextLayout* layout = b.layout();
    for (int i = 0; i < layout->lineCount(); ++i)
      if (layout->lineAt(i).naturalTextWidth() > doc.textWidth() + 1)
        return int(doc.documentLayout()->blockBoundingRect(b).top() + layout->lineAt(i).y());
  }
  return size.toSize().height() + 1;
}

// A picture of the document down to `height`, all of it when it ends above, and no wider than the
// document (a line that runs on widens it).
QImage pictureDownTo(QTextDocument& doc, int height) {
  const QImage image = picture(doc);
  return image.copy(0, 0, std::min(image.width(), int(doc.textWidth()) + 1), std::min(image.height(), height));
}

// The text of the answer's blocks, the breaks between pieces left out.
QString textWithoutPieceBreaks(const QTextDocument& doc) {
  QString out;
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
    if (b != doc.begin() && !b.blockFormat().boolProperty(pieceOfParagraph)) out += u'\n';
    out += b.text();
  }
  return out;
}

int pieceCount(const QTextDocument& doc) {
  int n = 0;
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) n += b.blockFormat().boolProperty(pieceOfParagraph);
  return n;
}

QString words(int count, quint32 seed, const QString& letters = QStringLiteral("abcdefghijklmnopqrstuvwxyz")) {
  QRandomGenerator random(seed);
  QString out;
  for (int w = 0; w < count; ++w) {
    if (w > 0) out += u' ';
    const int length = 1 + random.bounded(9);
    for (int i = 0; i < length; ++i) out += letters[random.bounded(int(letters.size()))];
  }
  return out;
}

// Thai as it is written: words of the language one after the other, with no space between them,
// so that only a dictionary finds where a line may break.
QString thaiWords(int count, quint32 seed) {
  static const QStringList words = {
      QStringLiteral("\u0e20\u0e32\u0e29\u0e32"), QStringLiteral("\u0e44\u0e17\u0e22"),
      QStringLiteral("\u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35"), QStringLiteral("\u0e1b\u0e23\u0e30\u0e40\u0e17\u0e28"),
      QStringLiteral("\u0e04\u0e2d\u0e21\u0e1e\u0e34\u0e27\u0e40\u0e15\u0e2d\u0e23\u0e4c"),
      QStringLiteral("\u0e42\u0e1b\u0e23\u0e41\u0e01\u0e23\u0e21"), QStringLiteral("\u0e02\u0e49\u0e2d\u0e04\u0e27\u0e32\u0e21"),
      QStringLiteral("\u0e22\u0e32\u0e27"), QStringLiteral("\u0e21\u0e32\u0e01"), QStringLiteral("\u0e19\u0e49\u0e33"),
      QStringLiteral("\u0e01\u0e34\u0e19"), QStringLiteral("\u0e02\u0e49\u0e32\u0e27")};
  QRandomGenerator random(seed);
  QString out;
  for (int w = 0; w < count; ++w) out += words[random.bounded(int(words.size()))];
  return out;
}

QString styledWords(int count, quint32 seed) {
  QRandomGenerator random(seed);
  QStringList out;
  for (const QString& w : words(count, seed).split(u' ')) {
    switch (random.bounded(12)) {
      case 0: out << QStringLiteral("**%1**").arg(w); break;
      case 1: out << QStringLiteral("*%1*").arg(w); break;
      case 2: out << QStringLiteral("`%1`").arg(w); break;
      case 3: out << QStringLiteral("[%1](https://example.org/%1)").arg(w); break;
      default: out << w;
    }
  }
  return out.join(u' ');
}

QString syntaxOnly(qsizetype size) { return MarkdownPatterns::bracketsAndSyntax(size); }

// Lines of code, some of them empty.
QString codeLines(int count) {
  QString out;
  for (int i = 0; i < count; ++i) out += i % 7 == 3 ? QStringLiteral("\n") : QStringLiteral("    value_%1 = compute(%1)\n").arg(i);
  return out;
}

// `count` short rows of a table, of a number and a few words.
QString rowsOf(int count) {
  QString out;
  for (int n = 1; n <= count; ++n) out += QStringLiteral("| %1 | row %1 of the table, in words |\n").arg(n);
  return out;
}
// A table's header and separator rows, then such rows.
QString tableRows(int count) { return QStringLiteral("| Number | What it holds |\n|---|---|\n") + rowsOf(count); }

struct Case {
  const char* name;
  QString answer;
  bool pieces;  // whether its last paragraph is long enough and fit to be shown in pieces
};

QList<Case> cases() {
  const QString hebrew = QStringLiteral("\u05d0\u05d1\u05d2\u05d3\u05d4\u05d5\u05d6\u05d7\u05d8\u05d9\u05db\u05dc\u05de\u05e0");
  const QString han = QStringLiteral("\u4e00\u4e8c\u4e09\u56db\u4e94\u516d\u4e03\u516b\u4e5d\u5341\u767e\u5343");
  return {
      {"one paragraph of words", words(4000, 1), true},
      {"emphasis, code and links", styledWords(3500, 2), true},
      {"a strong span closed late", QStringLiteral("**%1** and then %2").arg(words(2500, 3), words(1200, 4)), true},
      {"paragraphs and a list",
       QStringLiteral("%1\n\n- one\n- two\n\n%2\n\n%3").arg(words(1500, 5), words(1500, 6), words(3000, 7)), true},
      {"lines of one paragraph", words(3500, 8).replace(QStringLiteral(" q"), QStringLiteral("\nq")), true},
      {"one long word", QString(22000, u'x'), true},
      {"right to left", words(3500, 9, hebrew), true},
      {"ideographs", words(2500, 10, han).remove(u' '), true},
      {"thai", thaiWords(6000, 21), true},
      {"pictures", QStringLiteral("\U0001F600\U0001F680\u2764\uFE0F\U0001F44D\U0001F3FD").repeated(1500), true},
      {"words and pictures", words(3000, 23).replace(QStringLiteral("a "), QStringLiteral("a\U0001F600\U0001F680 ")), true},
      {"an embedding", QStringLiteral("start \u202b") + words(3500, 11), true},
      {"a table after it", words(3000, 12) + QStringLiteral("\n\n| a | b |\n|---|---|\n| 1 | 2 |"), true},
      {"nothing but inline syntax", syntaxOnly(30000), true},
      {"symbols, then right-to-left words", QString(12000, u'[') + u' ' + words(3000, 15, hebrew), true},
      {"a quote of words", QStringLiteral("> ") + words(4000, 16), true},
      {"a quote of greater-than signs", QString(30000, u'>'), true},
      {"ampersands and number signs", QStringLiteral("&#").repeated(15000), true},
      {"number signs around numbers", QStringLiteral("##1#").repeated(7500), true},
      {"a code block of one long line", QStringLiteral("```text\n") + QString(30000, u'x') + QStringLiteral("\n```"), true},
      {"a code block of many lines", QStringLiteral("```py\n") + codeLines(600) + QStringLiteral("```\n\nafter"), false},
      {"a list item of words", QStringLiteral("text\n\n- ") + words(4000, 17), true},
      {"a numbered item of symbols", QStringLiteral("12. ") + syntaxOnly(20000), true},
      {"a nested item of words", QStringLiteral("- a\n  - ") + words(4000, 19), true},
      {"a heading of words", QStringLiteral("## ") + words(3000, 18), true},
      {"a table of many rows", tableRows(300), false},
      {"a table cell of syntax", QStringLiteral("| a | b |\n|---|---|\n| 1 | ") + syntaxOnly(12000), false},
      {"a long cell of styled words, then more rows",
       QStringLiteral("| a | b | c |\n|---|---|---|\n| 1 | ") + styledWords(1500, 20) + QStringLiteral(" | x |\n") +
           rowsOf(40).replace(QStringLiteral("words |"), QStringLiteral("words | and more |")),
       false},
      {"a long header cell", QStringLiteral("| ") + words(900, 21) + QStringLiteral(" | b |\n|---|---|\n| 1 | 2 |"), false},
  };
}

}  // namespace

// A table of answers and of the sizes their text arrives in: each ends as the answer rendered
// whole, in the same pieces, and looks exactly like the answer rendered whole without pieces, as
// far as Qt lays that out within its width; where a line of it would run on past the edge, the
// pieces go on wrapped, and no line of theirs runs on.
TEST(MarkdownRender, AStreamedAnswerEndsAsTheWholeAndLooksTheSame) {
  for (const Case& c : cases()) {
    Rendering plain, cut;
    whole(plain, c.answer, false);
    whole(cut, c.answer, true);
    EXPECT_EQ(pieceCount(cut.doc) > 0, c.pieces) << c.name;
    EXPECT_EQ(textWithoutPieceBreaks(cut.doc), plain.doc.toPlainText()) << c.name;
    const int within = laidOutWithin(plain.doc);
    const QImage look = pictureDownTo(plain.doc, within);
    EXPECT_EQ(pictureDownTo(cut.doc, within), look) << c.name;
    EXPECT_GT(laidOutWithin(cut.doc), cut.doc.documentLayout()->documentSize().height()) << c.name;
    for (const qsizetype step : {293, 4099}) {
      Rendering streamed;
      stream(streamed, c.answer, step);
      EXPECT_EQ(structure(streamed.doc), structure(cut.doc)) << c.name << ", " << step;
      EXPECT_TRUE(sameFormats(streamed.doc, cut.doc)) << c.name << ", " << step;
      EXPECT_EQ(pictureDownTo(streamed.doc, within), look) << c.name << ", " << step;
    }
  }
}

// While a long paragraph, list item, heading, quote or code block streams, each update changes the
// document only at the end of the text it had (in a paragraph of syntax, from the last opener it
// may close; the empty block that ends the answer is written again), and every piece stays short: a
// text that breaks nowhere is laid out in shorter pieces, since the document lays out each of its
// lines by looking on to the end of its paragraph.
TEST(MarkdownRender, AStreamingParagraphChangesOnlyAtItsEndAndStaysInShortPieces) {
  const struct {
    const char* name;
    QString answer;
    qsizetype back;   // how far before the end a change may begin
    qsizetype piece;  // how long a piece grows
  } cases[] = {
      {"words", words(20000, 13), 0, kPieceLength},
      {"brackets, then runs of syntax", syntaxOnly(20000), 2000, kWordlessPieceLength},
      {"a quote of words", QStringLiteral("> ") + words(20000, 13), 0, kPieceLength},
      {"a quote of greater-than signs", QString(60000, u'>'), 0, kWordlessPieceLength},
      {"ampersands and number signs", QStringLiteral("&#").repeated(30000), 0, kWordlessPieceLength},
      {"a code block of many lines", QStringLiteral("```py\n") + codeLines(1200), 0, kPieceLength},
      {"a code block of one long line", QStringLiteral("```\n") + QString(30000, u'x'), 0, kPieceLength},
      {"a list item of symbols", QStringLiteral("- ") + QStringLiteral("&#").repeated(15000), 0, kWordlessPieceLength},
      {"a heading of words", QStringLiteral("# ") + words(20000, 13), 0, kPieceLength},
      {"thai", thaiWords(5000, 22), 0, kWordlessPieceLength},
      {"pictures", QStringLiteral("\U0001F600\U0001F680\u2764\uFE0F\U0001F44D\U0001F3FD").repeated(2000), 0, kWordlessPieceLength},
      // At this width a line of it overhangs, after which Qt would run the rest of the item on in one line.
      {"a numbered item of brackets and runs of syntax", QStringLiteral("12. ") + syntaxOnly(30000), 2000, kWordlessPieceLength},
      {"pieces that reopen code spans", MarkdownPatterns::reopening(60000), kSyntaxReach + 2 * kWordlessPieceLength,
       kWordlessPieceLength},
      {"a quote of pieces that reopen code spans", QStringLiteral("> ") + MarkdownPatterns::reopening(60000),
       kSyntaxReach + 2 * kWordlessPieceLength, kWordlessPieceLength},
  };
  for (const auto& c : cases) {
    Rendering r;
    render(r.cursor, c.answer.left(1000), false, &r.state);
    struct Change {
      int from, removed, added;
    };
    QList<Change> changes;
    QObject::connect(&r.doc, &QTextDocument::contentsChange,
                     [&](int from, int removed, int added) { changes << Change{from, removed, added}; });
    for (qsizetype n = 2000; n <= c.answer.size(); n += 1000) {
      const int end = r.state.starts.last();
      const int earliest = r.doc.findBlock(end - 1 - int(c.back)).position();
      changes.clear();
      ASSERT_TRUE(update(r.cursor, c.answer.left(n), false, r.state)) << c.name;
      ASSERT_FALSE(changes.isEmpty()) << c.name;
      EXPECT_GE(changes.first().from, end - 1 - c.back) << c.name << " at " << n;
      EXPECT_LE(changes.first().removed, end + 1 - changes.first().from) << c.name << " at " << n;
      changes.clear();
      splitLongParagraphs(r.cursor, r.state);
      for (const Change& ch : changes) EXPECT_GE(ch.from, earliest) << c.name << " at " << n;
    }
    int longest = 0, blocks = 0;
    for (QTextBlock b = r.doc.begin(); b.isValid(); b = b.next(), ++blocks) longest = std::max(longest, b.length());
    EXPECT_LT(longest, c.piece + 1200) << c.name;
    EXPECT_GT(blocks, c.answer.size() / (c.piece + 1200)) << c.name;
  }
}

// The parts of the tables a document shows, each with where its block begins.
QList<std::pair<int, const TablePart*>> partsOf(const QTextDocument& doc) {
  QList<std::pair<int, const TablePart*>> out;
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
    if (const TablePart* part = tablePartOf(b)) out.append({b.position(), part});
  return out;
}

// While a table streams, by rows or in one long cell, each update writes and lays out again only its
// last parts: the parts it changes hold a bounded number of rows and characters however long the
// table has grown, and every part of it stays as short.
TEST(MarkdownRender, AStreamingTableChangesOnlyItsLastShortParts) {
  const struct {
    const char* name;
    QString answer;
  } cases[] = {
      {"many short rows", tableRows(2000)},
      {"one cell of syntax", QStringLiteral("| a | b |\n|---|---|\n| 1 | ") + syntaxOnly(60000)},
      {"one cell of words", QStringLiteral("| a | b |\n|---|---|\n| 1 | ") + words(12000, 22)},
      {"a long cell, then more rows", QStringLiteral("| a | b |\n|---|---|\n| 1 | ") + words(6000, 23) +
                                          QStringLiteral(" |\n") + rowsOf(1000)},
  };
  // What one part holds at most: its rows' cells, each a line of text.
  constexpr qsizetype kPart = kTablePartLength + 2 * kTableLineLength + 4 * kTablePartRows;
  for (const auto& c : cases) {
    Rendering r;
    render(r.cursor, c.answer.left(1000), false, &r.state);
    int from = -1;
    QObject::connect(&r.doc, &QTextDocument::contentsChange, [&](int at, int, int) { from = from < 0 ? at : std::min(from, at); });
    qsizetype most = 0;
    for (qsizetype n = 2000;; n = std::min(n + 1000, c.answer.size())) {
      from = -1;
      r.cursor.beginEditBlock();
      ASSERT_TRUE(update(r.cursor, c.answer.left(n), false, r.state)) << c.name;
      r.cursor.endEditBlock();
      splitLongParagraphs(r.cursor, r.state);
      // The characters of the parts the update wrote, which are laid out again.
      qsizetype changed = 0;
      for (const auto& [at, part] : partsOf(r.doc))
        if (at >= from) changed += textOf(*part).size();
      most = std::max(most, changed);
      if (n == c.answer.size()) break;
    }
    EXPECT_LE(most, 3 * kPart) << c.name;
    const auto parts = partsOf(r.doc);
    EXPECT_GT(parts.size(), c.answer.size() / (kPart + 1000)) << c.name;
    for (const auto& [at, part] : parts) {
      EXPECT_LE(part->lines.size(), kTablePartRows) << c.name;
      EXPECT_LE(textOf(*part).size(), kPart) << c.name;
    }
  }
}

// A part whose cells all fit in one line is sized by the look of its lines, measured once: small
// tables of every kind (headers, styled runs, links, accented letters, one column to six, at three
// widths) are each as tall in the text as their own table is laid out.
TEST(MarkdownRender, EveryTablePartIsAsTallAsItsTable) {
  QRandomGenerator random(11);
  const auto word = [&] {
    QString w;
    for (int i = 1 + random.bounded(9); i > 0; --i) w += QChar(random.bounded(8) ? u'a' + random.bounded(26) : 0xE0 + random.bounded(28));
    return w;
  };
  // Each table is written twice in other words of the same styles: a part of the same look as one
  // measured before is sized by it.
  const QStringList marks{QString(), QStringLiteral("**"), QStringLiteral("*"), QStringLiteral("`"), QStringLiteral("~~"), QStringLiteral("[")};
  const auto styled = [&](const QString& mark) {
    if (mark == u"[") return QStringLiteral("[%1](https://e.org)").arg(word());
    return mark + word() + mark;
  };
  QString answer;
  for (int t = 0; t < 60; ++t) {
    const int columns = 1 + random.bounded(6), rows = 1 + random.bounded(5);
    QList<QStringList> looks;  // the styles of each cell's words, row by row
    for (int i = 0; i < (rows + 1) * columns; ++i) {
      QStringList look;
      for (int w = random.bounded(4); w >= 0; --w) look << marks[random.bounded(marks.size())];
      looks << look;
    }
    for (int copy = 0; copy < 2; ++copy) {
      for (int r = 0; r <= rows; ++r) {
        answer += u'|';
        for (int c = 0; c < columns; ++c) {
          QStringList words;
          for (const QString& mark : looks[r * columns + c]) words << styled(mark);
          answer += u' ' + words.join(u' ') + QStringLiteral(" |");
        }
        answer += u'\n';
        if (r == 0) answer += QStringLiteral("|---").repeated(columns) + QStringLiteral("|\n");
      }
      answer += u'\n';
    }
  }
  for (const int width : {300, 520, 704}) {
    Rendering r;
    r.doc.setTextWidth(width);
    render(r.cursor, answer, false, &r.state);
    r.doc.size();
    int parts = 0;
    for (QTextBlock b = r.doc.begin(); b.isValid(); b = b.next()) {
      if (!tablePartOf(b)) continue;
      ++parts;
      const QTextLine line = b.layout()->lineAt(0);
      QTextDocument* own = tablePartHit(&r.doc, b, {}).cells;
      ASSERT_NE(own, nullptr);
      EXPECT_EQ(qRound(line.ascent()), qCeil(own->size().height())) << width << " " << b.position();
    }
    EXPECT_EQ(parts, 120) << width;
  }
}

// A document walks all its frames whenever one is added or removed: a streamed table puts none in
// it, whatever the pieces it arrives in, and ends as the whole one.
TEST(MarkdownRender, AStreamingTablePutsNoFrameInTheDocument) {
  const QString answer = tableRows(300) + QStringLiteral("\nwords after\n\n| x |\n|---|\n| 1 |\n");
  for (const qsizetype step : {7, 37, 1000, 4096}) {
    Rendering r;
    qsizetype frames = 0;
    stream(r, answer, step, [&] { frames += r.doc.rootFrame()->childFrames().size(); });
    EXPECT_EQ(frames, 0) << step;
    Rendering all;
    whole(all, answer, true);
    EXPECT_EQ(structure(r.doc), structure(all.doc)) << step;
    EXPECT_TRUE(sameFormats(r.doc, all.doc)) << step;
    EXPECT_EQ(partsOf(r.doc).size(), partsOf(all.doc).size()) << step;
    EXPECT_GT(partsOf(r.doc).size(), 300 / kTablePartRows) << step;
  }
}

// Text that changes inside the paragraph, as a span closing late does, drops the pieces it may
// move and the paragraph is cut again where its lines now begin.
TEST(MarkdownRender, AChangeInsideAParagraphCutsItAgain) {
  const QString start = QStringLiteral("**") + words(3000, 14);
  Rendering r;
  stream(r, start, 4000);
  ASSERT_GT(pieceCount(r.doc), 0);
  const QString answer = start + QStringLiteral("** and more");
  update(r.cursor, answer, false, r.state);
  splitLongParagraphs(r.cursor, r.state);
  Rendering plain, cut;
  whole(plain, answer, false);
  whole(cut, answer, true);
  EXPECT_TRUE(sameFormats(r.doc, cut.doc));
  EXPECT_EQ(picture(r.doc), picture(plain.doc));
}

// Text with pictures written in two or three insertions, cut anywhere (inside a surrogate pair, a
// joined sequence, a flag, a keycap, a long run of joined pictures): the document holds one
// character per character written, each picture whole once, and reads back as written.
TEST(PictureText, TextWrittenInPiecesCutAnywhereReadsBackWhole) {
  const QString texts[] = {
      QStringLiteral("\U0001F600\u200D").repeated(40),
      QStringLiteral("a \U0001F468\u200D\U0001F469\u200D\U0001F467 b \U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA c 1\uFE0F\u20E3 \U0001F44D\U0001F3FD\u2764\uFE0F"),
      QStringLiteral("e\u0301\u0302 \U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F x\U0001F600"),
  };
  for (const QString& text : texts) {
    for (qsizetype first = 1; first < text.size(); ++first) {
      for (const qsizetype second : {first, std::min(text.size(), first + 3), std::min(text.size(), first + 17)}) {
        QTextDocument doc;
        showPictures(&doc);
        QTextCursor c(&doc);
        insertText(c, QStringView(text).left(first), QTextCharFormat());
        insertText(c, QStringView(text).sliced(first, second - first), QTextCharFormat());
        insertText(c, QStringView(text).sliced(second), QTextCharFormat());
        EXPECT_EQ(doc.characterCount() - 1, text.size()) << first << " " << second;
        EXPECT_EQ(textBetween(&doc, 0, doc.characterCount() - 1), text) << first << " " << second;
        EXPECT_FALSE(holdsPicture(doc.toPlainText())) << first << " " << second;
      }
    }
  }
}
