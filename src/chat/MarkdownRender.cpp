// Answers as rich text: each block of the grammar becomes paragraphs with their own fonts and
// spacing; code blocks and quotes become frames the transcript draws behind, tables become
// document tables.
#include <QFontDatabase>
#include <QTextBlock>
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

void insertRuns(QTextCursor& c, const QString& text, const QFont& font, const QColor& colour, bool dark) {
  for (const InlineRun& run : inlineRuns(text)) {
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
    c.insertText(run.text, f);
  }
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
      beginParagraph(c, fresh, paragraphFormat(afterList ? 6 : 0, 10), base(body, label));
      insertRuns(c, p->text, body, label, dark);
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
  if (state) *state = RenderState{};
  renderFrom(c, parse(answer), 0, true, dark, state);
}

bool update(QTextCursor& c, const QString& answer, bool dark, RenderState& state) {
  const QList<Block> blocks = parse(answer);
  // A block renders the same whenever the blocks before it are the same, so the rendering is
  // resumed at the first block that changed: while an answer streams, only its last block.
  qsizetype k = 0;
  while (k < blocks.size() && k < state.blocks.size() && blocks[k] == state.blocks[k]) ++k;
  if (k == blocks.size() && k == state.blocks.size()) return false;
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


}  // namespace MarkdownRenderer
