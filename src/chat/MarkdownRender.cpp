// Answers as rich text: each block of the grammar becomes paragraphs with their own fonts and
// spacing; code blocks and quotes become frames the transcript draws behind, tables become
// document tables.
#include <QAbstractTextDocumentLayout>
#include <QFontDatabase>
#include <QTextLayout>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>

#include "chat/MarkdownRenderer.h"
#include "ui/Glass.h"

namespace ChatStyle {
const Colour& codeFill() {
  static const Colour c{QColor(0, 0, 0, 13), QColor(0, 0, 0, 82)};
  return c;
}
const Colour& codeHeaderFill() {
  static const Colour c{QColor(0, 0, 0, 10), QColor(255, 255, 255, 13)};
  return c;
}
const Colour& inlineCodeFill() {
  static const Colour c{QColor(0, 0, 0, 18), QColor(255, 255, 255, 28)};
  return c;
}
const Colour& questionFill() {
  static const Colour c{Glass::rowFill().light, Glass::rowFill().dark};
  return c;
}
const Colour& tableBorder() {
  static const Colour c{QColor(0, 0, 0, 38), QColor(255, 255, 255, 41)};
  return c;
}
const Colour& tableHeaderFill() {
  static const Colour c{QColor(0, 0, 0, 10), QColor(255, 255, 255, 15)};
  return c;
}
QFont monospaced(qreal size) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPixelSize(std::max(1, qRound(size)));
  font.setWeight(QFont::Normal);
  font.setStyleHint(QFont::Monospace);
  font.setFixedPitch(true);
  return font;
}
}  // namespace ChatStyle

