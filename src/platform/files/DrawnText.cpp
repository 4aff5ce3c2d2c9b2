#include "platform/files/DrawnText.h"

#include "platform/files/DrawnCellFont.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QDirIterator>
#include <QPainter>
#include <QSet>
#include <QTextLayout>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <map>
#include <mutex>
#include <optional>

namespace {
// Drawings are made at the screen's common resolution, where a pixel size is a point size times 4/3.
constexpr int kDotsPerMeter = 3780;
constexpr qreal kDpi = 96;
// No text smaller than this is read by its drawing; none larger is on a screen.
constexpr qreal kFewestPixels = 6, kMostPixels = 72;
// How far the ink a face draws may differ from a picture's, as a share of both inks, for the face
// to be the picture's. A desktop that draws the face as Qt does here differs from it by a dot
// here and a pixel's kerning there (0.017 at most in the pictures measured); one that sets the
// font at a fraction of a pixel that Qt rounds differs everywhere a little (0.04 to 0.16), and
// there a character's drawing fits another's by chance about as closely as its own: that face is
// drawn by FreeType at the desktop's own size instead.
constexpr double kFaceFits = 0.025;
// And for a line to be read again: one this far from its drawing holds what the face does not
// draw (another font, a picture, a caret).
constexpr double kLineFits = 0.35;
// A word whose drawing differs from its ink by more than this may be misread: the line is then
// also tried from where the best-drawn word puts it.
constexpr double kWordFits = 0.05;
// A column of the picture whose ink differs from the drawing's by more than half a pixel's worth
// is where the reading and the picture part: a semicolon's tail, which tells it from a colon, is
// little more.
constexpr double kColumnApart = 0.5;
// Another reading replaces the current one where it is drawn this much nearer the picture, by
// more than a pixel's worth of ink, and close to it. A desktop draws a stroke a pixel from where
// Qt does here and there (a "k"'s leg, the dot of one "i"), and there another character's drawing
// fitted by chance at two thirds of the reading's own difference in the pictures measured; a
// misread character's fit at under a quarter.
constexpr double kNearer = 0.3, kNearEnough = 0.12, kLeastGain = 1.0;
// A change is judged up to where this many characters after it end: a wrong advance shows there.
constexpr qsizetype kJudgedAfter = 3;
// Kerning and rounding put a character a pixel or two aside, never more.
constexpr int kMostMoved = 2;
// Two places of the picture show the same character where their pixels differ by this share; a
// character is looked for in so many places at most.
constexpr double kSamePixels = 0.1;
constexpr qsizetype kShownPlaces = 32;
// A character's drawing this near its place in the picture differs from it as a desktop's drawing
// differs from Qt's, not as another character's does.
constexpr double kDrawnNear = 0.2;
// A pixel this inked belongs to a mark.
constexpr float kMarkInk = 0.33f;
// A pixel this inked is part of a drawing's ink.
constexpr float kDrawnInk = 0.25f;
// A pixel this inked is a stroke's, not a smoothed edge's.
constexpr float kStrokeInk = 0.5f;
// A column of the picture with less ink than this, all its rows taken together, is blank.
constexpr double kBlankColumn = 0.5;
// The faces judged over every line after a glance at the longest.
constexpr int kJudged = 3, kFittingLines = 6;
// A word this long is judged by its better half where it is not drawn as the picture shows it.
constexpr qsizetype kHalvedWord = 8;

struct Face {
  QString family;
  qreal pixels = 0;
  QFont::HintingPreference hinting = QFont::PreferFullHinting;
  QString file;  // where set, drawn by FreeType from this file at `pixels` (see FreeTypeFace)
  QFont font() const {
    QFont f(family);
    f.setPointSizeF(pixels * 72 / kDpi);
    f.setHintingPreference(hinting);
    // Gray smoothing, as the picture is read in grey.
    f.setStyleStrategy(QFont::NoSubpixelAntialias);
    return f;
  }
};

// The characters another reading may hold: a terminal's, a space, and the typographic quotes,
// dashes and ellipsis, which an editor's font draws apart from their plain forms. Two characters
// are joined into ASCII alone: what the recogniser split is plain text far more often than not,
// and each character tried costs a drawing.
const QString& replacements() {
  static const QString all =
      QStringLiteral(" ") + DrawnCellFont::drawnCharacters() + QStringLiteral("\u2018\u2019\u201c\u201d\u2013\u2014\u2026");
  return all;
}

// A letter without its marks: "e" for "é", itself for one that has none.
QChar baseLetter(QChar c) {
  const QString parts = c.decomposition();
  return parts.isEmpty() ? c : parts[0];
}

QImage paintDevice(int width, int height) {
  QImage image(std::max(1, width), std::max(1, height), QImage::Format_RGB32);
  image.setDotsPerMeterX(kDotsPerMeter);
  image.setDotsPerMeterY(kDotsPerMeter);
  return image;
}

// The picture's ink, 0 (paper) to 1.
class Page {
 public:
  Page(const QImage& grey, int paper, int ink) : grey_(grey) {
    for (int v = 0; v < 256; ++v) shade_[size_t(v)] = std::clamp(float(paper - v) / float(std::max(1, paper - ink)), 0.f, 1.f);
  }
  float at(int x, int y) const {
    if (x < 0 || y < 0 || x >= grey_.width() || y >= grey_.height()) return 0;
    return shade_[grey_.constScanLine(y)[x]];
  }

 private:
  const QImage& grey_;
  std::array<float, 256> shade_{};
};

// A font file drawn by FreeType itself, as a desktop whose text library rounds nothing draws it:
// at the very size set (11 points are 14.67 pixels), hinted by the font's own instructions, each
// glyph at a whole pixel, the pen moving by the glyph's advance rounded. Qt draws every face at a
// whole pixel size, which for such a desktop is another face.
class FreeTypeFace {
 public:
  struct Glyph {
    QImage coverage;  // 8-bit, 255 fully inked
    int left = 0, top = 0, advance = 0;
    bool drawn = false;
  };
  FreeTypeFace(const QString& file, qreal pixels) {
    if (FT_Init_FreeType(&library_) != 0) return;
    if (FT_New_Face(library_, QFile::encodeName(file).constData(), 0, &face_) != 0 ||
        FT_Set_Char_Size(face_, 0, FT_F26Dot6(std::lround(pixels * 64)), 72, 72) != 0) {
      if (face_) FT_Done_Face(face_);
      face_ = nullptr;
      return;
    }
    ascent = face_->size->metrics.ascender / 64.0;
    descent = -face_->size->metrics.descender / 64.0;
  }
  ~FreeTypeFace() {
    if (face_) FT_Done_Face(face_);
    if (library_) FT_Done_FreeType(library_);
  }
  FreeTypeFace(const FreeTypeFace&) = delete;
  FreeTypeFace& operator=(const FreeTypeFace&) = delete;
  bool valid() const { return face_ != nullptr; }
  bool has(QChar c) const { return face_ && FT_Get_Char_Index(face_, c.unicode()) != 0; }
  const Glyph& glyph(QChar c) {
    auto found = glyphs_.find(c);
    if (found != glyphs_.end()) return *found;
    Glyph g;
    const FT_UInt index = face_ ? FT_Get_Char_Index(face_, c.unicode()) : 0;
    if (face_ && FT_Load_Glyph(face_, index, FT_LOAD_TARGET_NORMAL) == 0 && FT_Render_Glyph(face_->glyph, FT_RENDER_MODE_NORMAL) == 0) {
      const FT_Bitmap& bitmap = face_->glyph->bitmap;
      g.coverage = QImage(int(bitmap.width), int(bitmap.rows), QImage::Format_Grayscale8);
      // A negative pitch stores the rows bottom up.
      const qsizetype pitch = std::abs(bitmap.pitch);
      for (unsigned y = 0; y < bitmap.rows; ++y) {
        const unsigned row = bitmap.pitch < 0 ? bitmap.rows - 1 - y : y;
        std::copy_n(bitmap.buffer + qsizetype(row) * pitch, bitmap.width, g.coverage.scanLine(int(y)));
      }
      g.left = face_->glyph->bitmap_left;
      g.top = face_->glyph->bitmap_top;
      g.advance = int(std::lround(face_->glyph->linearHoriAdvance / 65536.0));
      g.drawn = true;
    }
    return *glyphs_.insert(c, g);
  }
  // How far the font's kerning moves `b` after `a`, rounded to a whole pixel as the glyphs stand.
  int kerning(QChar a, QChar b) {
    if (!face_ || !FT_HAS_KERNING(face_)) return 0;
    const quint32 pair = (quint32(a.unicode()) << 16) | b.unicode();
    auto found = kerning_.find(pair);
    if (found == kerning_.end()) {
      FT_Vector by{0, 0};
      FT_Get_Kerning(face_, FT_Get_Char_Index(face_, a.unicode()), FT_Get_Char_Index(face_, b.unicode()), FT_KERNING_UNFITTED, &by);
      found = kerning_.insert(pair, int(std::lround(by.x / 64.0)));
    }
    return *found;
  }
  qreal ascent = 0, descent = 0;

