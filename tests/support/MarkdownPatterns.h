#pragma once
// Answers that an assistant can be led to write and that try the Markdown reader and the transcript:
// long runs of syntax that close late or never, and text that breaks nowhere; and a generator of
// answers of every construct of the grammar at any size, for tests that count the work per piece.
#include <QList>
#include <QRandomGenerator>
#include <QString>
#include <functional>
#include <ostream>

namespace MarkdownPatterns {

// `unit` over and over, cut to `size` characters.
inline QString repeated(const QString& unit, qsizetype size) {
  QString text;
  text.reserve(size + unit.size());
  while (text.size() < size) text += unit;
  return text.left(size);
}

// "[" a thousand times, then "*_~`" 250 times, over and over: a paragraph that breaks nowhere, has no
// letter, and changes its format every few characters.
inline QString bracketsAndSyntax(qsizetype size) {
  return repeated(QString(1000, u'[') + QStringLiteral("*_~`").repeated(250), size);
}

// Piece `i` of an answer whose every piece reopens syntax at its edges: "`" k times, "*", "a" 900
// times, "_[", "`" 38 - k times and "**", with k = i mod 37 + 1. The runs of backticks at each
// piece's end close the spans that runs of the same length opened pieces before.
inline QString reopeningPiece(int i) {
  const int k = i % 37 + 1;
  return QString(k, u'`') + u'*' + QString(900, u'a') + QStringLiteral("_[") + QString(38 - k, u'`') +
         QStringLiteral("**");
}
constexpr qsizetype kReopeningPiece = 943;  // the length of every piece
inline QString reopening(qsizetype size) {
  QString text;
  for (int i = 0; text.size() < size; ++i) text += reopeningPiece(i);
  return text.left(size);
}

// Text made by calling `next(i)` for i = 0, 1, 2 ... until it holds `size` characters.
inline QString made(qsizetype size, const std::function<QString(int)>& next) {
  QString text;
  text.reserve(size + 64);
  for (int i = 0; text.size() < size; ++i) text += next(i);
  return text.left(size);
}

// A word of letters, two to nine of them, chosen by `random`.
inline QString word(QRandomGenerator& random) {
  QString w;
  for (int i = 1 + random.bounded(2, 10); i > 1; --i) w += QChar(u'a' + random.bounded(26));
  return w;
}

// Styled text: words, some of them strong, emphasised, both, code, struck or links, and now and
// then a lone "***" or backtick that opens what never closes.
inline QString styledText(qsizetype size, quint32 seed) {
  QRandomGenerator random(seed);
  return made(size, [&](int) {
    const QString w = word(random);
    switch (random.bounded(14)) {
      case 0: return QStringLiteral("***%1*** ").arg(w);
      case 1: return QStringLiteral("**%1** ").arg(w);
      case 2: return QStringLiteral("*%1* ").arg(w);
      case 3: return QStringLiteral("`%1` ").arg(w);
      case 4: return QStringLiteral("[%1](https://example.org/%1) ").arg(w);
      case 5: return QStringLiteral("~~%1~~ ").arg(w);
      case 6: return QStringLiteral("***") + w + u' ';
      case 7: return u'`' + w + u' ';
      default: return w + u' ';
    }
  });
}

// A table of `columns` columns whose header is short and whose `rows` rows hold cells of `cell`
// characters made by `fill(row, column, length)`.
inline QString table(int columns, int rows, qsizetype cell, const std::function<QString(int, int, qsizetype)>& fill) {
  QString text(1, u'|');
  for (int c = 0; c < columns; ++c) text += QStringLiteral(" h%1 |").arg(c);
  text += QStringLiteral("\n|");
  for (int c = 0; c < columns; ++c) text += QStringLiteral("---|");
  text += u'\n';
  for (int r = 0; r < rows; ++r) {
    text += u'|';
    for (int c = 0; c < columns; ++c) text += u' ' + fill(r, c, cell) + QStringLiteral(" |");
    text += u'\n';
  }
  return text;
}

// One shape of answer: what it is, and its text at a size (about that many characters).
struct Shape {
  const char* name;
  std::function<QString(qsizetype)> text;
};
inline void PrintTo(const Shape& shape, std::ostream* out) { *out << shape.name; }

// Answers of every construct of the grammar, each at any size: emphasis and code spans opened and
// never closed or closed far on, brackets and references, wide and long tables and long cells, deep
// lists and quotes, words with no break, and many small blocks; "words", a paragraph of plain words,
// is the measure the others are held to.
inline QList<Shape> shapes() {
  const auto unit = [](const QString& u) { return [u](qsizetype n) { return repeated(u, n); }; };
  return {
      {"words", [](qsizetype n) { QRandomGenerator r(1); return made(n, [&](int) { return word(r) + u' '; }); }},
      {"styled words", [](qsizetype n) { return styledText(n, 2); }},
      {"paragraphs", [](qsizetype n) { QRandomGenerator r(3); return made(n, [&](int i) { return word(r) + (i % 40 == 39 ? QStringLiteral("\n\n") : QStringLiteral(" ")); }); }},
      {"lines of one paragraph", [](qsizetype n) { QRandomGenerator r(4); return made(n, [&](int i) { return word(r) + (i % 9 == 8 ? u'\n' : u' '); }); }},
      {"emphasis never closed", unit(QStringLiteral("*a **b _c __d ~~e "))},
      {"code spans never closed", [](qsizetype n) { return made(n, [](int i) { return QString(i % 60 + 1, u'`') + QStringLiteral("x "); }); }},
      {"spans closed far on", [](qsizetype n) { return QStringLiteral("*a _b `c ").repeated(int(n / 18)) + QStringLiteral("` d_ e* ").repeated(int(n / 18)); }},
      {"reopening", [](qsizetype n) { return reopening(n); }},
      {"brackets and syntax", [](qsizetype n) { return bracketsAndSyntax(n); }},
      {"brackets never closed", unit(QStringLiteral("[a "))},
      {"reference links", [](qsizetype n) { return made(n, [](int i) { return QStringLiteral("[x%1][r%1] [r%1][] [[a][b]][c] ").arg(i); }); }},
      {"references after their uses", [](qsizetype n) {
         QString uses = made(n / 2, [](int i) { return QStringLiteral("see [x][r%1] and [r%1] ").arg(i); });
         return uses + u'\n' + made(n / 2, [](int i) { return QStringLiteral("[r%1]: https://example.org/%1 \"title %1\"\n").arg(i); });
       }},
      {"links", unit(QStringLiteral("[a link](https://example.org/a) and <https://example.org/b> "))},
      {"links never closed", unit(QStringLiteral("[a](https://example.org/a <http://b "))},
      {"escapes", unit(QStringLiteral("\\* \\[ \\` \\_ "))},
      {"a long word", [](qsizetype n) { return QString(n, u'x'); }},
      {"digits", unit(QStringLiteral("0123456789"))},
      {"dots", unit(QStringLiteral("."))},
      {"a path", unit(QStringLiteral("/usr/share/a-b.c"))},
      {"ampersands", unit(QStringLiteral("&#"))},
      {"ideographs", unit(QStringLiteral("\u4e00\u4e8c\u4e09\u56db\u4e94\u516d\u4e03\u516b\u4e5d\u5341"))},
      {"thai", unit(QStringLiteral("\u0e20\u0e32\u0e29\u0e32\u0e44\u0e17\u0e22"))},
      {"devanagari", unit(QStringLiteral("\u0939\u093f\u0928\u094d\u0926\u0940 \u092d\u093e\u0937\u093e "))},
      {"arabic", unit(QStringLiteral("\u0627\u0644\u0644\u063a\u0629 \u0627\u0644\u0639\u0631\u0628\u064a\u0629 "))},
      {"khmer", unit(QStringLiteral("\u1797\u17b6\u179f\u17b6\u1781\u17d2\u1798\u17c2\u179a"))},
      {"right to left in brackets", unit(QStringLiteral("[\u05d0\u05d1\u05d2] (\u05d3\u05d4) "))},
      {"emoji", unit(QStringLiteral("\U0001F600\U0001F680"))},
      {"emoji sequences", unit(QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467 \U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA \U0001F44D\U0001F3FD 1\uFE0F\u20E3 \u2764\uFE0F "))},
      {"emoji joined without end", unit(QStringLiteral("\U0001F600\u200D"))},
      {"marks on letters", unit(QStringLiteral("e") + QString(40, QChar(0x0301)) + QStringLiteral("a\u0308\u0323 "))},
      {"emoji cells", [](qsizetype n) { return QStringLiteral("| a | b |\n|---|---|\n") + made(n, [](int i) { return QStringLiteral("| \U0001F600 %1 | \U0001F1EB\U0001F1F7\U0001F44D\U0001F3FD |\n").arg(i); }); }},
      {"a quote", [](qsizetype n) { QRandomGenerator r(5); return QStringLiteral("> ") + made(n, [&](int) { return word(r) + u' '; }); }},
      {"quote lines", [](qsizetype n) { QRandomGenerator r(6); return made(n, [&](int) { return QStringLiteral("> ") + word(r) + u'\n'; }); }},
      {"quotes", [](qsizetype n) { return made(n, [](int i) { return QStringLiteral("> quote %1\n\n").arg(i); }); }},
      {"greater-than signs", [](qsizetype n) { return QString(n, u'>'); }},
      {"deep quotes", [](qsizetype n) { return made(n, [](int i) { return QString(i % 200 + 1, u'>') + QStringLiteral(" deep\n"); }); }},
      {"a list item", [](qsizetype n) { QRandomGenerator r(7); return QStringLiteral("- ") + made(n, [&](int) { return word(r) + u' '; }); }},
      {"a list item of syntax", [](qsizetype n) { return QStringLiteral("- ") + bracketsAndSyntax(n); }},
      {"list items", [](qsizetype n) { return made(n, [](int i) { return QStringLiteral("- item %1\n").arg(i); }); }},
      {"deep lists", [](qsizetype n) { return made(n, [](int i) { return QString(i % 500, u' ') + QStringLiteral("- level %1\n").arg(i % 500); }); }},
      {"numbered items", [](qsizetype n) { return made(n, [](int i) { return QStringLiteral("%1. item\n").arg(i % 999 + 1); }); }},
      {"item continuations", [](qsizetype n) { return QStringLiteral("- ") + made(n, [](int i) { return QStringLiteral("going on %1\n\n  ").arg(i); }); }},
      {"headings", [](qsizetype n) { return made(n, [](int i) { return QStringLiteral("## Heading %1\n").arg(i); }); }},
      {"rules", unit(QStringLiteral("---\n"))},
      {"code blocks", [](qsizetype n) { return made(n, [](int i) { return QStringLiteral("```c\nint a%1 = 1;\n```\n").arg(i); }); }},
      {"a code block", [](qsizetype n) { return QStringLiteral("```\n") + made(n, [](int i) { return QStringLiteral("line %1 of code\n").arg(i); }); }},
      {"a long code line", [](qsizetype n) { return QStringLiteral("```\n") + QString(n, u'x'); }},
      {"short rows", [](qsizetype n) { return QStringLiteral("| Number | What it holds |\n|---|---|\n") + made(n, [](int i) { return QStringLiteral("| %1 | row %1 of the table, in words |\n").arg(i); }); }},
      {"a cell of syntax", [](qsizetype n) { return QStringLiteral("| a | b |\n|---|---|\n| 1 | ") + bracketsAndSyntax(n); }},
      {"20 columns of long styled cells", [](qsizetype n) {
         return table(20, 4, n / 80, [](int r, int c, qsizetype len) { return styledText(len, quint32(r * 20 + c)).replace(u'|', u' '); });
       }},
      {"3 columns of long cells", [](qsizetype n) {
         return table(3, 6, n / 18, [](int r, int c, qsizetype len) { QRandomGenerator g(quint32(r * 3 + c)); return made(len, [&](int) { return word(g) + u' '; }); });
       }},
      {"a wide table", [](qsizetype n) { return table(int(std::max<qsizetype>(1, n / 400)), 100, 1, [](int, int, qsizetype) { return QStringLiteral("x"); }); }},
      {"rows of more cells", [](qsizetype n) {
         return QStringLiteral("| a |\n|---|\n") + made(n, [](int i) { return QStringLiteral("| x ").repeated(i % 300 + 1) + QStringLiteral("|\n"); });
       }},
      {"tables", [](qsizetype n) { return made(n, [](int i) { return QStringLiteral("| a | b |\n|---|---|\n| %1 | y |\n\n").arg(i); }); }},
      {"pipes without tables", unit(QStringLiteral("| a | b |\n"))},
      {"rows of links and code", [](qsizetype n) {
         return QStringLiteral("| Link | Code | Note |\n|---|---|---|\n") + made(n, [](int i) {
           return QStringLiteral("| [page %1](https://example.org/%1) | `call(%1)` | **b** _i_ ~~s~~ |\n").arg(i);
         });
       }},
      {"tables between paragraphs", [](qsizetype n) {
         QRandomGenerator r(8);
         return made(n, [&](int i) {
           QString words;
           for (int w = 0; w < 12; ++w) words += word(r) + u' ';
           return words + QStringLiteral("\n\n| k | v |\n|---|---|\n| %1 | %2 |\n\n").arg(i).arg(word(r));
         });
       }},
      {"one-column rows", [](qsizetype n) { return QStringLiteral("| x |\n|---|\n") + made(n, [](int i) { return QStringLiteral("| %1 |\n").arg(i); }); }},
      {"cells of long words", [](qsizetype n) {
         return QStringLiteral("| a | b |\n|---|---|\n") + made(n, [](int i) { return QStringLiteral("| %1 | y |\n").arg(QString(1500 + i % 700, QChar(u'a' + i % 26))); });
       }},
      {"everything", [](qsizetype n) {
         return made(n, [](int i) {
           return QStringLiteral("## Part %1\n\nSome **strong** and *em* words with `code` and a [link](https://e.org).\n\n"
                                 "1. one\n2. two\n   - nested\n\n```py\nprint(%1)\n```\n\n| a | b |\n|---|---|\n| %1 | x |\n\n> quoted\n\n---\n\n").arg(i);
         });
       }},
  };
}

}  // namespace MarkdownPatterns
