// Answers as rich text: each block of the grammar becomes paragraphs with their own fonts and
// spacing; code blocks and quotes become runs of blocks the transcript draws behind, tables become
// document tables. Tables are the only frames: every frame put into a document makes it look through
// all of itself for frames again, and every change inside one lays the whole frame out again, so a
// long answer of many small code blocks or one long one would cost more with each step.
#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QFontDatabase>
#include <QTextLayout>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <iterator>
#include <optional>
#include <utility>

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

// Fills a tall, thin rectangle in bands of rows: Qt's raster engine hands a translucent fill of more
// than about a hundred rows to its thread pool, which costs a line a pixel wide far more than
// drawing it. The bands meet at whole rows, so every row is covered as by one fill.
void fillColumn(QPainter& p, const QRectF& r, const QColor& colour) {
  constexpr qreal kBand = 64;
  for (qreal top = r.top(); top < r.bottom();) {
    const qreal end = std::min(r.bottom(), std::floor(top) + kBand);
    p.fillRect(QRectF(r.left(), top, r.width(), end - top), colour);
    top = end;
  }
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

// A quote is a paragraph set in from the left, beside the bar the transcript draws.
constexpr qreal kQuoteAfter = 10;
QTextBlockFormat quoteFormat() {
  QTextBlockFormat f = paragraphFormat(0, kQuoteAfter);
  f.setProperty(blockKind, int(quote));
  f.setLeftMargin(3 + 12);
  return f;
}

QTextCharFormat base(const QFont& font, const QColor& colour) {
  QTextCharFormat f;
  f.setFont(font, QTextCharFormat::FontPropertiesAll);
  f.setForeground(colour);
  return f;
}

// A block format with its properties in the order of their keys: formats compare equal only with
// their properties in the same order, and a piece's format is made by changing another's, in
// whatever order its text happened to arrive.
QTextBlockFormat ordered(const QTextBlockFormat& f) {
  QTextBlockFormat out;
  const QMap<int, QVariant> properties = f.properties();
  for (auto it = properties.begin(); it != properties.end(); ++it) out.setProperty(it.key(), it.value());
  return out;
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
// reaches across items. A paragraph shown in pieces begins a block inside a run, which would move
// where the items after it end. So a paragraph's runs are written in chunks of 4096 characters,
// counted from where the run begins, every other one in a format of its own that looks the same:
// the items end where they would end in the paragraph whole, pieces or not, and a piece may begin
// inside any run.
constexpr qsizetype kShapingChunk = 4096;

// Inserts text of one format that begins at `at` in its run, in chunks that end where every 4096th
// character of the run does, every other one in a format of its own that looks the same.
void insertInChunks(QTextCursor& c, QStringView text, qsizetype at, const QTextCharFormat& f) {
  QTextCharFormat other = f;
  other.setProperty(shapingChunk, true);
  for (qsizetype i = 0; i < text.size();) {
    const qsizetype chunk = (at + i) / kShapingChunk;
    const qsizetype stop = std::min(text.size(), (chunk + 1) * kShapingChunk - at);
    insertText(c, text.sliced(i, stop - i), chunk % 2 ? other : f);
    i = stop;
  }
}

// Inserts the runs' text from the character `from` of it on, beginning the search for it at the run
// `run`, which begins at `offset`; a paragraph's runs in chunks. A text longer than a piece is
// written in blocks of `parts` characters, marked provisional, for `splitLongParagraphs` to join again
// as it cuts the paragraph in pieces: the document lays out a text that breaks nowhere in the square
// of its length, and so lays out no more than a few parts at a time.
void insertRuns(QTextCursor& c, const QList<InlineRun>& runs, qsizetype from, const QFont& font, const QColor& colour,
                bool dark, bool chunked = false, qsizetype run = 0, qsizetype offset = 0, qsizetype parts = 0) {
  qsizetype left = 0;  // characters still to write
  if (parts > 0) {
    for (qsizetype r = run, at = offset; r < runs.size(); at += runs[r].text.size(), ++r) left += std::max<qsizetype>(0, at + runs[r].text.size() - std::max(at, from));
    if (left <= kPieceLength) parts = 0;
  }
  qsizetype inPart = 0;
  for (; run < runs.size(); ++run) {
    const InlineRun& r = runs[run];
    const qsizetype end = offset + r.text.size();
    if (end > from) {
      const QTextCharFormat f = runFormat(r, font, colour, dark);
      for (qsizetype start = std::max<qsizetype>(0, from - offset); start < r.text.size();) {
        const qsizetype stop = parts > 0 ? clusterEnd(r.text, std::min(r.text.size(), start + parts - inPart)) : r.text.size();
        if (!chunked) {
          insertText(c, QStringView(r.text).sliced(start, stop - start), f);
        } else {
          insertInChunks(c, QStringView(r.text).sliced(start, stop - start), start, f);
        }
        left -= stop - start;
        inPart += stop - start;
        start = stop;
        if (parts > 0 && inPart >= parts && left > 0) {
          QTextBlockFormat part = c.blockFormat();
          part.setTopMargin(0);
          part.setTextIndent(0);
          part.clearProperty(pieceOfParagraph);
          part.setProperty(provisionalPiece, true);
          c.insertBlock(ordered(part), c.block().charFormat());
          inPart = 0;
        }
      }
    }
    offset = end;
  }
}

void insertRuns(QTextCursor& c, const QString& text, const QFont& font, const QColor& colour, bool dark) {
  insertRuns(c, inlineRuns(text), 0, font, colour, dark);
}

// A code block is an empty block for its header strip (which holds its language), a block for each
// line of code, and an empty block for the space below the code, all inset from the text's edges.
constexpr qreal kCodeInset = 14;
// `above` is the spacing the code block or quote before keeps below itself, which the space above
// the box adds to (the document would join the two).
QTextBlockFormat codeEdge(bool top, const QString& language = {}, qreal above = 0) {
  QTextBlockFormat f;
  f.setProperty(blockKind, int(codeBlock));
  f.setProperty(top ? codeTop : codeBottom, true);
  if (top) f.setProperty(codeLanguage, language);
  f.setLineHeight(top ? 36 : kCodeBoxBelow, QTextBlockFormat::FixedHeight);
  f.setTopMargin(top ? 6 + above : 0);
  f.setBottomMargin(top ? 0 : 12);
  return f;
}

// The lines of code a code block shows, each a paragraph written in chunks; an empty line shows one
// space. `goesOn` when the code goes on with the line whose end the cursor stands at (which holds
// `length` characters of code), else each line is a block put after the cursor's.
QTextCharFormat codeChars(bool dark) { return base(ChatStyle::monospaced(12), Glass::labelColor().resolve(dark)); }
QTextBlockFormat codeLine(bool empty) {
  QTextBlockFormat f;
  f.setProperty(blockKind, int(codeBlock));
  f.setLineHeight(2, QTextBlockFormat::LineDistanceHeight);
  f.setLeftMargin(kCodeInset);
  f.setRightMargin(kCodeInset);
  // Written out, as a piece's are whenever a line is cut.
  f.setTopMargin(0);
  f.setBottomMargin(0);
  if (empty) f.setProperty(emptyCodeLine, true);
  return f;
}
void insertCode(QTextCursor& c, QStringView code, bool dark, bool goesOn, qsizetype length = 0) {
  const QTextCharFormat chars = codeChars(dark);
  qsizetype index = 0;
  for (const QStringView line : code.split(u'\n')) {
    if (index++ == 0 && goesOn) {
      if (line.isEmpty()) continue;
      // A line that was empty loses the space it showed.
      if (c.blockFormat().boolProperty(emptyCodeLine)) {
        c.movePosition(QTextCursor::PreviousCharacter, QTextCursor::KeepAnchor);
        c.removeSelectedText();
        c.setBlockFormat(codeLine(false));
      }
      insertInChunks(c, line, length, chars);
      continue;
    }
    c.insertBlock(codeLine(line.isEmpty()), chars);
    if (line.isEmpty()) c.insertText(QStringLiteral(" "), chars);
    else insertInChunks(c, line, 0, chars);
  }
}

// A code block or a quote stands right below the paragraph, heading, item or rule before it,
// whatever that block's spacing below (the quote's text a line below, the code block's box its own
// spacing below): the block the cursor ends gives its spacing below up. Below another code block
// or quote, the spacing that one keeps below itself stands.
void closeUp(QTextCursor& c) {
  QTextBlockFormat f = c.blockFormat();
  if (f.bottomMargin() == 0 || f.hasProperty(blockKind)) return;
  f.setBottomMargin(0);
  c.setBlockFormat(ordered(f));
}

// The spacing the code block or quote whose end the cursor stands at keeps below itself, which the
// space above what follows adds to: the document joins the margins of two blocks, and leaves a
// block's out before a table.
qreal keptBelow(const QTextCursor& c, bool fresh) {
  return !fresh && c.blockFormat().hasProperty(blockKind) ? c.blockFormat().bottomMargin() : 0;
}

// Removes all after the cursor: when `fresh`, the empty block it stands in is left to take no room;
// else the block keeps its formats. (Of an empty block joined with the next, the document keeps the
// next one's formats, and so would lose those of a code block's last block or of a rule.)
void removeRest(QTextCursor& c, bool fresh) {
  const QTextBlockFormat block = c.blockFormat();
  const QTextCharFormat chars = c.block().charFormat();
  c.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
  c.removeSelectedText();
  if (fresh) {
    collapseBlock(c);
  } else {
    c.setBlockFormat(block);
    c.setBlockCharFormat(chars);
  }
}

int columnsOf(const QList<QStringList>& rows) {
  int columns = 1;
  for (const QStringList& row : rows) columns = std::max(columns, int(row.size()));
  return columns;
}

QFont cellFont(int row) { return Glass::systemFont(12.5, row == 0 ? QFont::DemiBold : QFont::Normal); }
QString cellText(const QString& text) { return text.isEmpty() ? QStringLiteral(" ") : text; }

qsizetype shownLength(const InlineReading& reading);

// A cell's text as the inline syntax shows it: its own runs, or those of the state's reading.
struct TableCell {
  const RenderState::ShownCell* own = nullptr;
  const InlineReading* reading = nullptr;
  qsizetype length = 0;
  const QList<InlineRun>& runs() const { return reading ? reading->runs() : own->runs; }
  qsizetype runStart(qsizetype run) const { return reading ? reading->runStart(run) : own->starts[run]; }
  qsizetype runAt(qsizetype at) const {
    if (reading) return reading->runAt(at);
    return std::upper_bound(own->starts.begin(), own->starts.end(), at) - own->starts.begin() - 1;
  }
  QChar at(qsizetype i) const {
    qsizetype run = runAt(i);
    while (i - runStart(run) >= runs()[run].text.size()) ++run;
    return runs()[run].text[i - runStart(run)];
  }
};

RenderState::ShownCell shownCellOf(const QString& text) {
  RenderState::ShownCell cell{inlineRuns(cellText(text)), {}};
  qsizetype at = 0;
  for (const InlineRun& run : cell.runs) {
    cell.starts << at;
    at += run.text.size();
  }
  return cell;
}

// How many characters of each cell the first line of a row of a table of `columns` columns holds:
// a part's length shared among them, a few words at least.
qsizetype firstLineLength(int columns) {
  return std::clamp<qsizetype>(kTablePartLength / std::max(1, columns), 64, kTableLineLength);
}

// Where the line of a cell's text that begins at `from` ends: after at most `length` characters,
// after the last space in the second half of them when there is one. Decided by the text up to that
// length, so a growing cell goes on in the next line where it would whole.
qsizetype lineEndOf(const TableCell& cell, qsizetype from, qsizetype length) {
  if (cell.length - from <= length) return cell.length;
  for (qsizetype at = from + length; at > from + length / 2; --at)
    if (cell.at(at - 1) == u' ') return at;
  qsizetype at = from + length;
  if (cell.at(at - 1).isHighSurrogate()) --at;
  return at;
}

// The look of a part's table: the parts of a table in more than one share fixed column widths.
// The lines between the cells are the part's to draw: Qt works out each edge of a collapsed border
// from the formats of the cells around it at every paint, which cost a long table more than its text.
QTextTableFormat tablePartFormat(int columns, bool first, bool last) {
  QTextTableFormat format;
  format.setWidth(QTextLength(QTextLength::PercentageLength, 100));
  format.setBorder(0);
  format.setCellSpacing(0);
  format.setCellPadding(0);
  if (!first || !last)
    format.setColumnWidthConstraints(QList<QTextLength>(columns, QTextLength(QTextLength::PercentageLength, 100.0 / columns)));
  return format;
}

// Gives a cell its look and its text.
void fillCell(QTextTable* t, int at, int column, int row, const QList<TablePart::Run>& text, bool dark) {
  QTextTableCell cell = t->cellAt(at, column);
  // The cell's format is its first block's character format, so the text's font and colour are
  // part of it (setting the block's would replace the padding and the fill).
  const QFont font = cellFont(row);
  const QColor label = Glass::labelColor().resolve(dark);
  QTextTableCellFormat cf;
  cf.merge(base(font, label));
  cf.setTopPadding(5);
  cf.setBottomPadding(5);
  cf.setRightPadding(5);
  cf.setLeftPadding(8);
  if (row == 0) cf.setBackground(ChatStyle::tableHeaderFill().resolve(dark));
  cell.setFormat(cf);
  QTextCursor in = cell.firstCursorPosition();
  in.setBlockFormat(paragraphFormat(0, 0));
  for (const TablePart::Run& r : text) insertInChunks(in, r.run.text, r.at, runFormat(r.run, font, label, dark));
}

// The runs of the characters [from, to) of a cell's shown text.
QList<TablePart::Run> runsOf(const TableCell& text, qsizetype from, qsizetype to) {
  QList<TablePart::Run> out;
  if (from >= to) return out;
  const QList<InlineRun>& runs = text.runs();
  for (qsizetype r = text.runAt(from); r < runs.size(); ++r) {
    const qsizetype start = text.runStart(r);
    if (start >= to) break;
    const qsizetype a = std::max(from, start) - start, b = std::min(to, start + runs[r].text.size()) - start;
    InlineRun run = runs[r];
    run.text = run.text.sliced(a, b - a);
    out.append({std::move(run), a});
  }
  return out;
}

// The shown text of the cells of a table, one row at a time; the state, when given, keeps what is
// read of one row's cells that no longer change (a long row may be written again from inside it),
// and its reading reads the table's last cell.
class TableCells {
 public:
  TableCells(const QList<QStringList>& rows, RenderState* state, int keptRow)
      : rows_(rows), state_(state), keptRow_(keptRow), columns_(columnsOf(rows)) {}
  int columns() const { return columns_; }
  qsizetype read() const { return read_; }
  bool written(int row, int column) const { return column < rows_[row].size(); }
  const QList<TableCell>& of(int r) {
    if (r == row_) return cells_;
    row_ = r;
    cells_ = QList<TableCell>(columns_);
    own_ = QList<RenderState::ShownCell>(columns_);
    const bool keep = state_ && (state_->shownRow == r || r == keptRow_);
    if (keep && state_->shownRow != r) {
      state_->shownRow = r;
      state_->shownCells.clear();
    }
    for (int col = 0; col < columns_; ++col) {
      const bool last = r + 1 == rows_.size() && col + 1 == rows_[r].size();
      if (state_ && last) {
        cells_[col] = TableCell{nullptr, &state_->reading, shownLength(state_->reading)};
        continue;
      }
      const RenderState::ShownCell* shown = nullptr;
      if (keep && state_->shownCells.contains(col)) {
        shown = &state_->shownCells[col];
      } else if (keep && col < rows_[r].size()) {
        shown = &(state_->shownCells[col] = shownCellOf(rows_[r].value(col)));
        read_ += rows_[r].value(col).size();
      } else {
        own_[col] = shownCellOf(rows_[r].value(col));
        shown = &own_[col];
        read_ += rows_[r].value(col).size();
      }
      cells_[col] = TableCell{shown, nullptr, shown->starts.isEmpty() ? 0 : shown->starts.last() + shown->runs.last().text.size()};
    }
    return cells_;
  }

 private:
  const QList<QStringList>& rows_;
  RenderState* state_;
  int keptRow_;
  int columns_;
  qsizetype read_ = 0;
  int row_ = -1;
  QList<TableCell> cells_;
  QList<RenderState::ShownCell> own_;
};

// The lines a table is shown in. A line of a row holds the first `firstLineLength` characters of
// each of its cells up to the first that is longer; that one goes on in lines of `kTableLineLength`
// characters whose other cells are empty, and the cells after it begin in a line after those. So the
// text a cell adds goes on in the table's last lines, and never in a line that holds other cells'.
using LineAt = RenderState::LineAt;
struct TableLine {
  LineAt at;
  QList<qsizetype> from, to;
  bool goesOn;  // whether the row has a line after it
};
class TableLines {
 public:
  TableLines(TableCells& cells, int rowCount) : cells_(cells), rowCount_(rowCount), first_(firstLineLength(cells.columns())) {}
  bool atEnd(const LineAt& at) const { return at.row >= rowCount_; }
  TableLine line(const LineAt& at) {
    const QList<TableCell>& cells = cells_.of(at.row);
    const int columns = int(cells.size());
    TableLine l{at, QList<qsizetype>(columns, 0), QList<qsizetype>(columns, 0), false};
    LineAt next{at.row + 1, 0, 0};
    int col = at.column;
    if (at.at == 0) {
      for (; col < columns; ++col) {
        l.to[col] = lineEndOf(cells[col], 0, first_);
        if (l.to[col] < cells[col].length) break;
      }
    } else {
      l.from[col] = at.at;
      l.to[col] = lineEndOf(cells[col], at.at, kTableLineLength);
    }
    if (col < columns) {
      if (l.to[col] < cells[col].length) next = {at.row, col, l.to[col]};
      else if (cells_.written(at.row, col + 1)) next = {at.row, col + 1, 0};
    }
    l.goesOn = next.row == at.row;
    next_ = next;
    return l;
  }
  LineAt next() const { return next_; }

 private:
  TableCells& cells_;
  int rowCount_;
  qsizetype first_;
  LineAt next_;
};

// Writes the parts of a table from the line `at` on; `state`, when given, records where they begin,
// and its reading reads the table's last cell. `above`, when not negative, is the first part's
// spacing above, kept from when it was written before. Answers the characters of the other cells read.
qsizetype tableParts(QTextCursor& c, const QList<QStringList>& rows, bool dark, bool& fresh, RenderState* state, LineAt at,
                     qreal above = -1) {
  TableCells cells(rows, state, at.row);
  TableLines lines(cells, int(rows.size()));
  const int columns = cells.columns();
  do {
    const bool first = at.row == 0 && at.column == 0 && at.at == 0;
    TablePart part;
    part.columns = columns;
    part.first = first;
    part.dark = dark;
    const LineAt partAt = at;
    qsizetype held = 0;
    // A part ends after a line its row goes on from, so a row's first line, which its later cells
    // still widen, always ends the part it stands in.
    while (!lines.atEnd(at) && part.lines.size() < kTablePartRows && held < kTablePartLength &&
           part.lines.size() * columns < kTablePartCells) {
      const TableLine l = lines.line(at);
      const QList<TableCell>& shown = cells.of(l.at.row);
      TablePart::Line line{l.at.row, {}};
      for (int col = 0; col < columns; ++col) {
        held += l.to[col] - l.from[col];
        line.cells << runsOf(shown[col], l.from[col], l.to[col]);
      }
      part.lines << std::move(line);
      at = lines.next();
      if (l.goesOn) break;
    }
    part.last = lines.atEnd(at);
    if (first) {
      if (above < 0) {
        if (!fresh) closeUp(c);
        above = keptBelow(c, fresh);
      }
      part.above = above;
    }
    insertTablePart(c, std::move(part), fresh);
    if (state) state->tableParts << RenderState::PartAt{c.block().previous().position(), partAt};
  } while (!lines.atEnd(at));
  return cells.read();
}

void table(QTextCursor& c, const QList<QStringList>& rows, bool dark, bool& fresh, RenderState* state, bool last) {
  if (state) {
    state->tableParts.clear();
    state->shownRow = -1;
    state->shownCells.clear();
  }
  RenderState* read = state && last && !rows.isEmpty() ? state : nullptr;
  if (read) {
    read->reading.read(cellText(rows.last().last()));
    read->readingShown = true;
    read->charactersRead += read->reading.charactersRead();
  }
  tableParts(c, rows, dark, fresh, read, LineAt{0, 0, 0});
}

}  // namespace

QTextBlock blockReaching(const QTextDocument* document, qreal y) {
  const QAbstractTextDocumentLayout* layout = document->documentLayout();
  int first = 0, end = document->blockCount();
  while (first < end) {
    const int middle = first + (end - first) / 2;
    if (layout->blockBoundingRect(document->findBlockByNumber(middle)).bottom() < y) first = middle + 1;
    else end = middle;
  }
  return document->findBlockByNumber(first);
}

QFont cellRunFont(int row, const InlineRun& run) { return runFormat(run, cellFont(row), QColor(), false).font(); }

void writeTablePart(QTextDocument& into, const TablePart& part) {
  showPictures(&into);
  QTextCursor c(&into);
  // One edit: the document lays its table out once, not at each cell written.
  c.beginEditBlock();
  QTextTable* t = c.insertTable(int(std::max<qsizetype>(1, part.lines.size())), part.columns,
                                tablePartFormat(part.columns, part.first, part.last));
  for (qsizetype i = 0; i < part.lines.size(); ++i)
    for (int col = 0; col < part.columns; ++col)
      fillCell(t, int(i), col, part.lines[i].row, part.lines[i].cells.value(col), part.dark);
  c.endEditBlock();
}

void insertTablePart(QTextCursor& c, TablePart part, bool& fresh) {
  QTextBlockFormat block;
  // The part's own margins are its block's: the first has the table's spacing above, the last its
  // spacing below.
  block.setTopMargin(part.first ? 2 + part.above : 0);
  block.setBottomMargin(part.last ? 10 : 0);
  QTextCharFormat chars;
  chars.setFont(Glass::systemFont(1));
  beginParagraph(c, fresh, block, chars);
  QTextCharFormat object = chars;
  object.setObjectType(kTableObject);
  object.setProperty(tablePartId, keepTablePart(c.document(), std::move(part)));
  c.insertText(QString(QChar::ObjectReplacementCharacter), object);
  c.insertBlock();
  collapseBlock(c);
  fresh = true;
}

QString codeOf(const QTextBlock& header) {
  QString code;
  bool first = true;
  for (QTextBlock b = header.next(); b.isValid(); b = b.next()) {
    const QTextBlockFormat f = b.blockFormat();
    if (f.boolProperty(codeBottom) || f.property(blockKind).toInt() != codeBlock) break;
    if (!first && !f.boolProperty(pieceOfParagraph)) code += u'\n';
    if (!f.boolProperty(emptyCodeLine)) code += textOf(b);
    first = false;
  }
  return code;
}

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
// The inline text of a heading, paragraph, list item or quote, which is read on when it grows.
const QString* inlineTextOf(const Block& block) {
  if (const auto* p = std::get_if<Paragraph>(&block)) return &p->text;
  if (const auto* q = std::get_if<Quote>(&block)) return &q->text;
  if (const auto* i = std::get_if<Item>(&block)) return &i->text;
  if (const auto* h = std::get_if<Heading>(&block)) return &h->text;
  return nullptr;
}

constexpr qreal kHeadingSizes[] = {18, 16, 14.5, 13.5, 13.5, 13.5};
const QString kBullets[] = {QStringLiteral("\u2022"), QStringLiteral("\u25E6"), QStringLiteral("\u25AA")};

// How an inline text is shown: its font and colour, what stands before it in its paragraph (a list
// item's marker and tab) and the spacing below the paragraph.
struct InlineLook {
  QFont font;
  QColor colour;
  QString marker;
  qreal below;
};
InlineLook inlineLookOf(const Block& block, bool dark) {
  const QColor label = Glass::labelColor().resolve(dark);
  if (const auto* h = std::get_if<Heading>(&block))
    return {Glass::systemFont(kHeadingSizes[h->level - 1], QFont::DemiBold), label, {}, 6};
  if (const auto* i = std::get_if<Item>(&block))
    return {Glass::systemFont(13.5), label, (i->ordered ? i->marker : kBullets[std::min(i->depth, 2)]) + u'\t', 4};
  if (std::holds_alternative<Quote>(block)) return {Glass::systemFont(13.5), Glass::secondaryLabelColor().resolve(dark), {}, kQuoteAfter};
  return {Glass::systemFont(13.5), label, {}, kParagraphAfter};
}

// Whether a block shows as the other did, but for its inline text.
bool sameFrame(const Block& a, const Block& b) {
  if (a.index() != b.index()) return false;
  if (const auto* h = std::get_if<Heading>(&a)) return h->level == std::get<Heading>(b).level;
  if (const auto* i = std::get_if<Item>(&a)) {
    const Item& j = std::get<Item>(b);
    return i->ordered == j.ordered && i->marker == j.marker && i->depth == j.depth;
  }
  return true;
}

// The characters of a block's texts.
qsizetype charactersOf(const Block& block) {
  if (const auto* t = std::get_if<Table>(&block)) {
    qsizetype n = 0;
    for (const QStringList& row : t->rows)
      for (const QString& cell : row) n += cell.size();
    return n;
  }
  return std::visit([](const auto& b) -> qsizetype {
    if constexpr (requires { b.text; }) return b.text.size();
    else return 0;
  }, block);
}

QChar::Direction strongDirection(QChar c) {
  const QChar::Direction d = c.direction();
  if (d == QChar::DirL) return QChar::DirL;
  if (d == QChar::DirR || d == QChar::DirAL) return QChar::DirR;
  return QChar::DirON;
}

qsizetype shownLength(const InlineReading& reading) {
  const QList<InlineRun>& runs = reading.runs();
  return runs.isEmpty() ? 0 : reading.runStart(runs.size() - 1) + runs.last().text.size();
}

// Looks on for the first letter with a direction in the text the reading shows, which changed from
// `changed` on.
void lookForDirection(RenderState::Cut& cut, const InlineReading& reading, qsizetype changed) {
  if (cut.strongAt >= changed) {
    cut.strongAt = -1;
    cut.direction = QChar::DirON;
  }
  cut.looked = std::min(cut.looked, changed);
  if (cut.strongAt >= 0) return;
  const QList<InlineRun>& runs = reading.runs();
  for (qsizetype r = runs.isEmpty() ? 0 : reading.runAt(cut.looked); r < runs.size(); ++r) {
    const qsizetype start = reading.runStart(r);
    const QString& text = runs[r].text;
    for (qsizetype i = std::max<qsizetype>(0, cut.looked - start); i < text.size(); ++i)
      if (const QChar::Direction d = strongDirection(text[i]); d != QChar::DirON) {
        cut.strongAt = start + i;
        cut.direction = d;
        cut.looked = start + i + 1;
        return;
      }
  }
  cut.looked = shownLength(reading);
}

// The inline text of a paragraph or a quote, written in chunks. The last block's is read by the
// state's reading, which a longer text of it goes on from.
void insertInline(QTextCursor& c, const QString& text, const QFont& font, const QColor& colour, bool dark,
                  RenderState* last, qsizetype block) {
  if (!last) {
    insertRuns(c, inlineRuns(text), 0, font, colour, dark, true);
    return;
  }
  last->reading.read(text);
  last->readingShown = true;
  last->charactersRead += last->reading.charactersRead();
  insertRuns(c, last->reading.runs(), 0, font, colour, dark, true);
  RenderState::Cut& cut = last->cuts[block];
  cut = RenderState::Cut{};
  lookForDirection(cut, last->reading, 0);
}

// `blocks` is a parse's list, or the state's own.
template <typename Blocks>
void renderFrom(QTextCursor& c, const Blocks& blocks, qsizetype from, bool fresh, bool dark, RenderState* state) {
  const QColor label = Glass::labelColor().resolve(dark);
  const QColor secondary = Glass::secondaryLabelColor().resolve(dark);
  const QFont body = Glass::systemFont(13.5);
  const qsizetype count = qsizetype(blocks.size());
  if (state && from < count) {
    state->readingShown = false;
    state->cutFrom = std::min(state->cutFrom, from);
    state->cuts.removeIf([from](const QHash<qsizetype, RenderState::Cut>::iterator& cut) { return cut.key() >= from; });
  }
  for (qsizetype i = from; i < count; ++i) {
    if (state) {
      state->starts << c.position();
      state->freshBefore << fresh;
    }
    const Block& block = blocks[i];
    // The last block's inline text is counted by its reading.
    if (state && !(i + 1 == count && inlineTextOf(block))) state->charactersRead += charactersOf(block);
    const bool first = i == 0;
    const bool afterList = i > 0 && std::holds_alternative<Item>(blocks[i - 1]) && !std::holds_alternative<Item>(block);
    RenderState* readOn = state && i + 1 == count ? state : nullptr;
    if (const auto* h = std::get_if<Heading>(&block)) {
      const QFont font = Glass::systemFont(kHeadingSizes[h->level - 1], QFont::DemiBold);
      const qreal before = first ? 0 : (h->level <= 2 ? 10 : 6);
      beginParagraph(c, fresh, paragraphFormat(before, 6), h->text.isEmpty() ? QTextCharFormat() : base(font, label));
      insertInline(c, h->text, font, label, dark, readOn, i);
    } else if (const auto* p = std::get_if<Paragraph>(&block)) {
      beginParagraph(c, fresh, paragraphFormat(afterList ? 6 : 0, kParagraphAfter), base(body, label));
      insertInline(c, p->text, body, label, dark, readOn, i);
    } else if (const auto* item = std::get_if<Item>(&block)) {
      const qreal head = 20.0 * item->depth + (item->ordered ? 24 : 16);
      QTextBlockFormat f = paragraphFormat(0, 4);
      f.setLeftMargin(head);
      f.setTextIndent(20.0 * item->depth - head);
      // Tab stops count from where the first line starts, so the text lands on the head indent.
      f.setTabPositions({QTextOption::Tab(head - 20.0 * item->depth, QTextOption::LeftTab)});
      beginParagraph(c, fresh, f, base(body, label));
      // Digits of one width keep numbered markers in line.
      QFont markerFont = body;
      if (item->ordered) markerFont.setStyleHint(QFont::SansSerif, QFont::PreferAntialias);
      c.insertText(inlineLookOf(block, dark).marker, base(markerFont, label));
      insertInline(c, item->text, body, label, dark, readOn, i);
    } else if (const auto* code = std::get_if<Code>(&block)) {
      const QTextCharFormat chars = codeChars(dark);
      if (!fresh) closeUp(c);
      const qreal above = keptBelow(c, fresh);
      // Not in the empty block a table leaves: the document lays out the block after a table at
      // its own height, whatever height its format asks for.
      c.insertBlock(codeEdge(true, code->language, above), chars);
      fresh = false;
      insertCode(c, code->text, dark, false);
      c.insertBlock(codeEdge(false), chars);
    } else if (const auto* q = std::get_if<Quote>(&block)) {
      if (!fresh) closeUp(c);
      beginParagraph(c, fresh, quoteFormat(), base(body, secondary));
      insertInline(c, q->text, body, secondary, dark, readOn, i);
    } else if (const auto* t = std::get_if<Table>(&block)) {
      table(c, t->rows, dark, fresh, state, i + 1 == count);
    } else {
      QTextBlockFormat f = paragraphFormat(0, 8);
      f.setProperty(QTextFormat::BlockTrailingHorizontalRulerWidth, QTextLength(QTextLength::PercentageLength, 100));
      beginParagraph(c, fresh, f, base(Glass::systemFont(4), label));
    }
  }
  if (state) {
    if constexpr (!std::is_same_v<Blocks, std::deque<Block>>) state->blocks.assign(blocks.begin(), blocks.end());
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
  showPictures(c.document());
  showTables(c.document());
  if (!state) {
    renderFrom(c, parse(answer), 0, true, dark, nullptr);
    return;
  }
  *state = RenderState{};
  QList<Block> blocks;
  parseOn(answer, blocks, state->parse);
  state->charactersRead = state->parse.charactersRead;
  renderFrom(c, blocks, 0, true, dark, state);
}

namespace {
int textStartOf(const RenderState& state, qsizetype block) {
  return state.starts[block] + (state.freshBefore[block] ? 0 : 1);
}

// Where the text of a heading, paragraph, list item or quote of the answer begins and ends in the
// document.
struct TextRange {
  int start, end;
};
TextRange textRangeOf(const RenderState& state, qsizetype block) { return {textStartOf(state, block), state.starts[block + 1]}; }

// Where the last line of a code block of the answer ends: before the empty block below its code,
// which ends the block.
int codeEndOf(const RenderState& state, qsizetype block) { return state.starts[block + 1] - 1; }

// Where the last line of a code block of the answer begins and ends in the document.
TextRange lastCodeLineOf(QTextDocument* doc, const RenderState& state, qsizetype block) {
  const int end = codeEndOf(state, block);
  QTextBlock line = doc->findBlock(end);
  while (line.blockFormat().boolProperty(pieceOfParagraph)) line = line.previous();
  return {line.position(), end};
}

using Piece = RenderState::Piece;

// The pieces after the first of the paragraph whose text runs from `start` to `end`, read from the
// document (without what is known of the letters before them).
QList<Piece> piecesOf(const QTextDocument* doc, int start, int end) {
  QList<Piece> pieces;
  for (QTextBlock b = doc->findBlock(start).next(); b.isValid() && b.position() <= end; b = b.next()) {
    const QTextBlockFormat f = b.blockFormat();
    if (f.boolProperty(pieceOfParagraph))
      pieces << Piece{b.position() - start - (pieces.size() + 1), f.boolProperty(pieceInWord), QChar::DirON};
  }
  return pieces;
}

// The character `at` of the text the reading shows.
QChar shownAt(const InlineReading& reading, qsizetype at) {
  const qsizetype run = reading.runAt(at);
  return reading.runs()[run].text[at - reading.runStart(run)];
}

// Shows the text `reading` read last in place of the one it read before, which was `oldLength`
// characters long, from the first character whose text or style changed; the text runs from
// `range.start` to `range.end`, and what follows it, to the end of the document, goes with the
// changed part. The pieces are counted in the paragraph's text, which begins with a
// list item's marker; the reading's in the inline text after it. Answers whether pieces went.
bool rewriteInline(QTextCursor& c, const TextRange& range, const InlineLook& look, const InlineReading& reading,
                   qsizetype oldLength, RenderState::Cut& cut, bool dark) {
  const qsizetype marker = look.marker.size();
  const qsizetype same = marker + reading.changedFrom();
  QList<Piece>& pieces = cut.pieces;
  const QChar::Direction before = cut.strongAt >= 0 ? cut.direction : QChar::DirON;
  lookForDirection(cut, reading, same - marker);
  const QChar::Direction now = cut.strongAt >= 0 ? cut.direction : QChar::DirON;
  // A paragraph without a strong letter was cut as left to right; when its first strong letter
  // turns out to be right to left, the whole paragraph is.
  const bool turned = before == QChar::DirON && now == QChar::DirR && !pieces.isEmpty();
  // A piece stays while the line it begins is sure to begin there still: when text was only added,
  // or when its first word, up to the next space, is unchanged. A piece inside a run of
  // symbols began where the line before it was full: it stays while that line and the character
  // after it are unchanged. The break is looked for back from the change, only as far as the
  // pieces that go.
  qsizetype looked = same - 1;  // the breaks after a space from here to the change were looked for
  bool breakFound = false;
  const auto stays = [&](const Piece& p) {
    if (turned) return false;
    if (p.inWord) return p.at + 1 < same;
    if (same >= oldLength) return p.at < same;
    for (; !breakFound && looked > p.at; --looked)
      breakFound = shownAt(reading, looked - 1 - marker) == u' ' && !shownAt(reading, looked - marker).isSpace();
    return breakFound;
  };
  qsizetype from = same;
  bool removed = false;
  while (!pieces.isEmpty() && !stays(pieces.last())) {
    from = std::min(from, pieces.takeLast().at);
    removed = true;
  }
  c.setPosition(range.start + int(from + pieces.size()));
  // The block the text goes on in keeps its formats, even when all its text goes.
  QTextBlockFormat format = c.blockFormat();
  const QTextCharFormat blockChars = c.block().charFormat();
  c.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
  // A paragraph cut as left to right before its first letter with a direction came is no longer.
  if (turned) format.clearProperty(QTextFormat::LayoutDirection);
  if (c.hasSelection() || turned) {
    c.removeSelectedText();
    // The piece that ends the text again takes its spacing below.
    if (removed) format.setBottomMargin(look.below);
    c.setBlockFormat(ordered(format));
    c.setBlockCharFormat(blockChars);
  }
  const qsizetype run = reading.runAt(from - marker);
  insertRuns(c, reading.runs(), from - marker, look.font, look.colour, dark, true, run, reading.runStart(run),
             kWordlessPieceLength);
  return removed;
}

// What is known of cutting the text from `start` to `end` in pieces: from the document, when the
// state knows nothing yet.
RenderState::Cut& cutOf(QTextDocument* doc, RenderState& state, qsizetype block, int start, int end) {
  if (!state.cuts.contains(block)) {
    state.cuts[block].pieces = piecesOf(doc, start, end);
    state.cuts[block].looked = 0;
  }
  return state.cuts[block];
}

// The last block, a heading, paragraph, list item or quote that shows as before but for its text,
// changes to `block` in place, from the first character whose text or style changed. False when it
// cannot (it shows no text). The cursor ends where the next block would begin, at the end of the text.
bool updateInline(QTextCursor& c, const Block& block, bool dark, RenderState& state, bool& fresh) {
  const qsizetype k = qsizetype(state.blocks.size()) - 1;
  const QString* text = inlineTextOf(block);
  if (!text || !sameFrame(block, state.blocks[k]) || state.reading.runs().isEmpty()) return false;
  const InlineLook look = inlineLookOf(block, dark);
  const qsizetype oldLength = look.marker.size() + shownLength(state.reading);
  state.reading.read(*text);
  if (state.reading.runs().isEmpty()) return false;
  const TextRange range = textRangeOf(state, k);
  RenderState::Cut& cut = cutOf(c.document(), state, k, range.start, range.end);
  rewriteInline(c, range, look, state.reading, oldLength, cut, dark);
  state.cutFrom = std::min(state.cutFrom, k);
  fresh = false;
  return true;
}

// The last block, a table with the same columns whose rows before the last are as they were, grows
// in place: its parts from the first that holds a line the change reaches are written again, that one
// on from its last line, in place. The lines of the cell read, and those of the cells after it, are
// the table's last.
bool updateTable(QTextCursor& c, const Block& block, bool dark, RenderState& state, bool& fresh) {
  const qsizetype k = qsizetype(state.blocks.size()) - 1;
  const auto* now = std::get_if<Table>(&block);
  const auto* before = std::get_if<Table>(&state.blocks[k]);
  if (!now || !before || before->rows.isEmpty() || now->rows.size() < before->rows.size() ||
      columnsOf(now->rows) != columnsOf(before->rows) || state.tableParts.isEmpty())
    return false;
  const int lastRow = int(before->rows.size()) - 1;
  for (int r = 0; r < lastRow; ++r)
    if (now->rows[r] != before->rows[r]) return false;
  const QStringList& was = before->rows[lastRow];
  const QStringList& is = now->rows[lastRow];
  const int readColumn = int(was.size()) - 1;
  if (is.size() < was.size()) return false;
  for (int col = 0; col < readColumn; ++col)
    if (is[col] != was[col]) return false;
  // Where the shown text of the cell the reading reads changed.
  qsizetype changed = shownLength(state.reading);
  if (is[readColumn] != was[readColumn]) {
    state.reading.read(cellText(is[readColumn]));
    state.charactersRead += state.reading.charactersRead();
    changed = state.reading.changedFrom();
  }
  // The reading goes on with the cell that now ends the table.
  if (now->rows.size() > before->rows.size() || is.size() > was.size()) {
    state.reading.read(cellText(now->rows.last().last()));
    state.charactersRead += state.reading.charactersRead();
  }
  // A line of the cell read is written again when the change reaches the characters its end was
  // chosen from; its later lines begin where its first ends. Each part that holds a line the cell
  // goes on in holds that line alone, and the part before the first of them ends with its first line.
  QList<RenderState::PartAt>& parts = state.tableParts;
  const bool firstChanged = changed <= firstLineLength(columnsOf(now->rows));
  const auto goesOnInPart = [&](qsizetype p) {
    const RenderState::LineAt& l = parts[p].line;
    return l.row == lastRow && l.column == readColumn && l.at > 0;
  };
  qsizetype j = parts.size() - 1;
  while (j > 0 && goesOnInPart(j) &&
         (firstChanged || (goesOnInPart(j - 1) && parts[j - 1].line.at + kTableLineLength >= changed)))
    --j;
  const RenderState::PartAt from = parts[j];
  // The parts from that one on are written again, in the block the first of them stood in.
  c.setPosition(from.start);
  const TablePart* shown = j == 0 ? tablePartOf(c.block()) : nullptr;
  const qreal above = shown ? shown->above : -1;
  parts.resize(j);
  fresh = true;
  removeRest(c, fresh);
  state.charactersRead += tableParts(c, now->rows, dark, fresh, &state, from.line, above);
  return true;
}

// The last block, a code block before and after in the same language, grows in place: its code
// goes on from the end of its last line.
bool updateCode(QTextCursor& c, const Block& block, bool dark, RenderState& state, bool& fresh) {
  const qsizetype k = qsizetype(state.blocks.size()) - 1;
  const auto* now = std::get_if<Code>(&block);
  const auto* before = std::get_if<Code>(&state.blocks[k]);
  if (!now || !before || now->language != before->language || !beginsWith(now->text, before->text)) return false;
  c.setPosition(codeEndOf(state, k));
  insertCode(c, QStringView(now->text).sliced(before->text.size()), dark, true,
             before->text.size() - before->text.lastIndexOf(u'\n') - 1);
  state.charactersRead += now->text.size() - before->text.size();
  // The answer goes on after the empty block below the code, as when it was rendered whole: the
  // empty block that ended it goes.
  c.movePosition(QTextCursor::NextBlock);
  fresh = false;
  removeRest(c, fresh);
  return true;
}
}  // namespace

bool update(QTextCursor& c, const QString& answer, bool dark, RenderState& state) {
  // The blocks shown are written on in place from the first the parse answers, once the update of
  // the last one shown has compared it: a step costs what it reads, not the blocks before it.
  QList<Block> tail;
  const qsizetype kept = parseTail(answer, tail, state.parse);
  state.charactersRead = state.parse.charactersRead;
  const qsizetype count = kept + tail.size(), shown = qsizetype(state.blocks.size());
  const auto now = [&](qsizetype i) -> const Block& { return tail[i - kept]; };
  const auto takeNew = [&] {
    state.blocks.erase(state.blocks.begin() + kept, state.blocks.end());
    std::move(tail.begin(), tail.end(), std::back_inserter(state.blocks));
  };
  // A block renders the same whenever the blocks before it are the same, so the rendering is
  // resumed at the first block that changed: while an answer streams, only its last block.
  qsizetype k = kept;
  while (k < count && k < shown && now(k) == state.blocks[k]) ++k;
  if (k == count && k == shown) return false;
  bool fresh = false;
  if (k + 1 == shown && k < count && state.readingShown && updateTable(c, now(k), dark, state, fresh)) {
    takeNew();
    state.starts.resize(k + 1);
    state.freshBefore.resize(k + 1);
    renderFrom(c, state.blocks, k + 1, fresh, dark, &state);
    return true;
  }
  if (k + 1 == shown && k < count &&
      ((state.readingShown && updateInline(c, now(k), dark, state, fresh)) || updateCode(c, now(k), dark, state, fresh))) {
    takeNew();
    state.charactersRead += state.reading.charactersRead();
    state.starts.resize(k + 1);
    state.freshBefore.resize(k + 1);
    renderFrom(c, state.blocks, k + 1, fresh, dark, &state);
    return true;
  }
  takeNew();
  fresh = state.freshBefore[k];
  c.setPosition(state.starts[k]);
  removeRest(c, fresh);
  state.starts.resize(k);
  state.freshBefore.resize(k);
  renderFrom(c, state.blocks, k, fresh, dark, &state);
  return true;
}

namespace {
// Whether the character at `i` is a picture character: the pictographs and emoji of the
// supplementary planes, and the symbols and dingbats of the basic plane that have emoji forms
// (a check mark, a heart, the weather) and are drawn from the colour font where no text font has them.
bool pictureAt(QStringView text, qsizetype i) {
  const char16_t u = text[i].unicode();
  if ((u >= 0x2600 && u <= 0x27BF) || (u >= 0x2B00 && u <= 0x2BFF)) return true;
  if (i + 1 >= text.size() || !text[i].isHighSurrogate() || !text[i + 1].isLowSurrogate()) return false;
  const char32_t c = QChar::surrogateToUcs4(text[i], text[i + 1]);
  return c >= 0x1F000 && c <= 0x1FAFF;
}
// What a character costs the layout in letters: a picture (or the object that shows one)
// `pictureWeight`, a combining mark or a letter of a script written without spaces whose words a
// dictionary finds and whose clusters are shaped together (Thai, Lao, Khmer, Myanmar)
// `kClusteredWeight`, any other character one.
qsizetype weightAt(QStringView text, qsizetype i, qsizetype pictureWeight = kPictureWeight) {
  if (pictureAt(text, i) || text[i] == QChar::ObjectReplacementCharacter) return pictureWeight;
  if (text[i].isMark()) return kClusteredWeight;
  switch (text[i].script()) {
    case QChar::Script_Thai:
    case QChar::Script_Lao:
    case QChar::Script_Khmer:
    case QChar::Script_Myanmar:
      return kClusteredWeight;
    default:
      return 1;
  }
}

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

// Thai is written without spaces and its words are found with a dictionary: where the layout began
// a line between two of its letters, it found the end of a word there, and shapes no cluster across
// it, so a piece may begin there as after a space.
bool wordsByDictionary(QChar c) { return c.script() == QChar::Script_Thai; }

// ASCII symbols that no script shapes with their neighbours and that have no direction of their
// own: neutral, or, for the number sign, the direction of a number next to it, which in a
// left-to-right paragraph with no right-to-left letter before is left to right on both sides of a
// cut.
bool isInertSymbol(QChar c) {
  switch (c.unicode()) {
    case u'[': case u']': case u'(': case u')': case u'{': case u'}': case u'<': case u'>':
    case u'*': case u'_': case u'~': case u'`': case u'=': case u'|': case u'^': case u'&': case u'@':
    case u'#':
      return true;
    default:
      return false;
  }
}

// The direction of a text's first strong character: DirL, DirR, or DirON when it has none.
QChar::Direction directionOf(QStringView text) {
  for (const QChar c : text)
    if (const QChar::Direction d = strongDirection(c); d != QChar::DirON) return d;
  return QChar::DirON;
}

// Whether the text breaks nowhere between its first and its last character.
bool breaksNowhere(QStringView text) {
  const QString copy = text.toString();
  QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, copy);
  const qsizetype next = breaks.toNextBoundary();
  return next < 0 || next >= copy.size();
}

// The runs of one format of a block's text, as [start, end) in it; and in `rests` those of the
// characters of pictures after their first, which no piece may begin with (a picture cut in two
// would show twice).
struct FormatRuns {
  QList<std::pair<int, int>> runs, rests;
};
FormatRuns formatRuns(const QTextBlock& block) {
  FormatRuns runs;
  int format = -1;
  for (auto it = block.begin(); !it.atEnd(); ++it) {
    const QTextFragment f = it.fragment();
    const int from = f.position() - block.position();
    if (!runs.runs.isEmpty() && f.charFormatIndex() == format) runs.runs.last().second = from + f.length();
    else runs.runs.append({from, from + f.length()});
    format = f.charFormatIndex();
    if (const QTextCharFormat chars = f.charFormat();
        chars.objectType() == kPictureObject && chars.stringProperty(pictureText).isEmpty())
      runs.rests.append({from, from + f.length()});
  }
  return runs;
}

// Where a line of a paragraph overhangs its width by a fraction of a point (a slanted glyph at its
// end), Qt lays that line out again at the width it needs, and every later line of the paragraph at
// word boundaries only, so that a text that breaks nowhere runs on to its end in one line, far past
// the edge. Answers the first line that fills its width, which such a line does, -1 when none does:
// the lines after the next one may be laid out otherwise than in a paragraph beginning there.
int overhangingLine(const QTextLayout& layout) {
  for (int i = 0; i < layout.lineCount(); ++i)
    if (layout.lineAt(i).naturalTextWidth() >= layout.lineAt(i).width()) return i;
  return -1;
}

// A block written provisionally after the tail of a paragraph, the block that holds its last piece,
// joins it; one at a time. Answers whether another provisional block still follows.
bool joinProvisional(QTextDocument* doc, int tailStart, int& end, QTextBlock& tail) {
  const auto provisionalAfter = [&](const QTextBlock& b) {
    const QTextBlock next = b.next();
    return next.isValid() && next.position() <= end && next.blockFormat().boolProperty(provisionalPiece);
  };
  if (!provisionalAfter(tail)) return false;
  // The joined block keeps the first's formats but takes the spacing below of the last, which a
  // code block or quote after the paragraph may have taken away.
  const qreal below = tail.next().blockFormat().bottomMargin();
  QTextCursor join(doc);
  join.setPosition(tail.next().position() - 1);
  join.deleteChar();
  if (join.blockFormat().bottomMargin() != below) {
    QTextBlockFormat f = join.blockFormat();
    f.setBottomMargin(below);
    join.setBlockFormat(ordered(f));
  }
  --end;
  tail = doc->findBlock(tailStart);
  return provisionalAfter(tail);
}

// The direction of a paragraph whose tail is `tail` (that of its first letter with one, DirON while
// it has none) and of the last letter with one before the tail.
struct Directions {
  QChar::Direction paragraph = QChar::DirON, lastStrong = QChar::DirON;
};
Directions directionsOf(const QTextDocument* doc, int start, const QTextBlock& tail, const RenderState::Cut& cut, bool known) {
  Directions d;
  const bool cutBefore = tail.position() > start;
  if (known) {
    d.paragraph = cut.strongAt >= 0 ? cut.direction : QChar::DirON;
    if (cutBefore && !cut.pieces.isEmpty()) d.lastStrong = cut.pieces.last().strongBefore;
    return d;
  }
  for (QTextBlock b = doc->findBlock(start); b.isValid() && b.position() <= tail.position() && d.paragraph == QChar::DirON; b = b.next())
    d.paragraph = directionOf(b.text());
  if (cutBefore)
    for (QTextBlock b = tail.previous(); b.isValid() && b.position() >= start && d.lastStrong == QChar::DirON; b = b.previous())
      for (qsizetype i = b.text().size() - 1; i >= 0 && d.lastStrong == QChar::DirON; --i) d.lastStrong = strongDirection(b.text()[i]);
  return d;
}

// Where a tail may be cut: at the beginning of one of its lines, once the piece before holds enough.
// A piece shows exactly as that part of the paragraph whole when it begins after a space (or inside
// a word or run of symbols that breaks nowhere, between characters that do not join), the characters
// before it are shaped and directed as they are whole (no directional formatting before it, no tab
// after an item's marker, not inside a run longer than the 4096 characters it is shaped in), and its
// first characters are directed alike in the piece: its first character is a letter of the
// paragraph's direction, or the last letter with a direction before it is of that direction (or
// there is none). Where no such beginning comes, a piece begins at the next line all the same once
// the last one is twice as long as a piece may be, so that no paragraph is laid out in one block
// however it is written; such a piece may differ from the paragraph whole in how its first
// characters are shaped or directed.
class CutFinder {
 public:
  CutFinder(const QTextLayout& layout, const QTextBlockFormat& format, const QString& text, const FormatRuns& runs,
            Directions directions, qsizetype last, qsizetype tabsFrom)
      : layout_(layout), format_(format), text_(text), runs_(runs.runs), rests_(runs.rests), direction_(directions.paragraph),
        lastStrong_(directions.lastStrong), last_(last), previous_(last), tabsFrom_(tabsFrom) {}

  // The pieces found up to `lastLine`, and whether the last of them begins at it.
  QList<Piece> find(int lastLine, bool& atLastLine) {
    QList<Piece> found;
    atLastLine = false;
    for (int i = 1; i < layout_.lineCount() && (lastLine < 0 || i <= lastLine); ++i) {
      const qsizetype at = layout_.lineAt(i).textStart();
      if (at <= 0 || at >= text_.size()) continue;
      lookUpTo(at);
      const std::optional<bool> inWord = cutAt(i, at, i == lastLine);
      if (!inWord) continue;
      found << Piece{at, *inWord, lastStrong_, overlapAfter(layout_.lineAt(i - 1))};
      previous_ = last_ + at;
      extraBefore_ = extra_;
      if (i == lastLine) {
        atLastLine = true;
        break;
      }
    }
    return found;
  }

 private:
  // Notes the characters before `at`: the last letter with a direction, formatting, and pictures.
  void lookUpTo(qsizetype at) {
    for (; checked_ < at; ++checked_) {
      const QChar c = text_[checked_];
      extra_ += weightAt(text_, checked_, kPiecePictureWeight) - 1;
      if (isDirectionalFormatting(c) || (tabsFrom_ >= 0 && c == u'\t' && last_ + checked_ >= tabsFrom_)) formatted_ = true;
      if (const QChar::Direction d = strongDirection(c); d != QChar::DirON) lastStrong_ = d;
    }
  }

  // Inside a block, the layout moves down from a line by its height with its leading, a negative one
  // taken off; after a block's last line, by its height without it. A line of objects alone (a line of
  // pictures) has a negative leading, as Qt leaves an object's at -1, so a piece that begins after
  // one would stand a pixel lower than the same line inside the paragraph: that much of the margins
  // between the two pieces is taken back.
  qreal overlapAfter(const QTextLine& line) const {
    const qreal within = format_.lineHeight(qCeil(line.ascent() + line.descent() + line.leading()), 1);
    return std::max<qreal>(0, format_.lineHeight(line.height(), 1) - within);
  }

  bool breaksNowhereBefore(int line, qsizetype at) const {
    const qsizetype lineStart = layout_.lineAt(line - 1).textStart();
    return breaksNowhere(QStringView(text_).sliced(lineStart, at + 1 - lineStart));
  }

  // Inside a run of one format the text is shaped in items of at most 4096 characters counted from
  // where the run begins; a piece beginning inside a longer run would move where they end.
  bool insideLongRun(qsizetype at) {
    while (run_ < runs_.size() && runs_[run_].second <= at) ++run_;
    return run_ < runs_.size() && runs_[run_].first < at && runs_[run_].second - runs_[run_].first > kShapingChunk;
  }

  // Whether a piece begins at line `line`, which begins at `at`, and if so whether inside a word.
  std::optional<bool> cutAt(int line, qsizetype at, bool must) {
    while (rest_ < rests_.size() && rests_[rest_].second <= at) ++rest_;
    if (rest_ < rests_.size() && rests_[rest_].first <= at) return std::nullopt;
    const qsizetype since = last_ + at - previous_ + extra_ - extraBefore_;
    if (!must && since < kWordlessPieceLength) return std::nullopt;
    const QChar letter = text_[at], before = text_[at - 1];
    const QChar::Direction paragraph = direction_ == QChar::DirR ? QChar::DirR : QChar::DirL;
    const bool exact = !formatted_ && !insideLongRun(at);
    if (exact) {
      if (before == u' ' && !letter.isSpace() && !letter.isMark()) {
        const bool directed = strongDirection(letter) == paragraph || lastStrong_ == QChar::DirON || lastStrong_ == paragraph;
        if (directed && (must || since >= kPieceLength)) return false;
      } else if (letter.isLetter() && before.isLetter() && separateLetters(before) && separateLetters(letter) &&
                 strongDirection(letter) == paragraph) {
        // Between two letters that keep their shapes: as often as inside a run of symbols when the
        // word breaks nowhere, else as far apart as after a space.
        const bool inWord = breaksNowhereBefore(line, at);
        if (must || since >= (inWord ? kWordlessPieceLength : kPieceLength)) return inWord;
      } else if (wordsByDictionary(letter) && wordsByDictionary(before) && !letter.isMark()) {
        // As often as in a word that breaks nowhere: each step lays the last piece out again, and
        // the dictionary's search costs it more than a word's letters do.
        if (must || since >= kWordlessPieceLength) return true;
      } else if (letter == QChar::ObjectReplacementCharacter && before != u' ' && paragraph == QChar::DirL &&
                 lastStrong_ != QChar::DirR) {
        // A picture is an item of its own, which nothing before it shapes with and which has no
        // direction: a line that begins with one begins a piece that is laid out the same. As often
        // as in a word that breaks nowhere, for each step lays the last piece out again, and each
        // picture in it is an object the layout looks up, sizes and places alone.
        if (must || since >= kWordlessPieceLength) return true;
      } else if (isInertSymbol(letter) && isInertSymbol(before) && paragraph == QChar::DirL && lastStrong_ != QChar::DirR &&
                 breaksNowhereBefore(line, at)) {
        return true;
      }
    }
    // However it is written: at twice a piece's length, or at twice a wordless one's inside a word
    // that breaks nowhere. The line's breaks are looked for only where they decide, as they cost a
    // dictionary's search in a script such as Thai, at every line of every step.
    if (must || since >= 2 * kPieceLength) return before != u' ';
    if (before != u' ' && since >= 2 * kWordlessPieceLength && breaksNowhereBefore(line, at)) return true;
    return std::nullopt;
  }

  const QTextLayout& layout_;
  const QTextBlockFormat format_;
  const QString& text_;
  const QList<std::pair<int, int>>& runs_;
  const QList<std::pair<int, int>>& rests_;
  QChar::Direction direction_, lastStrong_;
  qsizetype last_, previous_, tabsFrom_;
  qsizetype checked_ = 0, run_ = 0, rest_ = 0;
  // What the characters up to `checked_`, and up to the last piece found, weigh more than as many letters.
  qsizetype extra_ = 0, extraBefore_ = 0;
  bool formatted_ = false;
};

// Makes a block begin at each piece found in the tail that begins at `tailStart`: each further piece
// leaves the paragraph's spacing out above it, the one before out below it (their margins take back
// the overlap the layout would add after a line of pictures), and is laid out in the paragraph's
// direction whatever its first character.
void insertCuts(QTextCursor& c, int tailStart, const QList<Piece>& found, QChar::Direction direction) {
  c.beginEditBlock();
  for (qsizetype n = found.size() - 1; n >= 0; --n) {
    c.setPosition(tailStart + int(found[n].at));
    QTextBlockFormat before = c.blockFormat();
    QTextBlockFormat piece = before;
    piece.setTopMargin(-found[n].overlap);
    piece.setTextIndent(0);  // a list item's first line alone stands out
    piece.setProperty(pieceOfParagraph, true);
    if (found[n].inWord) piece.setProperty(pieceInWord, true);
    else piece.clearProperty(pieceInWord);
    // The paragraph's first piece too: its own first letter with a direction may come after the cut.
    const Qt::LayoutDirection layout = direction == QChar::DirR ? Qt::RightToLeft : Qt::LeftToRight;
    piece.setLayoutDirection(layout);
    c.insertBlock(ordered(piece), c.block().charFormat());
    if (c.block().previous().layout()->cacheEnabled()) c.block().layout()->setCacheEnabled(true);
    c.movePosition(QTextCursor::PreviousBlock);
    before.setBottomMargin(-found[n].overlap);
    before.setLayoutDirection(layout);
    c.setBlockFormat(ordered(before));
  }
  c.endEditBlock();
}

// Cuts the paragraph whose text runs from `start` to `end` on from its last piece, joining the blocks
// written provisionally after it as it goes; the number of pieces added, and in `moved` how far the
// paragraph's end moved. `cut` holds its pieces; when `known`, also its first strong letter and the
// last one before each piece, which are otherwise read from the document. From `tabsFrom` on in its
// text (a list item's text after its marker), a tab lands on the tab stops of the item's first line.
int splitParagraph(QTextCursor& c, int start, int end, RenderState::Cut& cut, bool known, qsizetype tabsFrom, int& moved) {
  const int endBefore = end;
  QTextDocument* doc = c.document();
  QList<Piece>& pieces = cut.pieces;
  int added = 0;
  for (;;) {
    const qsizetype last = pieces.isEmpty() ? 0 : pieces.last().at;
    const int tailStart = start + int(last + pieces.size());
    QTextBlock tail = doc->findBlock(tailStart);
    if (!tail.isValid() || tail.position() != tailStart) return added;
    const bool provisional = joinProvisional(doc, tailStart, end, tail);
    moved = end - endBefore;
    // A paragraph holding a separator of its own is left whole.
    if (!provisional && tail.position() + tail.length() <= end) return added;
    doc->documentLayout()->blockBoundingRect(tail);  // lays it out
    const QTextLayout* layout = tail.layout();
    if (!layout || layout->lineCount() < 2) {
      if (provisional) continue;
      return added;
    }
    const Directions directions = directionsOf(doc, start, tail, cut, known);
    // Past a line that overhangs, only the line after it begins as it would in a piece: a piece
    // begins there however short the one before it, and the text after it is laid out afresh.
    const int overhang = overhangingLine(*layout);
    const int runOn = overhang >= 0 ? overhang + 1 : -1;
    const QString text = tail.text();
    const FormatRuns runs = formatRuns(tail);
    bool cutWhereRunOn = false;
    const QList<Piece> found = CutFinder(*layout, tail.blockFormat(), text, runs, directions, last, tabsFrom).find(runOn, cutWhereRunOn);
    if (found.isEmpty()) {
      if (provisional) continue;
      return added;
    }
    insertCuts(c, tailStart, found, directions.paragraph);
    for (const Piece& p : found) pieces << Piece{last + p.at, p.inWord, p.strongBefore};
    added += int(found.size());
    end += int(found.size());
    moved = end - endBefore;
    // The text after the line that overhangs is laid out afresh, and cut again, as is the text
    // written provisionally after it.
    if (!cutWhereRunOn && !provisional) return added;
  }
}
}  // namespace

int splitLongParagraphs(QTextCursor& c, RenderState& state) {
  if (state.blocks.empty() || c.document()->textWidth() <= 0) return 0;
  // A document rendered whole is laid out lazily, and a change inside it would end that before the
  // rest is laid out: it is finished first.
  c.document()->documentLayout()->documentSize();
  int added = 0;
  QTextDocument* doc = c.document();
  for (qsizetype i = state.cutFrom; i < qsizetype(state.blocks.size()); ++i) {
    const bool code = std::holds_alternative<Code>(state.blocks[i]);
    if (!code && !inlineTextOf(state.blocks[i])) continue;
    // Of a code block, its last line, which may still grow.
    const TextRange range = code ? lastCodeLineOf(doc, state, i) : textRangeOf(state, i);
    const bool known = !code && state.cuts.contains(i);
    RenderState::Cut fromDocument;
    if (!known) fromDocument.pieces = piecesOf(doc, range.start, range.end);
    const auto* item = std::get_if<Item>(&state.blocks[i]);
    const qsizetype tabsFrom = item ? inlineLookOf(*item, false).marker.size() : -1;
    int moved = 0;
    added += splitParagraph(c, range.start, range.end, known ? state.cuts[i] : fromDocument, known, tabsFrom, moved);
    for (qsizetype j = i + 1; j < state.starts.size(); ++j) state.starts[j] += moved;
  }
  // Only the last block may still grow.
  state.cutFrom = std::max<qsizetype>(0, qsizetype(state.blocks.size()) - 1);
  state.cuts.removeIf([&](const QHash<qsizetype, RenderState::Cut>::iterator& cut) { return cut.key() < state.cutFrom; });
  return added;
}

bool holdsPicture(QStringView text) {
  for (qsizetype i = 0; i < text.size(); ++i)
    if (pictureAt(text, i) || text[i] == QChar(0xFE0F) || text[i] == QChar(0x20E3)) return true;
  return false;
}

bool costlyToShape(QStringView text) {
  for (qsizetype i = 0; i < text.size(); ++i)
    if (!text[i].isSurrogate() && weightAt(text, i) > 1) return true;
  return false;
}

qsizetype weighedEnd(QStringView text, qsizetype from, qsizetype weight) {
  qsizetype at = from;
  while (at < text.size() && (weight > 0 || at == from)) {
    weight -= text[at] == u'|' ? kCellWeight : weightAt(text, at);
    at += text[at].isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate() ? 2 : 1;
  }
  return at;
}

}  // namespace MarkdownRenderer