 private:
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
  QHash<QChar, Glyph> glyphs_;
  QHash<quint32, int> kerning_;
};

// The regular font file of each installed family, for FreeType to draw.
QString fileOf(const QString& family) {
  static std::mutex lock;
  static QHash<QString, QString> files;
  static bool read = false;
  std::lock_guard guard(lock);
  if (!read) {
    read = true;
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) == 0) {
      for (const QString& folder : {QStringLiteral("/usr/share/fonts"), QStringLiteral("/usr/local/share/fonts"),
                                    QDir::homePath() + QStringLiteral("/.local/share/fonts"), QDir::homePath() + QStringLiteral("/.fonts")}) {
        QDirIterator it(folder, {QStringLiteral("*.ttf"), QStringLiteral("*.otf")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
          const QString file = it.next();
          FT_Face face = nullptr;
          if (FT_New_Face(library, QFile::encodeName(file).constData(), 0, &face) != 0) continue;
          const QString name = QString::fromUtf8(face->family_name ? face->family_name : "");
          const QString style = QString::fromUtf8(face->style_name ? face->style_name : "");
          if (!name.isEmpty() && (style == u"Regular" || style == u"Book") && !files.contains(name)) files.insert(name, file);
          FT_Done_Face(face);
        }
      }
      FT_Done_FreeType(library);
    }
  }
  return files.value(family);
}

// A run of text laid out in one face: each character's pen position from the run's start.
struct Laid {
  std::unique_ptr<QTextLayout> layout;  // as Qt lays it out
  FreeTypeFace* freeType = nullptr;     // or as FreeType draws it
  QString text;
  qreal ascent = 0, descent = 0;
  std::vector<qreal> pens;  // one more than the characters: where the run ends
};

// What draws a face: Qt, or FreeType from the face's file.
struct Drawer {
  QFont font;
  const QPaintDevice* device = nullptr;
  FreeTypeFace* freeType = nullptr;

  Laid lay(const QString& text) const {
    Laid out;
    out.text = text;
    if (freeType) {
      out.freeType = freeType;
      out.ascent = freeType->ascent;
      out.descent = freeType->descent;
      qreal pen = 0;
      out.pens.push_back(pen);
      for (qsizetype i = 0; i < text.size(); ++i) {
        if (i > 0) out.pens.back() = pen += freeType->kerning(text[i - 1], text[i]);
        out.pens.push_back(pen += freeType->glyph(text[i]).advance);
      }
      return out;
    }
    out.layout = std::make_unique<QTextLayout>(text, font, device);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    out.layout->setTextOption(option);
    out.layout->beginLayout();
    QTextLine line = out.layout->createLine();
    out.layout->endLayout();
    if (!line.isValid()) return out;
    line.setPosition(QPointF(0, 0));
    out.ascent = line.ascent();
    out.descent = line.descent();
    out.pens.reserve(size_t(text.size()) + 1);
    for (int i = 0; i <= text.size(); ++i) out.pens.push_back(line.cursorToX(i));
    return out;
  }
  qreal ascent() const { return freeType ? freeType->ascent : QFontMetricsF(font, device).ascent(); }
  qreal descent() const { return freeType ? freeType->descent : QFontMetricsF(font, device).descent(); }
  bool has(QChar c) const { return freeType ? freeType->has(c) : QFontMetricsF(font, device).inFont(c); }
  // Where two runs are drawn apart, how far the face kerns the second's first character after
  // the first's last: Qt kerns within a run only.
  qreal kerning(QChar a, QChar b) const { return freeType ? freeType->kerning(a, b) : 0; }
  qreal advance(QChar c) const { return freeType ? freeType->glyph(c).advance : QFontMetricsF(font, device).horizontalAdvance(c); }
};

// A drawing of a run, black on white, its pen starting at `start` (within a pixel of the left
// margin: the fraction a face placed without hinting starts at) on the baseline at `baseline`.
struct Drawn {
  QImage image;
  int baseline = 0;
  qreal start = 0;
  float at(int x, int y) const {
    if (x < 0 || y < 0 || x >= image.width() || y >= image.height()) return 0;
    return float(255 - qBlue(reinterpret_cast<const QRgb*>(image.constScanLine(y))[x])) / 255.f;
  }
  QRect ink() const {
    int left = image.width(), right = -1, top = image.height(), bottom = -1;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (at(x, y) >= kDrawnInk) {
          left = std::min(left, x);
          right = std::max(right, x);
          top = std::min(top, y);
          bottom = std::max(bottom, y);
        }
    return right < left ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
  }
};

constexpr int kMargin = 4;

Drawn draw(const Laid& laid, qreal fraction) {
  Drawn out;
  const qreal width = laid.pens.empty() ? 0 : laid.layout ? std::max(laid.pens.back(), laid.layout->lineAt(0).naturalTextWidth()) : laid.pens.back();
  const int ascent = int(std::ceil(laid.ascent)), descent = int(std::ceil(laid.descent));
  // Letters reach beyond their advance (an italic's, a "j"'s): an em's margin each side.
  const int reach = int(std::ceil(laid.ascent + laid.descent));
  out.start = kMargin + reach + fraction;
  out.baseline = kMargin + ascent;
  out.image = paintDevice(int(std::ceil(width)) + 2 * (kMargin + reach) + 1, ascent + descent + 2 * kMargin);
  out.image.fill(Qt::white);
  if (laid.freeType) {
    // Each glyph at a whole pixel, its coverage added to what is drawn there.
    for (qsizetype i = 0; i < laid.text.size(); ++i) {
      const FreeTypeFace::Glyph& g = laid.freeType->glyph(laid.text[i]);
      if (!g.drawn) continue;
      const int left = int(std::floor(out.start + laid.pens[size_t(i)])) + g.left, top = out.baseline - g.top;
      for (int y = 0; y < g.coverage.height(); ++y) {
        if (top + y < 0 || top + y >= out.image.height()) continue;
        QRgb* row = reinterpret_cast<QRgb*>(out.image.scanLine(top + y));
        const uchar* from = g.coverage.constScanLine(y);
        for (int x = 0; x < g.coverage.width(); ++x) {
          if (left + x < 0 || left + x >= out.image.width() || from[x] == 0) continue;
          const int shade = std::max(0, qBlue(row[left + x]) - from[x]);
          row[left + x] = qRgb(shade, shade, shade);
        }
      }
    }
    return out;
  }
  QPainter painter(&out.image);
  painter.setPen(Qt::black);
  laid.layout->draw(&painter, QPointF(out.start, out.baseline - laid.ascent));
  return out;
}

struct Difference {
  double apart = 0, ink = 0;
  double share() const { return ink > 0 ? apart / ink : 1; }
};

// A drawing placed in the picture.
struct Piece {
  Drawn drawn;
  QPoint at;  // where the drawing's (0, 0) stands in the picture
  qreal advance = 0;
};

// The drawings, their inks added, compared with the picture over `region`; and where `columns`
// is given, how far apart they are column by column.
Difference compare(const Page& page, const std::vector<const Piece*>& pieces, const QRect& region,
                   std::vector<double>* columns = nullptr) {
  Difference d;
  if (columns) columns->assign(size_t(std::max(0, region.width())), 0);
  for (int y = region.top(); y <= region.bottom(); ++y)
    for (int x = region.left(); x <= region.right(); ++x) {
      float q = 0;
      for (const Piece* piece : pieces) q += piece->drawn.at(x - piece->at.x(), y - piece->at.y());
      q = std::min(q, 1.f);
      const float p = page.at(x, y), apart = std::fabs(p - q);
      d.apart += apart;
      d.ink += p + q;
      if (columns) (*columns)[size_t(x - region.left())] += apart;
    }
  return d;
}

