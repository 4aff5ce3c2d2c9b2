#pragma once
// Text in a font installed here, drawn as a desktop draws it. An editor or a dialog draws its text
// with the same font files through the same rasteriser as Qt does here, so a line of its picture
// is the drawing of what it says, pixel for pixel where the hinting agrees and nearly so where it
// does not. A desktop that sets the font at a fraction of a pixel, which Qt rounds to a whole
// one, is drawn by FreeType from the font's file at that very size. What the recogniser read of a line is drawn, and where the drawing and the picture
// part, other characters are tried there: the reading that is drawn nearest the picture stands.
#include <QImage>
#include <QList>
#include <QRect>
#include <QString>

class DrawnText {
 public:
  // What the recogniser read of one line, and where its ink stands.
  struct Line {
    QString text;
    QRect box;
    QList<QRect> words;  // each word's, one for each run of the text between spaces
  };
  // A line as its drawing reads it: the text (empty where no face draws the line closely) and
  // each character's place in the picture, spaces too.
  struct Reading {
    QString text;
    QList<QRect> boxes;
  };

  // `grey` is the picture's own pixels, dark on light, paper at `paper` and the darkest ink at
  // `ink`. Each line comes back read again in whichever installed face draws the lines nearest;
  // `work`, where given, counts the drawings compared with the picture.
  static QList<Reading> read(const QImage& grey, int paper, int ink, const QList<Line>& lines, qint64* work = nullptr);
};
