#pragma once
// Assistant answers are Markdown. `parse` cuts one answer into a flat list of blocks with a small
// grammar of its own that gives a sensible result for any prefix of an answer (an answer is shown
// at every chunk while it streams, so an open fence simply runs to the end).
// `render` turns the blocks into a rich-text fragment for the chat transcript: fonts, spacing,
// code blocks in rounded boxes, quotes with a bar beside them, rules and tables.
#include <QColor>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <variant>

class QFont;
class QPainter;
class QRectF;
class QTextCharFormat;
class QTextFormat;
class QTextCursor;
class QTextDocument;
class QTextDocumentFragment;
class QTextBlock;
class QWidget;

namespace MarkdownRenderer {

struct Heading {
  int level = 1;
  QString text;
  bool operator==(const Heading&) const = default;
};
struct Paragraph {
  QString text;
  bool operator==(const Paragraph&) const = default;
};
struct Item {
  bool ordered = false;
  QString marker;  // "-", "*", "+", or the number shown followed by "."
  int depth = 0;
  QString text;
  bool operator==(const Item&) const = default;
};
struct Code {
  QString language;
  QString text;
  bool operator==(const Code&) const = default;
};
struct Quote {
  QString text;
  bool operator==(const Quote&) const = default;
};
struct Table {
  QList<QStringList> rows;  // the first is the header row
  bool operator==(const Table&) const = default;
};
// A table shows at most this many columns: the panel has room for about as many narrow columns
// and a wider last one, and more would run past its edge. A row's cells past the last column stay
// in it, pipes and all, as the answer wrote them.
constexpr int kMostTableColumns = 24;
struct Rule {
  bool operator==(const Rule&) const = default;
};

using Block = std::variant<Heading, Paragraph, Item, Code, Quote, Table, Rule>;
}  // namespace MarkdownRenderer

// Every kind of block holds only Qt's shared text and lists, which move as their bytes: a list of
// a long answer's blocks then grows by moving its memory, not by copying each block to a new
// place (which held one step of a megabyte of rules for 50 ms).
Q_DECLARE_TYPEINFO(MarkdownRenderer::Block, Q_RELOCATABLE_TYPE);

namespace MarkdownRenderer {

QList<Block> parse(const QString& text);

// Whether `text` begins with `start`: a whole answer is compared with the one before it at every
// redraw, so a block of memory at a time.
inline bool beginsWith(QStringView text, QStringView start) {
  return text.size() >= start.size() &&
         std::memcmp(text.data(), start.data(), size_t(start.size()) * sizeof(QChar)) == 0;
}

// What a parse of a text leaves for the parse of a longer one: the grammar's state after the whole
// lines read (what they left open, and how many blocks they settled), and what is known of the last
// line, which may still grow.
struct ParseResume {
  ParseResume();
  ~ParseResume();
  ParseResume(ParseResume&&) noexcept;
  ParseResume& operator=(ParseResume&&) noexcept;
  qsizetype linesRead = 0;       // lines the last parse read
  qsizetype charactersRead = 0;  // characters it read
  qsizetype blocksWritten = 0;   // blocks it made, copied or answered
  struct State;
  std::unique_ptr<State> state;
};
// Parses `text`, answering in `tail` the blocks from the first that may differ from those the last
// parse with `resume` answered, and how many blocks come before it, which are as they were. When the
// text that `resume` was left by begins this one, only what was added is read: while an answer
// streams, its new lines and the end of its last line.
qsizetype parseTail(const QString& text, QList<Block>& tail, ParseResume& resume);
// Parses `text` into `blocks`, which holds what the last parse with `resume` answered: they are
// written on in place from the first that may differ, so a parse costs what it reads and not the
// blocks before. Answers how many leading blocks stayed as they were.
qsizetype parseOn(const QString& text, QList<Block>& blocks, ParseResume& resume);

// One run of inline text: the characters and what the inline syntax made of them.
struct InlineRun {
  QString text;
  bool strong = false;
  bool emphasis = false;
  bool code = false;
  bool strikethrough = false;
  QString link;  // the address, empty when the run is no link
  bool operator==(const InlineRun&) const = default;
};
// Reads emphasis, strong emphasis, code spans, strikethrough and links. Unfinished syntax (an
// answer still streaming) stays as written; white space and line separators are kept. `steps`, when
// given, counts the reader's elementary steps (its work grows with the length of the text alone).
// Syntax reaches `kSyntaxReach` characters at most: a span or link closes only what opened that far
// back or nearer, so a character added to a text changes its reading that far back at most.
constexpr qsizetype kSyntaxReach = 16384;
QList<InlineRun> inlineRuns(const QString& text, qsizetype* steps = nullptr);

// The inline reading of a text that grows at its end, as an answer's last paragraph does while it
// streams. Each reading gives the runs `inlineRuns` gives for the whole text, but reads again only
// what the characters added may change: syntax that one of them closes is read again from where it
// opened, once, and the rest goes on from where the last reading stopped.
class InlineReading {
 public:
  InlineReading();
  explicit InlineReading(qsizetype* steps);
  ~InlineReading();
  InlineReading(InlineReading&&) noexcept;
  InlineReading& operator=(InlineReading&&) noexcept;
  // Reads `text`; when it begins with the text of the last reading, the reading goes on from there.
  void read(const QString& text);
  const QString& text() const;
  const QList<InlineRun>& runs() const;
  qsizetype runStart(qsizetype run) const;  // where the run begins in the runs' text
  qsizetype runAt(qsizetype at) const;      // the run that holds that character of the runs' text
  // The first character of the runs' text whose character or style the last reading changed.
  qsizetype changedFrom() const;
  // The characters the last reading went over: near what was added, however long the text.
  qsizetype charactersRead() const;