// One line of the picture as a face draws a reading of it: where the drawing's pen starts in the
// picture (fractional where the face is placed without hinting) and its baseline.
struct Placed {
  QPointF pen;
  int baseline = 0;
  double share = 1;
};

// Where the drawing of `text` stands nearest the line's ink: its ink's corner on the box's, then
// within a pixel either way.
Placed place(const Page& page, const Drawer& drawer, const DrawnText::Line& line, qint64& work) {
  Placed best;
  const Laid laid = drawer.lay(line.text);
  if (laid.pens.empty()) return best;
  Piece piece;
  piece.drawn = draw(laid, 0);
  const Drawn& drawn = piece.drawn;
  const QRect ink = drawn.ink();
  if (ink.isEmpty()) return best;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      piece.at = QPoint(line.box.left() - ink.left() + dx, line.box.top() - ink.top() + dy);
      const QRect region = (line.box | ink.translated(piece.at)).adjusted(-1, -1, 1, 1);
      ++work;
      const double share = compare(page, {&piece}, region).share();
      if (share < best.share) {
        best.share = share;
        best.pen = QPointF(piece.at.x() + drawn.start, piece.at.y() + drawn.baseline);
        best.baseline = piece.at.y() + drawn.baseline;
      }
    }
  return best;
}

// A word drawn where `placed` puts its pen, and the column its drawing stands at once its ink's
// right edge is on `box`'s instead: a long word misread once (a hash) still fits the picture from
// one end or the other.
struct DrawnFromEnds {
  Laid laid;
  Piece piece;  // placed from the left
  int rightX = 0;  // `piece.at.x()` placed from the right
};
std::optional<DrawnFromEnds> drawFromEnds(const Page& page, const Drawer& drawer, const QString& text, const QRect& box, const Placed& placed,
                                          qint64& work) {
  DrawnFromEnds out;
  out.laid = drawer.lay(text);
  if (out.laid.pens.empty()) return std::nullopt;
  out.piece.drawn = draw(out.laid, placed.pen.x() - std::floor(placed.pen.x()));
  const QRect ink = out.piece.drawn.ink();
  if (ink.isEmpty()) return std::nullopt;
  ++work;
  out.piece.at = QPoint(int(std::floor(placed.pen.x())) - int(std::floor(out.piece.drawn.start)), placed.baseline - out.piece.drawn.baseline);
  // The picture's ink ends where the word's does, which the recogniser's box can miss by a
  // stroke ("wlan0" boxed short of its 0's right side): from the box's end to the last column
  // before one without ink, ink as the drawing's is counted.
  const auto blank = [&](int x) {
    for (int y = box.top(); y <= box.bottom(); ++y)
      if (page.at(x, y) >= kDrawnInk) return false;
    return true;
  };
  int right = box.right();
  while (right > box.left() && blank(right)) --right;
  while (right < box.right() + box.height() && !blank(right + 1)) ++right;
  out.rightX = right - ink.right();
  return out;
}

// How far the better half of a word's drawing is from the picture, drawn from either end.
double halfShare(const Page& page, const Drawer& drawer, const DrawnText::Line& word, const Placed& placed, qint64& work) {
  std::optional<DrawnFromEnds> ends = drawFromEnds(page, drawer, word.text, word.box, placed, work);
  if (!ends) return 1;
  const int middle = word.box.left() + word.box.width() / 2;
  const double left = compare(page, {&ends->piece}, QRect(QPoint(word.box.left() - 1, word.box.top() - 1), QPoint(middle, word.box.bottom() + 1))).share();
  ends->piece.at.setX(ends->rightX);
  const double right = compare(page, {&ends->piece}, QRect(QPoint(middle, word.box.top() - 1), QPoint(word.box.right() + 1, word.box.bottom() + 1))).share();
  return std::min(left, right);
}

// The installed faces that might draw a line `box` holds: each family at the sizes that make the
// reading as wide as its ink, and as tall within a fifth, in each way a desktop hints.
QList<Face> facesFor(const DrawnText::Line& longest) {
  static std::mutex lock;
  // A family's measure of a text at 100 pixels depends on the text alone: measured once a family.
  static QHash<QString, QFont> hundred;
  std::lock_guard guard(lock);
  QList<Face> faces;
  for (const QString& family : QFontDatabase::families(QFontDatabase::Latin)) {
    if (!QFontDatabase::isSmoothlyScalable(family)) continue;
    auto it = hundred.find(family);
    if (it == hundred.end()) {
      QFont f(family);
      f.setPixelSize(100);
      it = hundred.insert(family, f);
    }
    const QFontMetricsF metrics(*it);
    if (!metrics.inFont(u'a') || !metrics.inFont(u'0')) continue;  // a font of symbols
    const QRectF tight = metrics.tightBoundingRect(longest.text);
    if (tight.width() <= 0 || tight.height() <= 0) continue;
    const qreal pixels = 100 * longest.box.width() / tight.width();
    if (pixels < kFewestPixels || pixels > kMostPixels) continue;
    const qreal tall = tight.height() * pixels / 100;
    if (std::fabs(tall - longest.box.height()) > 1 + 0.2 * longest.box.height()) continue;
    // Qt draws a face at whole pixels, however it is hinted: the two about the measured size.
    const qreal below = std::floor(pixels), above = std::max(below + 1, std::ceil(pixels));
    for (const qreal size : {below, above})
      for (const QFont::HintingPreference h : {QFont::PreferFullHinting, QFont::PreferVerticalHinting, QFont::PreferNoHinting})
        faces << Face{family, size, h, {}};
  }
  return faces;
}

// How far what the face draws of the lines' words differs from them, as a share of both inks.
// Each word is placed at its own ink, so a space misread puts nothing after it aside; and only
// the better half of the words is weighed, as the recogniser may have misread any of the rest.
// `halved` weighs each long word by its better half too, where the whole word is not drawn as
// the picture shows it: a picture of hashes may hold no long word read right. It tells faces of
// one family a third of a pixel apart less well, so it is asked only where no face fits whole.
struct Fit {
  double whole = 1, halved = 1;
};
Fit fit(const Page& page, const Face& face, const QList<DrawnText::Line>& lines, const QPaintDevice& device, qint64& work,
        bool halves = true) {
  std::unique_ptr<FreeTypeFace> freeType;
  if (!face.file.isEmpty()) {
    freeType = std::make_unique<FreeTypeFace>(face.file, face.pixels);
    if (!freeType->valid()) return {};
  }
  const Drawer drawer{face.font(), &device, freeType.get()};
  std::vector<std::pair<double, double>> whole, halved;  // each word's share, and its ink's area
  double all = 0;
  for (const DrawnText::Line& line : lines) {
    const QStringList texts = line.text.split(u' ', Qt::SkipEmptyParts);
    if (texts.size() != line.words.size()) continue;
    for (qsizetype w = 0; w < texts.size(); ++w) {
      const double mass = double(line.words[w].width()) * line.words[w].height();
      const DrawnText::Line word{texts[w], line.words[w], {}};
      const Placed placed = place(page, drawer, word, work);
      whole.emplace_back(placed.share, mass);
      if (halves)
        halved.emplace_back(placed.share > kFaceFits && texts[w].size() >= kHalvedWord ? std::min(placed.share, halfShare(page, drawer, word, placed, work))
                                                                                        : placed.share,
                            mass);
      all += mass;
    }
  }
  const auto betterHalf = [all](std::vector<std::pair<double, double>>& words) {
    std::sort(words.begin(), words.end());
    double apart = 0, ink = 0;
    for (const auto& [share, mass] : words) {
      if (ink >= all / 2) break;
      apart += share * mass;
      ink += mass;
    }
    return ink > 0 ? apart / ink : 1;
  };
  Fit out;
  out.whole = betterHalf(whole);
  if (halves) out.halved = betterHalf(halved);
  return out;
}

// A desktop's text is drawn in one face or a few: the last one found is tried first.
std::mutex lastFaceLock;
std::optional<Face> lastFound;
std::optional<Face> lastFace() {
  std::lock_guard guard(lastFaceLock);
  return lastFound;
}
void rememberFace(const Face& face) {
  std::lock_guard guard(lastFaceLock);
  lastFound = face;
}

// The lines a face is judged over: the longest few.
QList<DrawnText::Line> judgedLines(const QList<DrawnText::Line>& lines) {
  QList<DrawnText::Line> fitting;
  for (const DrawnText::Line& line : lines)
    if (line.text.trimmed().size() >= 4 && !line.box.isEmpty()) fitting << line;
  std::stable_sort(fitting.begin(), fitting.end(), [](const auto& a, const auto& b) { return a.text.size() > b.text.size(); });
  if (fitting.size() > kFittingLines) fitting.resize(kFittingLines);
  return fitting;
}

