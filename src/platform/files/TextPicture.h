#pragma once
// A picture as the text recogniser reads it, and what the picture itself says about that reading.
// The recogniser was made for print: smoothed letters some twenty pixels tall. Text captured from
// a screen is often neither. A terminal's bitmap font has two colours and letters nine pixels
// tall, its caret is a filled block, and its characters stand in cells of one width where the
// same character is the same pixels every time. So the picture is turned dark on light, a lone
// caret is taken out, pixel drawings are enlarged as pixel drawings (each pixel doubled, the
// steps of a diagonal filled) and smooth ones smoothly; and after reading, a comma in a pixel
// font that is drawn as a dot is a full stop, and in character cells a glyph that the recogniser
// read one way here and another there is read the same everywhere, words break where a blank
// cell is and nowhere else, and an underscore it took for part of a letter or for a gap is kept.
// Where the cells are those of a terminal's bitmap font installed here, each character is read off
// the font's own pixels instead, which says with certainty what the recogniser guesses; in a
// smoothed monospace font installed here, a character is the one whose drawing its cell is
// clearly nearest, and a copy of it in the next cell, where nothing is drawn, goes. Text outside
// cells in a font Qt draws as the desktop did (an editor's) is read again by drawing the reading:
// where the drawing parts from the picture, the reading drawn clearly nearest it there stands.
// Outside cells, glyphs of the same pixels are read alike as well, where most of them agree; and
// a letter whose two cases differ only in size takes the case its height shows.
// No vote turns punctuation into a digit or a letter, unless the glyph's own marks rule that
// punctuation out (a question mark drawn in one stroke is none; double quotes are two marks), or
// the rest of its pixels' group reads one letter that the recogniser also took it for.
#include <QImage>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

class TextPicture {
 public:
  // One character as the recogniser read it.
  struct Glyph {
    QString text;
    float confidence = 0;
    QList<std::pair<QString, float>> choices;  // what else it might be, with the recogniser's confidence
    QRect box;                                 // its ink, in the picture's own pixels
    int cell = 0;                              // in text in character cells, the cell it stands in
    int blanksBefore = 0;                      // and for a word's first, the blank cells before it
  };
  using Word = QList<Glyph>;
  using Line = QList<Word>;

  // The picture to read, opaque, at most kMaxSide on its longer side.
  explicit TextPicture(const QImage& picture);

  // What the recogniser is given: 8-bit grey, dark text on light, enlarged `factor()` times.
  const QImage& enlarged() const { return enlarged_; }
  int factor() const { return factor_; }
  // Drawn without smoothing: a handful of colours, as a bitmap font on a plain ground.
  bool pixelDrawn() const { return pixelDrawn_; }
  // Filled blocks the size of a character that were taken out (a terminal's caret).
  int caretsRemoved() const { return caretsRemoved_; }

  // A pixel drawing enlarged other ways, at the same factor, to be read as well.
  QList<QImage> otherViews() const;
  // Where every other view read a glyph alike but otherwise than `lines`, and a digit is one of
  // the two readings, takes theirs.
  void weigh(QList<Line>& lines, const QList<QList<Line>>& others) const;
  // The ink within a box of the enlarged picture, in the picture's own pixels.
  QRect inkWithin(const QRect& enlargedBox) const;
  // Mends what the recogniser read where the picture shows otherwise.
  void settle(QList<Line>& lines) const;
  // The lines as text: words apart by a space, blank lines left out.
  static QStringList text(const QList<Line>& lines);
  // Joins the lines the recogniser read apart that stand side by side on one row.
  static void joinRows(QList<Line>& lines);

 private:
  float inkAt(int x, int y) const;
  QRect inkIn(const QRect& box) const;
  void trimStretchedBoxes(QList<Line>& lines) const;
  void removeCarets();
  void removeBarCaret();
  QRect solidFoot(const QRect& box) const;
  void settlePoints(QList<Line>& lines) const;
  void spaceByInk(Line& line) const;
  void restoreLowBars(Line& line) const;
  void settleCarets(Line& line) const;
  static void settleHexWord(Word& word);
  static void settleHexPrefix(Word& word);
  static void settleNumber(Word& word);
  static void settleAtSign(Word& word);
  static void settleQuotes(Line& line);
  static void settleEndingZero(Word& word);

