// The block grammar of answers, one row per case, and the inline reader.
#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <functional>

#include "chat/MarkdownRenderer.h"
#include "support/MarkdownPatterns.h"

using namespace MarkdownRenderer;
using MarkdownPatterns::repeated;

namespace {
// A compact written form of the blocks, so a table row reads like the answer it describes.
QString describe(const QList<Block>& blocks) {
  QStringList out;
  for (const Block& b : blocks) {
    if (const auto* h = std::get_if<Heading>(&b)) out << QStringLiteral("H%1(%2)").arg(h->level).arg(h->text);
    else if (const auto* p = std::get_if<Paragraph>(&b)) out << QStringLiteral("P(%1)").arg(p->text);
    else if (const auto* i = std::get_if<Item>(&b))
      out << QStringLiteral("%1%2@%3(%4)").arg(i->ordered ? "O" : "B", i->marker).arg(i->depth).arg(i->text);
    else if (const auto* c = std::get_if<Code>(&b)) out << QStringLiteral("C[%1](%2)").arg(c->language, c->text);
    else if (const auto* q = std::get_if<Quote>(&b)) out << QStringLiteral("Q(%1)").arg(q->text);
    else if (const auto* t = std::get_if<Table>(&b)) {
      QStringList rows;
      for (const QStringList& r : t->rows) rows << r.join(u',');
      out << QStringLiteral("T(%1)").arg(rows.join(u';'));
    } else out << QStringLiteral("R");
  }
  return out.join(u' ');
}

struct Case {
  const char* name;
  const char* text;
  const char* blocks;
};

class GrammarTest : public ::testing::TestWithParam<Case> {};

TEST_P(GrammarTest, CutsTheAnswerIntoBlocks) {
  const Case& c = GetParam();
  EXPECT_EQ(describe(parse(QString::fromUtf8(c.text))).toStdString(), std::string(c.blocks)) << c.name;
}

const Case kCases[] = {
    {"empty", "", ""},
    {"blank lines only", "\n  \n\t\n", ""},
    {"crlf", "# A\r\ntext\r\n", "H1(A) P(text)"},
    {"lone number sign", "#", "H1()"},
    {"no space after number sign", "#Title", "P(#Title)"},
    {"seven number signs", "####### word", "P(####### word)"},
    {"tab after number sign", "#\tword", "P(#\tword)"},
    {"closing number sign glued", "## Title#", "H2(Title)"},
    {"closing number signs spaced", "### Title ###", "H3(Title)"},
    {"paragraph lines joined", "one\ntwo", "P(one two)"},
    {"no underlined headings", "text\n---", "P(text) R"},
    {"spaced asterisks rule", "* * *", "R"},
    {"underscores rule", "___", "R"},
    {"spaced hyphens rule", "- - -", "R"},
    {"two hyphens", "--", "P(--)"},
    {"parenthesis item", "3) word", "O3.@0(word)"},
    {"four digits", "1234. word", "P(1234. word)"},
    {"number alone", "1.", "P(1.)"},
    {"decimal number", "1.5 word", "P(1.5 word)"},
    {"ones count up across blank", "1. a\n\n1. b", "O1.@0(a) O2.@0(b)"},
    {"ones count up across code", "1. a\n```\nx\n```\n1. b", "O1.@0(a) C[](x) O2.@0(b)"},
    {"paragraph restarts numbering", "1. a\n\npara\n\n1. b", "O1.@0(a) P(para) O1.@0(b)"},
    {"list starting at three", "3. a\n7. b\n1. c", "O3.@0(a) O4.@0(b) O5.@0(c)"},
    {"nested bullets", "- a\n  - b\n    - c\n- d\n  1. e", "B-@0(a) B-@1(b) B-@2(c) B-@0(d) O1.@1(e)"},
    {"indent three closes four", "- a\n    - b\n   - c", "B-@0(a) B-@1(b) B-@1(c)"},
    {"nested numbers restart per level", "1. a\n   1. b\n   1. c\n2. d", "O1.@0(a) O1.@1(b) O2.@1(c) O2.@0(d)"},
    {"bullet resets the counter", "1. a\n- b\n5. c", "O1.@0(a) B-@0(b) O5.@0(c)"},
    {"item after paragraph line", "para\n- a", "P(para) B-@0(a)"},
    {"lazy continuation", "- a\nmore", "B-@0(a more)"},
    {"indented continuation after blank", "- a\n\n  more", "B-@0(a\u2028more)"},
    {"unindented line after blank", "- a\n\nmore", "B-@0(a) P(more)"},
    {"lone hyphen", "-", "P(-)"},
    {"star bullet", "* a", "B*@0(a)"},
    {"pipes without separator", "| a |\n| b |", "P(| a | | b |)"},
    {"separator without pipe start", "a | b\n|---|---|", "P(a | b |---|---|)"},
    {"table ragged rows", "| a | b |\n|:--|--:|\n| 1 | 2 | 3 |\n| x |", "T(a,b;1,2,3;x)"},
    {"cells past the last column stay in it", "| h |\n|---|\n| 1 | 2 | 3 | 4 | 5 | 6 | 7 | 8 | 9 | 10 | 11 | 12 | 13 | 14 | 15 | 16 | 17 | 18 | 19 | 20 | 21 | 22 | 23 | 24 | 25 | 26 | 27 | 28 | 29 | 30 | 31 | 32 | 33 | 34 |", "T(h;1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24 | 25 | 26 | 27 | 28 | 29 | 30 | 31 | 32 | 33 | 34)"},
    {"two pipes one empty cell", "| h |\n|---|\n||", "T(h;)"},
    {"blank line ends table", "| a |\n|---|\n| 1 |\n\n| 2 |", "T(a;1) P(| 2 |)"},
    {"table ends at plain line", "| a |\n|---|\ntext", "T(a) P(text)"},
    {"unclosed fence runs to the end", "```python\nx = 1\n\ny", "C[python](x = 1\n\ny)"},
    {"longer closing fence", "```\nx\n````\nafter", "C[](x) P(after)"},
    {"tildes do not close backticks", "```\nx\n~~~\ny", "C[](x\n~~~\ny)"},
    {"closing fence with spaces", "```\nx\n```   \nafter", "C[](x) P(after)"},
    {"language keeps inner spaces", "```  objective c  \nx\n```", "C[objective c](x)"},
    {"indented fence in a list", "1. a\n   ```\n   x\n    y\n z\n   ```", "O1.@0(a) C[](x\n y\nz)"},
    {"tabs never removed from code", "  ```\n\tx\n  ```", "C[](\tx)"},
    {"quote lines joined", "> a\n>\n> b", "Q(a  b)"},
    {"quote holding a bullet", "> - a", "Q(- a)"},
    {"bullet holding a quote sign", "- > a", "B-@0(> a)"},
    {"quote then plain line", "> a\nb", "Q(a) P(b)"},
    {"streaming fence at the end", "Intro\n\n```js\nlet a", "P(Intro) C[js](let a)"},
};

INSTANTIATE_TEST_SUITE_P(Markdown, GrammarTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

QString describeRuns(const QString& text) {
  QStringList out;
  for (const InlineRun& r : inlineRuns(text)) {
    QString flags;
    if (r.strong) flags += u'B';
    if (r.emphasis) flags += u'I';
    if (r.code) flags += u'C';
    if (r.strikethrough) flags += u'S';
    if (!r.link.isEmpty()) flags += u'L' + r.link;
    out << (flags.isEmpty() ? r.text : flags + u':' + r.text);
  }
  return out.join(u'|');
}

struct InlineCase {
  const char* text;
  const char* runs;
};
class InlineTest : public ::testing::TestWithParam<InlineCase> {};

TEST_P(InlineTest, ReadsTheSpans) {
  EXPECT_EQ(describeRuns(QString::fromUtf8(GetParam().text)).toStdString(), std::string(GetParam().runs));
}

INSTANTIATE_TEST_SUITE_P(Markdown, InlineTest,
                         ::testing::Values(InlineCase{"plain  text", "plain  text"},
                                           InlineCase{"a **b** c", "a |B:b| c"},
                                           InlineCase{"*i* and _j_", "I:i| and |I:j"},
                                           InlineCase{"***both***", "BI:both"},
                                           InlineCase{"`a*b*`", "C:a*b*"},
                                           InlineCase{"**bold `code`**", "B:bold |C:code"},
                                           InlineCase{"~~gone~~", "S:gone"},
                                           InlineCase{"*[x](http://a)*", "IL" "http://a:x"},
                                           InlineCase{"unfinished **bold", "unfinished **bold"},
                                           InlineCase{"open `code", "open `code"},
                                           InlineCase{"snake_case_name", "snake_case_name"},
                                           InlineCase{"2 * 3 * 4", "2 * 3 * 4"},
                                           InlineCase{"a\u2028b", "a\u2028b"},
                                           InlineCase{"<https://x.org>", "Lhttps://x.org:https://x.org"},
                                           InlineCase{"*a **b** c*", "I:a |BI:b|I: c"},
                                           InlineCase{"**a* b*", "I:a b"},
                                           InlineCase{"[a [b](c) d](e)", "[a |Lc:b| d](e)"},
                                           InlineCase{"[a `](x)` b](u)", "Lu:a |CLu:](x)|Lu: b"},
                                           InlineCase{"\\*not\\*", "*not*"},
                                           InlineCase{"``a ` b``", "C:a ` b"}));

// Openers that never close, by the hundred thousand, in an answer an assistant can send: each
// is plain text, and the text is read in one pass rather than searched to its end once per opener
// (which took minutes for these), also where escapes and code spans lie between them.
TEST(InlineReader, ThousandsOfOpenersThatNeverCloseAreReadAsPlainText) {
  const struct {
    const char* unit;
    const char* plain;  // the text of one unit as read
    int runsPerUnit;
  } cases[] = {{"*a ", "*a ", 0}, {"_a ", "_a ", 0}, {"**a ", "**a ", 0}, {"~~a ", "~~a ", 0},
               {"<a ", "<a ", 0},  {"[a ", "[a ", 0},   {"[a](b ", "[a](b ", 0},
               {"*a \\x `b` ", "*a \\x b ", 2}};
  for (const auto& c : cases) {
    QString text, expected;
    while (text.size() < 300000) {
      text += QString::fromUtf8(c.unit);
      expected += QString::fromUtf8(c.plain);
    }
    const QList<InlineRun> runs = inlineRuns(text);
    QString joined;
    for (const InlineRun& run : runs) {
      joined += run.text;
      EXPECT_FALSE(run.strong || run.emphasis || run.strikethrough) << c.unit;
    }
    EXPECT_EQ(joined, expected) << c.unit;
    if (c.runsPerUnit == 0) {
      EXPECT_EQ(runs.size(), 1) << c.unit;
    }
  }
}

// Answers an assistant can send: syntax that never closes, or that nests ten thousand deep. The
// reader's work grows with the length of the text alone, so twice the text is about twice the work
// and never more than a few steps a character; nothing nests on the call stack.
TEST(InlineReader, ItsWorkGrowsWithTheTextAlone) {
  const auto unit = [](const QString& u) { return [u](qsizetype n) { return u.repeated(n / u.size()); }; };
  const struct {
    const char* name;
    std::function<QString(qsizetype)> text;
  } cases[] = {
      {"brackets, then runs of syntax",
       [](qsizetype n) {
         QString t;
         while (t.size() < n) t += QString(1000, u'[') + QStringLiteral("*_~`").repeated(250);
         return t.left(n);
       }},
      {"openers that never close", unit(QStringLiteral("*a _b **c ~~d `e [f <g "))},
      {"runs of backticks of every length",
       [](qsizetype n) {
         QString t;
         for (int k = 1; t.size() < n; ++k) t += QString(k % 300 + 1, u'`') + u'x';
         return t;
       }},
      {"links nested deep",
       [](qsizetype n) { return QString(n / 5, u'[') + u'x' + QStringLiteral("](u)").repeated(n / 5); }},
      {"emphasis nested deep",
       [](qsizetype n) { return QStringLiteral("*a _b ").repeated(n / 12) + QStringLiteral("c_ d* ").repeated(n / 12); }},
      {"closers without openers", unit(QStringLiteral("a* b_ c** d~~ e] f) g> "))},
  };
  for (const auto& c : cases) {
    qsizetype small = 0, large = 0;
    const QString a = c.text(100'000), b = c.text(200'000);
    inlineRuns(a, &small);
    const QList<InlineRun> runs = inlineRuns(b, &large);
    EXPECT_LE(large, 4 * b.size()) << c.name;
    EXPECT_LE(large, 2.2 * double(small)) << c.name << ": " << small << " then " << large;
    EXPECT_FALSE(runs.isEmpty()) << c.name;
  }
  // Ten thousand links inside each other: the innermost is the link, the rest is text.
  const QList<InlineRun> nested = inlineRuns(QString(10000, u'[') + u'x' + QStringLiteral("](u)").repeated(10000));
  ASSERT_EQ(nested.size(), 3);
  EXPECT_EQ(nested[0].text, QString(9999, u'['));
  EXPECT_EQ(nested[1].text, QStringLiteral("x"));
  EXPECT_EQ(nested[1].link, QStringLiteral("u"));
  EXPECT_EQ(nested[2].text, QStringLiteral("](u)").repeated(9999));
}

// While an answer streams, a longer text goes on from the beginning of the last block of the text
// before it: the lines before it are not read again, the blocks before it are not written again, and
// the blocks are those of reading it whole.
TEST(BlockParser, AGrowingTextIsReadOnFromItsLastBlock) {
  QString answer;
  for (int i = 1; i <= 16; ++i)
    answer += QStringLiteral("## Part %1\n\nSome words of part %1,\nand more of them.\n\n1. first\n   going on\n2. second\n\n"
                             "| a | b |\n|---|---|\n| %1 | x |\n\n> said once\n> and again\n\n```sh\necho %1\n```\n\n- a\n  - b\n\n")
                  .arg(i);
  answer.replace(QStringLiteral("part 7,\n"), QStringLiteral("part 7,\r\n"));
  const qsizetype lines = answer.count(u'\n') + 1;
  for (const qsizetype step : {1, 7, 64}) {
    QList<Block> blocks;
    ParseResume resume;
    qsizetype read = 0;
    for (qsizetype n = step;; n = std::min(n + step, answer.size())) {
      const QString text = answer.left(n);
      const qsizetype kept = parseOn(text, blocks, resume);
      read += resume.linesRead;
      // The blocks written are those the piece reaches, not the 128 before them.
      ASSERT_LE(resume.blocksWritten, 8 + step / 4) << "after " << n << " characters, in steps of " << step;
      const QList<Block> whole = parse(text);
      ASSERT_EQ(describe(blocks), describe(whole)) << "after " << n << " characters, in steps of " << step;
      // What was kept is what reading it whole gives.
      ASSERT_LE(kept, whole.size());
      if (n == answer.size()) break;
    }
    // Each line is read again only while its block is the last one: a fenced block of three lines
    // or a list item with its continuation at most.
    const qsizetype steps = (answer.size() + step - 1) / step;
    EXPECT_LE(read, lines + steps * 6) << "in steps of " << step;
  }
}
}  // namespace

namespace {
QString describeRuns(const QList<InlineRun>& runs) {
  QString out;
  for (const InlineRun& r : runs)
    out += QStringLiteral("[%1%2%3%4%5]")
               .arg(r.strong ? "S" : "", r.emphasis ? "E" : "", r.code ? "C" : "", r.strikethrough ? "X" : "", r.link) +
           r.text;
  return out;
}

// The inline text of the last block, a paragraph, list item or quote.
const QString& lastText(const QList<Block>& blocks) {
  if (const auto* q = std::get_if<Quote>(&blocks.last())) return q->text;
  if (const auto* i = std::get_if<Item>(&blocks.last())) return i->text;
  return std::get<Paragraph>(blocks.last()).text;
}
}  // namespace

// An answer that streams in pieces is read a piece at a time: however long it has grown, the block
// grammar reads what was added and the inline reading of its last paragraph, list item or quote not
// much more, also when the whole answer is one paragraph of syntax that never closes; and when every
// piece closes spans opened pieces before, a few times the reach of syntax more (the span it closes,
// read again, and read as closed by the syntax at the end and taken back). The blocks and runs are
// those of reading each text whole.
TEST(StreamedReading, EachPieceIsReadInTimeWithThePieceNotTheAnswer) {
  const struct {
    const char* name;
    QString answer;
    qsizetype piece;
    bool reopens;  // whether its pieces close what opened up to the reach of syntax back
  } cases[] = {
      {"brackets, then runs of syntax", MarkdownPatterns::bracketsAndSyntax(200'000), 1000, false},
      {"a quote of greater-than signs", repeated(QString(4000, u'>'), 200'000), 4167, false},
      {"ampersands and number signs", repeated(QStringLiteral("&#"), 200'000), 4167, false},
      {"a paragraph of words with spans",
       repeated(QStringLiteral("some **strong** words, `code`, a [link](https://example.org) and _more_ "), 200'000), 1000,
       false},
      {"an opener that never closes first", QStringLiteral("`*[<http://") + repeated(QStringLiteral("word "), 200'000), 1000,
       false},
      {"a list item of brackets and runs of syntax", QStringLiteral("- ") + MarkdownPatterns::bracketsAndSyntax(200'000), 1000,
       false},
      {"pieces that reopen code spans", MarkdownPatterns::reopening(200'000), MarkdownPatterns::kReopeningPiece, true},
      {"a quote of pieces that reopen code spans", QStringLiteral("> ") + MarkdownPatterns::reopening(200'000),
       MarkdownPatterns::kReopeningPiece, true},
  };
  for (const auto& c : cases) {
    QList<Block> blocks;
    ParseResume resume;
    InlineReading reading;
    qsizetype mostBlocks = 0, mostInline = 0;
    for (qsizetype n = c.piece;; n = std::min(n + c.piece, c.answer.size())) {
      const QString text = c.answer.left(n);
      parseOn(text, blocks, resume);
      ASSERT_EQ(blocks.size(), 1) << c.name;
      reading.read(lastText(blocks));
      mostBlocks = std::max(mostBlocks, resume.charactersRead);
      mostInline = std::max(mostInline, reading.charactersRead());
      if (n == c.answer.size()) break;
    }
    EXPECT_LE(mostBlocks, 2 * c.piece) << c.name;
    EXPECT_LE(mostInline, 4 * c.piece + 1024 + (c.reopens ? 4 * kSyntaxReach : 0)) << c.name;
    EXPECT_EQ(describe(blocks), describe(parse(c.answer))) << c.name;
    EXPECT_EQ(describeRuns(reading.runs()), describeRuns(inlineRuns(lastText(blocks)))) << c.name;
  }
}

// Syntax reaches so far and no further: a span, link or automatic link closes what opened up to
// `kSyntaxReach` characters before it, and what opened further back stays text, read whole or on
// from a shorter text.
TEST(InlineReader, SyntaxReachesSoFarAndNoFurther) {
  const struct {
    const char* name;
    const char* open;
    const char* close;
    qsizetype reachedBy;  // characters from the opener to the closer besides the filling
    const char* style;    // of the filling, as described; empty for an address that is the text
  } cases[] = {
      {"a code span", "`", "`", 1, "C"},          {"emphasis", "*", "*", 1, "E"},
      {"strong emphasis", "**", "**", 2, "S"},    {"strikethrough", "~~", "~~", 2, "X"},
      {"a link", "[", "](u)", 4, "u"},            {"an automatic link", "<http://", ">", 8, ""},
  };
  for (const auto& c : cases) {
    for (const bool reaches : {true, false}) {
      const QString filling(kSyntaxReach - c.reachedBy + (reaches ? 0 : 1), u'a');
      const QString text = QString::fromUtf8(c.open) + filling + QString::fromUtf8(c.close) + QStringLiteral(" b");
      const QString address = QStringLiteral("http://") + filling;
      const QString styled = *c.style ? QStringLiteral("[%1]").arg(QString::fromUtf8(c.style)) + filling
                                      : QStringLiteral("[%1]").arg(address) + address;
      const QString runs = describeRuns(inlineRuns(text));
      const std::string where = std::string(c.name) + (reaches ? ", within the reach" : ", beyond it");
      EXPECT_EQ(runs.contains(styled), reaches) << where;
      if (!reaches) {
        EXPECT_EQ(runs, QStringLiteral("[]") + text) << where;
      }
      InlineReading reading;
      for (qsizetype n = 1000; n < text.size(); n += 1000) reading.read(text.left(n));
      reading.read(text);
      EXPECT_EQ(describeRuns(reading.runs()), runs) << where;
    }
  }
}

// Answers made at random of the pieces of the grammar and of inline syntax, streamed in pieces of
// random lengths: after every piece the blocks, and the runs of the last block, are those of
// reading the text whole, and the runs before the first changed character are as they were. Long
// paragraphs of inline syntax and long runs of letters, whose spans close across the reach of
// syntax and beyond it, are read on in longer pieces.
TEST(StreamedReading, AnyTextReadOnInPiecesIsReadAsIfWhole) {
  const QStringList parts = {
      "\n", "\n", "\n\n", "\r\n", "\r", " ", "  ", "\t", "a", "b c", "# ", "## ", "#", " #", "- ", "* ", "1. ", "2) ",
      "---", "| a | b |", "|---|---|", ">", "> ", "```", "~~~", "`", "``", "*", "**", "_", "~~", "[", "]", "(", ")",
      "](u)", "<", ">", "<http://x", "\\", "!", "."};
  const QStringList inlineParts = {" ", "b c", "`", "``", "*", "**", "_", "~~", "[", "]", "(", ")", "](u)", "<", ">",
                                   "<http://x", "\\", "!", "."};
  const QString filling(kSyntaxReach / 5, u'a');
  const struct {
    QStringList parts;
    int answers;
    int mostParts;  // in one answer, and in one answer of eight
    int mostPartsAtTimes;
    int longestPiece;
  } kinds[] = {
      {parts, 400, 60, 400, 9},
      {inlineParts + QStringList(8, filling), 24, 60, 60, 3000},
  };
  QRandomGenerator random(51);
  for (const auto& kind : kinds) {
    for (int t = 0; t < kind.answers; ++t) {
      QString answer;
      for (int i = 1 + random.bounded(t % 8 == 0 ? kind.mostPartsAtTimes : kind.mostParts); i > 0; --i)
        answer += kind.parts[random.bounded(int(kind.parts.size()))];
      QList<Block> blocks;
      ParseResume resume;
      InlineReading reading;
      QString shown;
      for (qsizetype n = 0; n < answer.size();) {
        n = std::min<qsizetype>(answer.size(), n + 1 + random.bounded(kind.longestPiece));
        const QString text = answer.left(n);
        parseOn(text, blocks, resume);
        ASSERT_EQ(describe(blocks), describe(parse(text))) << text.toStdString();
        if (blocks.isEmpty() || !(std::holds_alternative<Paragraph>(blocks.last()) || std::holds_alternative<Quote>(blocks.last())))
          continue;
        const QString& last = lastText(blocks);
        const QString before = shown;
        reading.read(last);
        ASSERT_EQ(describeRuns(reading.runs()), describeRuns(inlineRuns(last))) << last.toStdString();
        shown.clear();
        for (const InlineRun& r : reading.runs()) shown += r.text;
        // The text before the reported change is unchanged (styles are compared with the runs above).
        EXPECT_EQ(QStringView(shown).first(std::min(shown.size(), reading.changedFrom())),
                  QStringView(before).first(std::min(before.size(), reading.changedFrom())))
            << last.toStdString();
      }
    }
  }
}