std::optional<Face> faceOf(const Page& page, const QList<DrawnText::Line>& lines, const QPaintDevice& device, qint64& work) {
  const QList<DrawnText::Line> fitting = judgedLines(lines);
  if (fitting.isEmpty()) return std::nullopt;

  if (const std::optional<Face> last = lastFace(); last && fit(page, *last, fitting, device, work, false).whole <= kFaceFits) return last;
  QList<std::pair<double, Face>> glanced;
  for (const Face& face : facesFor(fitting.first()))
    glanced << std::pair{fit(page, face, {fitting.first()}, device, work, false).whole, face};
  std::stable_sort(glanced.begin(), glanced.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  QList<std::pair<Fit, Face>> judged;
  const auto bestOf = [&](double Fit::*by, qsizetype from, qsizetype to) {
    std::optional<Face> best;
    double bestFit = kFaceFits;
    for (qsizetype i = from; i < std::min(to, judged.size()); ++i)
      if (judged[i].first.*by <= bestFit) {
        bestFit = judged[i].first.*by;
        best = judged[i].second;
      }
    return best;
  };
  for (qsizetype i = 0; i < std::min<qsizetype>(kJudged, glanced.size()); ++i)
    judged << std::pair{fit(page, glanced[i].second, fitting, device, work), glanced[i].second};
  const qsizetype drawnByQt = judged.size();
  std::optional<Face> best = bestOf(&Fit::whole, 0, drawnByQt);
  // Where no face Qt draws is the picture's, the desktop may have set one at a fraction of a pixel:
  // the families drawn by FreeType at the sizes a third of a pixel apart about them. The whole
  // sizes about such a size fit its lines alike badly and can rank other families first, so each
  // family at each such size is glanced at, and the nearest are judged.
  if (!best) {
    QList<std::pair<double, Face>> drawnGlanced;
    QSet<QString> sizes;
    for (const auto& [f, face] : glanced) {
      if (fileOf(face.family).isEmpty()) continue;
      for (const int thirds : {-2, -1, 0, 1, 2}) {
        const int size = int(std::lround(face.pixels * 3)) + thirds;
        if (sizes.contains(face.family + u' ' + QString::number(size))) continue;
        sizes.insert(face.family + u' ' + QString::number(size));
        const Face drawn{face.family, size / 3.0, QFont::PreferFullHinting, fileOf(face.family)};
        drawnGlanced << std::pair{fit(page, drawn, {fitting.first()}, device, work, false).whole, drawn};
      }
    }
    std::stable_sort(drawnGlanced.begin(), drawnGlanced.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (qsizetype i = 0; i < std::min<qsizetype>(kJudged, drawnGlanced.size()); ++i)
      judged << std::pair{fit(page, drawnGlanced[i].second, fitting, device, work), drawnGlanced[i].second};
    best = bestOf(&Fit::whole, drawnByQt, judged.size());
    // Then by the words' better halves, the faces Qt draws first, as above.
    if (!best) best = bestOf(&Fit::halved, 0, drawnByQt);
    if (!best) best = bestOf(&Fit::halved, drawnByQt, judged.size());
  }
  if (best) rememberFace(*best);
  return best;
}

// One line read again in the face. From its left, wherever the drawing of the reading parts from
// the picture, the characters about that place are replaced, taken out or joined by others, and
// the reading drawn nearest the picture there stands. The desktop places a character a pixel
// otherwise than Qt here and there (its kerning and rounding differ): what follows an edit may
// stand a pixel aside in every reading tried, so no reading wins by its advance alone, and where
// no reading is nearer, the rest of the line is drawn where it stands.
class LineReader {
 public:
  LineReader(const Page& page, const Drawer& drawer, qreal pixels, qint64& work)
      : page_(page), drawer_(drawer), pixels_(pixels), work_(work) {
    for (const QChar c : replacements())
      if (c == u' ' || drawer.has(c)) alphabet_ += c;
    for (const QChar c : alphabet_)
      if (c.unicode() < 0x7f) ascii_ += c;
    spaceWidth_ = drawer.advance(u' ');
  }

  // Places the lines. Returns 0 where the picture is drawn at the face's own measure, or the
  // thirds of a pixel it is drawn larger (1) or smaller (-1) at.
  int placeLines(const QList<DrawnText::Line>& lines) {
    // A desktop may set the font at a fraction of a pixel where Qt draws it at a whole one: the
    // words then stand apart by another measure, found from where each word's drawing fits it,
    // and each letter is drawn a little narrower or wider than Qt draws it, by as much as one
    // letter differs from another. Short words drawn at either size look alike, so the face may
    // well have fitted them.
    double across = 0, squared = 0;
    placements_.clear();
    for (const DrawnText::Line& line : lines) {
      placements_.push_back(line.text.trimmed().isEmpty() || line.box.isEmpty() ? std::nullopt : placeLine(line));
      if (!placements_.back()) continue;
      const std::vector<std::pair<qsizetype, qreal>>& words = placements_.back()->words;
      const Laid laid = drawer_.lay(line.text);
      for (size_t w = 1; w < words.size(); ++w) {
        const double drawn = laid.pens[size_t(words[w].first)] - laid.pens[size_t(words[0].first)];
        across += drawn * (words[w].second - words[0].second);
        squared += drawn * drawn;
      }
    }
    // The desktop sets the font in points, a third of a pixel apart, and Qt draws it at the whole
    // pixel nearest: the measure is one of those, or the face's own where the words say little.
    const double measured = squared > 0 ? across / squared : 1;
    for (const int third : {-1, 1})
      if (std::fabs(measured - (pixels_ + third / 3.0) / pixels_) < std::fabs(measured - 1)) return third;
    return 0;
  }

  // Where the picture shows each character the recogniser read, as the placed lines' drawings
  // place them.
  void learn(const QList<DrawnText::Line>& lines) {
    for (qsizetype i = 0; i < lines.size(); ++i) {
      if (!placements_[size_t(i)]) continue;
      startAt(lines[i], placements_[size_t(i)]->starts.front());
      for (qsizetype k = 0; k < text_.size(); ++k)
        if (!text_[k].isSpace() && shown_[text_[k]].size() < kShownPlaces) {
          shown_[text_[k]] << patch(k);
          if (!drawnAsHere_.contains(text_[k])) {
            const Piece alone = drawRun(QString(text_[k]), penX(k));
            if (compare({&alone}, patch(k)).share() <= kSamePixels) drawnAsHere_.insert(text_[k]);
          }
        }
    }
  }

  // Line `index` of those learnt from, read again.
  DrawnText::Reading read(const DrawnText::Line& line, qsizetype index) {
    DrawnText::Reading out;
    if (index >= qsizetype(placements_.size()) || !placements_[size_t(index)]) return out;
    // Read from each place the line may start at; the reading drawn nearest the picture stands.
    const std::vector<Placed>& starts = placements_[size_t(index)]->starts;
    struct Read {
      QString text;
      std::map<qsizetype, int> shifts;
      Placed start;
      double apart = -1;
    } best;
    for (const Placed& start : starts) {
      startAt(line, start);
      readFromLeft();
      std::vector<double> columns;
      const double apart = drawnApart(band_, columns);
      if (best.apart < 0 || apart < best.apart) best = {text_, shifts_, start, apart};
    }
    startAt(line, best.start);
    text_ = best.text;
    laid_ = drawer_.lay(text_);
    shifts_ = best.shifts;
    out.text = text_;
    for (qsizetype i = 0; i < text_.size(); ++i) {
      const int left = int(std::floor(penX(i))), right = int(std::ceil(penX(i + 1)));
      out.boxes << QRect(left, band_.top(), std::max(1, right - left), band_.height());
    }
    return out;
  }

 private:
  // Each edit leaves the drawing nearer the picture, and where none does, the place looked at
  // moves on: no line costs more than a few times its length in places tried. Twice over: a
  // place passed by because its neighbour was misread too fits once the neighbour is mended.
  void readFromLeft() {
    visited_.clear();
    const int budget = 3 * int(text_.size()) + 4;
    int tries = 0;
    for (int pass = 0; pass < 2; ++pass) {
      const QString before = text_;
      int from = band_.left();
      while (tries++ < budget) {
        const int at = firstApart(from);
        if (at < 0) break;
        // The character whose advance holds that column, and one each side: a wrong advance shows
        // in the character after, and a character's ink can reach into its neighbour's.
        qsizetype k = 0;
        while (k + 1 < text_.size() && penX(k + 1) <= at) ++k;
        if (const qsizetype next = settle(k); next >= 0)
          from = int(std::floor(penX(next))) - 1;
        else
          from = std::max(at + 1, int(std::ceil(penX(std::min(k + 1, text_.size())))));
      }
      if (text_ == before) break;
    }
  }

  // The rows the face draws the line in, and no more: the lines above and below reach to them.
  QRect bandOf(const QRect& box) const {
    return QRect(box.left() - 1, baseline_ - int(std::ceil(drawer_.ascent())), box.width() + 2,
                 int(std::ceil(drawer_.ascent())) + int(std::ceil(drawer_.descent())));
  }

  // Where a line stands: the places its pen may start at, and its words that fit, each with its
  // first character and its pen.
  struct Placement {
    std::vector<Placed> starts;
    std::vector<std::pair<qsizetype, qreal>> words;
  };

  // The line is read when most of its words are drawn closely where they stand.
  std::optional<Placement> placeLine(const DrawnText::Line& line) const {
    const QStringList words = line.text.split(u' ', Qt::SkipEmptyParts);
    if (words.isEmpty() || words.size() != line.words.size()) return std::nullopt;
    qsizetype fitting = 0, exactly = 0, all = 0, at = 0;
    Placement out;
    const Laid laid = drawer_.lay(line.text);
    if (laid.pens.empty()) return std::nullopt;
    // Where the line's pen may start, by where each word's drawing fits its ink, with the baseline.
    std::vector<std::pair<double, Placed>> starts;
    for (qsizetype w = 0; w < words.size(); ++w) {
      at = line.text.indexOf(words[w], at);
      Placed p = place(page_, drawer_, {words[w], line.words[w], {}}, work_);
      all += words[w].size();
      if (p.share <= kLineFits) {
        fitting += words[w].size();
        out.words.emplace_back(at, p.pen.x());
      } else {
        const qsizetype ends = fitAtEnds(words[w], line.words[w], p);
        fitting += ends;
        exactly += ends;
      }
      p.pen.rx() -= laid.pens[size_t(at)];
      starts.emplace_back(p.share, p);
      at += words[w].size();
    }
    // Or a long word misread more than once (a hash, a link) shows the face where its ends are
    // drawn column for column as the picture shows them, which no other face does by chance.
    if (fitting * 2 < all && exactly < kHalvedWord) return std::nullopt;
    // The line starts where its first word puts it, which the reading starts from; and where
    // that word is misread, also where the word drawn nearest its ink puts it (a misread word's
    // drawing is as wide as the misreading, and stands its neighbours aside).
    // The line has one baseline, which the word drawn nearest its ink shows best: a misread first
    // word ("Is" for "ls") may fit its ink best a row aside.
    const auto nearest = std::min_element(starts.cbegin(), starts.cend(), [](const auto& a, const auto& b) { return a.first < b.first; });
    out.starts = {starts.front().second};
    out.starts.front().baseline = nearest->second.baseline;
    out.starts.front().pen.setY(nearest->second.pen.y());
    if (starts.front().first > kWordFits && nearest->second.pen != starts.front().second.pen) out.starts.push_back(nearest->second);
    return out;
  }

  // How many of a word's characters are drawn where the picture shows them, from either end of
  // its ink: a long word misread once still shows the face on each side of the misreading.
  qsizetype fitAtEnds(const QString& word, const QRect& box, const Placed& p) const {
    std::optional<DrawnFromEnds> ends = drawFromEnds(page_, drawer_, word, box, p, work_);
    if (!ends) return 0;
    const Laid& laid = ends->laid;
    Piece& piece = ends->piece;
    const int top = p.baseline - int(std::ceil(drawer_.ascent())), bottom = p.baseline + int(std::ceil(drawer_.descent())) - 1;
    std::vector<double> columns;
    // From the left, the word where its first characters put it.
    const QRect region(QPoint(box.left() - 1, top), QPoint(box.right() + 1, bottom));
    ::compare(page_, {&piece}, region, &columns);
    const qreal leftApart = region.left() + qreal(std::find_if(columns.cbegin(), columns.cend(), [](double c) { return c > kColumnApart; }) - columns.cbegin());
    qsizetype first = 0;
    while (first < word.size() && p.pen.x() + laid.pens[size_t(first) + 1] <= leftApart) ++first;
    // From the right, the word's ink ending where the picture's does.
    piece.at.setX(ends->rightX);
    ::compare(page_, {&piece}, region, &columns);
    const qreal rightApart = region.left() + qreal(std::find_if(columns.crbegin(), columns.crend(), [](double c) { return c > kColumnApart; }).base() - columns.cbegin());
    const qreal pen = piece.at.x() + piece.drawn.start;
    qsizetype last = word.size();
    while (last > first && pen + laid.pens[size_t(last) - 1] >= rightApart) --last;
    return first + word.size() - last;
  }

  // Reads the line as it stands from `start`.
  void startAt(const DrawnText::Line& line, const Placed& start) {
    text_ = line.text;
    pen_ = start.pen.x();
    baseline_ = start.baseline;
    band_ = bandOf(line.box);
    laid_ = drawer_.lay(text_);
    shifts_.clear();
    // A reading drawn past the recogniser's box (its last character read twice, "en00") is judged
    // where it is drawn, over the paper there.
    if (!laid_.pens.empty()) band_.setRight(std::max(band_.right(), int(std::ceil(penX(text_.size()))) + 1));
  }

  qreal penX(qsizetype k) const {
    int shift = 0;
    for (const auto& [at, by] : shifts_)
      if (at <= k) shift += by;
    return pen_ + laid_.pens[size_t(k)] + shift;
  }

  Piece drawRun(const QString& run, qreal x) const {
    Piece p;
    const Laid laid = drawer_.lay(run);
    if (laid.pens.empty()) return p;
    p.drawn = draw(laid, x - std::floor(x));
    p.at = QPoint(int(std::floor(x)) - int(std::floor(p.drawn.start)), baseline_ - p.drawn.baseline);
    p.advance = laid.pens.back();
    ++work_;
    return p;
  }

  Difference compare(const std::vector<const Piece*>& pieces, const QRect& region, std::vector<double>* columns = nullptr) const {
    return ::compare(page_, pieces, region, columns);
  }

  // How far the line's drawing as it now reads and stands is from the picture over `region`,
  // column by column.
  double drawnApart(const QRect& region, std::vector<double>& columns) const {
    // Drawn in runs between the places where the rest of the line was moved.
    std::vector<Piece> runs;
    qsizetype start = 0;
    for (const auto& [at, by] : shifts_) {
      runs.push_back(drawRun(text_.mid(start, at - start), penX(start)));
      start = at;
    }
    runs.push_back(drawRun(text_.mid(start), penX(start)));
    std::vector<const Piece*> pieces;
    for (const Piece& run : runs) pieces.push_back(&run);
    return compare(pieces, region, &columns).apart;
  }

  // The first column at or after `from` within the line where the drawing parts from the picture.
  int firstApart(int from) const {
    const QRect region = band_.intersected(QRect(QPoint(from, band_.top()), QPoint(band_.right(), band_.bottom())));
    if (region.isEmpty()) return -1;
    std::vector<double> columns;
    drawnApart(region, columns);
    for (size_t i = 0; i < columns.size(); ++i) {
      if (columns[i] <= kColumnApart) continue;
      const int x = region.left() + int(i);
      qsizetype k = 0;
      while (k + 1 < text_.size() && penX(k + 1) <= x) ++k;
      // Where the picture shows the character as it shows it elsewhere, the drawing is what differs.
      if (shownElsewhere(k) && x < int(std::ceil(penX(k + 1)))) continue;
      return x;
    }
    return -1;
  }

  // The columns a change about characters `first` to `last` is judged over: from the character
  // before them to where the third after them ends.
  QRect around(qsizetype start, qsizetype last) const {
    const int right = int(std::ceil(penX(std::min(text_.size(), last + kJudgedAfter + 1)))) + 1;
    return band_.intersected(QRect(QPoint(int(std::floor(penX(start))) - 2, band_.top()), QPoint(right, band_.bottom())));
  }

  // The picture's pixels over character `k`'s advance, in the rows the face draws in.
  QRect patch(qsizetype k) const {
    const int left = int(std::floor(penX(k))), right = int(std::ceil(penX(k + 1)));
    return QRect(left, band_.top(), std::max(1, right - left), band_.height());
  }

  // Whether the picture shows character `k` as it shows the same character read elsewhere, and
  // nowhere as Qt draws it but near it everywhere: the desktop draws that character a little
  // otherwise (a dot a pixel higher). Where Qt's drawing of it fits the picture somewhere, or is
  // far from it here, places that look otherwise are misread.
  bool shownElsewhere(qsizetype k) const {
    if (text_[k].isSpace() || drawnAsHere_.contains(text_[k])) return false;
    const QRect here = patch(k);
    const Piece alone = drawRun(QString(text_[k]), penX(k));
    const double share = compare({&alone}, here).share();
    if (share > kDrawnNear || misreadAlike(k, share)) return false;
    for (const QRect& there : shown_.value(text_[k])) {
      if (there.intersects(here)) continue;
      for (int dx = -1; dx <= 1; ++dx) {
        Difference d;
        for (int y = 0; y < std::min(here.height(), there.height()); ++y)
          for (int x = 0; x < std::min(here.width(), there.width()); ++x) {
            const float a = page_.at(here.left() + x, here.top() + y), b = page_.at(there.left() + x + dx, there.top() + y);
            d.apart += std::fabs(a - b);
            d.ink += a + b;
          }
        if (d.ink > 0 && d.share() <= kSamePixels) return true;
      }
    }
    return false;
  }

  // Whether the picture shows at `k` another character as Qt draws it, pixel for pixel, where the
  // one read there is drawn `share` apart: the recogniser then misread it alike everywhere (every
  // "l" of a picture read "I"), and the places that agree show that other character. Judged at
  // the first such place, as the places agree.
  bool misreadAlike(qsizetype k, double share) const {
    auto found = misreadAlike_.find(text_[k]);
    if (found == misreadAlike_.end()) {
      bool other = false;
      for (const QChar c : ascii_) {
        if (other) break;
        if (c == u' ' || c == text_[k] || drawnAlone(c).marks != drawnAlone(text_[k]).marks) continue;
        const Piece drawn = drawRun(QString(c), penX(k));
        const int left = int(std::floor(penX(k))), right = int(std::ceil(penX(k) + std::max(drawer_.advance(c), drawer_.advance(text_[k]))));
        const double apart = compare({&drawn}, QRect(left, band_.top(), std::max(1, right - left), band_.height())).share();
        other = apart <= kSamePixels && apart * 2 < share;
      }
      found = misreadAlike_.insert(text_[k], other);
    }
    return *found;
  }

  // How wide the picture is blank about character `k`: the most columns without ink next to each
  // other that reach into its advance, or within the pixel or two the desktop may place it aside.
  int blankAbout(qsizetype k) const {
    const auto blank = [&](int x) { return band_.contains(x, band_.top()) && inkWithin(x, x + 1) < kBlankColumn; };
    const int from = int(std::floor(penX(k))) - 2, to = int(std::ceil(penX(k + 1))) + 2;
    int widest = 0;
    for (int x = from; x < to; ++x) {
      if (!blank(x)) continue;
      int left = x, right = x;
      while (blank(left - 1)) --left;
      while (blank(right + 1)) ++right;
      widest = std::max(widest, right - left + 1);
      x = right;
    }
    return widest;
  }

  // The picture's ink over columns `left` up to `right` of the line, or above its baseline only.
  double inkWithin(int left, int right, bool aboveBaseline = false) const {
    double sum = 0;
    for (int y = band_.top(); y <= (aboveBaseline ? baseline_ - 1 : band_.bottom()); ++y)
      for (int x = left; x < right; ++x) sum += page_.at(x, y);
    return sum;
  }
  // The most inked pixel of the picture below the line's baseline over columns `left` up to `right`.
  float mostBelow(int left, int right) const {
    float most = 0;
    for (int y = baseline_; y <= band_.bottom(); ++y)
      for (int x = left; x < right; ++x) most = std::max(most, float(page_.at(x, y)));
    return most;
  }

  // How many separate marks the ink within `box` makes: pixels a third inked or more, touching
  // side or corner, a mark of two pixels at least.
  template <typename InkAt>
  static int marksWithin(int width, int height, InkAt&& inkAt) {
    std::vector<uint8_t> seen(size_t(width) * size_t(height), 0);
    int marks = 0;
    std::vector<std::pair<int, int>> stack;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        if (seen[size_t(y * width + x)] || inkAt(x, y) < kMarkInk) continue;
        int size = 0;
        stack.push_back({x, y});
        seen[size_t(y * width + x)] = 1;
        while (!stack.empty()) {
          const auto [px, py] = stack.back();
          stack.pop_back();
          ++size;
          for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
              const int nx = px + dx, ny = py + dy;
              if (nx < 0 || ny < 0 || nx >= width || ny >= height || seen[size_t(ny * width + nx)] || inkAt(nx, ny) < kMarkInk) continue;
              seen[size_t(ny * width + nx)] = 1;
              stack.push_back({nx, ny});
            }
        }
        if (size >= 2) ++marks;
      }
    return marks;
  }
  int marksIn(const QRect& box) const {
    return marksWithin(box.width(), box.height(), [&](int x, int y) { return page_.at(box.left() + x, box.top() + y); });
  }
  // What a character's drawing alone shows, drawn once: its ink, where that begins from its pen,
  // how many marks it makes, and whether it reaches below the baseline in a stroke (a
  // semicolon's tail, a j's), not merely the smoothed edge of a round letter's foot.
  struct Alone {
    double ink = 0;
    int inkLeft = 0;
    int marks = 0;
    bool below = false;
  };
  const Alone& drawnAlone(QChar c) const {
    auto found = alones_.find(c);
    if (found == alones_.end()) {
      const Drawn drawn = drawRun(QString(c), 0).drawn;
      Alone a;
      float most = 0;
      for (int y = 0; y < drawn.image.height(); ++y)
        for (int x = 0; x < drawn.image.width(); ++x) {
          a.ink += drawn.at(x, y);
          if (y >= drawn.baseline) most = std::max(most, float(drawn.at(x, y)));
        }
      a.below = most >= kStrokeInk;
      const QRect ink = drawn.ink();
      a.inkLeft = ink.isEmpty() ? 0 : ink.left() - int(std::floor(drawn.start));
      a.marks = marksWithin(drawn.image.width(), drawn.image.height(), [&](int x, int y) { return drawn.at(x, y); });
      found = alones_.insert(c, a);
    }
    return *found;
  }

  // How far a reading of the line is drawn from the picture over `region`: its characters from
  // `start` up to `split` from `x`, moved `headBy` pixels, and the few after them `tailBy`.
  // `tailBys` are tried in turn: the best is returned with the one it was.
  std::pair<Difference, int> judged(const QString& candidate, qsizetype start, qsizetype split, qreal x, const QRect& region,
                                    int headBy, std::initializer_list<int> tailBys) const {
    // Drawn in runs between the places where the rest of the line was moved.
    std::vector<Piece> runs;
    qreal pen = x + headBy;
    qsizetype from = start;
    int shiftAtSplit = 0;
    for (const auto& [at, by] : shifts_) {
      if (at <= start) continue;
      if (at >= split) {
        if (at == split) shiftAtSplit = by;
        break;
      }
      runs.push_back(drawRun(candidate.mid(from, at - from), pen));
      pen += runs.back().advance + by + drawer_.kerning(candidate[at - 1], candidate[at]);
      from = at;
    }
    const qreal lastPen = pen;
    runs.push_back(drawRun(candidate.mid(from, split - from), pen));
    pen += runs.back().advance - headBy + shiftAtSplit;
    if (split > 0 && split < candidate.size()) pen += drawer_.kerning(candidate[split - 1], candidate[split]);
    std::vector<const Piece*> pieces;
    for (const Piece& run : runs) pieces.push_back(&run);
    if (split >= candidate.size()) return {compare(pieces, region), 0};
    const QString rest = candidate.mid(split, 6);
    // Where what follows stands as the reading puts it, it is drawn in one run with what comes
    // before it, kerned and joined to it as the desktop draws them.
    std::optional<Difference> still;
    if (std::find(tailBys.begin(), tailBys.end(), 0) != tailBys.end()) {
      if (headBy + shiftAtSplit == 0) {
        const Piece joined = drawRun(candidate.mid(from, split - from) + rest, lastPen);
        pieces.back() = &joined;
        still = compare(pieces, region);
        pieces.back() = &runs.back();
      }
    }
    // What follows is the same few characters for most readings tried: drawn once, then moved.

    const QString key = rest + QChar(u'\x1') + QString::number(int(std::round((pen - std::floor(pen)) * 8)));
    auto cached = tails_.find(key);
    if (cached == tails_.end()) cached = tails_.insert(key, drawRun(rest, pen - std::floor(pen)));
    Piece tail = *cached;
    pieces.push_back(&tail);
    // What follows stays where it stands unless it is clearly nearer aside.
    std::pair<Difference, int> aside{Difference{1e18, 1}, 0};
    for (const int by : tailBys) {
      if (by == 0 && still) continue;
      tail.at = cached->at + QPoint(int(std::floor(pen)) + by, 0);
      const Difference d = compare(pieces, region);
      if (by == 0) still = d;
      else if (d.apart < aside.first.apart) aside = {d, by};
    }
    if (still && aside.first.apart > still->apart - kLeastGain) return {*still, 0};
    return aside;
  }

  // The places where the rest of the line is moved, once the characters from `start` are moved
  // `headBy` and those from `split` `tailBy` more.
  std::map<qsizetype, int> moveShifts(qsizetype start, qsizetype split, int headBy, int tailBy) const {
    std::map<qsizetype, int> out = shifts_;
    if (headBy != 0) out[start] += headBy;
    if (tailBy != 0 && split < text_.size()) out[split] += tailBy;
    std::erase_if(out, [](const auto& shift) { return shift.second == 0; });
    return out;
  }
  static QString state(const QString& text, const std::map<qsizetype, int>& shifts) {
    QString key = text;
    for (const auto& [at, by] : shifts) key += QStringLiteral("\n%1 %2").arg(at).arg(by);
    return key;
  }

  // Where the drawing parts from the picture about character `k`, the reading there is mended or
  // the characters there are moved, whichever brings the drawing clearly nearest the picture, the
  // reading as it stands winning a tie. Returns the character the next look starts from, or -1
  // where nothing changed.
  qsizetype settle(qsizetype k) {
    const qsizetype first = std::max<qsizetype>(0, k - 1), last = std::min(text_.size() - 1, k + 1);
    // Drawn from two characters before the first place tried, and judged from the one before it:
    // the ink of what stands just left of the columns judged is drawn too, so it weighs nothing.
    const qsizetype start = std::max<qsizetype>(0, first - 2);
    const QRect region = around(std::max<qsizetype>(0, first - 1), last);
    if (region.isEmpty()) return -1;
    const qreal x = penX(start);
    tails_.clear();
    const Difference now = judged(text_, start, last + 1, x, region, 0, {0}).first;

    // The reading as it stands, its characters from one of them on, or before it, a pixel or two aside.
    Difference moved = now;
    qsizetype moveAt = -1;
    int headBy = 0, tailBy = 0;
    for (qsizetype split = first; split <= last + 1; ++split)
      for (const int by : {-2, -1, 1, 2})
        for (const bool head : {false, true}) {
          if (head && split == start) continue;
          // Moving the characters before `split` leaves those after it where they stand.
          const std::map<qsizetype, int> shifts = moveShifts(start, split, head ? by : 0, head ? -by : by);
          if (std::any_of(shifts.cbegin(), shifts.cend(), [](const auto& shift) { return std::abs(shift.second) > kMostMoved; }) ||
              visited_.contains(state(text_, shifts)))
            continue;
          const Difference d = judged(text_, start, split, x, region, head ? by : 0, {head ? 0 : by}).first;
          if (d.apart < moved.apart) {
            moved = d;
            moveAt = split;
            headBy = head ? by : 0;
            tailBy = head ? -by : by;
          }
        }

    // Other readings, what follows each a pixel aside or not: no reading wins by standing its
    // neighbours where the desktop's kerning put them.
    Difference best{1e18, 1};
    QString bestText;
    qsizetype editAt = 0, editEnd = 0, delta = 0;
    int editTail = 0;
    int editHead = 0;
    const auto consider = [&](const QString& candidate, qsizetype at, qsizetype split) {
      if (visited_.contains(state(candidate, {}))) return;  // no reading comes back once left
      // The line's pen was found where the misread first word's drawing fits best: another first
      // character is drawn with its own ink where the picture's begins, within a pixel.
      Difference d{1e18, 1};
      int by = 0, head = 0;
      if (at == 0 && start == 0 && !candidate.isEmpty() && candidate[0] != text_[0]) {
        const int own = drawnAlone(text_[0]).inkLeft - drawnAlone(candidate[0]).inkLeft;
        for (const int h : {own, own - 1, own + 1})
          if (const auto [dh, bh] = judged(candidate, start, split, x, region, h, {-1, 0, 1}); dh.apart < d.apart) {
            d = dh;
            by = bh;
            head = h;
          }
      } else {
        std::tie(d, by) = judged(candidate, start, split, x, region, 0, {-1, 0, 1});
      }
      if (d.apart < best.apart) {
        best = d;
        bestText = candidate;
        editAt = at;
        editEnd = split;
        delta = candidate.size() - text_.size();
        editTail = by;
        editHead = head;
      }
    };
    // Character `i` replaced in `in`, a reading that differs from the line's at most at `other`.
    const auto replaceAt = [&](const QString& in, qsizetype i, bool noSpace, qsizetype other) {
      QHash<int, int> marksAt;  // by the right edge of the character tried
      const int left = int(std::floor(penX(i)));
      for (const QChar c : text_[i].unicode() < 0x7f ? ascii_ : alphabet_) {
        if (c == text_[i] || (c == u' ' && noSpace) || baseLetter(c) == baseLetter(text_[i])) continue;
        const int right = std::max(left + 1, int(std::ceil(penX(i) + drawer_.advance(c))));
        auto marks = marksAt.find(right);
        if (marks == marksAt.end()) marks = marksAt.insert(right, marksIn(QRect(left, band_.top(), right - left, band_.height())));
        if (drawnAlone(c).marks != *marks) continue;
        // Nor one reaching below the baseline where the picture holds nothing there: a
        // semicolon's tail, drawn where the desktop did not kern a colon as Qt does, fits by where
        // it stands, not by its shape.
        if (drawnAlone(c).below && mostBelow(left - 1, right + 1) < kMarkInk) continue;
        consider(QString(in).replace(i, 1, c), std::min(i, other), std::max(i, other) + 1);
      }
    };
    for (qsizetype i = first; i <= last; ++i) {
      const bool end = i == 0 || i + 1 == text_.size();
      // A character the picture shows elsewhere, read alike, pixel for pixel, stays: where its
      // drawing differs from the picture, the desktop draws it otherwise than Qt (a dot a pixel
      // higher), and another character's drawing would fit it by chance.
      const bool kept = shownElsewhere(i), keptNext = i + 1 < text_.size() && shownElsewhere(i + 1);
      // How many spaces stand in a gap is the gap's width, which the recogniser's spacing
      // measures: a drawing adds none beside one (a desktop's kerning about a space is not Qt's).
      const bool besideSpace = (i > 0 && text_[i - 1] == u' ') || (i + 1 < text_.size() && text_[i + 1] == u' ');
      // A gap is where the desktop's kerning and Qt's part most, by as much as a narrow mark's
      // width: a space the recogniser read is only ever an underscore it took for one, or none.
      // And a blank holds as many spaces as it is wide, however the desktop kerned its neighbours.
      if (text_[i] == u' ') {
        consider(QString(text_).replace(i, 1, u'_'), i, i + 1);
        qsizetype spaces = 1;
        for (qsizetype j = i - 1; j >= 0 && text_[j] == u' '; --j) ++spaces;
        for (qsizetype j = i + 1; j < text_.size() && text_[j] == u' '; ++j) ++spaces;
        // The recogniser may read a gap as two or three spaces: any of them the blank is too
        // narrow for are taken out at once.
        const int blank = end ? 0 : blankAbout(i);
        for (qsizetype out = 1; !end && out <= spaces && blank < (spaces - out + 1) * spaceWidth_; ++out)
          if (i + out <= text_.size() && QStringView(text_).mid(i, out).count(u' ') == out) consider(QString(text_).remove(i, out), i, i);
        continue;
      }
      // Nor does a letter gain or lose a mark by its drawing: a desktop places small marks (a
      // dot, an accent) a pixel or two from where Qt does, by as much as one mark differs from
      // another, so only the recogniser, which reads the marks' shapes, tells "i" from "î".
      // And a character is one drawn in as many separate marks as the picture shows there (an "i"
      // or a colon two, a "k" one): where a desktop draws a stroke a pixel or two off, another
      // character's fits it as closely by chance, but not with a mark more or less.
      // What the recogniser read as plain text stays plain: a sign or letter of Latin-1 (a "«",
      // an "î") fits a stroke drawn a pixel off by chance, where text is plain far more often.
      // The marks are counted where the character tried would stand: a wider misreading stands
      // over the next character's ink.
      if (!kept) replaceAt(text_, i, end || besideSpace, i);
      // Nothing is added before the first character or after the last: beyond them the recogniser
      // saw no ink, and what is there (a caret, a window's edge) is no text.
      // What is added is what the recogniser leaves out: an underscore it takes for a gap, on ink
      // of its own, or a gap it ran two words together over, where the picture is blank. Any
      // other character added would fit as well where it only moved what follows to where the
      // desktop's kerning put it.
      if (i > 0) {
        if (inkWithin(int(std::floor(penX(i))), int(std::ceil(penX(i + 1)))) >= drawnAlone(u'_').ink) consider(QString(text_).insert(i, u'_'), i, i + 1);
        // Or a character it left out (one of "ffff", the "/" of "net/w"), where the picture holds
        // ink as much as its drawing's, in as many marks, and drawn alike. Drawn with the
        // desktop's kerning, no character added fits merely where the rest of the line stands a
        // pixel or two aside; and none is made of a neighbour's ink (a point of an underscore).
        for (const QChar c : ascii_) {
          if (c == u' ' || c == u'_') continue;
          const int left = int(std::floor(penX(i))), right = int(std::ceil(penX(i) + drawer_.advance(c)));
          const QRect there(left, band_.top(), right - left, band_.height());
          if (inkWithin(left, right) < drawnAlone(c).ink / 2 || marksIn(there) != drawnAlone(c).marks) continue;
          const Piece alone = drawRun(QString(c), penX(i));
          if (compare({&alone}, there).share() <= kDrawnNear) consider(QString(text_).insert(i, c), i, i + 1);
        }
        // Blank above the baseline, where a neighbouring letter's tail (a J's hook, a y's) may
        // reach under the gap.
        const int x = int(std::floor(penX(i))), right = x + int(std::ceil(spaceWidth_));
        const auto tailed = [&](QChar c) { return c.isLetter() && drawnAlone(c).below; };
        const double blank = tailed(text_[i - 1]) || tailed(text_[i]) ? inkWithin(x, right, true) : inkWithin(x, right);
        if (text_[i] != u' ' && text_[i - 1] != u' ' && blank < 1)
          consider(QString(text_).insert(i, u' '), i, i + 1);
      }
      if (i + 1 < text_.size() && text_[i + 1] != u' ' && !kept && !keptNext)
        for (const QChar c : ascii_) consider(QString(text_).replace(i, 2, c), i, i + 1);
      if (!end && !kept) consider(QString(text_).remove(i, 1), i, i);
    }

    const auto clearly = [](const Difference& better, const Difference& than) {
      return better.apart <= kNearer * than.apart && than.apart - better.apart >= kLeastGain && better.share() <= kNearEnough;
    };
    // Two characters misread near each other ("examp|c", "we -|"): neither replaced alone brings
    // the drawing clearly nearer, as the other still parts from the picture. With the nearest
    // replacement made, each other character judged is replaced in turn.
    if (!bestText.isNull() && !clearly(best, moved) && best.apart < moved.apart && delta == 0 && editEnd == editAt + 1) {
      const QString once = bestText;
      const qsizetype at = editAt;
      for (qsizetype j = first; j <= std::min(text_.size() - 1, last + kJudgedAfter); ++j)
        if (j != at && text_[j] != u' ' && !shownElsewhere(j)) replaceAt(once, j, true, at);
    }
    // Two marks or gaps read where there is one or none (a semicolon read in a gap that is also
    // read twice, "Jy;  82"): neither taken out alone brings the drawing nearer, as the other still
    // stands what follows aside, and a letter beside them replaced can come nearer by chance. Both
    // are also tried taken out together.
    std::vector<qsizetype> extra;
    for (qsizetype i = std::max<qsizetype>(1, first); i <= std::min(text_.size() - 2, last + kJudgedAfter); ++i)
      if (!text_[i].isLetterOrNumber() && !shownElsewhere(i)) extra.push_back(i);
    for (size_t a = 0; a < extra.size(); ++a)
      for (size_t b = a + 1; b < extra.size(); ++b)
        consider(QString(text_).remove(extra[b], 1).remove(extra[a], 1), extra[a], extra[b] - 1);
    if (!bestText.isNull() && clearly(best, moved)) {
      visited_.insert(state(text_, {}));
      text_ = bestText;
      laid_ = drawer_.lay(text_);
      std::map<qsizetype, int> shifted;
      for (const auto& [at, by] : shifts_) shifted[at > editAt ? std::max(editAt + 1, at + delta) : at] += by;
      shifts_ = std::move(shifted);
      if (editTail != 0 && editEnd < text_.size()) shifts_[editEnd] += editTail;
      if (editHead != 0) {
        pen_ += editHead;
        shifts_[editEnd] -= editHead;
        std::erase_if(shifts_, [](const auto& shift) { return shift.second == 0; });
      }
      return std::max<qsizetype>(0, editAt - 1);
    }
    if (moveAt >= 0 && clearly(moved, now)) {
      visited_.insert(state(text_, shifts_));
      shifts_ = moveShifts(start, moveAt, headBy, tailBy);
      visited_.insert(state(text_, shifts_));
      return start;
    }
    return -1;
  }

  const Page& page_;
  const Drawer& drawer_;
  qreal pixels_;
  qint64& work_;
  QString alphabet_, ascii_;
  qreal spaceWidth_ = 0;
  QString text_;
  Laid laid_;
  qreal pen_ = 0;
  int baseline_ = 0;
  QRect band_;
  std::vector<std::optional<Placement>> placements_;  // each line's learnt from, where it is read
  std::map<qsizetype, int> shifts_;  // from a character on, the rest drawn this many pixels aside
  QHash<QChar, QList<QRect>> shown_;  // where the picture shows each character read
  QSet<QChar> drawnAsHere_;  // the characters the picture shows somewhere as Qt draws them
  mutable QHash<QChar, bool> misreadAlike_;  // the characters read where the picture shows another
  QSet<QString> visited_;  // the line's readings and placings left: none comes back
  mutable QHash<QString, Piece> tails_;
  mutable QHash<QChar, Alone> alones_;
};
}  // namespace