namespace MarkdownRenderer {
namespace {

constexpr qreal kLineSpacing = 2.5;
constexpr qreal kParagraphAfter = 10;  // the spacing below a paragraph

QTextBlockFormat paragraphFormat(qreal before, qreal after) {
  QTextBlockFormat f;
  f.setLineHeight(kLineSpacing, QTextBlockFormat::LineDistanceHeight);
  f.setTopMargin(before);
  f.setBottomMargin(after);
  return f;
}

QTextCharFormat base(const QFont& font, const QColor& colour) {
  QTextCharFormat f;
  f.setFont(font, QTextCharFormat::FontPropertiesAll);
  f.setForeground(colour);
  return f;
}

// Starts a paragraph: the first one fills the empty block the cursor stands in.
void beginParagraph(QTextCursor& c, bool& fresh, const QTextBlockFormat& block, const QTextCharFormat& chars) {
  if (fresh) {
    c.setBlockFormat(block);
    c.setBlockCharFormat(chars);
  } else {
    c.insertBlock(block, chars);
  }
  fresh = false;
}

QTextCharFormat runFormat(const InlineRun& run, const QFont& font, const QColor& colour, bool dark) {
  QTextCharFormat f = base(font, colour);
  if (run.code) {
    f.setFont(ChatStyle::monospaced(font.pixelSize() - 1.5), QTextCharFormat::FontPropertiesAll);
    f.setBackground(ChatStyle::inlineCodeFill().resolve(dark));
  } else {
    if (run.strong) f.setFontWeight(QFont::Bold);
    if (run.emphasis) f.setFontItalic(true);
  }
  if (run.strikethrough) f.setFontStrikeOut(true);
  if (!run.link.isEmpty()) {
    f.setAnchor(true);
    f.setAnchorHref(run.link);
    f.setForeground(Glass::linkColor().resolve(dark));
    f.setFontUnderline(true);
  }
  return f;
}

// Qt shapes the text of a block in items, a new one at each change of format and after every
// 4096 characters of one format, counted from where that format began in the block; no kerning
// reaches across items. A paragraph shown in pieces begins a block inside a run of plain text, which
// would move where the items after it end. So a paragraph's plain runs are written in chunks of
// 4096 characters, counted from where the run begins, every other one in a format of its own that
// looks the same: the items end where they would end in the paragraph whole, pieces or not.
constexpr qsizetype kShapingChunk = 4096;

bool isPlainRun(const InlineRun& run) {
  return !run.strong && !run.emphasis && !run.code && !run.strikethrough && run.link.isEmpty();
}

// Inserts the runs' text from the character `from` of it on; a paragraph's plain runs in chunks.
void insertRuns(QTextCursor& c, const QList<InlineRun>& runs, qsizetype from, const QFont& font, const QColor& colour,
                bool dark, bool chunked = false) {
  qsizetype offset = 0;
  for (const InlineRun& run : runs) {
    const qsizetype end = offset + run.text.size();
    if (end > from) {
      const QTextCharFormat f = runFormat(run, font, colour, dark);
      if (!chunked || !isPlainRun(run)) {
        c.insertText(from > offset ? run.text.sliced(from - offset) : run.text, f);
      } else {
        QTextCharFormat other = f;
        other.setProperty(shapingChunk, true);
        for (qsizetype at = std::max<qsizetype>(0, from - offset); at < run.text.size();) {
          const qsizetype chunk = at / kShapingChunk;
          const qsizetype stop = std::min(run.text.size(), (chunk + 1) * kShapingChunk);
          c.insertText(run.text.sliced(at, stop - at), chunk % 2 ? other : f);
          at = stop;
        }
      }
    }
    offset = end;
  }
}

void insertRuns(QTextCursor& c, const QString& text, const QFont& font, const QColor& colour, bool dark) {
  insertRuns(c, inlineRuns(text), 0, font, colour, dark);
}

// Leaves a frame or table: the cursor moves to the empty block after it, which takes no room
// unless a paragraph fills it.
void leave(QTextCursor& c, int lastPosition, bool& fresh) {
  c.setPosition(lastPosition + 1);
  collapseBlock(c);
  fresh = true;
}

void table(QTextCursor& c, const QList<QStringList>& rows, bool dark, bool& fresh) {
  int columns = 1;
  for (const QStringList& row : rows) columns = std::max(columns, int(row.size()));
  QTextTableFormat format;
  format.setWidth(QTextLength(QTextLength::PercentageLength, 100));
  format.setBorder(1);
  format.setBorderBrush(ChatStyle::tableBorder().resolve(dark));
  format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
  format.setBorderCollapse(true);
  format.setCellSpacing(0);
  format.setCellPadding(0);
  format.setBottomMargin(10);
  format.setTopMargin(2);
  QTextTable* t = c.insertTable(int(std::max<qsizetype>(1, rows.size())), columns, format);
  const QColor label = Glass::labelColor().resolve(dark);
  for (int r = 0; r < rows.size(); ++r) {
    for (int col = 0; col < columns; ++col) {
      QTextTableCell cell = t->cellAt(r, col);
      QTextTableCellFormat cf = cell.format().toTableCellFormat();
      cf.setTopPadding(5);
      cf.setBottomPadding(5);
      cf.setRightPadding(5);
      cf.setLeftPadding(8);
      if (r == 0) cf.setBackground(ChatStyle::tableHeaderFill().resolve(dark));
      cell.setFormat(cf);
      QTextCursor in = cell.firstCursorPosition();
      const QFont font = Glass::systemFont(12.5, r == 0 ? QFont::DemiBold : QFont::Normal);
      in.setBlockFormat(paragraphFormat(0, 0));
      in.setBlockCharFormat(base(font, label));
      const QString text = rows[r].value(col);
      insertRuns(in, text.isEmpty() ? QStringLiteral(" ") : text, font, label, dark);
    }
  }
  leave(c, t->lastPosition(), fresh);
}

}  // namespace

void collapseBlock(QTextCursor& c) {
  QTextBlockFormat f;
  f.setLineHeight(0, QTextBlockFormat::FixedHeight);
  c.setBlockFormat(f);
  QTextCharFormat cf;
  cf.setFont(Glass::systemFont(1));
  c.setBlockCharFormat(cf);
}

void appendInline(QTextCursor& c, const QString& text, const QFont& font, const QColor& colour, bool dark) {
  insertRuns(c, text, font, colour, dark);
}

namespace {
void renderFrom(QTextCursor& c, const QList<Block>& blocks, qsizetype from, bool fresh, bool dark, RenderState* state) {
  const QColor label = Glass::labelColor().resolve(dark);
  const QColor secondary = Glass::secondaryLabelColor().resolve(dark);
  const QFont body = Glass::systemFont(13.5);
  if (state && from < blocks.size()) {
    state->lastRuns.clear();
    state->cutFrom = std::min(state->cutFrom, from);
  }
  for (qsizetype i = from; i < blocks.size(); ++i) {
    if (state) {
      state->starts << c.position();
      state->freshBefore << fresh;
    }
    const Block& block = blocks[i];
    const bool first = i == 0;
    const bool afterList = i > 0 && std::holds_alternative<Item>(blocks[i - 1]) && !std::holds_alternative<Item>(block);
    if (const auto* h = std::get_if<Heading>(&block)) {
      static constexpr qreal sizes[] = {18, 16, 14.5, 13.5, 13.5, 13.5};
      const QFont font = Glass::systemFont(sizes[h->level - 1], QFont::DemiBold);
      const qreal before = first ? 0 : (h->level <= 2 ? 10 : 6);
      beginParagraph(c, fresh, paragraphFormat(before, 6), h->text.isEmpty() ? QTextCharFormat() : base(font, label));
      insertRuns(c, h->text, font, label, dark);
    } else if (const auto* p = std::get_if<Paragraph>(&block)) {
      beginParagraph(c, fresh, paragraphFormat(afterList ? 6 : 0, kParagraphAfter), base(body, label));
      const QList<InlineRun> runs = inlineRuns(p->text);
      insertRuns(c, runs, 0, body, label, dark, true);
      if (state && i + 1 == blocks.size()) state->lastRuns = runs;
    } else if (const auto* item = std::get_if<Item>(&block)) {
      const qreal head = 20.0 * item->depth + (item->ordered ? 24 : 16);
      QTextBlockFormat f = paragraphFormat(0, 4);
      f.setLeftMargin(head);
      f.setTextIndent(20.0 * item->depth - head);
      // Tab stops count from where the first line starts, so the text lands on the head indent.
      f.setTabPositions({QTextOption::Tab(head - 20.0 * item->depth, QTextOption::LeftTab)});
      beginParagraph(c, fresh, f, base(body, label));
      static const QString bullets[] = {QStringLiteral("\u2022"), QStringLiteral("\u25E6"), QStringLiteral("\u25AA")};
      // Digits of one width keep numbered markers in line.
      QFont markerFont = body;
      if (item->ordered) markerFont.setStyleHint(QFont::SansSerif, QFont::PreferAntialias);
      c.insertText((item->ordered ? item->marker : bullets[std::min(item->depth, 2)]) + u'\t', base(markerFont, label));
      insertRuns(c, item->text, body, label, dark);
    } else if (const auto* code = std::get_if<Code>(&block)) {
      QTextFrameFormat ff;
      ff.setProperty(frameKind, int(codeBlock));
      ff.setProperty(codeLanguage, code->language);
      ff.setProperty(codeText, code->text);
      ff.setWidth(QTextLength(QTextLength::PercentageLength, 100));
      ff.setPadding(0);
      ff.setLeftMargin(14);
      ff.setRightMargin(14);
      ff.setTopMargin(6 + 36);
      ff.setBottomMargin(12 + 10);
      ff.setBorder(0);
      QTextFrame* frame = c.insertFrame(ff);
      QStringList lines = code->text.split(u'\n');
      for (QString& l : lines)
        if (l.isEmpty()) l = QStringLiteral(" ");
      QTextBlockFormat bf;
      bf.setLineHeight(2, QTextBlockFormat::LineDistanceHeight);
      const QTextCharFormat cf = base(ChatStyle::monospaced(12), label);
      c.setBlockFormat(bf);
      c.setBlockCharFormat(cf);
      for (int n = 0; n < lines.size(); ++n) {
        if (n > 0) c.insertBlock(bf, cf);
        c.insertText(lines[n], cf);
      }
      leave(c, frame->lastPosition(), fresh);
    } else if (const auto* q = std::get_if<Quote>(&block)) {
      QTextFrameFormat ff;
      ff.setProperty(frameKind, int(quote));
      ff.setWidth(QTextLength(QTextLength::PercentageLength, 100));
      ff.setBorder(0);
      ff.setPadding(0);
      ff.setLeftMargin(3 + 12);
      ff.setBottomMargin(10);
      QTextFrame* frame = c.insertFrame(ff);
      c.setBlockFormat(paragraphFormat(0, 0));
      c.setBlockCharFormat(base(body, secondary));
      insertRuns(c, q->text, body, secondary, dark);
      leave(c, frame->lastPosition(), fresh);
    } else if (const auto* t = std::get_if<Table>(&block)) {
      table(c, t->rows, dark, fresh);
    } else {
      QTextBlockFormat f = paragraphFormat(0, 8);
      f.setProperty(QTextFormat::BlockTrailingHorizontalRulerWidth, QTextLength(QTextLength::PercentageLength, 100));
      beginParagraph(c, fresh, f, base(Glass::systemFont(4), label));
    }
  }
  if (state) {
    state->blocks = blocks;
    state->starts << c.position();
    state->freshBefore << fresh;
  }
  if (!fresh) {
    c.insertBlock();
    collapseBlock(c);
  }
}
}  // namespace

void render(QTextCursor& c, const QString& answer, bool dark, RenderState* state) {
  if (!state) {
    renderFrom(c, parse(answer), 0, true, dark, nullptr);
    return;
  }
  *state = RenderState{};
  QList<Block> blocks;
  parseOn(answer, blocks, state->parse);
  renderFrom(c, blocks, 0, true, dark, state);
}

namespace {
bool sameStyle(const InlineRun& a, const InlineRun& b) {
  return a.strong == b.strong && a.emphasis == b.emphasis && a.code == b.code && a.strikethrough == b.strikethrough &&
         a.link == b.link;
}

qsizetype commonPrefix(QStringView a, QStringView b) {
  if (b.startsWith(a)) return a.size();  // while an answer streams
  const qsizetype n = std::min(a.size(), b.size());
  qsizetype i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

QString textOf(const QList<InlineRun>& runs) {
  QString out;
  for (const InlineRun& run : runs) out += run.text;
  return out;
}

int textStartOf(const RenderState& state, qsizetype block) {
  return state.starts[block] + (state.freshBefore[block] ? 0 : 1);
}

struct Piece {
  qsizetype at;  // where it begins, as an offset in the paragraph's text
  bool inWord;   // whether it begins inside a run of symbols
};

// The pieces after the first of the paragraph whose text runs from `start` to `end`.
QList<Piece> piecesOf(const QTextDocument* doc, int start, int end) {
  QList<Piece> pieces;
  for (QTextBlock b = doc->findBlock(start).next(); b.isValid() && b.position() <= end; b = b.next()) {
    const QTextBlockFormat f = b.blockFormat();
    if (f.boolProperty(pieceOfParagraph))
      pieces << Piece{b.position() - start - (pieces.size() + 1), f.boolProperty(pieceInWord)};
  }
  return pieces;
}

// The direction of a text's first strong character: DirL, DirR, or DirON when it has none.
QChar::Direction directionOf(QStringView text) {
  for (const QChar c : text) {
    const QChar::Direction d = c.direction();
    if (d == QChar::DirL) return QChar::DirL;
    if (d == QChar::DirR || d == QChar::DirAL) return QChar::DirR;
  }
  return QChar::DirON;
}

QChar::Direction directionOf(const QList<InlineRun>& runs) {
  for (const InlineRun& run : runs)
    if (const QChar::Direction d = directionOf(run.text); d != QChar::DirON) return d;
  return QChar::DirON;
}

// The last block, a paragraph before and after, shows `runs` now: its text changes from the first
// character whose text or style changed. The cursor ends after the paragraph, at the end of the
// document.
void updateParagraph(QTextCursor& c, const QList<InlineRun>& runs, bool dark, RenderState& state) {
  const QList<InlineRun> old = state.lastRuns;
  qsizetype same = 0;
  for (qsizetype i = 0; i < runs.size() && i < old.size(); ++i) {
    if (!sameStyle(runs[i], old[i])) break;
    const qsizetype common = commonPrefix(runs[i].text, old[i].text);
    same += common;
    if (common < old[i].text.size() || common < runs[i].text.size()) break;
  }
  qsizetype oldLength = 0;
  for (const InlineRun& run : old) oldLength += run.text.size();
  const qsizetype k = state.blocks.size() - 1;
  const int textStart = textStartOf(state, k);
  QList<Piece> pieces = piecesOf(c.document(), textStart, state.starts.last());
  // A piece stays while the line it begins is sure to begin there still: when text was only added,
  // or when its first word, up to a break before a letter, is unchanged. A piece inside a run of
  // symbols began where the line before it was full: it stays while that line and the character
  // after it are unchanged.
  qsizetype keep = same;  // the pieces from here on go
  if (same < oldLength && !pieces.isEmpty()) {
    const QString shown = textOf(old);
    keep = 0;
    for (qsizetype j = same - 2; j >= 0; --j)
      if (shown[j] == u' ' && shown[j + 1].isLetter()) {
        keep = j + 1;
        break;
      }
  }
  // A paragraph without a strong letter was cut as left to right; when its first strong letter
  // turns out to be right to left, the whole paragraph is.
  const bool turned = std::any_of(pieces.begin(), pieces.end(), [](const Piece& p) { return p.inWord; }) &&
                      directionOf(old) == QChar::DirON && directionOf(runs) == QChar::DirR;
  const auto stays = [&](const Piece& p) { return !turned && (p.inWord ? p.at + 1 < same : p.at < keep); };
  qsizetype cut = same;
  bool removed = false;
  while (!pieces.isEmpty() && !stays(pieces.last())) {
    cut = std::min(cut, pieces.takeLast().at);
    removed = true;
  }
  c.setPosition(textStart + int(cut + pieces.size()));
  // The block the paragraph's text goes on in keeps its formats, even when all its text goes.
  QTextBlockFormat format = c.blockFormat();
  const QTextCharFormat blockChars = c.block().charFormat();
  c.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
  c.removeSelectedText();
  // The piece that ends the paragraph again takes its spacing below.
  if (removed) format.setBottomMargin(kParagraphAfter);
  c.setBlockFormat(format);
  c.setBlockCharFormat(blockChars);
  insertRuns(c, runs, cut, Glass::systemFont(13.5), Glass::labelColor().resolve(dark), dark, true);
  state.lastRuns = runs;
  state.cutFrom = std::min(state.cutFrom, k);
}
}  // namespace

bool update(QTextCursor& c, const QString& answer, bool dark, RenderState& state) {
  QList<Block> blocks = state.blocks;
  qsizetype k = parseOn(answer, blocks, state.parse);
  // A block renders the same whenever the blocks before it are the same, so the rendering is
  // resumed at the first block that changed: while an answer streams, only its last block.
  while (k < blocks.size() && k < state.blocks.size() && blocks[k] == state.blocks[k]) ++k;
  if (k == blocks.size() && k == state.blocks.size()) return false;
  if (k + 1 == state.blocks.size() && k < blocks.size() && !state.lastRuns.isEmpty() &&
      std::holds_alternative<Paragraph>(blocks[k]) && std::holds_alternative<Paragraph>(state.blocks[k])) {
    const QList<InlineRun> runs = inlineRuns(std::get<Paragraph>(blocks[k]).text);
    if (!runs.isEmpty()) {
      updateParagraph(c, runs, dark, state);
      state.starts.resize(k + 1);
      state.freshBefore.resize(k + 1);
      renderFrom(c, blocks, k + 1, false, dark, &state);
      return true;
    }
  }
  const bool fresh = state.freshBefore[k];
  c.setPosition(state.starts[k]);
  c.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
  c.removeSelectedText();
  if (fresh) collapseBlock(c);
  state.starts.resize(k);
  state.freshBefore.resize(k);
  renderFrom(c, blocks, k, fresh, dark, &state);
  return true;
}

namespace {
// Directional formatting characters: embeddings, overrides and isolates, which would not reach
// across a piece's beginning.
bool isDirectionalFormatting(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
}

// Scripts whose letters keep their shapes next to each other, so a long word may be cut between
// two of them.
bool separateLetters(QChar c) {
  switch (c.script()) {
    case QChar::Script_Latin:
    case QChar::Script_Greek:
    case QChar::Script_Cyrillic:
    case QChar::Script_Han:
    case QChar::Script_Hiragana:
    case QChar::Script_Katakana:
      return true;
    default:
      return false;
  }
}

// ASCII symbols that no script shapes with their neighbours, that have no direction of their own
// (neither strong nor part of a number) and no part in numbers or quotations for line breaking.
bool isInertSymbol(QChar c) {
  switch (c.unicode()) {
    case u'[': case u']': case u'(': case u')': case u'{': case u'}': case u'<': case u'>':
    case u'*': case u'_': case u'~': case u'`': case u'=': case u'|': case u'^': case u'&': case u'@':
      return true;
    default:
      return false;
  }
}

QChar::Direction strongDirection(QChar c) {
  const QChar::Direction d = c.direction();
  if (d == QChar::DirL) return QChar::DirL;
  if (d == QChar::DirR || d == QChar::DirAL) return QChar::DirR;
  return QChar::DirON;
}

// Whether the text breaks nowhere between its first and its last character.
bool breaksNowhere(QStringView text) {
  const QString copy = text.toString();
  QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, copy);
  const qsizetype next = breaks.toNextBoundary();
  return next < 0 || next >= copy.size();
}

// The runs of one format of a block's text, as [start, end) in it.
QList<std::pair<int, int>> formatRuns(const QTextBlock& block) {
  QList<std::pair<int, int>> runs;
  int format = -1;
  for (auto it = block.begin(); !it.atEnd(); ++it) {
    const QTextFragment f = it.fragment();
    const int from = f.position() - block.position();
    if (!runs.isEmpty() && f.charFormatIndex() == format) runs.last().second = from + f.length();
    else runs.append({from, from + f.length()});
    format = f.charFormatIndex();
  }
  return runs;
}

// Cuts the paragraph whose text runs from `start` to `end` on from its last piece; the number of
// pieces added.
int splitParagraph(QTextCursor& c, int start, int end) {
  QTextDocument* doc = c.document();
  const QList<Piece> pieces = piecesOf(doc, start, end);
  const qsizetype last = pieces.isEmpty() ? 0 : pieces.last().at;
  const int tailStart = start + int(last + pieces.size());
  if (end - tailStart <= kPieceLength) return 0;
  const QTextBlock tail = doc->findBlock(end);
  // A paragraph holding a separator of its own is left whole.
  if (!tail.isValid() || tail.position() != tailStart) return 0;
  doc->documentLayout()->blockBoundingRect(tail);  // lays it out
  const QTextLayout* layout = tail.layout();
  if (!layout || layout->lineCount() < 2) return 0;
  const QString text = tail.text();
  // The paragraph's direction is that of its first strong letter, and the one before the tail
  // decides how the tail's first characters without a direction are shown.
  QChar::Direction direction = QChar::DirON, lastStrong = QChar::DirON;
  for (QTextBlock b = doc->findBlock(start); b.isValid() && b != tail && direction == QChar::DirON; b = b.next())
    direction = directionOf(b.text());
  if (direction == QChar::DirON) direction = directionOf(text);
  if (last > 0)
    for (QTextBlock b = tail.previous(); b.isValid() && b.position() >= start && lastStrong == QChar::DirON; b = b.previous())
      for (qsizetype i = b.text().size() - 1; i >= 0 && lastStrong == QChar::DirON; --i)
        lastStrong = strongDirection(b.text()[i]);
  const QList<std::pair<int, int>> runs = formatRuns(tail);
  qsizetype run = 0;

  QList<Piece> found;  // in the tail's text
  qsizetype previous = last;
  qsizetype checked = 0;
  for (int i = 1; i < layout->lineCount(); ++i) {
    const int at = layout->lineAt(i).textStart();
    if (at <= 0 || at >= text.size()) continue;
    bool formatting = false;
    for (; checked < at && !formatting; ++checked) {
      formatting = isDirectionalFormatting(text[checked]);
      if (const QChar::Direction d = strongDirection(text[checked]); d != QChar::DirON) lastStrong = d;
    }
    if (formatting) break;
    if (last + at < previous + kPieceLength) continue;
    const QChar letter = text[at], before = text[at - 1];
    bool inWord = false;
    if (letter.isLetter()) {
      if (before != u' ' && !(before.isLetter() && separateLetters(before) && separateLetters(letter))) continue;
      const QChar::Direction d = letter.direction();
      if (direction == QChar::DirL ? d != QChar::DirL : (d != QChar::DirR && d != QChar::DirAL)) continue;
    } else if (isInertSymbol(letter) && isInertSymbol(before) && direction != QChar::DirR &&
               lastStrong != QChar::DirR) {
      const int lineStart = layout->lineAt(i - 1).textStart();
      if (!breaksNowhere(QStringView(text).sliced(lineStart, at + 1 - lineStart))) continue;
      inWord = true;
    } else {
      continue;
    }
    // Inside a run of one format the text is shaped in items of at most 4096 characters counted
    // from where the run begins; a piece beginning inside a longer run would move where they end.
    while (run < runs.size() && runs[run].second <= at) ++run;
    if (run < runs.size() && runs[run].first < at && runs[run].second - runs[run].first > kShapingChunk) continue;
    found << Piece{at, inWord};
    previous = last + at;
  }
  if (found.isEmpty()) return 0;
  c.beginEditBlock();
  for (qsizetype n = found.size() - 1; n >= 0; --n) {
    c.setPosition(tailStart + int(found[n].at));
    QTextBlockFormat before = c.blockFormat();
    QTextBlockFormat piece = before;
    piece.setTopMargin(0);
    piece.setProperty(pieceOfParagraph, true);
    if (found[n].inWord) {
      piece.setProperty(pieceInWord, true);
      // Left to right like the paragraph, even when it begins without a strong letter and a
      // right-to-left one follows.
      piece.setLayoutDirection(Qt::LeftToRight);
    } else {
      piece.clearProperty(pieceInWord);
    }
    c.insertBlock(piece, c.block().charFormat());
    c.movePosition(QTextCursor::PreviousBlock);
    before.setBottomMargin(0);
    c.setBlockFormat(before);
  }
  c.endEditBlock();
  return int(found.size());
}
}  // namespace

int splitLongParagraphs(QTextCursor& c, RenderState& state) {
  if (state.blocks.isEmpty() || c.document()->textWidth() <= 0) return 0;
  // A document rendered whole is laid out lazily, and a change inside it would end that before the
  // rest is laid out: it is finished first.
  c.document()->documentLayout()->documentSize();
  int added = 0;
  for (qsizetype i = state.cutFrom; i < state.blocks.size(); ++i) {
    if (!std::holds_alternative<Paragraph>(state.blocks[i])) continue;
    const int n = splitParagraph(c, textStartOf(state, i), state.starts[i + 1]);
    if (n == 0) continue;
    added += n;
    for (qsizetype j = i + 1; j < state.starts.size(); ++j) state.starts[j] += n;
  }
  // Only the last block may still grow.
  state.cutFrom = std::max<qsizetype>(0, state.blocks.size() - 1);
  return added;
}

}  // namespace MarkdownRenderer
