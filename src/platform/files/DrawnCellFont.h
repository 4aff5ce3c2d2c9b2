#pragma once
// A monospace font installed here, drawn into character cells as a terminal draws it: each
// character from its cell's left edge on one baseline, smoothed. A terminal in such a font (xterm
// in DejaVu Sans Mono) shows each character as the font draws it at the terminal's size, so a
// cell of its picture is nearest the drawing of the character it holds.
#include <QChar>
#include <QList>
#include <QString>

#include <vector>

class DrawnCellFont {
 public:
  QString family;
  int pixelSize = 0;
  int width = 0;  // of every cell
  int ascent = 0, descent = 0;  // rows above the baseline and from it down
  QString characters;  // printable ASCII, Latin-1's letters and signs, the euro sign
  // Each character's ink, 0 (paper) to 1, row by row over width × height.
  std::vector<std::vector<float>> ink;

  int height() const { return ascent + descent; }
  const std::vector<float>* inkOf(QChar c) const {
    const qsizetype at = characters.indexOf(c);
    return at < 0 ? nullptr : &ink[size_t(at)];
  }
  // The curly quotes' drawings, kept apart: no cell is taken for one of them, but one read as a
  // curly quote is compared with the straight quote's drawing and with its own.
  QString curlyQuotes;
  std::vector<std::vector<float>> curlyInk;
  const std::vector<float>* curlyInkOf(QChar c) const {
    const qsizetype at = curlyQuotes.indexOf(c);
    return at < 0 ? nullptr : &curlyInk[size_t(at)];
  }

  // What text in a terminal holds: ASCII's printable characters, and the Latin letters and signs
  // of Western languages. A character whose drawing is missing is never taken for one of those
  // that are drawn (an "é" would be an "e"). Curly quotes and dashes are left out: a terminal's
  // quotes are straight and its dashes hyphens, and their small drawings differ from a straight
  // quote's or a hyphen's by little more than a terminal's drawing differs from the font's, so a
  // straight quote could be taken for a curly one.
  static const QString& drawnCharacters();

  // The installed monospace fonts at each size whose cells are `width` pixels wide, drawn once.
  static QList<DrawnCellFont> installed(int width);
};
