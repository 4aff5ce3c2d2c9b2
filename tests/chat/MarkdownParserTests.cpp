// The block grammar of answers, one row per case, and the inline reader.
#include <gtest/gtest.h>

#include "chat/MarkdownRenderer.h"

using namespace MarkdownRenderer;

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
                                           InlineCase{"<https://x.org>", "Lhttps://x.org:https://x.org"}));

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
    if (c.runsPerUnit == 0) EXPECT_EQ(runs.size(), 1) << c.unit;
  }
}
}  // namespace
