#pragma once
// A terminal's bitmap font as the X server keeps it (a PCF file): every character's pixels in its
// cell. xterm draws in such fonts by default, pixel for pixel, so a picture of a terminal in one
// holds each character's cell exactly as the font draws it, and a character can be read off its
// pixels with certainty where the text recogniser only guesses.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

class BitmapFont {
 public:
  QString name;    // the file's, without its extensions ("6x13", "9x15B")
  int width = 0;   // of every cell
  int ascent = 0;  // rows above the baseline; the cell is ascent + descent rows tall
  int descent = 0;
  // The characters each cell's pixels draw, the likelier first (ASCII, then Latin-1, then the
  // rest): some pixels draw several ("A" and the Greek and Cyrillic capitals). A key holds one
  // byte per pixel, row by row, 1 for ink; a blank cell has none.
  QHash<QByteArray, QStringList> characters;

  int height() const { return ascent + descent; }
  bool isNull() const { return width <= 0 || characters.isEmpty(); }

  // A font from a PCF file's bytes, compressed with gzip or not. Null where they are not one, or
  // its cells differ in width (a proportional font).
  static BitmapFont read(const QByteArray& bytes, const QString& name);
  // The characters any of `fonts` draws as `pixels`, the likelier first: a bold font can draw a
  // letter as the regular one draws a rarer sign (7x13's bold e is its regular estimated sign).
  static QStringList drawnBy(const QList<const BitmapFont*>& fonts, const QByteArray& pixels);
  // The installed cell fonts (the X folders' "6x13", "9x15B" and the like) whose cells are
  // `width` pixels wide, each read once.
  static QList<BitmapFont> installed(int width);
};