  // Where the character cells of text in one font of one width stand.
  struct Grid {
    int pitch = 0, phase = 0;  // no pitch: not text in cells
    int ascent = 0, descent = 0;
    QList<int> baselines;  // each line's
    QRect band(int line) const;
    QRect cell(int line, int index) const;
    std::pair<int, int> cells(const QRect& box) const;
    int span(const Word& word) const;
    bool holds(const Line& line) const;
  };
  // Where a font's cells stand on one line: the top row of its cells, and how far they stand
  // aside from the grid's columns.
  struct Placing {
    int top = 0, shift = 0;
    QRect cell(const Grid& grid, int index, int width, int height) const {
      return QRect(grid.phase + index * grid.pitch + shift, top, width, height);
    }
  };
  // A character read off its cell rather than by the recogniser.
  static Glyph readOffCell(const QString& text, int cell, const QRect& box);
  struct CellInk {
    std::vector<float> ink;
    int width = 0;  // the cell's (or the box's, for a glyph outside cells)
    float mass = 0;
    bool blank = true, lowBar = false, stacked = false;
    float upsideDown = 0;  // how far the ink differs from itself turned upside down, as a share of it
    bool barOnTop = false;  // in a pixel drawing, its topmost row is a bar across all of it
    bool barBelow = false;  // and its lowest row
    int pieces = 0;  // in a pixel drawing, the strokes that touch nowhere (0 elsewhere: not counted)
    int columns = 0;  // how many columns its ink stands over
    QString marks;   // what the marks are by their shapes, if that is plain
    // Where the lowest part of what reaches below the baseline stands across the cell, as a share
    // of its width (-1 where nothing does): a g's tail turns back under its bowl, a q's goes
    // straight down on its right.
    float tail = -1;
  };
  QList<bool> settleCells(QList<Line>& lines, Grid& grid) const;  // which lines stand in cells
  Grid gridOf(const QList<Line>& lines) const;
  void fitBands(Grid& grid) const;
  void placeInCells(QList<Line>& lines, const Grid& grid) const;
  bool spacedByCells(const Line& line, int index, const Grid& grid) const;
  bool wordsFillRuns(Line& line, int index, const Grid& grid) const;
  bool blankCell(const Grid& grid, int line, int index) const;
  static void dropDoubleReadings(QList<Line>& lines, const Grid& grid);
  void splitLowBars(Line& line, int index, const Grid& grid) const;
  CellInk cellInk(const QRect& cell, int baseline) const;
  bool stackedMarks(const QRect& box) const;
  QString stackedReading(const QRect& box, int baseline) const;
  int inkPieces(const QRect& box) const;
  bool wave(const QRect& box, int baseline) const;
  bool caret(const QRect& box, int top, int baseline) const;
  bool barAcross(const QRect& box, int y) const;
  bool barredEnds(const QRect& box) const;
  bool strokeThrough(const QRect& box) const;
  bool marksAllow(const CellInk& ink, const QString& reading) const;
  bool ruledOut(const CellInk& ink, const QString& reading) const;
  static float inkDifference(const CellInk& a, const CellInk& b);
  static float innerDifference(const CellInk& a, const CellInk& b);
  void voteByCells(QList<Line>& lines, const QList<bool>& inCells, const Grid& grid) const;
  static void dropDoubleReadingsOutsideCells(QList<Line>& lines, const QList<bool>& inCells);
  void voteByInk(QList<Line>& lines, const QList<bool>& inCells) const;
  void settleCaseByHeight(QList<Line>& lines) const;
  // A glyph read somewhere in the cells: its cell's ink and its reading.
  struct KnownGlyph {
    CellInk ink;
    QString text;
  };
  std::vector<KnownGlyph> knownGlyphs(const QList<Line>& lines, const QList<bool>& inCells, const Grid& grid) const;
  void spaceByCells(Line& line, int index, const Grid& grid, const std::vector<KnownGlyph>& known) const;
  QByteArray pixelsOf(const QRect& cell) const;
  void readByFont(QList<Line>& lines, const QList<bool>& inCells, const Grid& grid) const;
  void readByDrawnFont(QList<Line>& lines, const QList<bool>& inCells, const Grid& grid) const;
  void readByDrawnText(QList<Line>& lines, const QList<bool>& inCells) const;

  QImage grey_;  // the picture's own size, dark on light
  int paper_ = 255, ink_ = 0;
  bool pixelDrawn_ = false;
  int caretsRemoved_ = 0;
  QImage enlarged_;
  int factor_ = 1;
};