 private:
  friend QList<InlineRun> inlineRuns(const QString&, qsizetype*);
  class Reader;
  std::unique_ptr<Reader> reader_;
};

}  // namespace MarkdownRenderer

namespace MarkdownRenderer {
// What the transcript finds again in a rendered text: code blocks, their code and quotes, by properties.
enum Property {
  blockKind = 0x100000 + 1,  // QTextFormat::UserProperty + 1: on the blocks of a code block or a quote
  codeLanguage,              // on a code block's first block, its header
  emptyCodeLine,     // on a line of a code block that is empty (it shows one space)
  pieceOfParagraph,  // on a text block that goes on with the paragraph of the block before it
  shapingChunk,      // on every other run of 4096 characters of a paragraph's plain text (see render)
  pieceInWord,       // on a piece that begins inside a long run of symbols (see splitLongParagraphs)
  provisionalPiece,  // on a block of a paragraph written again, until it is cut in its pieces
  codeTop,           // on the empty block a code block begins with, where its header strip shows
  codeBottom,        // on the empty block a code block ends with, below its code
  pictureText,       // on a picture's object (see `insertText`): the characters it shows
  pictureSize,       // on a picture's first object: its size in the layout, kept from its insertion
  tablePartId,       // on a table part's object (see `kTablePartRows`): the part it shows
};
enum BlockKind { bubble = 1, codeBlock = 2, quote = 3 };
// A code block's box reaches this far below its last line of code.
constexpr qreal kCodeBoxBelow = 10;

// Where each block of a rendered answer begins in its document, so a later text of the same
// answer can be rendered from its first changed block on.
struct RenderState {
  // A deque: a long answer's list of blocks grows without moving the blocks it holds, which would
  // hold one step for as long as the answer is.
  std::deque<Block> blocks;
  ParseResume parse;        // where parsing a longer text of the answer may go on
  QList<int> starts;        // one per block, and one for the end
  QList<bool> freshBefore;  // whether the block began in the empty block a table leaves
  // The inline reading of the last block when it is a heading, paragraph, list item or quote, or of
  // the last cell of a table: a longer text of it is read on from there and shown changed from its
  // first changed character (in a table, from the part that holds it).
  InlineReading reading;
  bool readingShown = false;
  qsizetype cutFrom = 0;    // the first block `splitLongParagraphs` has still to look at
  // What the cutting of a paragraph or quote into pieces knows of it, kept while it may still be cut:
  // its pieces, and its first letter with a direction (how far its text was looked at for one).
  struct Piece {
    qsizetype at;                 // where it begins in the paragraph's text
    bool inWord;                  // whether it begins inside a run of symbols
    QChar::Direction strongBefore;  // the direction of the last letter with one before it
    qreal overlap = 0;  // while it is being cut: what the margins between it and the piece before take back
  };
  struct Cut {
    QList<Piece> pieces;
    qsizetype strongAt = -1;  // the first letter with a direction, -1 for none up to `looked`
    QChar::Direction direction = QChar::DirON;
    qsizetype looked = 0;
  };
  QHash<qsizetype, Cut> cuts;  // per block
  // A table is shown as consecutive document tables of a few lines each (see `kTablePartRows`): where
  // each of the last block's begins, in the document and in the table's rows. A line holds the first
  // characters of the cells of a row from `column` on (`at` 0), or those from `at` on of that one cell.
  struct LineAt {
    int row = 0, column = 0;
    qsizetype at = 0;
  };
  struct PartAt {
    int start;  // where its block begins
    LineAt line;
  };
  QList<PartAt> tableParts;
  // The inline reading of the cells of one row of the last table that no longer change, kept for the
  // part that begins inside a long row to be written again without reading all of it again.
  struct ShownCell {
    QList<InlineRun> runs;
    QList<qsizetype> starts;  // where each run begins
  };
  int shownRow = -1;
  QMap<int, ShownCell> shownCells;  // by column
  // The characters the last rendering or update read: the text the block grammar read, and the
  // inline text of the blocks it rendered (of the last one, what its reading read).
  qsizetype charactersRead = 0;
};

// Appends the rendering of one answer at the cursor, which must stand in an empty block at the
// end of its document; afterwards it stands in the empty block that follows the answer.
// `dark` picks the appearance the colours are written in. `state`, when given, records where the
// blocks went.
void render(QTextCursor& cursor, const QString& answer, bool dark, RenderState* state = nullptr);
// Brings the rendering recorded in `state`, which must end its document, up to date with a new
// text of the answer; false when its blocks are the same. A last heading, paragraph, list item or
// quote that changed is changed from its first changed character on, a last table from its part
// that holds the change on, and a last code block that grew goes on from its end: while an answer
// streams, its new text is added in place. `splitLongParagraphs` is to follow, to cut what it wrote in pieces.
bool update(QTextCursor& cursor, const QString& answer, bool dark, RenderState& state);

// The document lays a paragraph out again whole whenever any of it changes, which costs as much as
// the paragraph is long. So the long paragraphs, list items, headings and quotes of an answer and
// the last line of its last code block are shown in pieces: each
// further text block begins where a line of the paragraph began, and each piece after the first
// leaves the paragraph's spacing out above it, the piece before out below it (after a line of
// pictures alone, which the layout would set a pixel further from the next line at a block's end,
// the margins between them take that pixel back). A piece begins where the line before it broke
// after a space, at a letter of the paragraph's direction, and when no directional formatting
// character stands before it: so the lines, their places, their glyphs and the text read the same
// as the paragraph's whole. In a left-to-right paragraph a piece may also begin at a picture,
// inside a word that breaks nowhere, between two letters of a script whose letters do not join, or
// between two of the ASCII symbols that neither join nor have a direction of their own (a long run
// of "[", "*_~`" or "&#" breaks nowhere and is wrapped where the line is full), when the line
// before it broke only because nothing more fitted and no right-to-left letter stands before it;
// such a piece is laid out left to right whatever follows. Every run of the text is written in
// chunks of the 4096 characters it is shaped in at most, so a piece may begin inside any run. A
// further piece begins at the first such line once the last piece holds `kPieceLength` characters,
// or `kWordlessPieceLength` when it begins inside a word or run of symbols: the document lays out
// each line of a text that breaks nowhere by looking on to the end of its paragraph, so such a
// paragraph costs the square of its length. Where a line overhangs its width by a fraction of a
// point, Qt lays the rest of its paragraph out at word boundaries only, and a text that breaks
// nowhere would run on in one line past the edge: the line after it begins a piece whatever the
// length of the one before, and is laid out as wrapped. Pieces are kept while text is only added,
// so an answer streamed in any steps is cut where it would be cut whole, and a paragraph written
// again from a change far back (`update` writes a long stretch in provisional blocks) is cut as it
// is joined again, a few blocks at a time. The paragraphs must be laid out at their width; the
// pieces are right only at that width.
// Answers the number of pieces added.
constexpr qsizetype kPieceLength = 8192;
constexpr qsizetype kWordlessPieceLength = 1024;
// A picture character (an emoji, shown as an object: see `insertText`) costs the layout as much as
// this many letters, for each object is an item of its own that the layout sizes and places alone:
// pieces and a view's steps hold that many times fewer of them.
constexpr qsizetype kPictureWeight = 4;
// In a paragraph's pieces a picture weighs four times as much: the last piece is laid out again at
// every step until the next piece is cut, so it holds about as many pictures as a few steps add.
constexpr qsizetype kPiecePictureWeight = 4 * kPictureWeight;
// A letter of Thai, Lao, Khmer or Myanmar costs as much as this many: the layout finds their words
// with a dictionary and shapes their clusters, each time it lays the text out. So does a combining
// mark, which is placed on its letter each time.
constexpr qsizetype kClusteredWeight = 8;
// A view's step counts a vertical bar, which begins a table's cell, as this many letters: a cell is
// a frame of its own that a part's document makes, sizes and places, so a step of small tables
// would otherwise cost ten times one of words.
constexpr qsizetype kCellWeight = 16;
// Where the text from `from` on holds `weight` letters' worth, a picture counting `kPictureWeight`,
// such a letter or mark `kClusteredWeight` and a vertical bar `kCellWeight`:
// at least one character on, never inside one, at most the end.
qsizetype weighedEnd(QStringView text, qsizetype from, qsizetype weight);
// Whether a text holds a picture character, or a character that asks for the picture form of the
// one before it (a variation selector, a keycap).
bool holdsPicture(QStringView text);
// Whether a text holds letters or marks that cost their layout more than others (see
// `kClusteredWeight`): a block that holds them keeps its shaped text from one layout to the next
// paint, which would otherwise shape it again.
bool costlyToShape(QStringView text);

// Pictures (emoji, and the symbols drawn from the colour font) are objects of the document, each
// drawn from a picture made once per cluster of characters, font and colour and kept: Qt decodes a
// colour emoji's picture each time it shapes the text that holds it, to know its width, and would
// do so at every layout of every block that holds one, while an object costs its layout a lookup.
// The object's format is the text's, with the characters it shows in `pictureText`; each of those
// characters after the first is an object that shows nothing and takes no room, so the document
// holds one character for each character of the text, as the rendering counts them.
constexpr int kPictureObject = 0x1000 + 1;  // QTextFormat::UserObject + 1
// Inserts `text` at the cursor in `format`, each grapheme cluster that holds a picture character
// as one picture object. A cluster the text goes on (a joiner, a modifier or a selector after a
// picture inserted before) is joined to the picture before the cursor.
void insertText(QTextCursor& cursor, QStringView text, const QTextCharFormat& format);
// Where the grapheme cluster that holds the character `at` ends (`at` itself where one begins
// there), looked for within a few characters: a text cut there cuts no picture in two.
qsizetype clusterEnd(QStringView text, qsizetype at);
// Makes the document's layout size and draw picture objects; once per document, before it is laid out.
void showPictures(QTextDocument* document);
// The text of the document from `from` to `to` as `QTextCursor::selectedText` gives it, each
// picture written as its characters and each table part as its text (see `textOf`).
QString textBetween(const QTextDocument* document, int from, int to);
// The characters a block shows, each picture written as its characters.
QString textOf(const QTextBlock& block);
// The selection as a fragment of rich text whose pictures are written as their characters in their
// text's format and whose table parts are tables, as another application that pastes it can show them.
QTextDocumentFragment fragmentOf(const QTextCursor& selection);
int splitLongParagraphs(QTextCursor& cursor, RenderState& state);

constexpr int kTableObject = 0x1000 + 2;
// One part of a table: a few lines of its rows, each cell's line the runs of its text it shows (the
// first from `at` in its run, for the document to shape it as it would the run whole).
struct TablePart {
  struct Run {
    InlineRun run;
    qsizetype at = 0;
    bool operator==(const Run&) const = default;
  };
  struct Line {
    int row = 0;
    QList<QList<Run>> cells;  // one per column
    bool operator==(const Line&) const = default;
  };
  int columns = 1;
  bool first = true, last = true, dark = false;
  qreal above = 0;  // the spacing above the first part, past its own
  QList<Line> lines;
  bool operator==(const TablePart&) const = default;
};
// Makes the document's layout size and draw table parts; once per document, before it is laid out.
void showTables(QTextDocument* document);
// Inserts a block showing `part` at the cursor, which must stand in an empty block when `fresh`; the
// cursor ends in an empty block after it that takes no room.
void insertTablePart(QTextCursor& cursor, TablePart part, bool& fresh);
// Keeps `part` for the document to show, and answers the id its object names it by.
int keepTablePart(QTextDocument* document, TablePart part);
// The part an object of the document shows; null for any other character.
const TablePart* tablePartOf(const QTextDocument* document, const QTextFormat& format);
// The part a block shows; null for a block that shows none.
const TablePart* tablePartOf(const QTextBlock& block);
// Where a point of the document's layout falls in a table part: the part's block, its own document
// laid out as drawn, and the point in that document (outside it too, for `tablePartHit`).
struct TablePartHit {
  int block = -1;
  QTextDocument* cells = nullptr;
  QPointF inside;
  QSizeF size;
  // Where the point falls in the part's own document, as a cursor's position.
  int position() const;
};
TablePartHit tablePartHit(const QTextDocument* document, const QTextBlock& block, const QPointF& point);
// The part at the point; none (no `cells`) where the point is in none.
TablePartHit tablePartAt(const QTextDocument* document, const QPointF& point);
// The first block whose box reaches down to `y` of the document's layout, found by halves: the
// layout's own hit test walks on to the end of the text from a point between two blocks. Invalid
// where none does.
QTextBlock blockReaching(const QTextDocument* document, qreal y);
// The link of a table part's cell at `point` of the document's layout; empty where there is none.
QString tableLinkAt(const QTextDocument* document, const QPointF& point);
// Draws the characters [anchor, position) of the document of the part whose block begins at `block`
// selected; a `block` of -1 draws none.
void showTablePartSelection(QTextDocument* document, int block, int anchor, int position, const QColor& fill,
                            const QColor& text);
// The font a run of a table's cell is shown in, in the row `row` (0 the header).
QFont cellRunFont(int row, const InlineRun& run);
// Writes the part's table in an empty document, as the transcript shows it.
void writeTablePart(QTextDocument& into, const TablePart& part);
// The part's text: its lines one below the other, each its cells' text between tabs.
QString textOf(const TablePart& part);

// The document lays a table out again whole, every cell of it, whenever any of it changes. So a
// table is shown as consecutive document tables, its parts, that look as one: each holds at most
// `kTablePartRows` rows and ends once it holds `kTablePartLength` characters or `kTablePartCells`
// cells (each cell is a block the layout makes and shapes, however little it holds). A line of a row
// holds each cell's first characters, as many as a part's length shared among the columns (1024 at
// most, 64 at least), up to the first cell that is longer: that one goes on in lines of
// `kTableLineLength` characters, each in a part of its own whose other cells are empty, and the
// cells after it begin in a line after those (a line of a cell ends after the last space in the
// second half of its characters, when there is one). So a cell that grows, however many long cells
// stand before it in its row, changes only the table's last lines, never a part that holds other
// cells' text before them. While a table streams, only its last part or two are written and laid
// out again, each whole. The parts of a table in more than one share fixed column widths, each
// column an equal share of the width, and only the first has the table's spacing above, only the
// last its spacing below; each part after the first begins where the part before ends, and draws
// the lines between its cells.
//
// A part is no table of the transcript's document but one object of it, in a block of its own,
// that draws a small document of its own holding the part's table (see `insertTablePart`): a
// document walks every one of its frames whenever one is added or removed, which made each step of
// an answer of many tables cost as much as all the tables before it.
constexpr int kTablePartRows = 16;
constexpr int kTablePartCells = 256;
constexpr qsizetype kTablePartLength = 4096;
constexpr qsizetype kTableLineLength = 1024;

// The code a code block shows, read from its lines after `header`, its first block.
QString codeOf(const QTextBlock& header);

// Appends one paragraph of inline-styled text (a question bubble's line, a cell, an item).
void appendInline(QTextCursor& cursor, const QString& text, const QFont& font, const QColor& colour, bool dark);

// Makes the block the cursor stands in take no room (the empty block a document keeps before
// and after a frame).
void collapseBlock(QTextCursor& cursor);
}  // namespace MarkdownRenderer

// The chat's colours that change with the appearance.
namespace ChatStyle {
struct Colour {
  QColor light, dark;
  QColor resolve(bool isDark) const { return isDark ? dark : light; }
};
const Colour& codeFill();
const Colour& codeHeaderFill();
const Colour& inlineCodeFill();
const Colour& questionFill();
// Fills a tall, thin rectangle (a line a pixel wide) in bands of rows, as fast as a short one.
void fillColumn(QPainter& p, const QRectF& r, const QColor& colour);
const Colour& tableBorder();
const Colour& tableHeaderFill();
// The monospaced font of code at a size in points.
QFont monospaced(qreal size);
}  // namespace ChatStyle