QList<DrawnText::Reading> DrawnText::read(const QImage& grey, int paper, int ink, const QList<Line>& lines, qint64* work) {
  QList<Reading> out(lines.size());
  qint64 counted = 0;
  const Page page(grey, paper, ink);
  const QImage device = paintDevice(1, 1);
  std::optional<Face> face = faceOf(page, lines, device, counted);
  for (int tries = 0; face && tries < 3; ++tries) {
    std::unique_ptr<FreeTypeFace> freeType;
    if (!face->file.isEmpty()) freeType = std::make_unique<FreeTypeFace>(face->file, face->pixels);
    const Drawer drawer{face->font(), &device, freeType.get()};
    LineReader reader(page, drawer, face->pixels, counted);
    if (const int third = reader.placeLines(lines); third != 0) {
      // The face Qt draws at the whole pixel about the desktop's size: FreeType draws its own.
      const QString file = fileOf(face->family);
      if (file.isEmpty()) break;
      const Face other{face->family, face->pixels + third / 3.0, QFont::PreferFullHinting, file};
      // Drawn by FreeType at a fraction already, the words may stand apart by a misread word's
      // width (an "O" read for a "0"): the size whose drawing fits the words better stands.
      const QList<Line> judged = judgedLines(lines);
      if (face->file.isEmpty() ||
          fit(page, other, judged, device, counted, false).whole < fit(page, *face, judged, device, counted, false).whole) {
        face = other;
        rememberFace(*face);
        continue;
      }
    }
    reader.learn(lines);
    for (qsizetype i = 0; i < lines.size(); ++i) out[i] = reader.read(lines[i], i);
    break;
  }
  if (work) *work += counted;
  return out;
}
