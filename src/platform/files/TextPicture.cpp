#include "platform/files/TextPicture.h"

#include <QHash>
#include <QMap>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <tuple>

#include "platform/files/BitmapFont.h"
#include "platform/files/DrawnCellFont.h"
#include "platform/files/DrawnText.h"
#include "platform/files/TextRecognition.h"

namespace {
// A picture of no more colours than this was drawn without smoothing: smoothed letters bring
// hundreds of shades between text and ground.
constexpr int kPixelDrawnColours = 16;
// Two characters' cells whose ink differs by less than this share of the ink show one glyph;
// different characters differ by a sixth and more, the same one beside different neighbours by
// a fiftieth.
constexpr float kSameGlyph = 0.08f;
// Where the tail of a g or q stands across its cell (see `CellInk::tail`): a q's at least this far
// right, a g's no further than the other.
constexpr float kRightTail = 0.72f;
constexpr float kTurnedTail = 0.68f;
constexpr double kCellContrast = 0.6;
// Which installed bitmap font a terminal picture is in shows in a few lines' cells: a font of the
// same cell width shares few of its characters' pixels.
constexpr int kCellsToJudgeAFont = 400;
constexpr int kCellsToGlanceAtAFont = 30;
constexpr size_t kFontsJudgedClosely = 3;
// A picture in a font drawn smoothly differs from the font's own drawings of its characters,
// placed right, by less than this share of their ink together; another font's, by more.
constexpr float kDrawnFontFits = 0.3f;
// A character's drawing fits a cell it differs from by no more than this share; it is taken for
// the recogniser's reading where it differs by at most this share of what that reading's drawing
// does (a dotted zero against the eight it was read as, in a 7-point font: 0.76).
constexpr float kDrawnCharacterFits = 0.25f;
constexpr float kDrawnCharacterCloser = 0.8f;
// Ink that differs from itself upside down by less than this share is level: a zero's does by a
// tenth at most in small smoothed fonts, a six's and a nine's by a fifth and more.
constexpr float kLevelGlyph = 0.15f;
// How many cells after the last glyph read a left-out mark is looked for: a blank and a full stop,
// with a cell to spare.
constexpr int kTrailingCells = 3;

bool fewColours(const QImage& picture) {
  const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
  QSet<QRgb> seen;
  for (int y = 0; y < rgb.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
    for (int x = 0; x < rgb.width(); ++x) {
      seen.insert(row[x]);
      if (seen.size() > kPixelDrawnColours) return false;
    }
  }
  return true;
}

// Scale2x: twice the size with no new colour, where each pixel's corner takes its neighbours'
// colour when they meet there on a diagonal, so that a bitmap letter's slanted strokes stay
// strokes instead of stairs.
QImage doubled(const QImage& in) {
  const int w = in.width(), h = in.height();
  QImage out(w * 2, h * 2, QImage::Format_Grayscale8);
  for (int y = 0; y < h; ++y) {
    const uchar* row = in.constScanLine(y);
    const uchar* up = in.constScanLine(std::max(0, y - 1));
    const uchar* down = in.constScanLine(std::min(h - 1, y + 1));
    uchar* top = out.scanLine(2 * y);
    uchar* bottom = out.scanLine(2 * y + 1);
    for (int x = 0; x < w; ++x) {
      const uchar p = row[x], a = up[x], d = down[x], c = row[std::max(0, x - 1)], b = row[std::min(w - 1, x + 1)];
      uchar e0 = p, e1 = p, e2 = p, e3 = p;
      if (b != c && a != d) {
        if (c == a) e0 = a;
        if (a == b) e1 = b;
        if (c == d) e2 = c;
        if (d == b) e3 = d;
      }
      top[2 * x] = e0;
      top[2 * x + 1] = e1;
      bottom[2 * x] = e2;
      bottom[2 * x + 1] = e3;
    }
  }
  return out;
}

bool isPoint(const QString& s) { return s == u"," || s == u"."; }
bool isDigit(const QString& s) { return s.size() == 1 && s[0].isDigit(); }

QRect wordBox(const TextPicture::Word& word) {
  QRect box;
  for (const TextPicture::Glyph& g : word) box |= g.box;
  return box;
}

// Where most of the line's characters end.
int baselineOf(const TextPicture::Line& line) {
  QHash<int, int> bottoms;
  for (const TextPicture::Word& w : line)
    for (const TextPicture::Glyph& g : w) ++bottoms[g.box.bottom()];
  int base = 0, most = 0;
  for (auto it = bottoms.cbegin(); it != bottoms.cend(); ++it)
    if (it.value() > most || (it.value() == most && it.key() < base)) {
      most = it.value();
      base = it.key();
    }
  return base;
}

// The middle of `least` values at least; -1 where there are fewer.
int middleOf(std::vector<int>& values, size_t least) {
  if (values.empty() || values.size() < least) return -1;
  std::nth_element(values.begin(), values.begin() + long(values.size() / 2), values.end());
  return values[values.size() / 2];
}

// Whether the recogniser offered a reading for a glyph at all.
bool offersAtAll(const TextPicture::Glyph* g, const QString& text) {
  return std::any_of(g->choices.cbegin(), g->choices.cend(), [&](const auto& choice) { return choice.first == text; });
}
// Whether the recogniser offered a reading for a glyph with a third of its best confidence at least.
bool offers(const TextPicture::Glyph* g, const QString& text) {
  float top = 0;
  for (const auto& choice : g->choices) top = std::max(top, choice.second);
  return std::any_of(g->choices.cbegin(), g->choices.cend(),
                     [&](const auto& choice) { return choice.first == text && choice.second * 3 >= top; });
}
int medianHeight(const TextPicture::Line& line) {
  std::vector<int> heights;
  for (const TextPicture::Word& w : line)
    for (const TextPicture::Glyph& g : w) heights.push_back(g.box.height());
  return std::max(0, middleOf(heights, 1));
}
}  // namespace

TextPicture::TextPicture(const QImage& picture) {
  pixelDrawn_ = fewColours(picture);
  grey_ = picture.convertToFormat(QImage::Format_Grayscale8);
  // The ground is the commonest shade; light text on a dark ground is turned round.
  int histogram[256] = {};
  for (int y = 0; y < grey_.height(); ++y) {
    const uchar* row = grey_.constScanLine(y);
    for (int x = 0; x < grey_.width(); ++x) ++histogram[row[x]];
  }
  paper_ = int(std::max_element(histogram, histogram + 256) - histogram);
  if (paper_ < 128) {
    grey_.invertPixels();
    std::reverse(histogram, histogram + 256);
    paper_ = 255 - paper_;
  }
  ink_ = 0;
  while (ink_ < paper_ && histogram[ink_] == 0) ++ink_;
  removeCarets();
  removeBarCaret();

  // The recogniser reads letters some twenty pixels tall and more; a terminal's bitmap font is
  // nine. A small picture (a dragged region) is enlarged by a whole factor up to kMostEnlarged
  // and within kEnlargedPixels, which leaves a whole screen as it is. A pixel drawing is doubled
  // as a pixel drawing (whole doublings only), anything else smoothly.
  const qint64 area = qint64(grey_.width()) * grey_.height();
  int factor = 1;
  while (factor < TextRecognition::kMostEnlarged &&
         area * (factor + 1) * (factor + 1) <= TextRecognition::kEnlargedPixels)
    ++factor;
  if (pixelDrawn_) {
    enlarged_ = grey_;
    factor_ = 1;
    while (factor_ * 2 <= factor) {
      enlarged_ = doubled(enlarged_);
      factor_ *= 2;
    }
  } else {
    factor_ = factor;
    enlarged_ = factor > 1 ? grey_.scaled(grey_.size() * factor, Qt::IgnoreAspectRatio, Qt::SmoothTransformation) : grey_;
  }
}

QList<QImage> TextPicture::otherViews() const {
  // The same pixel drawing doubled once and then smoothly, and smoothly from the start.
  if (!pixelDrawn_ || factor_ < 4) return {};
  const QSize size = grey_.size() * factor_;
  return {doubled(grey_).scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation),
          grey_.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)};
}

// The recogniser reads a bitmap digit by its steps, and each view draws the steps differently:
// a "3" of xterm's font is a "5" in one view and a "3" in the others, a ":" a "3" in one. Where
// the other views agree on a reading of the same ink that differs from the first view's, and
// a digit is involved, theirs is taken.
void TextPicture::weigh(QList<Line>& lines, const QList<QList<Line>>& others) const {
  std::vector<std::vector<const Glyph*>> glyphs(size_t(others.size()));
  for (qsizetype v = 0; v < others.size(); ++v)
    for (const Line& line : others[v])
      for (const Word& w : line)
        for (const Glyph& g : w) glyphs[size_t(v)].push_back(&g);
  const auto sameInk = [](const QRect& a, const QRect& b) {
    const QRect both = a.intersected(b);
    const qint64 larger = std::max(qint64(a.width()) * a.height(), qint64(b.width()) * b.height());
    return !both.isEmpty() && qint64(both.width()) * both.height() * 2 >= larger;
  };
  for (Line& line : lines)
    for (Word& w : line)
      for (Glyph& g : w) {
        QString agreed;
        bool agree = true;
        for (const auto& view : glyphs) {
          const auto same = std::find_if(view.begin(), view.end(), [&](const Glyph* o) { return sameInk(o->box, g.box); });
          const QString reading = same == view.end() ? QString() : (*same)->text;
          if (agreed.isNull()) agreed = reading;
          agree = agree && !reading.isEmpty() && reading == agreed;
        }
        if (agree && !agreed.isEmpty() && agreed != g.text && (isDigit(agreed) || isDigit(g.text)) && !isPoint(agreed) &&
            !isPoint(g.text) && (isDigit(g.text) || !isDigit(agreed)))
          g.text = agreed;
      }
}

float TextPicture::inkAt(int x, int y) const {
  // Beyond the picture is paper: a region dragged tightly cuts its last line's cells.
  if (x < 0 || y < 0 || x >= grey_.width() || y >= grey_.height()) return 0;
  return std::clamp(float(paper_ - grey_.constScanLine(y)[x]) / float(std::max(1, paper_ - ink_)), 0.f, 1.f);
}

// A terminal's caret is a filled block the size of a character cell, touching nothing: read, it
// comes out as a letter ("U", "O", "]") after the text. Such a block is taken out when it is at
// least as tall as everything else in the picture (a letter's cell is taller than the letter)
// and shaped like a cell, taller than wide but not a stroke.
void TextPicture::removeCarets() {
  const int w = grey_.width(), h = grey_.height();
  if (w == 0 || h == 0) return;
  const int cut = (paper_ + ink_) / 2;
  std::vector<uint8_t> seen(size_t(w) * h, 0);
  std::vector<int> stack;
  std::vector<QRect> blocks;
  int tallest = 0;
  for (int y0 = 0; y0 < h; ++y0)
    for (int x0 = 0; x0 < w; ++x0) {
      if (seen[size_t(y0) * w + x0] || grey_.constScanLine(y0)[x0] > cut) continue;
      QRect box(x0, y0, 1, 1);
      qint64 count = 0;
      seen[size_t(y0) * w + x0] = 1;
      stack.push_back(y0 * w + x0);
      while (!stack.empty()) {
        const int at = stack.back();
        stack.pop_back();
        const int x = at % w, y = at / w;
        ++count;
        box |= QRect(x, y, 1, 1);
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int nx = x + dx, ny = y + dy;
            if (nx < 0 || ny < 0 || nx >= w || ny >= h || seen[size_t(ny) * w + nx] || grey_.constScanLine(ny)[nx] > cut)
              continue;
            seen[size_t(ny) * w + nx] = 1;
            stack.push_back(ny * w + nx);
          }
      }
      const int bw = box.width(), bh = box.height();
      const bool solid = count * 100 >= qint64(bw) * bh * 95;
      const auto cellShaped = [](const QRect& r) {
        return r.width() >= 3 && r.height() >= 6 && r.height() * 5 >= r.width() * 6 && r.height() * 2 <= r.width() * 5;
      };
      if (solid && cellShaped(box)) {
        blocks.push_back(box);
        continue;
      }
      // A caret in the row below a letter that reaches down to the foot of its cell (a p, a g, an
      // underscore) touches it: the block is the solid rectangle the shape ends in, under the rest.
      const QRect foot = solidFoot(box);
      if (!foot.isEmpty() && cellShaped(foot) && foot.height() < bh) {
        blocks.push_back(foot);
        tallest = std::max(tallest, bh - foot.height());
      } else {
        tallest = std::max(tallest, bh);
      }
    }
  for (const QRect& block : blocks) {
    if (block.height() < tallest) continue;
    for (int y = block.top(); y <= block.bottom(); ++y) std::memset(grey_.scanLine(y) + block.left(), paper_, size_t(block.width()));
    ++caretsRemoved_;
  }
}

// An editor's caret is a straight bar one pixel across (two on a doubled screen) from the top of
// its line to the foot. Against a letter it is read into it (an "s" comes out "B", a "t" "k"),
// alone as an "I". Nothing drawn in text is as tall as its line, so the bar is taken out where it
// is the one such bar in the picture and stands taller than every other stroke: by a fifth at
// least, as brackets and bars span most of a line, and by three quarters at most, as a bar among
// short letters only is no caret. And it covers every row its line's ink stands in, reaching
// above the tallest letter.
void TextPicture::removeBarCaret() {
  // A pixel drawing's bar as tall as its line is a terminal's rule: a terminal's caret is a block.
  const int w = grey_.width(), h = grey_.height();
  if (pixelDrawn_ || w < 3 || h < 8) return;
  const int cut = (paper_ + ink_) / 2;
  const int faint = paper_ - std::max(1, (paper_ - ink_) / 8);
  const auto inked = [&](int x, int y) { return grey_.constScanLine(y)[x] <= cut; };
  struct Bar {
    int x, width, top, bottom;
  };
  std::vector<int> longest(size_t(w), 0);
  std::vector<Bar> bars;
  for (int x = 0; x < w; ++x)
    for (int y = 0; y < h;) {
      if (!inked(x, y)) {
        ++y;
        continue;
      }
      const int top = y;
      int darkest = 255, lightest = 0;
      for (; y < h && inked(x, y); ++y) {
        darkest = std::min<int>(darkest, grey_.constScanLine(y)[x]);
        lightest = std::max<int>(lightest, grey_.constScanLine(y)[x]);
      }
      const int bottom = y - 1, length = y - top;
      longest[size_t(x)] = std::max(longest[size_t(x)], length);
      if (length < 8 || lightest - darkest > 16) continue;
      // Drawn in one flat colour, without smoothing at its ends: the rows beyond it are paper.
      if ((top > 0 && inked(x, top - 1)) || (bottom + 1 < h && inked(x, bottom + 1))) continue;
      int width = 1;
      if (x + 1 < w) {
        int same = 0;
        for (int r = top; r <= bottom; ++r) same += std::abs(grey_.constScanLine(r)[x + 1] - grey_.constScanLine(r)[x]) <= 16;
        if (same == length && (top == 0 || !inked(x + 1, top - 1)) && (bottom + 1 == h || !inked(x + 1, bottom + 1))) width = 2;
      }
      // Paper on one side all along: it stands at the edge of a letter or between two.
      const auto clear = [&](int side) {
        if (side < 0 || side >= w) return true;
        int paper = 0;
        for (int r = top; r <= bottom; ++r) paper += grey_.constScanLine(r)[side] >= faint;
        return paper * 10 >= length * 9;
      };
      if (clear(x - 1) || clear(x + width)) bars.push_back({x, width, top, bottom});
    }
  std::vector<Bar> carets;
  for (const Bar& bar : bars) {
    const int length = bar.bottom - bar.top + 1;
    int others = 0;
    for (int x = 0; x < w; ++x)
      if (x < bar.x || x >= bar.x + bar.width) others = std::max(others, longest[size_t(x)]);
    if (others == 0 || length * 5 < others * 6 || length * 4 > others * 7) continue;
    // The rows of its line: those inked beside it, run on from the ones it spans.
    const auto rowInked = [&](int y) {
      for (int x = 0; x < w; ++x)
        if ((x < bar.x || x >= bar.x + bar.width) && inked(x, y)) return true;
      return false;
    };
    int first = -1, last = -1;
    for (int y = bar.top; y <= bar.bottom; ++y)
      if (rowInked(y)) {
        if (first < 0) first = y;
        last = y;
      }
    if (first >= 0) {
      while (first > 0 && rowInked(first - 1)) --first;
      while (last + 1 < h && rowInked(last + 1)) ++last;
      if (first <= bar.top || last > bar.bottom) continue;
    }
    carets.push_back(bar);
  }
  if (carets.size() != 1) return;
  const Bar& caret = carets.front();
  for (int y = caret.top; y <= caret.bottom; ++y) std::memset(grey_.scanLine(y) + caret.x, paper_, size_t(caret.width));
}

// The solid rectangle a shape within `box` ends in at its foot: the run of ink its lowest row
// holds, and the rows above it that hold ink all along that run, with nothing beside it on either
// side in those rows. Empty where the lowest row holds more than one run.
QRect TextPicture::solidFoot(const QRect& box) const {
  const int cut = (paper_ + ink_) / 2;
  const auto inked = [&](int x, int y) { return grey_.constScanLine(y)[x] <= cut; };
  const int bottom = box.bottom();
  int left = -1, right = -1;
  for (int x = box.left(); x <= box.right(); ++x) {
    if (!inked(x, bottom)) continue;
    if (left >= 0 && x > right + 1) return {};
    if (left < 0) left = x;
    right = x;
  }
  if (left < 0) return {};
  const auto solidRow = [&](int y) {
    for (int x = left; x <= right; ++x)
      if (!inked(x, y)) return false;
    return (left == box.left() || !inked(left - 1, y)) && (right == box.right() || !inked(right + 1, y));
  };
  int top = bottom;
  while (top > box.top() && solidRow(top - 1)) --top;
  return QRect(QPoint(left, top), QPoint(right, bottom));
}

QRect TextPicture::inkWithin(const QRect& enlargedBox) const {
  const int f = factor_;
  return inkIn(QRect(QPoint(enlargedBox.left() / f, enlargedBox.top() / f),
                     QPoint((enlargedBox.right() + f) / f - 1, (enlargedBox.bottom() + f) / f - 1)));
}

QRect TextPicture::inkIn(const QRect& box) const {
  const QRect r = box.intersected(grey_.rect());
  int left = r.right() + 1, top = r.bottom() + 1, right = r.left() - 1, bottom = r.top() - 1;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if (inkAt(x, y) >= 0.25f) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
  return right < left ? r : QRect(QPoint(left, top), QPoint(right, bottom));
}

void TextPicture::settle(QList<Line>& lines) const {
  trimStretchedBoxes(lines);
  settlePoints(lines);
  Grid grid;
  const QList<bool> inCells = settleCells(lines, grid);
  dropDoubleReadingsOutsideCells(lines, inCells);
  voteByInk(lines, inCells);
  settleCaseByHeight(lines);
  for (qsizetype li = 0; li < lines.size(); ++li) {
    if (!inCells.value(li)) {
      settleCarets(lines[li]);
      restoreLowBars(lines[li]);
      spaceByInk(lines[li]);
      for (Word& w : lines[li]) {
        settleHexWord(w);
        settleEndingZero(w);
      }
    }
    for (Word& w : lines[li]) {
      settleHexPrefix(w);
      settleNumber(w);
      settleAtSign(w);
    }
    settleQuotes(lines[li]);
  }
  readByFont(lines, inCells, grid);
  readByDrawnFont(lines, inCells, grid);
  // The drawings have read a terminal's marks again ("“^#^" now "“^#\""): its quotes are looked at
  // once more with them.
  for (qsizetype li = 0; li < lines.size(); ++li)
    if (inCells.value(li)) settleQuotes(lines[li]);
  readByDrawnText(lines, inCells);
}

namespace {
bool hexDigit(QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }
// The digit a letter or mark is drawn almost as: a one for an l, I, i or bar, a zero for an O, an
// o, or a mark round something (a zero with a dot inside read as an at sign or a circled letter).
QString digitAlike(const QString& s) {
  if (s.size() != 1) return {};
  if (QStringLiteral("lIi|").contains(s[0])) return QStringLiteral("1");
  if (QStringLiteral("Oo@\u00a9\u00ae").contains(s[0])) return QStringLiteral("0");
  return {};
}
// Whether a word is written as a hexadecimal number, "0x" and two digits or more, its zero read as
// a letter O or as a mark round something (an at sign, a circled letter) as in "@xDEAD_BEEF", and
// its digits as the letters a proportional font draws almost alike.
bool hexPrefixed(const QString& text) {
  if (text.size() < 4 || text[1] != u'x' || (text[0] != u'0' && digitAlike(text.left(1)) != u"0")) return false;
  for (qsizetype i = 2; i < text.size(); ++i)
    if (!hexDigit(text[i]) && !QStringLiteral("_OlI").contains(text[i])) return false;
  return true;
}

// A word without what encloses it: brackets and quotes about it, and the sentence's marks after
// it ("(mask 0x0f)", "0xAB;"). Its glyphs from `first`, `count` of them; empty where the word's
// glyphs are not one character each.
std::pair<qsizetype, qsizetype> enclosed(const TextPicture::Word& word) {
  for (const TextPicture::Glyph& g : word)
    if (g.text.size() != 1) return {0, 0};
  qsizetype first = 0, end = word.size();
  while (first < end && QStringLiteral("([{<\"'").contains(word[first].text)) ++first;
  while (end > first && QStringLiteral(")]}>\"',;.").contains(word[end - 1].text)) --end;
  return {first, end - first};
}

// Where the quote at `i` stands in its word: where one opens (before more of the word, after
// nothing of it or a mark: "--since='2"), where one closes (the other way round), between two
// letters or digits (an apostrophe), or none of these.
enum class QuoteStands { Opening, Closing, Joining, Apart };
QuoteStands quoteStands(const TextPicture::Word& w, qsizetype i) {
  const auto letterAt = [&](qsizetype at) { return !w[at].text.isEmpty() && w[at].text[0].isLetterOrNumber(); };
  const bool first = i == 0, last = i + 1 == w.size();
  const bool markBefore = first || !letterAt(i - 1), markAfter = last || !letterAt(i + 1);
  if (!markBefore && !markAfter) return QuoteStands::Joining;
  const bool mayOpen = (first && !last) || (markBefore && !markAfter), mayClose = (last && !first) || (markAfter && !markBefore);
  if (mayOpen != mayClose) return mayOpen ? QuoteStands::Opening : QuoteStands::Closing;
  return QuoteStands::Apart;
}
// The kind of quote a reading is: 0 single, 1 double, -1 none.
int quoteKind(const QString& s) {
  if (s.size() != 1) return -1;
  return QStringLiteral("'\u2018\u2019\u201a").contains(s[0]) ? 0 : QStringLiteral("\"\u201c\u201d\u201e").contains(s[0]) ? 1 : -1;
}
}  // namespace

// A word written as a hexadecimal number begins in a zero, whatever the recogniser took it for.
void TextPicture::settleHexPrefix(Word& word) {
  const auto [first, count] = enclosed(word);
  QString text;
  for (qsizetype i = first; i < first + count; ++i) text += word[i].text;
  if (count > 0 && hexPrefixed(text)) word[first].text = QStringLiteral("0");
}

// A number of points (an address, a version, "10.0.0.5" after "lee@"), three digits at least, that
// holds a letter drawn almost as a digit is: its l, I, i or bar a one and its O or o a zero. A run of
// letters and digits that holds any other letter is a word and left as read.
void TextPicture::settleNumber(Word& word) {
  QString text;
  for (const Glyph& g : word) text += g.text;
  if (word.size() != text.size()) return;
  for (qsizetype start = 0; start < text.size();) {
    qsizetype end = start;
    while (end < text.size() && (text[end].isLetterOrNumber() || text[end] == u'.' || text[end] == u'|')) ++end;
    if (end == start) {
      ++start;
      continue;
    }
    int digits = 0, alike = 0, points = 0;
    bool other = false;
    for (qsizetype i = start; i < end; ++i) {
      if (text[i].isDigit()) ++digits;
      else if (text[i] == u'.') ++points;
      else if (!digitAlike(QString(text[i])).isEmpty()) ++alike;
      else other = true;
    }
    // A point at either end is the sentence's, not the number's.
    if (!other && digits >= 3 && alike > 0 && points > 0 && text[start] != u'.' && text[end - 1] != u'.')
      for (qsizetype i = start; i < end; ++i)
        if (const QString digit = digitAlike(word[i].text); !digit.isEmpty()) word[i].text = digit;
    start = end;
  }
}

// An e-mail address whose at sign the recogniser took for the letter the language model leans to
// after a name ("smith99Gexample.org"), though it also offered the at sign: the one glyph so
// offered, amid the word, with a domain after it (a point and a letter) and no at sign elsewhere in
// the word, is the at sign.
void TextPicture::settleAtSign(Word& word) {
  const auto is = [&](qsizetype at, auto test) { return at >= 0 && at < word.size() && word[at].text.size() == 1 && test(word[at].text[0]); };
  const auto alnum = [](QChar c) { return c.isLetterOrNumber(); };
  // The last point with a letter after it: a glyph before the one before it has a domain after it.
  qsizetype domainFrom = -1;
  for (qsizetype k = word.size() - 2; k >= 0 && domainFrom < 0; --k)
    if (word[k].text == u"." && is(k + 1, [](QChar c) { return c.isLetter(); })) domainFrom = k - 1;
  qsizetype found = -1;
  for (qsizetype i = 0; i < word.size(); ++i) {
    if (word[i].text == u"@") return;
    if (i >= domainFrom || !is(i - 1, alnum) || !is(i + 1, alnum) ||
        !is(i, [](QChar c) { return c.isLetter() || c == u'\u00a9' || c == u'\u00ae'; }) || !offers(&word[i], QStringLiteral("@")))
      continue;
    if (found >= 0) return;
    found = i;
  }
  if (found >= 0) word[found].text = QStringLiteral("@");
}

// A name that ends in a number ("wlan0", "eth0", "enp5s0"): a proportional font draws its zero as a
// capital O, which no word of small letters ends in.
void TextPicture::settleEndingZero(Word& word) {
  for (qsizetype i = 2; i < word.size(); ++i) {
    const auto small = [&](qsizetype at) { return word[at].text.size() == 1 && word[at].text[0].isLower(); };
    const auto digit = [&](qsizetype at) { return word[at].text.size() == 1 && word[at].text[0].isDigit(); };
    const bool ends = i + 1 == word.size() || word[i + 1].text.isEmpty() || !word[i + 1].text[0].isLetterOrNumber();
    if (word[i].text == u"O" && ends && small(i - 1) && (small(i - 2) || digit(i - 2))) word[i].text = QStringLiteral("0");
  }
}

// Typeset quotes open and close in turn, and are never mixed with straight ones: in a line that
// holds both, or an opening quote after one still open ("“x=1“", "‘{print $1}‘", "“http…\""), the
// recogniser took straight quotes for curly ones, and all of them are straight. A quote opened or
// closed on another line is no sign, nor is a closing single quote alone, an apostrophe as often.
void TextPicture::settleQuotes(Line& line) {
  // A closing quote that opens a word, or an opening one that closes it, stands where no
  // typesetter puts it: a straight quote, which the recogniser took for a curly one. So is a
  // closing quote that closes what a straight one opened.
  bool openStraight[2] = {false, false};  // single, double
  for (Word& w : line) {
    for (qsizetype i = 0; i < w.size(); ++i) {
      Glyph& g = w[i];
      const int kind = quoteKind(g.text);
      if (kind < 0) continue;
      const QChar q = g.text[0];
      const QuoteStands stands = quoteStands(w, i);
      const bool opens = stands == QuoteStands::Opening, closes = stands == QuoteStands::Closing;
      const bool closing = q == u'\u2019' || q == u'\u201d', opening = !closing && q != u'\'' && q != u'"';
      if ((opens && closing) || (closes && opening) || (closes && closing && openStraight[kind]))
        g.text = kind == 0 ? QStringLiteral("'") : QStringLiteral("\"");
      // A double quote that closes where only a single one is open is that single one, read as a
      // double by its smoothed stroke ("'export EDITOR=vim\""). A single one that closes with only
      // a double open is no sign: it is an apostrophe as often ("the users' files").
      if (g.text == u"\"" && closes && !openStraight[1] && openStraight[0]) g.text = QStringLiteral("'");
      if (const int now = quoteKind(g.text); g.text == u"'" || g.text == u"\"") {
        if (opens) openStraight[now] = true;
        else if (closes) openStraight[now] = false;
      }
    }
  }
  struct Kind {
    QChar straight, open, close, low;
    bool closeIsQuote;  // a closing single quote is an apostrophe as often
  };
  for (const Kind& kind : {Kind{u'"', u'\u201c', u'\u201d', u'\u201e', true}, Kind{u'\'', u'\u2018', u'\u2019', u'\u201a', false}}) {
    QList<Glyph*> quotes;
    bool straight = false, curly = false, twiceOpen = false;  // `curly`: a curly quote that is no apostrophe
    QChar open;
    for (Word& w : line)
      for (Glyph& g : w) {
        if (g.text.size() != 1) continue;
        const QChar q = g.text[0];
        if (q != kind.straight && q != kind.open && q != kind.close && q != kind.low) continue;
        quotes << &g;
        straight = straight || q == kind.straight;
        curly = curly || q == kind.open || q == kind.low || (kind.closeIsQuote && q == kind.close);
        if (q == kind.open && open == kind.open) twiceOpen = true;
        else if ((q == kind.open && open == kind.low) || q == kind.close) open = QChar();
        else if (q != kind.straight) open = q;
      }
    if ((straight && curly) || twiceOpen)
      for (Glyph* g : quotes) g->text = QString(kind.straight);
  }
}

// A word of hexadecimal digits and the marks between them (an address, a hash, "0x7ffd_4a2c")
// that holds a digit, or is written as a hexadecimal number: its capital O is a zero and its l or
// I a one, which a proportional font draws almost alike. Words without either ("COFFEE", "FOOD")
// are left as read.
void TextPicture::settleHexWord(Word& whole) {
  const auto [first, count] = enclosed(whole);
  if (count == 0) return;
  const std::span<Glyph> word(whole.data() + first, size_t(count));
  QString text;
  for (const Glyph& g : word) text += g.text;
  bool digit = hexPrefixed(text), mended = false;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c.isDigit()) digit = true;
    else if (c == u'O' || c == u'l' || c == u'I') mended = true;
    else if (!(hexDigit(c) || QStringLiteral(":-._").contains(c) || (c == u'x' && i == 1 && (text[0] == u'0' || text[0] == u'O'))))
      return;
  }
  if (!digit || !mended) return;
  for (Glyph& g : word) {
    if (g.text == u"O") g.text = QStringLiteral("0");
    else if (g.text == u"l" || g.text == u"I") g.text = QStringLiteral("1");
  }
}

// Outside character cells the recogniser can lose an underscore between two characters, leaving a
// space ("settings v2") or nothing ("salesdept"), and read one as several on one spot
// ("output___final"). A bar under the baseline, as wide as three fifths of a letter is tall, clear
// of every character that reaches below the baseline, not joined to the letters above and under no
// letter's middle (an underline is), is an underscore between the characters on either side of its
// middle; underscores no wider together than one and a half letters are one.
void TextPicture::restoreLowBars(Line& line) const {
  struct At {
    qsizetype word, glyph;
  };
  QList<At> order;
  std::vector<int> heights;
  QRect band;
  for (qsizetype wi = 0; wi < line.size(); ++wi)
    for (qsizetype gi = 0; gi < line[wi].size(); ++gi) {
      const Glyph& g = line[wi][gi];
      if (g.box.isEmpty() || g.text.size() != 1) return;
      order << At{wi, gi};
      band |= g.box;
      if (g.text[0].isLetterOrNumber()) heights.push_back(g.box.height());
    }
  const int letter = middleOf(heights, 2);
  if (letter < 0) return;
  const int baseline = baselineOf(line);
  const auto glyph = [&](qsizetype i) -> Glyph& { return line[order[i].word][order[i].glyph]; };

  // Underscores read more than once on one spot: together no wider than one and a half letters.
  for (qsizetype i = order.size() - 1; i > 0; --i) {
    const Glyph &a = glyph(i - 1), &b = glyph(i);
    if (a.text != u"_" || b.text != u"_" || order[i].word != order[i - 1].word) continue;
    if ((a.box | b.box).width() * 2 > letter * 3) continue;
    glyph(i - 1).box |= b.box;
    line[order[i].word].removeAt(order[i].glyph);
    order.removeAt(i);
    for (qsizetype j = i; j < order.size() && order[j].word == order[i - 1].word; ++j) --order[j].glyph;
  }

  // The columns with ink just under the baseline that no reading accounts for.
  const int left = std::max(0, band.left()), right = std::min(band.right(), grey_.width() - 1);
  const int top = baseline + 2, bottom = std::min(baseline + std::max(3, letter * 2 / 5), grey_.height() - 1);
  if (top > bottom || right <= left) return;
  std::vector<bool> low(size_t(right - left + 1), false);
  for (int x = left; x <= right; ++x)
    for (int y = top; y <= bottom && !low[size_t(x - left)]; ++y) low[size_t(x - left)] = inkAt(x, y) >= 0.5f;
  for (qsizetype i = 0; i < order.size(); ++i) {
    const Glyph& g = glyph(i);
    if (!QStringLiteral("_gjpqyQ,;()[]{}|/\\$@\u00e7").contains(g.text)) continue;
    // A box can stop short of a descender's curl, or of an underscore read there.
    const int reach = letter / 3;
    for (int x = std::max(left, g.box.left() - reach); x <= std::min(right, g.box.right() + reach); ++x) low[size_t(x - left)] = false;
  }
  // The middle of a glyph's ink above the baseline: its box can stretch over the gap after it,
  // and down over a bar.
  const auto inkMiddle = [&](const Glyph& g) {
    if (g.box.top() > baseline) return g.box.center().x();
    return inkIn(QRect(g.box.topLeft(), QPoint(g.box.right(), std::min(g.box.bottom(), baseline)))).center().x();
  };
  // Whether the ink of a bar runs on up into the letters: the curl of a descender whose box
  // stopped short of it does, an underscore does not.
  const auto joinsLetters = [&](int from, int to) {
    const QRect near(QPoint(std::max(0, from - letter), std::max(0, baseline - letter)),
                     QPoint(std::min(grey_.width() - 1, to + letter), std::min(grey_.height() - 1, bottom + 2)));
    QSet<std::pair<int, int>> seen;
    QList<std::pair<int, int>> next;
    for (int x = from; x <= to; ++x)
      for (int y = top; y <= bottom; ++y)
        if (inkAt(x, y) >= 0.5f && !seen.contains({x, y})) {
          seen.insert({x, y});
          next << std::pair{x, y};
        }
    while (!next.isEmpty()) {
      const auto [x, y] = next.takeLast();
      if (y < baseline) return true;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const std::pair<int, int> p{x + dx, y + dy};
          if (!near.contains(p.first, p.second) || seen.contains(p) || inkAt(p.first, p.second) < 0.5f) continue;
          seen.insert(p);
          next << p;
        }
    }
    return false;
  };
  struct Bar {
    int from, to;
  };
  QList<Bar> bars;
  for (int x = left; x <= right;) {
    if (!low[size_t(x - left)]) {
      ++x;
      continue;
    }
    int end = x;
    while (end + 1 <= right && low[size_t(end + 1 - left)]) ++end;
    // An underline under words passes under their letters' middles; an underscore stands between them.
    const bool underLetters = std::any_of(order.cbegin(), order.cend(), [&](const At& at) {
      const Glyph& g = line[at.word][at.glyph];
      const int middle = inkMiddle(g);
      return g.text != u"_" && middle > x && middle < end;
    });
    if ((end - x + 1) * 5 >= letter * 3 && !underLetters && !joinsLetters(x, end)) bars << Bar{x, end};
    x = end + 1;
  }
  // From the last, so that the places before stay where they are.
  for (qsizetype b = bars.size() - 1; b >= 0; --b) {
    const int middle = (bars[b].from + bars[b].to) / 2;
    qsizetype after = -1;
    for (qsizetype i = 0; i + 1 < order.size(); ++i)
      if (inkMiddle(glyph(i)) < middle && inkMiddle(glyph(i + 1)) > middle) after = i;
    // Beside an underscore read already, the bar is that one's.
    if (after < 0 || glyph(after).text == u"_" || glyph(after + 1).text == u"_") continue;
    Glyph bar{QStringLiteral("_"), glyph(after).confidence, {}, QRect(QPoint(bars[b].from, top), QPoint(bars[b].to, bottom))};
    const At a = order[after], next = order[after + 1];
    if (a.word == next.word) {
      line[a.word].insert(a.glyph + 1, bar);
    } else {
      // The space the recogniser read there was the underscore's.
      line[a.word] << bar;
      line[a.word] += line[next.word];
      line.removeAt(next.word);
    }
    order.clear();
    for (qsizetype wi = 0; wi < line.size(); ++wi)
      for (qsizetype gi = 0; gi < line[wi].size(); ++gi) order << At{wi, gi};
  }
}

// Outside character cells the recogniser breaks words by the gaps it sees between its boxes, and
// a box can reach over a gap or stop short of its ink: it joins "y_2 *" and "3.14 /", and splits
// "PATH=~" and "::1". The paper between two characters decides instead where it is plain: a run
// of blank columns two fifths of a letter's height wide between their middles is a space, one a
// quarter of it or narrower is none; in between, the recogniser's reading stands.
void TextPicture::spaceByInk(Line& line) const {
  std::vector<int> heights;
  QRect band;
  for (const Word& w : line)
    for (const Glyph& g : w) {
      if (g.box.isEmpty()) return;
      band |= g.box;
      if (g.text.size() == 1 && g.text[0].isLetterOrNumber()) heights.push_back(g.box.height());
    }
  const int letter = middleOf(heights, 2);
  if (letter < 0) return;
  const auto paperBetween = [&](const Glyph& a, const Glyph& b) {
    int most = 0, run = 0;
    for (int x = a.box.center().x() + 1; x < b.box.center().x(); ++x) {
      bool blank = x >= 0 && x < grey_.width();
      for (int y = std::max(0, band.top()); blank && y <= std::min(band.bottom(), grey_.height() - 1); ++y) blank = inkAt(x, y) < 0.25f;
      run = blank ? run + 1 : 0;
      most = std::max(most, run);
    }
    return most;
  };
  // Where a word break the recogniser saw shows no paper at all, the line stands on a ground of
  // its own (a dark panel in a light picture): its reading stands.
  QList<int> papers;
  for (qsizetype wi = 0; wi < line.size(); ++wi)
    for (qsizetype gi = wi == 0 ? 1 : 0; gi < line[wi].size(); ++gi) {
      const Glyph& before = gi == 0 ? line[wi - 1].back() : line[wi][gi - 1];
      papers << paperBetween(before, line[wi][gi]);
      if (gi == 0 && papers.back() == 0) return;
    }
  Line out;
  Word current;
  qsizetype pair = 0;
  std::vector<int> within, between;  // the paper inside words, and before each word after the first
  for (qsizetype wi = 0; wi < line.size(); ++wi)
    for (qsizetype gi = 0; gi < line[wi].size(); ++gi) {
      const Glyph& g = line[wi][gi];
      if (wi > 0 || gi > 0) {
        const int paper = papers[pair++];
        bool breaks = gi == 0;
        if (paper * 5 >= letter * 2) breaks = true;
        else if (paper * 4 <= letter) breaks = false;
        if (breaks) {
          out << current;
          current.clear();
          between.push_back(paper);
        } else {
          within.push_back(paper);
        }
      }
      current << g;
    }
  if (!current.isEmpty()) out << current;
  line = out;
  // Spaces in a row ("exit  ^O save"): most breaks are one space, and a space is as wide as that
  // paper less what stands between two letters; a break wider by most of a space holds one more.
  if (between.size() < 3 || within.empty() || qsizetype(between.size()) + 1 != line.size()) return;
  std::vector<int> sorted = between;
  const int one = middleOf(sorted, 1), space = one - middleOf(within, 1);
  if (space < 2) return;
  for (size_t i = 0; i < between.size(); ++i) {
    const int more = (between[i] - one + space / 4) / space;
    if (more > 0) line[qsizetype(i) + 1].first().blanksBefore = 1 + more;
  }
}

// The recogniser stretches the box of the last character before a space over the next word
// (a "7" before ".5%", an "e" over "_case_name"), which would put that character in cells that
// are not its own. A box reaching past the middle of the next character's ends where that begins.
void TextPicture::trimStretchedBoxes(QList<Line>& lines) const {
  for (Line& line : lines) {
    Glyph* before = nullptr;
    for (Word& word : line)
      for (Glyph& g : word) {
        if (before && !g.box.isEmpty() && g.box.left() > before->box.left() &&
            before->box.right() > g.box.center().x()) {
          QRect own = before->box;
          own.setRight(g.box.left() - 1);
          before->box = inkIn(own);
        }
        before = &g;
      }
  }
}

// The recogniser sometimes reads one glyph twice, the second time from a box over half of it and
// half of its neighbour: "7c4" comes out "7¢c4", "c0e" "c00e", "d1e" "d11e". Such a box has no
// column of its own: each lies within the box of a glyph beside it. Where it and the glyph it
// overlaps were each also taken for the other's reading, it is that glyph read twice, and the
// more certain reading stands, a letter or digit before a mark. A glyph between two boxes
// stretched over it has columns of its own in all but the rarest case, and is seldom a look-alike
// of both its neighbours' readings.
void TextPicture::dropDoubleReadingsOutsideCells(QList<Line>& lines, const QList<bool>& inCells) {
  const auto alnum = [](const QString& t) { return t.size() == 1 && t[0].isLetterOrNumber(); };
  const auto overlap = [](const QRect& a, const QRect& b) { return a.right() >= b.left() && b.right() >= a.left(); };
  for (qsizetype li = 0; li < lines.size(); ++li) {
    // In cells, a glyph read twice stands in one cell twice, and goes there.
    if (inCells.value(li)) continue;
    Line& line = lines[li];
    std::vector<Glyph*> glyphs;
    for (Word& word : line)
      for (Glyph& g : word) glyphs.push_back(&g);
    QSet<const Glyph*> drop;
    for (size_t i = 0; i < glyphs.size(); ++i) {
      Glyph& g = *glyphs[i];
      if (g.box.isEmpty() || g.text.size() != 1) continue;
      Glyph* side[2] = {i > 0 ? glyphs[i - 1] : nullptr, i + 1 < glyphs.size() ? glyphs[i + 1] : nullptr};
      bool own = false;
      for (int x = g.box.left(); x <= g.box.right() && !own; ++x)
        own = std::none_of(std::begin(side), std::end(side), [&](const Glyph* s) {
          return s && !s->box.isEmpty() && x >= s->box.left() && x <= s->box.right();
        });
      if (own) continue;
      Glyph* twin = nullptr;
      for (Glyph* s : side)
        if (s && s->text.size() == 1 && s->text != g.text && overlap(s->box, g.box) && offers(s, g.text) && offers(&g, s->text) &&
            (!twin || s->confidence > twin->confidence) && (alnum(g.text) || alnum(s->text)))
          twin = s;
      if (!twin || drop.contains(twin)) continue;
      const bool keepOwn = alnum(g.text) && (!alnum(twin->text) || g.confidence > twin->confidence);
      if (keepOwn) twin->text = g.text;
      drop.insert(&g);
    }
    if (drop.isEmpty()) continue;
    for (Word& word : line) word.removeIf([&](const Glyph& g) { return drop.contains(&g); });
    line.removeIf([](const Word& word) { return word.isEmpty(); });
  }
}

// One full stop read twice comes out as two points on one spot: the larger box goes. In a pixel
// font the recogniser takes a full stop drawn as a small diamond (xterm's own font) for a
// comma, since it reaches below the baseline; a dot is the same mirrored and no taller than
// wide, where a comma's tail leans or hangs.
void TextPicture::settlePoints(QList<Line>& lines) const {
  for (Line& line : lines) {
    for (Word& word : line)
      for (qsizetype i = word.size() - 1; i > 0; --i) {
        const Glyph& a = word[i - 1];
        const Glyph& b = word[i];
        if (!isPoint(a.text) || !isPoint(b.text) || !a.box.intersects(b.box)) continue;
        const qint64 areaA = qint64(a.box.width()) * a.box.height(), areaB = qint64(b.box.width()) * b.box.height();
        word.removeAt(areaA > areaB ? i - 1 : i);
      }
    if (!pixelDrawn_) continue;
    const int baseline = baselineOf(line), small = medianHeight(line) / 2;
    for (Word& word : line)
      for (Glyph& g : word) {
        const QRect& r = g.box;
        if (g.text != u"," || r.width() > small || r.height() > small) continue;
        float ink = 0, differ = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
          for (int x = r.left(); x <= r.right(); ++x) {
            const float a = inkAt(x, y);
            ink += a;
            differ += std::abs(a - inkAt(r.left() + r.right() - x, y));
          }
        if (ink > 0 && differ < 0.3f * ink && r.height() <= r.width() + 1 && r.top() < baseline) g.text = QStringLiteral(".");
      }
  }
}

// Text in character cells (a terminal): every line's characters stand at one pitch, and a glyph
// is the same pixels wherever it stands. The recogniser reads a small glyph by its neighbours
// too, so one "0" of a small font can come out "0" here, "6" there and "8" further on, and it
// breaks words where a point or a colon narrows the gap. So the cells settle what the pixels
// show: a character read twice in one cell is read once, words break where a blank cell is and
// nowhere else, and glyphs of the same pixels are read the same.
QList<bool> TextPicture::settleCells(QList<Line>& lines, Grid& grid) const {
  grid = gridOf(lines);
  if (!grid.pitch) return {};
  placeInCells(lines, grid);
  dropDoubleReadings(lines, grid);
  for (qsizetype li = 0; li < lines.size(); ++li) splitLowBars(lines[li], int(li), grid);
  placeInCells(lines, grid);
  QList<bool> inCells;
  Line all;
  for (const Line& line : lines) all += line;
  // A terminal's lines all stand in its cells, however the recogniser boxed and spaced a line's
  // characters ("fftt: fFfFfFf: FFFF:0000" for "ffff:ffff:ffff:0000"): its cells are read. In a
  // picture mostly not in cells, a line is where its words fit cells and its gaps are blank cells.
  const bool inCellsMostly = grid.holds(all);
  for (qsizetype li = 0; li < lines.size(); ++li)
    inCells << (inCellsMostly || (grid.holds(lines[li]) && spacedByCells(lines[li], int(li), grid)));
  voteByCells(lines, inCells, grid);
  const std::vector<KnownGlyph> known = knownGlyphs(lines, inCells, grid);
  for (qsizetype li = 0; li < lines.size(); ++li)
    if (inCells[li]) spaceByCells(lines[li], int(li), grid, known);
  return inCells;
}

// Each line's band (its baseline, and the most any character reaches above and below one), the
// pitch of the cells (the whole pitch near a longer word's width per character at which the ink
// of the lines' columns varies most along a cell) and where the cells begin (the emptiest
// column). No pitch where the ink does not vary so: a proportional font.
TextPicture::Grid TextPicture::gridOf(const QList<Line>& lines) const {
  // A line of a stray mark or two read as text has a band of its own: the lines' reach above
  // and below their baselines is taken from those that reach as far as most do.
  Grid grid;
  std::vector<int> ascents, descents;
  for (const Line& line : lines) {
    const int base = baselineOf(line);
    grid.baselines << base;
    int up = 0, down = 0;
    for (const Word& w : line)
      for (const Glyph& g : w) {
        up = std::max(up, base - g.box.top());
        down = std::max(down, g.box.bottom() - base);
      }
    ascents.push_back(up);
    descents.push_back(down);
  }
  std::vector<int> sorted = ascents;
  std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() / 2), sorted.end());
  const int typical = sorted.empty() ? 0 : sorted[sorted.size() / 2];
  for (size_t i = 0; i < ascents.size(); ++i)
    if (ascents[i] * 2 <= typical * 3 && descents[i] <= typical) {
      grid.ascent = std::max(grid.ascent, ascents[i]);
      grid.descent = std::max(grid.descent, descents[i]);
    }
  fitBands(grid);
  std::vector<double> perCharacter;
  for (const Line& line : lines)
    for (const Word& w : line)
      if (w.size() >= 3) perCharacter.push_back((wordBox(w).width() + 1.0) / double(w.size()));
  if (perCharacter.size() < 3) return grid;
  std::nth_element(perCharacter.begin(), perCharacter.begin() + long(perCharacter.size() / 2), perCharacter.end());
  const double estimate = perCharacter[perCharacter.size() / 2];
  std::vector<double> column(size_t(grey_.width()), 0.0);
  for (qsizetype li = 0; li < lines.size(); ++li)
    for (const Word& w : lines[li]) {
      const QRect box = wordBox(w).intersected(grey_.rect());
      const QRect band = grid.band(int(li)).intersected(grey_.rect());
      for (int y = band.top(); y <= band.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) column[size_t(x)] += inkAt(x, y);
    }
  double contrast = 0;
  int pitch = 0, phase = 0;
  for (int p = std::max(3, int(std::floor(estimate)) - 1); p <= int(std::ceil(estimate)) + 1; ++p) {
    std::vector<double> sum(size_t(p), 0.0);
    std::vector<int> count(size_t(p), 0);
    for (size_t x = 0; x < column.size(); ++x) {
      sum[x % size_t(p)] += column[x];
      ++count[x % size_t(p)];
    }
    double lowest = 1e300, highest = 0, mean = 0;
    int emptiest = 0;
    for (int at = 0; at < p; ++at) {
      const double m = sum[size_t(at)] / std::max(1, count[size_t(at)]);
      mean += m / p;
      highest = std::max(highest, m);
      if (m < lowest) {
        lowest = m;
        emptiest = at;
      }
    }
    const double c = mean > 0 ? (highest - lowest) / mean : 0;
    if (c > contrast) {
      contrast = c;
      pitch = p;
      phase = emptiest;
    }
  }
  // Along a terminal's cells the words' ink varies by more than this share of its mean; along
  // a proportional font's letters by less than half of it.
  if (pitch && contrast >= kCellContrast) {
    grid.pitch = pitch;
    grid.phase = phase;
  }
  return grid;
}

// Lines one above the other at one spacing (a terminal's rows) share it out whole: each line's
// band reaches down to the emptiest row before the next line, the lowest of them, so that an
// underscore or a descender below the letters the recogniser measured is in its line, and never
// into the next line, whose ink would otherwise be in every cell of this one.
void TextPicture::fitBands(Grid& grid) const {
  int spacing = 0;
  for (qsizetype i = 1; i < grid.baselines.size(); ++i) {
    const int d = grid.baselines[i] - grid.baselines[i - 1];
    if (d > grid.ascent / 2 && (!spacing || d < spacing)) spacing = d;
  }
  if (!spacing) return;
  std::vector<int> reach;
  for (qsizetype i = 1; i < grid.baselines.size(); ++i) {
    const int from = grid.baselines[i - 1], to = grid.baselines[i];
    if (to - from != spacing || from < 0 || to >= grey_.height()) continue;
    float least = 1e30f;
    int lowest = from + 1;
    for (int y = from + 1; y < to; ++y) {
      float ink = 0;
      for (int x = 0; x < grey_.width(); ++x) ink += inkAt(x, y);
      if (ink <= least + 0.5f) {
        lowest = y;
        least = std::min(least, ink);
      }
    }
    reach.push_back(lowest - from);
  }
  if (reach.empty()) {
    if (grid.ascent + grid.descent + 1 > spacing) grid.descent = std::max(0, spacing - grid.ascent - 1);
    return;
  }
  std::nth_element(reach.begin(), reach.begin() + long(reach.size() / 2), reach.end());
  grid.descent = reach[reach.size() / 2];
  grid.ascent = spacing - grid.descent - 1;
}

QRect TextPicture::Grid::band(int line) const {
  return QRect(0, baselines[line] - ascent, 1 << 30, ascent + descent + 1);
}

QRect TextPicture::Grid::cell(int line, int index) const {
  return QRect(phase + index * pitch, baselines[line] - ascent, pitch, ascent + descent + 1);
}

// The cells a box's ink covers, a pixel of overlap into its neighbours aside: the first, and how many.
std::pair<int, int> TextPicture::Grid::cells(const QRect& box) const {
  const int first = int(std::floor((box.left() + 1 - phase) / double(pitch)));
  const int last = int(std::floor((box.right() - 1 - phase) / double(pitch)));
  return {first, std::max(1, last - first + 1)};
}

// The cell each character stands in. The recogniser's boxes stretch over a neighbour's edge, a
// whole neighbour or an unread underscore, so a box alone can point at a neighbour's cell; but
// the characters of a line stand in cells left to right, one to a cell. So the line's characters
// take, among the cells their boxes cover, the cells in order that hold most of their ink (an
// underscore its low bar), two in one cell only where nothing else fits.
void TextPicture::placeInCells(QList<Line>& lines, const Grid& grid) const {
  struct Choice {
    int cell;
    double score;
    int from;  // the choice of the character before
  };
  for (qsizetype li = 0; li < lines.size(); ++li) {
    std::vector<Glyph*> glyphs;
    for (Word& w : lines[li])
      for (Glyph& g : w) glyphs.push_back(&g);
    std::vector<std::vector<Choice>> choices(glyphs.size());
    for (size_t i = 0; i < glyphs.size(); ++i) {
      const QRect box = glyphs[i]->box.intersected(grey_.rect());
      const int first = int(std::floor((box.left() - grid.phase) / double(grid.pitch)));
      const int last = int(std::floor((box.right() - grid.phase) / double(grid.pitch)));
      std::vector<double> ink;
      double all = 0;
      for (int c = first; c <= last; ++c) {
        const QRect part = QRect(grid.phase + c * grid.pitch, box.top(), grid.pitch, box.height()).intersected(box);
        double sum = 0;
        for (int y = part.top(); y <= part.bottom(); ++y)
          for (int x = part.left(); x <= part.right(); ++x) sum += inkAt(x, y);
        ink.push_back(sum);
        all += sum;
      }
      for (int c = first; c <= last; ++c) {
        double score = all > 0 ? ink[size_t(c - first)] / all : (c == first ? 1 : 0);
        if (glyphs[i]->text == u"_" && cellInk(grid.cell(int(li), c), grid.baselines[li]).lowBar) score += 1;
        Choice choice{c, score, -1};
        if (i > 0) {
          double best = -1e300;
          for (size_t k = 0; k < choices[i - 1].size(); ++k) {
            const Choice& before = choices[i - 1][k];
            const double s = before.score + (before.cell < c ? 0 : before.cell == c ? -1000 : -2000);
            if (s > best) {
              best = s;
              choice.from = int(k);
            }
          }
          choice.score += best;
        }
        choices[i].push_back(choice);
      }
    }
    if (glyphs.empty()) continue;
    int at = 0;
    for (size_t k = 1; k < choices.back().size(); ++k)
      if (choices.back()[k].score > choices.back()[size_t(at)].score) at = int(k);
    for (size_t i = glyphs.size(); i-- > 0;) {
      glyphs[i]->cell = choices[i][size_t(at)].cell;
      at = choices[i][size_t(at)].from;
    }
    // A box can sit a whole cell off, or stretch over a gap to a neighbour's ink ("-l ~" one box
    // for the "~", none for the "l"): where the line's runs of inked cells are as many as its
    // words, each as long as its word, the words stand in them one character to a cell.
    if (wordsFillRuns(lines[li], int(li), grid)) continue;
    // Otherwise, where as many characters as a run of inked cells holds fall in that run, they
    // stand in its cells one by one.
    for (size_t i = 0; i < glyphs.size();) {
      int start = glyphs[i]->cell, end = start;
      if (blankCell(grid, int(li), start)) {
        ++i;
        continue;
      }
      while (!blankCell(grid, int(li), start - 1)) --start;
      while (!blankCell(grid, int(li), end + 1)) ++end;
      size_t j = i;
      while (j < glyphs.size() && glyphs[j]->cell >= start && glyphs[j]->cell <= end) ++j;
      if (j - i == size_t(end - start + 1))
        for (size_t k = i; k < j; ++k) glyphs[k]->cell = start + int(k - i);
      i = std::max(j, i + 1);
    }
  }
}

// Places the words of line `index` in its runs of inked cells, one character to a cell, where
// the runs are the words in order, each as long as its word; or as a few words and the cells
// between them, where those hold a low bar each (an underscore the recogniser took for a gap).
// Returns whether it did.
bool TextPicture::wordsFillRuns(Line& line, int index, const Grid& grid) const {
  int from = INT_MAX, to = INT_MIN;
  for (const Word& w : line)
    for (const Glyph& g : w) {
      const auto [first, count] = grid.cells(g.box);
      from = std::min(from, first);
      to = std::max(to, first + count - 1);
    }
  if (from > to) return false;
  // Within the cells the boxes cover: a window's edge or a scroll bar beside the text is no
  // character's.
  std::vector<std::pair<int, int>> runs;
  for (int c = from; c <= to; ++c) {
    if (blankCell(grid, index, c)) continue;
    if (!runs.empty() && runs.back().second == c - 1) runs.back().second = c;
    else runs.emplace_back(c, c);
  }
  QList<Word> words;
  for (const Word& w : line)
    if (!w.isEmpty()) words << w;
  // Each run, and the words it holds.
  std::vector<std::pair<qsizetype, qsizetype>> holds;
  qsizetype next = 0;
  for (const auto& [first, last] : runs) {
    if (next >= words.size()) return false;
    const qsizetype start = next;
    int filled = int(words[next++].size());
    while (filled < last - first + 1 && next < words.size()) {
      if (!cellInk(grid.cell(index, first + filled), grid.baselines[index]).lowBar) return false;
      filled += 1 + int(words[next++].size());
    }
    if (filled != last - first + 1) return false;
    holds.emplace_back(start, next);
  }
  if (next != words.size()) return false;
  Line placed;
  for (size_t r = 0; r < runs.size(); ++r) {
    Word word;
    for (qsizetype w = holds[r].first; w < holds[r].second; ++w) {
      if (w > holds[r].first) {
        Glyph underscore;
        underscore.text = QStringLiteral("_");
        underscore.confidence = std::min(word.back().confidence, words[w].front().confidence);
        word << underscore;
      }
      word << words[w];
    }
    for (qsizetype k = 0; k < word.size(); ++k) {
      const int cell = runs[r].first + int(k);
      // A box over another cell than its character's is the recogniser's mistake: the
      // character's ink is its cell's.
      if (word[k].cell != cell || word[k].box.isEmpty()) {
        const QRect ink = inkIn(grid.cell(index, cell));
        if (!ink.isEmpty()) word[k].box = ink;
      }
      word[k].cell = cell;
    }
    placed << word;
  }
  line = placed;
  return true;
}

// Whether a cell of a line holds no ink, its edge columns aside, where a smoothed neighbour's
// ink can reach. Outside the picture a cell is blank.
bool TextPicture::blankCell(const Grid& grid, int line, int index) const {
  const QRect whole = grid.cell(line, index);
  QRect cell = whole.intersected(grey_.rect());
  if (cell.isEmpty()) return true;
  if (whole.width() >= 6) cell = cell.intersected(whole.adjusted(1, 0, -1, 0));
  const auto inkedRow = [&](int y) {
    for (int x = cell.left(); x <= cell.right(); ++x)
      if (inkAt(x, y) >= 0.5f) return true;
    return false;
  };
  // Lines of a terminal touch: a tall mark of the next line (a parenthesis, a bracket) can reach
  // into this line's last row, and a low one of the line before into its first. Ink along the
  // band's edge alone, in a few rows, is theirs; a glyph of its own reaches its middle.
  const int edge = std::max(1, whole.height() / 5);
  int top = cell.top(), bottom = cell.bottom();
  if (cell.top() == whole.top())
    while (top <= bottom && top - cell.top() < edge && inkedRow(top)) ++top;
  if (cell.bottom() == whole.bottom())
    while (bottom >= top && cell.bottom() - bottom < edge && inkedRow(bottom)) --bottom;
  for (int y = top; y <= bottom; ++y)
    if (inkedRow(y)) return false;
  return true;
}

// Whether a line's spaces are blank cells: in a picture mostly not in cells, a line of a
// proportional font whose digits are all one width ("backup at 03:15, 87.5% done") can fit cells
// word by word, but none of its spaces, narrower than a cell, leaves one blank.
bool TextPicture::spacedByCells(const Line& line, int index, const Grid& grid) const {
  int breaks = 0;
  for (qsizetype wi = 1; wi < line.size(); ++wi) {
    if (line[wi - 1].isEmpty() || line[wi].isEmpty()) continue;
    ++breaks;
    for (int cell = line[wi - 1].back().cell + 1; cell < line[wi].front().cell; ++cell)
      if (blankCell(grid, index, cell)) return true;
  }
  return breaks < 2;
}

// How many cells a word's characters stand over, from the first one's to the last one's.
int TextPicture::Grid::span(const Word& word) const {
  return word.isEmpty() ? 0 : word.back().cell - word.front().cell + 1;
}

// Text in cells: most of its characters are in words that stand over as many cells as they have
// characters (a proportional font's narrow letters share cells).
bool TextPicture::Grid::holds(const Line& line) const {
  int fitting = 0, all = 0;
  for (const Word& w : line) {
    all += int(w.size());
    if (span(w) == w.size()) fitting += int(w.size());
  }
  return all > 0 && fitting * 10 >= all * 8;
}

// One character read twice: the word stands over one cell fewer than it has characters, and two
// of its readings share a cell. The second reading is beside that cell or in it: of the pairs
// there, the two whose boxes stand closest, within half a cell, are one character, and the less
// sure reading goes. Boxes are rough, so readings merely crowded into one cell are kept.
void TextPicture::dropDoubleReadings(QList<Line>& lines, const Grid& grid) {
  const auto apart = [](const Glyph& a, const Glyph& b) { return std::abs(b.box.center().x() - a.box.center().x()); };
  for (Line& line : lines)
    for (Word& w : line) {
      if (w.size() < 2 || grid.span(w) != w.size() - 1) continue;
      qsizetype shared = 1;
      while (shared < w.size() && w[shared].cell != w[shared - 1].cell) ++shared;
      if (shared == w.size()) continue;
      qsizetype at = shared;
      for (qsizetype i : {shared - 1, shared + 1})
        if (i >= 1 && i < w.size() && apart(w[i - 1], w[i]) < apart(w[at - 1], w[at])) at = i;
      if (apart(w[at - 1], w[at]) * 2 <= grid.pitch) w.removeAt(w[at - 1].confidence < w[at].confidence ? at - 1 : at);
    }
}

// The recogniser takes an underscore beside a letter for part of that letter ("e_" one wide "e",
// "_l" an "L"): a glyph of one character over several cells, one of which holds a low bar alone,
// is the glyph in its own cell and an underscore in each such cell.
void TextPicture::splitLowBars(Line& line, int index, const Grid& grid) const {
  for (Word& w : line)
    for (qsizetype i = 0; i < w.size(); ++i) {
      const auto [first, count] = grid.cells(w[i].box);
      if (w[i].text.size() != 1 || count < 2) continue;
      QList<bool> bar;
      int bars = 0;
      for (int c = first; c < first + count; ++c) {
        bar << cellInk(grid.cell(index, c), grid.baselines[index]).lowBar;
        bars += bar.back();
      }
      if (bars == 0 || bars >= count) continue;
      // A bar cell where an underscore was read already is that one's: the one beside the glyph,
      // or the last of the word before ("backup_" "home").
      QList<bool> read(count, false);
      for (const Word& other : line)
        for (const Glyph& g : other)
          if (&g != &w[i] && g.text == u"_") {
            const int c = grid.cells(g.box).first;
            if (c >= first && c < first + count && bar[c - first]) read[c - first] = true;
          }
      // The glyph keeps the cells that are not bars (one run of them), each bar cell not read
      // already its own "_".
      Glyph glyph = w[i];
      w.removeAt(i);
      QRect own;
      for (int c = first; c < first + count; ++c)
        if (!bar[c - first]) own |= grid.cell(index, c);
      bool placed = false;
      for (int c = first; c < first + count; ++c) {
        if (read[c - first]) {
          continue;
        } else if (bar[c - first]) {
          Glyph underscore;
          underscore.text = QStringLiteral("_");
          underscore.confidence = glyph.confidence;
          underscore.box = grid.cell(index, c).intersected(glyph.box);
          w.insert(i++, underscore);
        } else if (!placed) {
          placed = true;
          Glyph kept = glyph;
          kept.box = own.intersected(glyph.box);
          w.insert(i++, kept);
        }
      }
      --i;
    }
}

// The ink of one cell, and what kind of mark it is.
TextPicture::CellInk TextPicture::cellInk(const QRect& cell, int baseline) const {
  CellInk c;
  if (!grey_.rect().intersects(cell)) return c;
  // A cell the picture's edge cuts is read with paper beyond the edge, unless its glyph runs off
  // the picture: cut, that is not its shape (a dollar sign cut at its top is an s).
  if (!grey_.rect().contains(cell)) {
    const QRect in = cell.intersected(grey_.rect());
    const auto inkAlong = [&](int x0, int y0, int dx, int dy, int n) {
      for (int i = 0; i < n; ++i)
        if (inkAt(x0 + i * dx, y0 + i * dy) >= 0.15f) return true;
      return false;
    };
    if ((cell.top() < in.top() && inkAlong(in.left(), in.top(), 1, 0, in.width())) ||
        (cell.bottom() > in.bottom() && inkAlong(in.left(), in.bottom(), 1, 0, in.width())) ||
        (cell.left() < in.left() && inkAlong(in.left(), in.top(), 0, 1, in.height())) ||
        (cell.right() > in.right() && inkAlong(in.right(), in.top(), 0, 1, in.height())))
      return c;
  }
  const int w = cell.width(), h = cell.height();
  c.width = w;
  c.ink.reserve(size_t(w) * size_t(h));
  std::vector<bool> inked(size_t(h), false);
  for (int y = cell.top(); y <= cell.bottom(); ++y)
    for (int x = cell.left(); x <= cell.right(); ++x) {
      const float a = inkAt(x, y);
      c.ink.push_back(a);
      if (a >= 0.15f) inked[size_t(y - cell.top())] = true;
    }
  // Lines of a terminal touch: the tallest marks of the next line can reach this line's last
  // row, and the lowest of the line before its first. A little ink at the band's edge with paper
  // between it and much more is theirs.
  const auto rowsInk = [&](int from, int to) {
    float sum = 0;
    for (int r = std::min(from, to); r <= std::max(from, to); ++r)
      for (int x = 0; x < w; ++x) sum += c.ink[size_t(r) * w + x];
    return sum;
  };
  const auto dropEdge = [&](int from, int step) {
    int y = from;
    while (y >= 0 && y < h && inked[size_t(y)]) y += step;
    if (y == from || y < 0 || y >= h) return;
    int beyond = y;
    while (beyond >= 0 && beyond < h && !inked[size_t(beyond)]) beyond += step;
    if (beyond < 0 || beyond >= h) return;  // nothing else in the cell
    if (rowsInk(from, y - step) * 3 > rowsInk(beyond, step > 0 ? h - 1 : 0)) return;
    for (int r = from; r != y; r += step) {
      std::fill_n(c.ink.begin() + long(r) * w, w, 0.f);
      inked[size_t(r)] = false;
    }
  };
  dropEdge(h - 1, -1);
  dropEdge(0, 1);
  QRect box, faint;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const float a = c.ink[size_t(y) * w + x];
      c.mass += a;
      if (a >= 0.5f) box |= QRect(cell.left() + x, cell.top() + y, 1, 1);
      // A smoothed neighbour's ink can reach a cell's edge columns (as `blankCell` allows for).
      if (a >= 0.15f && (w < 6 || (x > 0 && x < w - 1))) faint |= QRect(cell.left() + x, cell.top() + y, 1, 1);
    }
  c.blank = box.isEmpty();
  if (!c.blank) {
    // Faint columns too: a small font's two strokes can be smoothed to half their ink.
    int left = w, right = -1;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (c.ink[size_t(y) * w + x] >= 0.25f) {
          left = std::min(left, x);
          right = std::max(right, x);
        }
    c.columns = right - left + 1;
  }
  if (c.mass > 0) {
    // Mirrored about the row its ink balances on, between rows where that falls between them.
    float moment = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) moment += float(y) * c.ink[size_t(y) * w + x];
    const float middle = moment / c.mass;
    float differ = 0;
    for (int y = 0; y < h; ++y) {
      const float m = 2 * middle - float(y);
      const int above = int(std::floor(m));
      const float part = m - float(above);
      for (int x = 0; x < w; ++x) {
        const auto at = [&](int row) { return row < 0 || row >= h ? 0.f : c.ink[size_t(row) * w + x]; };
        differ += std::abs(c.ink[size_t(y) * w + x] - (at(above) * (1 - part) + at(above + 1) * part));
      }
    }
    c.upsideDown = differ / (2 * c.mass);
  }
  // A low bar: all of it under the baseline, across most of the cell, far wider than tall.
  c.lowBar = !c.blank && box.top() > baseline && box.width() * 2 > cell.width() && box.height() * 3 <= box.width();
  // A smoothed font's underscore can be a line a pixel tall between two rows, faint in both:
  // all the cell holds is that line, under the baseline.
  if (c.blank && !faint.isEmpty())
    c.lowBar = faint.top() > baseline && faint.width() * 2 > cell.width() && faint.height() <= 2;
  c.stacked = stackedMarks(box);
  // The tail: the lower half of the rows of ink under the baseline.
  if (!c.blank && box.bottom() > baseline + 1) {
    const int below = baseline + 1 - cell.top(), lowest = box.bottom() - cell.top();
    float sum = 0, moment = 0;
    for (int y = (below + lowest + 1) / 2; y <= lowest; ++y)
      for (int x = 0; x < w; ++x) {
        sum += c.ink[size_t(y) * w + x];
        moment += (float(x) + 0.5f) * c.ink[size_t(y) * w + x];
      }
    if (sum > 0) c.tail = moment / sum / float(w);
  }
  // Smoothed small marks run into each other; a bitmap font's are crisp enough to read alone.
  if (pixelDrawn_ && !c.blank) {
    c.pieces = inkPieces(box);
    c.barOnTop = barAcross(box, box.top());
    c.barBelow = barAcross(box, box.bottom());
    if (c.stacked) c.marks = stackedReading(box, baseline);
    else if (c.pieces == 1 && wave(box, baseline)) c.marks = QStringLiteral("~");
  }
  if (c.marks.isEmpty() && !c.blank && caret(box, cell.top(), baseline)) c.marks = QStringLiteral("^");
  return c;
}

// How many strokes the ink within a box is, strokes that touch at a corner being one.
int TextPicture::inkPieces(const QRect& box) const {
  const int w = box.width(), h = box.height();
  std::vector<uint8_t> seen(size_t(w) * size_t(h), 0);
  const auto inked = [&](int x, int y) { return inkAt(box.left() + x, box.top() + y) >= 0.5f; };
  int pieces = 0;
  std::vector<int> stack;
  for (int y0 = 0; y0 < h; ++y0)
    for (int x0 = 0; x0 < w; ++x0) {
      if (seen[size_t(y0) * w + x0] || !inked(x0, y0)) continue;
      ++pieces;
      seen[size_t(y0) * w + x0] = 1;
      stack.push_back(y0 * w + x0);
      while (!stack.empty()) {
        const int x = stack.back() % w, y = stack.back() / w;
        stack.pop_back();
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int nx = x + dx, ny = y + dy;
            if (nx < 0 || ny < 0 || nx >= w || ny >= h || seen[size_t(ny) * w + nx] || !inked(nx, ny)) continue;
            seen[size_t(ny) * w + nx] = 1;
            stack.push_back(ny * w + nx);
          }
      }
    }
  return pieces;
}

// A tilde: one short wavy stroke above the baseline, wider than tall and more than a bar, that
// begins lower at its left end than it ends at its right (a caret's ends are level). The
// recogniser reads a bitmap font's for an opening quote.
bool TextPicture::wave(const QRect& box, int baseline) const {
  if (box.width() < 4 || box.height() < 2 || box.height() * 2 > box.width() + 2 || box.bottom() >= baseline) return false;
  const auto lowest = [&](int x) {
    for (int y = box.bottom(); y >= box.top(); --y)
      if (inkAt(x, y) >= 0.5f) return y;
    return box.top() - 1;
  };
  return lowest(box.left()) > lowest(box.right());
}

// Outside cells, a mark read as a caret by its own ink is one; the line's capitals and digits
// say how high its letters reach.
void TextPicture::settleCarets(Line& line) const {
  const int base = baselineOf(line);
  int top = base;
  for (const Word& w : line)
    for (const Glyph& g : w)
      if (g.text.size() == 1 && (g.text[0].isDigit() || g.text[0].isUpper()) && g.box.bottom() == base) top = std::min(top, g.box.top());
  if (base - top < 4) return;
  for (Word& w : line)
    for (Glyph& g : w)
      if (g.text.size() == 1 && !g.text[0].isLetterOrNumber() && caret(inkIn(g.box), top, base)) g.text = QStringLiteral("^");
}

// A caret: one mark high above the baseline, widening from a narrow top to its two feet, which
// stand apart. The recogniser reads one for an asterisk (whose arms are widest at its middle), an
// opening quote or an A (which stands on the baseline).
bool TextPicture::caret(const QRect& box, int top, int baseline) const {
  if (box.width() < 3 || box.height() < 2 || (box.bottom() - top) * 4 > (baseline - top) * 3) return false;
  // Each row reaches as far as the one above it or further, within the box: a neighbour can stand
  // a pixel from its foot ("^#").
  int topLeft = 0, topRight = 0, lastLeft = box.right() + 2, lastRight = box.left() - 2;
  for (int y = box.top(); y <= box.bottom(); ++y) {
    int left = box.right() + 2, right = box.left() - 2;
    for (int x = box.left(); x <= box.right(); ++x)
      if (inkAt(x, y) >= 0.15f) {
        left = std::min(left, x);
        right = std::max(right, x);
      }
    if (left > right || left > lastLeft || right < lastRight) return false;
    if (y == box.top()) {
      topLeft = left;
      topRight = right;
    }
    lastLeft = left;
    lastRight = right;
  }
  // Its top is narrow and in the middle (a tilde's highest row is its left or right end).
  if ((topRight - topLeft + 1) * 2 > lastRight - lastLeft + 2 || std::abs(topLeft + topRight - lastLeft - lastRight) > 2)
    return false;
  // The feet stand apart: paper between them on the lowest row.
  for (int x = lastLeft + 1; x < lastRight; ++x)
    if (inkAt(x, box.bottom()) < 0.15f) return true;
  return false;
}

// What two marks one above the other are, by their shapes alone: two dots a colon, a dot over a
// comma's tail a semicolon, two bars an equals sign; nothing where they are none of these. The
// recogniser takes a small colon for a 3 beside digits; the marks say otherwise.
QString TextPicture::stackedReading(const QRect& box, int baseline) const {
  std::vector<QRect> marks;
  bool inked = false;
  for (int y = box.top(); y <= box.bottom(); ++y) {
    QRect row;
    for (int x = box.left(); x <= box.right(); ++x)
      if (inkAt(x, y) >= 0.15f) row |= QRect(x, y, 1, 1);
    if (!row.isEmpty() && !inked) marks.push_back(row);
    else if (!row.isEmpty()) marks.back() |= row;
    inked = !row.isEmpty();
  }
  if (marks.size() != 2) return {};
  const QRect& top = marks[0];
  const QRect& bottom = marks[1];
  const auto dot = [](const QRect& r) { return r.height() <= r.width() + 1 && r.width() <= r.height() + 1; };
  const auto bar = [](const QRect& r) { return r.width() >= r.height() * 2; };
  if (bar(top) && bar(bottom)) return QStringLiteral("=");
  if (!dot(top)) return {};
  // A colon's two dots are the same pixels. A small font's semicolon can have a tail no taller
  // than its dot (xterm's: a diamond over a hook of three rows): its marks are of one size but
  // not of one shape.
  const auto sameShape = [&] {
    if (top.size() != bottom.size()) return false;
    for (int y = 0; y < top.height(); ++y)
      for (int x = 0; x < top.width(); ++x)
        if ((inkAt(top.left() + x, top.top() + y) >= 0.5f) != (inkAt(bottom.left() + x, bottom.top() + y) >= 0.5f)) return false;
    return true;
  };
  if (top.size() == bottom.size() && !sameShape() && bottom.bottom() >= baseline) return QStringLiteral(";");
  // The lower dot of a colon can reach a row below the baseline the letters show; a
  // semicolon's tail is taller than its dot, and not much.
  if (dot(bottom) && std::abs(bottom.height() - top.height()) <= 1 && bottom.bottom() <= baseline + 1)
    return QStringLiteral(":");
  if (bottom.height() >= top.height() + 2 && bottom.height() <= top.height() * 2 + 1 && bottom.width() <= top.width() + 1 &&
      bottom.bottom() > baseline)
    return QStringLiteral(";");
  return {};
}

// Whether the ink within a box is two marks or more, one above the other with paper between
// (a colon, a semicolon, an equals sign, quotes over nothing): no digit is, and of the letters
// only i and j. Marks inside another (the dot in a zero) do not count.
bool TextPicture::stackedMarks(const QRect& box) const {
  if (box.isEmpty()) return false;
  int gaps = 0;
  bool inked = false, before = false;
  for (int y = box.top(); y <= box.bottom(); ++y) {
    bool any = false;
    // Faint ink counts: a smoothed stroke that joins two parts can be light where it is thin.
    for (int x = box.left(); x <= box.right() && !any; ++x) any = inkAt(x, y) >= 0.15f;
    if (any && !inked && before) ++gaps;
    if (any) before = true;
    inked = any;
  }
  return gaps > 0;
}

namespace {
bool alphanumeric(const QString& s) { return s.size() == 1 && s[0].isLetterOrNumber(); }
// The glyphs of a word that stand in a number: a run of letters, digits and their look-alikes
// between marks ("10", "41" in "10:41", "c41e0d9c", "2026" in "2026-12-04") that holds a digit and
// otherwise only hexadecimal digits and look-alikes of digits ("c4le@d9c"). "eth1" read as "ethl",
// "valid", "lo" or "dc41e0@host" is no such run.
void glyphsInNumbers(TextPicture::Word& word, QSet<const TextPicture::Glyph*>& into) {
  for (qsizetype start = 0; start < word.size();) {
    const auto inRun = [&](qsizetype at) {
      const QString& t = word[at].text;
      return t.size() == 1 && (t[0].isLetterOrNumber() || !digitAlike(t).isEmpty());
    };
    qsizetype end = start;
    while (end < word.size() && inRun(end)) ++end;
    if (end == start) {
      ++start;
      continue;
    }
    bool digit = false, number = true;
    for (qsizetype i = start; i < end && number; ++i) {
      const QChar c = word[i].text[0];
      digit = digit || c.isDigit();
      // "0x" begins a hexadecimal number, whatever its zero was read as.
      const bool prefix = c == u'x' && i == start + 1 && (word[start].text == u"0" || word[start].text == u"O");
      number = hexDigit(c) || !digitAlike(word[i].text).isEmpty() || prefix;
    }
    if (digit && number)
      for (qsizetype i = start; i < end; ++i) into.insert(&word[i]);
    start = end;
  }
}
// Whether a reading that `agreeing` of a group's `members` were read as is plainly theirs: three
// in four, and three at least.
bool mostAgree(qsizetype agreeing, qsizetype members) { return agreeing >= 3 && agreeing * 4 >= members * 3; }

// What a vote may change a reading into: punctuation never turns into a digit or a letter, and an
// l, I or i into another of them only of another case (a small font's can be a few pixels apart,
// where the recogniser's "q" and "g", or "c" and "e", for one glyph are not).
bool mayBecome(const QString& from, const QString& to) {
  if (!alphanumeric(from)) return !alphanumeric(to);
  const QString slim = QStringLiteral("lIi");
  if (slim.contains(from) && to.size() == 1 && slim.contains(to)) return from.toLower() == to.toLower();
  return true;
}
// What a g or a q is by where its tail stands (see `CellInk::tail`), where that is not what it
// was read as; nothing where the tail agrees, says nothing, or the reading is neither.
QString tailed(const QString& reading, float tail) {
  if (reading == u"g" && tail >= kRightTail) return QStringLiteral("q");
  if (reading == u"q" && tail >= 0 && tail <= kTurnedTail) return QStringLiteral("g");
  return {};
}
// Whether a reading of a letter that reaches below the baseline would become one that never does:
// a Q whose cell is an O's but for its tail, which is too small a part of its ink to tell the
// two groups apart, is still a Q.
bool losesTail(const QString& from, const QString& to) {
  const QString tailed = QStringLiteral("gjpqyQ");
  return from.size() == 1 && tailed.contains(from) && !(to.size() == 1 && tailed.contains(to));
}
// What stacked marks may be.
bool mayBeStacked(const QString& s) { return !alphanumeric(s) || s == u"i" || s == u"j"; }
// What is always drawn in marks one above the other: a question or exclamation mark, a colon,
// a semicolon, an equals sign, and a letter with a mark over it.
bool drawnStacked(const QString& s) {
  if (s.size() != 1) return false;
  if (QStringLiteral("?!:;=\u00f7").contains(s)) return true;
  const QString parts = s.normalized(QString::NormalizationForm_D);
  return s[0].isLetter() && parts.size() > 1 && parts[1].category() == QChar::Mark_NonSpacing;
}
// What is always drawn as two marks side by side: double quotes.
bool drawnTwice(const QString& s) { return s.size() == 1 && QStringLiteral("\"\u201c\u201d\u201e\u2033").contains(s); }
// What no font draws in fewer than three columns: two strokes with paper between them, a ring
// round a hole, or arms about a middle.
bool drawnWide(const QString& s) { return drawnTwice(s) || (s.size() == 1 && QStringLiteral("*\u00b0\u00ae\u00a9\u2122").contains(s)); }
}  // namespace

// Whether a glyph's marks allow a reading: in a pixel drawing, where each stroke can be counted,
// a reading drawn in marks one above the other needs them, and double quotes need two marks.
bool TextPicture::marksAllow(const CellInk& ink, const QString& reading) const {
  // A six and a nine have a loop at one end and a hook at the other; a glyph that is its own
  // image upside down is none (a small zero is read as a six).
  if ((reading == u"6" || reading == u"9") && ink.mass > 0 && ink.upsideDown < kLevelGlyph) return false;
  // A caret's shape is its alone.
  if (ink.marks == u"^") return reading == u"^";
  // Double quotes are two strokes side by side, across a third of the cell at least; a single
  // stroke narrower than that is a single quote, however smoothed.
  if (drawnTwice(reading) && ink.columns > 0 && ink.columns * 3 < ink.width) return false;
  // Marks that are two strokes, a ring or arms: a stroke two columns across is none, the
  // smoothed single quote of a small font.
  if (drawnWide(reading) && ink.columns > 0 && ink.columns < 3) return false;
  if (!pixelDrawn_ || ink.pieces == 0) return true;
  if (drawnStacked(reading) && !ink.stacked) return false;
  if (drawnTwice(reading) && ink.pieces < 2) return false;
  // A slash is a slanted stroke: no row of it is a bar (a small font's seven is read as one).
  if ((reading == u"/" || reading == u"\\") && ink.barOnTop) return false;
  // A capital F, E or T begins in a bar along its top (a small f's hook does not reach across it).
  if ((reading == u"F" || reading == u"E" || reading == u"T") && !ink.barOnTop) return false;
  // A two and a z end in a bar along their foot (a percent sign's lower ring does not); a z begins
  // in a bar along its top, where a two's top is round.
  if ((reading == u"2" || reading == u"z" || reading == u"Z") && !ink.barBelow) return false;
  if ((reading == u"z" || reading == u"Z") && !ink.barOnTop) return false;
  if (reading == u"2" && ink.barOnTop) return false;
  return true;
}

// Whether the row `y` of a box's ink, three pixels wide at least, is a bar across all of it.
bool TextPicture::barAcross(const QRect& box, int y) const {
  if (box.width() < 3) return false;
  for (int x = box.left(); x <= box.right(); ++x)
    if (inkAt(x, y) < 0.5f) return false;
  return true;
}

// Whether the ink in a box begins and ends in bars across all of it, as a bracket's does (a
// parenthesis curves at both ends).
bool TextPicture::barredEnds(const QRect& box) const {
  return box.height() >= 3 && barAcross(box, box.top()) && barAcross(box, box.bottom());
}

// Whether a glyph's marks rule a reading out: stacked marks allow only what may be drawn so, other
// ink what `marksAllow` allows.
bool TextPicture::ruledOut(const CellInk& ink, const QString& reading) const {
  return ink.stacked ? !mayBeStacked(reading) : !marksAllow(ink, reading);
}

// How far two cells' ink differs, as a share of the more of it; cells of two sizes (bands of two
// heights) are wholly different.
float TextPicture::inkDifference(const CellInk& a, const CellInk& b) {
  if (a.ink.size() != b.ink.size()) return 1;
  float differ = 0;
  for (size_t i = 0; i < a.ink.size(); ++i) differ += std::abs(a.ink[i] - b.ink[i]);
  return differ / std::max({a.mass, b.mass, 1.f});
}

// The same, its edge columns aside, where a wide neighbour's smoothed ink can reach.
float TextPicture::innerDifference(const CellInk& a, const CellInk& b) {
  if (a.ink.size() != b.ink.size() || a.width != b.width || a.width < 3) return 1;
  float differ = 0, massA = 0, massB = 0;
  for (size_t i = 0; i < a.ink.size(); ++i) {
    const int x = int(i % size_t(a.width));
    if (x == 0 || x == a.width - 1) continue;
    differ += std::abs(a.ink[i] - b.ink[i]);
    massA += a.ink[i];
    massB += b.ink[i];
  }
  return differ / std::max({massA, massB, 1.f});
}

// Glyphs are grouped by their cells' pixels and each group takes the reading most of it
// supports; a group whose readings disagree and whose best reading another group holds
// unanimously takes its next best, since two different glyphs are two different characters.
void TextPicture::voteByCells(QList<Line>& lines, const QList<bool>& inCells, const Grid& grid) const {
  struct Group {
    CellInk ink;
    QList<Glyph*> members;
  };
  std::vector<Group> groups;
  QSet<const Glyph*> amidSmall;  // glyphs between two small letters of their word
  QHash<const Glyph*, QString> ownMarks;  // what each glyph's own marks are, where they are plain
  QSet<const Glyph*> besideDigit;         // glyphs with a digit beside them in their word
  QSet<const Glyph*> amongLetters;        // glyphs between letters, or before a small letter and a letter
  QHash<const Glyph*, float> tails;       // where each glyph's tail stands (see `CellInk::tail`)
  QSet<const Glyph*> inNumbers;           // glyphs that stand in numbers (see `glyphsInNumbers`)
  QHash<const Glyph*, QuoteStands> stands;  // where each glyph would stand as a quote
  // Cells whose ink differs by a share d differ in amount by no more than d: only groups of
  // about the same amount are compared.
  std::multimap<float, size_t> byMass;
  for (qsizetype li = 0; li < lines.size(); ++li) {
    if (!inCells[li]) continue;
    // What each cell of the line was read as: the recogniser can cut a word where no blank cell
    // is ("from=0s Lo"), and a glyph's neighbours are those of the cells beside it.
    QHash<int, QChar> readIn;
    for (const Word& w : lines[li])
      for (const Glyph& g : w)
        if (!g.text.isEmpty() && !readIn.contains(g.cell)) readIn.insert(g.cell, g.text[0]);
    for (Word& w : lines[li]) {
      glyphsInNumbers(w, inNumbers);
      // In a word over more or fewer cells than it has characters, the glyphs alone in their cells.
      const bool fits = grid.span(w) == w.size();
      for (qsizetype k = 0; k < w.size(); ++k) {
        Glyph& g = w[k];
        if (g.text.size() != 1) continue;
        if (!fits && ((k > 0 && w[k - 1].cell == g.cell) || (k + 1 < w.size() && w[k + 1].cell == g.cell))) continue;
        const auto letterAt = [&](qsizetype at) { return at >= 0 && at < w.size() && !w[at].text.isEmpty() ? w[at].text[0] : QChar(); };
        if (letterAt(k - 1).isLower() && letterAt(k + 1).isLower()) amidSmall.insert(&g);
        if (letterAt(k - 1).isDigit() || letterAt(k + 1).isDigit()) besideDigit.insert(&g);
        const auto cellAt = [&](int step) { return readIn.value(g.cell + step); };
        if (!cellAt(-1).isLetterOrNumber() && cellAt(1).isLower() && cellAt(2).isLetter() && !QStringLiteral("xXob").contains(cellAt(1)))
          amongLetters.insert(&g);
        else if (cellAt(-1).isLetter() && cellAt(1).isLetter()) amongLetters.insert(&g);
        stands.insert(&g, quoteStands(w, k));
        CellInk ink = cellInk(grid.cell(int(li), g.cell), grid.baselines[li]);
        if (ink.ink.empty()) continue;
        // A g whose tail goes straight down on its right is a q, and a q whose tail turns back
        // under it a g, whatever the glyphs of about the same pixels are read as.
        tails.insert(&g, ink.tail);
        if (const QString shaped = tailed(g.text, ink.tail); !shaped.isEmpty()) g.text = shaped;
        // Likewise a parenthesis (in a pixel drawing) or a J whose top and foot are bars is a
        // bracket. Its ink is looked for a little above its cell: a bracket reaches higher than
        // the letters whose reach the cells are cut to.
        const bool parenthesis = pixelDrawn_ && (g.text == u"(" || g.text == u")");
        if ((parenthesis || g.text == u"J") && barredEnds(inkIn(grid.cell(int(li), g.cell).adjusted(0, -2, 0, 0))))
          g.text = g.text == u"(" ? QStringLiteral("[") : QStringLiteral("]");
        if (!ink.marks.isEmpty()) ownMarks.insert(&g, ink.marks);
        size_t into = groups.size();
        float nearest = kSameGlyph;
        const auto end = byMass.upper_bound(ink.mass / (1 - kSameGlyph));
        for (auto it = byMass.lower_bound(ink.mass * (1 - kSameGlyph)); it != end; ++it) {
          const float differ = inkDifference(ink, groups[it->second].ink);
          if (differ < nearest) {
            nearest = differ;
            into = it->second;
          }
        }
        if (into == groups.size()) {
          byMass.emplace(ink.mass, into);
          groups.push_back(Group{std::move(ink), {}});
        }
        groups[into].members << &g;
      }
    }
  }

  struct Reading {
    QMap<QString, float> support;  // each reading's confidence, added over the members
    QMap<QString, int> firsts;     // how many members were read so
    QString best;
  };
  std::vector<Reading> readings(groups.size());
  // Everything a group's members were taken for, their own readings among them, with the
  // recogniser's confidence added over the members.
  const auto choicesOf = [&](size_t i) {
    QMap<QString, float> all;
    for (const Glyph* g : groups[i].members)
      for (const auto& [text, confidence] : g->choices) all[text] += confidence;
    return all;
  };
  QMap<QString, size_t> heldBy;  // a reading that every member of a group had, and that group
  for (size_t i = 0; i < groups.size(); ++i) {
    Reading& r = readings[i];
    // The members' own readings decide; what else each might be counts only where the marks
    // rule out every reading the members had.
    const bool stacked = groups[i].ink.stacked;
    // A six or nine that is its own image upside down was a zero.
    const auto read = [&](const QString& text) {
      return (text == u"6" || text == u"9") && !marksAllow(groups[i].ink, text) ? QStringLiteral("0") : text;
    };
    for (const Glyph* g : groups[i].members) {
      ++r.firsts[read(g->text)];
      r.support[read(g->text)] += std::max(g->confidence, 1.f);
    }
    const QMap<QString, float> others = choicesOf(i);
    const auto pick = [&](const QMap<QString, float>& from) {
      float most = -1;
      for (auto it = from.cbegin(); it != from.cend(); ++it)
        if (it.value() > most && (!stacked || mayBeStacked(it.key())) && marksAllow(groups[i].ink, it.key())) {
          most = it.value();
          r.best = it.key();
        }
    };
    pick(r.support);
    // A letter that three members in four and three at least were read as stands, whatever the
    // marks say: a smoothed s whose middle stroke is faint looks like two marks one above the other.
    if (r.best.isEmpty()) {
      const auto most = std::max_element(r.firsts.cbegin(), r.firsts.cend());
      if (most != r.firsts.cend() && most.key().size() == 1 && most.key()[0].isLetter() &&
          mostAgree(most.value(), groups[i].members.size()))
        r.best = most.key();
    }
    if (r.best.isEmpty()) pick(others);
    // Stacked marks whose shapes are plain are read by them: the recogniser takes a small
    // semicolon for a colon as readily as a colon for a 3.
    const QString& marks = groups[i].ink.marks;
    if (!marks.isEmpty() && (r.best.isEmpty() || QStringLiteral(":;=").contains(r.best) || marks == u"^" ||
                             (marks == u"~" && !alphanumeric(r.best))))
      r.best = marks;
    // A quote of one drawing that opens in one place and closes or joins letters in another is
    // the straight one, the only quote drawn for both: the recogniser reads a terminal's straight
    // quote as a curly one by where it stands ("‘df -h'" and "o‘brien" of one group).
    if (const int kind = quoteKind(r.best); kind >= 0) {
      bool opening = false, other = false;
      for (const Glyph* g : groups[i].members) {
        const QuoteStands at = stands.value(g, QuoteStands::Apart);
        opening = opening || at == QuoteStands::Opening;
        other = other || at == QuoteStands::Closing || at == QuoteStands::Joining;
      }
      if (opening && other) r.best = kind == 0 ? QStringLiteral("'") : QStringLiteral("\"");
    }
    if (groups[i].members.size() >= 2 && r.firsts.size() == 1 && r.firsts.contains(r.best)) heldBy[r.best] = i;
  }
  // The language model leans to letters amid letters: in a picture of hexadecimal values it reads
  // most of its ones as l and its zeros as O ("c4le0d9c", "2O26-l2-O4"), and the group follows.
  // A group read as a letter drawn almost as a digit, most of whose members stand in numbers, is
  // that digit, where its members also were taken for it and no other group of pixels is read as
  // it by every member.
  for (size_t i = 0; i < groups.size(); ++i) {
    Reading& r = readings[i];
    const QString digit = digitAlike(r.best);
    if (digit.isEmpty() || heldBy.contains(digit) || !choicesOf(i).contains(digit)) continue;
    const qsizetype members = groups[i].members.size();
    const qsizetype numbers = std::count_if(groups[i].members.cbegin(), groups[i].members.cend(),
                                            [&](const Glyph* g) { return inNumbers.contains(g); });
    if (numbers < 2 || numbers * 2 <= members) continue;
    float all = 0;
    for (const float support : std::as_const(r.support)) all += support;
    r.best = digit;
    r.firsts = {{digit, int(members)}};
    r.support = {{digit, all}};
    for (Glyph* g : groups[i].members) g->text = digit;
  }
  QSet<QString> bests;
  for (const Reading& r : readings) bests.insert(r.best);
  // What the members of a group were nearly as sure of as of their reading, that no group is read
  // as and their marks allow, among what `wanted` takes; nothing where there is no such reading.
  const auto nearlyAsSure = [&](size_t i, const auto& wanted) {
    const QMap<QString, float> others = choicesOf(i);
    const Reading& r = readings[i];
    const float sure = r.support.value(r.best) * (groups[i].members.size() > 1 ? 0.85f : 0.9f);
    QString best;
    float most = sure;
    for (auto it = others.cbegin(); it != others.cend(); ++it)
      if (it.key() != r.best && it.value() >= most && wanted(it.key()) && !bests.contains(it.key()) &&
          !ruledOut(groups[i].ink, it.key())) {
        most = it.value();
        best = it.key();
      }
    return best;
  };
  for (size_t i = 0; i < groups.size(); ++i) {
    Reading& r = readings[i];
    if (r.best.size() != 1 || !r.best[0].isLetterOrNumber()) continue;
    const float mass = groups[i].ink.mass;
    // Two glyphs of different pixels and of one weight are two characters: a group read as a
    // group of more members is read, whose members were nearly as sure of another reading, is that
    // ("glen" for "qlen" where "average" shows the g).
    bool twice = false;
    for (size_t j = 0; j < groups.size() && !twice && r.firsts.size() == 1; ++j)
      twice = j != i && readings[j].best == r.best && groups[j].members.size() > groups[i].members.size() &&
              std::abs(groups[j].ink.mass - mass) <= 0.2f * std::max(groups[j].ink.mass, mass);
    QString now = twice ? nearlyAsSure(i, [](const QString& s) { return s.size() == 1 && s[0].isLetterOrNumber(); }) : QString();
    // Such a zero that begins or stands in words of letters is a capital O ("0rder" where the
    // picture's zeros are other pixels).
    if (now.isEmpty() && twice && r.best == u"0" &&
        std::all_of(groups[i].members.cbegin(), groups[i].members.cend(), [&](const Glyph* g) { return amongLetters.contains(g); }))
      now = QStringLiteral("O");
    // A capital drawn much as a digit is, standing beside digits mostly, is the digit a third of
    // its members at least were read as, or that they were nearly as sure of (xterm's nine read as
    // an S: "1S2.0.2.44", "0.2S"). Only one that is no unit: "120G", "64K" and "12.7s" are.
    const QChar c = r.best[0];
    if (now.isEmpty() && QStringLiteral("SOIZ").contains(c)) {
      const qsizetype beside = std::count_if(groups[i].members.cbegin(), groups[i].members.cend(),
                                             [&](const Glyph* g) { return besideDigit.contains(g); });
      if (beside * 2 > groups[i].members.size()) {
        float most = 0;
        for (auto it = r.support.cbegin(); it != r.support.cend(); ++it)
          if (isDigit(it.key()) && r.firsts.value(it.key()) * 3 >= groups[i].members.size() && it.value() > most &&
              !ruledOut(groups[i].ink, it.key())) {
            most = it.value();
            now = it.key();
          }
        if (now.isEmpty()) now = nearlyAsSure(i, [](const QString& s) { return isDigit(s); });
      }
    }
    if (now.isEmpty()) continue;
    bests.insert(now);
    r.best = now;
    r.firsts = {{now, int(groups[i].members.size())}};
    for (Glyph* g : groups[i].members) g->text = now;
  }
  // A letter or digit that a group of more members and other pixels is read as, every one of them,
  // is another character: other pixels also where a wide neighbour's ink at the cell's edge is
  // left aside. Where the recogniser also took it for a symbol or a letter that no glyph of the
  // picture is read as, with a third of its confidence at least, it is that: the language model
  // leans to letters inside a word ("77&ref" read as "77eref", "id=42&sort" as "42asort"), and to
  // digits after digits ("31.2G" as "31.26").
  for (size_t i = 0; i < groups.size(); ++i) {
    Reading& r = readings[i];
    if (!alphanumeric(r.best)) continue;
    const bool contradicted = std::any_of(groups.cbegin(), groups.cend(), [&](const Group& other) {
      const size_t j = size_t(&other - groups.data());
      return j != i && readings[j].best == r.best && readings[j].firsts.size() == 1 && other.members.size() >= 2 &&
             other.members.size() > groups[i].members.size() && innerDifference(groups[i].ink, other.ink) >= kSameGlyph;
    });
    if (!contradicted) continue;
    const QMap<QString, float> others = choicesOf(i);
    // A symbol first: that is what the language model leans away from.
    const auto likeliest = [&](bool letters) {
      QString found;
      float most = r.support.value(r.best) / 3;
      for (auto it = others.cbegin(); it != others.cend(); ++it)
        if (it.key().size() == 1 && it.key()[0].isLetter() == letters && !it.key()[0].isDigit() && !it.key()[0].isSpace() &&
            it.value() >= most && !bests.contains(it.key()) && !ruledOut(groups[i].ink, it.key())) {
          most = it.value();
          found = it.key();
        }
      return found;
    };
    QString symbol = likeliest(false);
    if (symbol.isEmpty()) symbol = likeliest(true);
    if (symbol.isEmpty()) continue;
    bests.insert(symbol);
    r.best = symbol;
    r.firsts = {{symbol, int(groups[i].members.size())}};
    for (Glyph* g : groups[i].members) g->text = symbol;
  }
  // How many rows a cell's ink stands over, at half strength: the cells' ink, which no
  // neighbour's box reaches into, says how tall a glyph is.
  const auto inkRows = [](const CellInk& ink) {
    int top = -1, bottom = -1;
    for (size_t k = 0; ink.width > 0 && k < ink.ink.size(); ++k)
      if (ink.ink[k] >= 0.5f) {
        const int row = int(k / size_t(ink.width));
        if (top < 0) top = row;
        bottom = row;
      }
    return top < 0 ? 0 : bottom - top + 1;
  };
  // And how tall the groups read as small letters without ascenders and as capitals stand.
  std::vector<int> smallRows, capitalRows;
  for (size_t i = 0; i < groups.size(); ++i) {
    if (readings[i].firsts.size() != 1 || groups[i].ink.stacked) continue;
    if (QStringLiteral("acemnorsuvwxz").contains(readings[i].best)) smallRows.push_back(inkRows(groups[i].ink));
    else if (QStringLiteral("ABDEFHKLMNPRTY").contains(readings[i].best)) capitalRows.push_back(inkRows(groups[i].ink));
  }
  const int smallTall = middleOf(smallRows, 2), capitalTall = middleOf(capitalRows, 2);
  // A letter whose small and capital forms differ only in size, read in the other case ("kwh",
  // "Zram"), is of the case whose letters stand as tall as it does, unless another glyph of the
  // picture is read as that letter.
  for (size_t i = 0; smallTall > 0 && capitalTall > smallTall && i < groups.size(); ++i) {
    Reading& r = readings[i];
    // Only a letter every member was read as, in one case or the other: one some of them had
    // instead of a digit's is no letter.
    if (r.best.size() != 1 || !QStringLiteral("csuvwxzCSUVWXZ").contains(r.best) ||
        std::any_of(r.firsts.keyBegin(), r.firsts.keyEnd(), [&](const QString& read) { return read.toLower() != r.best.toLower(); }))
      continue;
    const int rows = inkRows(groups[i].ink);
    const QString other = r.best[0].isUpper() ? r.best.toLower() : r.best.toUpper();
    if (bests.contains(other) || (r.best[0].isUpper() ? rows > smallTall : rows < capitalTall)) continue;
    bests.insert(other);
    r.best = other;
    r.firsts = {{other, int(groups[i].members.size())}};
    for (Glyph* g : groups[i].members)
      if (g->text.size() == 1 && g->text[0].isLetter()) g->text = other;
  }
  // How tall the picture's small letters without an ascender stand, by the middle of them.
  std::vector<int> smallHeights;
  for (const Group& group : groups)
    for (const Glyph* g : group.members)
      if (g->text.size() == 1 && QStringLiteral("acemnorsuvwxz").contains(g->text)) smallHeights.push_back(g->box.height());
  const int smallHeight = std::max(0, middleOf(smallHeights, 1));
  // Whether a group's glyphs stand taller than the small letters, as a capital does: by their
  // cells' ink where the picture's small letters and capitals differ in it, else by their boxes.
  const auto tall = [&](const Group& group) {
    if (smallTall > 0 && capitalTall > smallTall) return inkRows(group.ink) > smallTall;
    return smallHeight > 0 && std::all_of(group.members.cbegin(), group.members.cend(),
                                          [&](const Glyph* g) { return g->box.height() * 5 > smallHeight * 6; });
  };
  for (size_t i = 0; i < groups.size(); ++i) {
    Reading& r = readings[i];
    if (r.best.isEmpty()) continue;
    // A capital whose small letter looks alike (a small font's l with its foot is an L), read where
    // the glyph stands between small letters ("exampLe"), is that small letter, unless another
    // glyph of the picture is, or it stands taller than the small letters ("kWh"): two glyphs are
    // two characters.
    if (r.best.size() == 1 && QStringLiteral("CLSUVWXZ").contains(r.best) && !bests.contains(r.best.toLower()) &&
        (r.best == u"L" || !tall(groups[i])) &&
        std::any_of(groups[i].members.cbegin(), groups[i].members.cend(), [&](const Glyph* g) { return amidSmall.contains(g); })) {
      r.best = r.best.toLower();
      for (Glyph* g : groups[i].members)
        if (g->text.size() == 1 && g->text[0].isLetter()) g->text = r.best;
      continue;
    }
    if (r.firsts.size() > 1 && heldBy.contains(r.best) && heldBy.value(r.best) != i) {
      QString next;
      float most = -1;
      for (auto it = r.support.cbegin(); it != r.support.cend(); ++it)
        if (it.key() != r.best && r.firsts.contains(it.key()) && !heldBy.contains(it.key()) && it.value() > most &&
            (!groups[i].ink.stacked || mayBeStacked(it.key())) && marksAllow(groups[i].ink, it.key())) {
          most = it.value();
          next = it.key();
        }
      if (!next.isEmpty() && most * 2 >= r.support.value(r.best)) r.best = next;
    }
    // A single glyph is only mended where its own marks rule out what it was read as; and where they
    // do, the reading goes whatever it was.
    // A letter that three readings in four of the same pixels give, and three at least, is that
    // letter also where it was read as punctuation (a small "l" as "]"); punctuation still never
    // turns into a digit.
    const qsizetype members = groups[i].members.size();
    const bool agreed = mostAgree(r.firsts.value(r.best), members) && !groups[i].ink.stacked;
    const bool plainLetter = agreed && r.best.size() == 1 && r.best[0].isLetter();
    // Likewise a zero with a mark inside (a dot, a slash), which the recogniser can read as an at
    // sign or a circled letter: where most of the same pixels are a zero, those are too.
    const bool plainZero = agreed && r.best == u"0";
    // A glyph read as punctuation where every other member of its group was read as one letter is
    // that letter too, where the recogniser also took it for it: at a line's start, with no word
    // before it to lean on, it reads the f of "fd12:" as a hash, a yen or a pound sign.
    const bool othersAgree = members >= 2 && r.best.size() == 1 && r.best[0].isLetter() && r.firsts.value(r.best) + 1 == members;
    // The others must not have taken it for that punctuation in turn (an ampersand read as "é").
    const auto offered = [&](const Glyph* g) {
      return offers(g, r.best) && std::none_of(groups[i].members.cbegin(), groups[i].members.cend(),
                                               [&](const Glyph* m) { return m != g && offers(m, g->text); });
    };
    for (Glyph* g : groups[i].members) {
      const bool marksRuleOut = ruledOut(groups[i].ink, g->text);
      if (g->text == r.best || (members < 2 && !marksRuleOut && !groups[i].ink.stacked)) continue;
      if (marksRuleOut || (plainLetter && !alphanumeric(g->text)) || (plainZero && QStringLiteral("@\u00a9\u00ae").contains(g->text)) ||
          (othersAgree && !alphanumeric(g->text) && offered(g)) || (digitAlike(g->text) == r.best && inNumbers.contains(g)) ||
          (mayBecome(g->text, r.best) && (members >= 2 || !mayBeStacked(g->text)) &&
           tailed(r.best, tails.value(g, -1)).isEmpty() && !(tails.value(g, -1) >= 0 && losesTail(g->text, r.best))))
        g->text = r.best;
      // Marks one above the other whose shapes are plain are read by them glyph by glyph too: a
      // small font's semicolon is near enough a colon to share its group.
      if (const QString own = ownMarks.value(g); !own.isEmpty() && QStringLiteral(":;=").contains(g->text)) g->text = own;
    }
  }
  // A glyph alone in its group can be so only because a wide neighbour's ink reaches into its
  // cell's edge (the w of "wc", whose c was read as an e). Its cell without the edge columns is
  // compared again: where it is then the glyph of a group of more members read one way, which
  // the recogniser also offered for it, it is read so.
  for (size_t i = 0; i < groups.size(); ++i) {
    if (groups[i].members.size() != 1) continue;
    Glyph* g = groups[i].members.first();
    size_t nearest = groups.size();
    float least = kSameGlyph;
    for (size_t j = 0; j < groups.size(); ++j)
      if (groups[j].members.size() >= 2 && readings[j].firsts.size() == 1)
        if (const float differ = innerDifference(groups[i].ink, groups[j].ink); differ < least) {
          least = differ;
          nearest = j;
        }
    if (nearest == groups.size()) continue;
    const QString& best = readings[nearest].best;
    if (best != g->text && !best.isEmpty() && mayBecome(g->text, best) && offers(g, best) && !ruledOut(groups[i].ink, best)) g->text = best;
  }
}

// Outside character cells a font still draws each character the same wherever it stands: an
// editor puts glyphs on whole pixels. So glyphs whose ink is the same pixels, as high above the
// baseline, are one character there too, and where two in three of them were read alike the rest
// are read so, where the recogniser also offered that reading for them ("CPUO" and "OxAB" where
// the picture's other zeros of those pixels were read as zeros). Between two letters that are not
// one letter in two cases nothing changes: the recogniser's box for a letter can stand over its
// neighbour, whose pixels then say nothing about it.
void TextPicture::voteByInk(QList<Line>& lines, const QList<bool>& inCells) const {
  struct Group {
    QRect box;  // the first member's
    int rise = 0;
    CellInk ink;
    QList<Glyph*> members;
    QString best;  // what two in three members at least, and three at least, were read as
  };
  std::vector<Group> groups;
  const auto inkOf = [&](const QRect& box) {
    CellInk ink;
    ink.width = box.width();
    for (int y = box.top(); y <= box.bottom(); ++y)
      for (int x = box.left(); x <= box.right(); ++x) {
        ink.ink.push_back(inkAt(x, y));
        ink.mass += ink.ink.back();
      }
    return ink;
  };
  // Only glyphs of one size, standing as high, are compared.
  std::map<std::tuple<int, int, int>, std::vector<size_t>> bySize;
  for (qsizetype li = 0; li < lines.size(); ++li) {
    if (inCells.value(li)) continue;
    const int base = baselineOf(lines[li]);
    for (Word& w : lines[li])
      for (Glyph& g : w) {
        if (g.text.size() != 1 || g.box.height() < 3) continue;
        CellInk ink = inkOf(g.box);
        std::vector<size_t>& alike = bySize[{g.box.width(), g.box.height(), base - g.box.bottom()}];
        size_t into = groups.size();
        float nearest = kSameGlyph;
        for (const size_t i : alike)
          if (const float differ = inkDifference(ink, groups[i].ink); differ < nearest) {
            nearest = differ;
            into = i;
          }
        if (into == groups.size()) {
          alike.push_back(into);
          groups.push_back(Group{g.box, base - g.box.bottom(), std::move(ink), {}, {}});
        }
        groups[into].members << &g;
      }
  }
  for (Group& group : groups) {
    const qsizetype members = group.members.size();
    if (members < 3) continue;
    QMap<QString, int> firsts;
    for (const Glyph* g : group.members) ++firsts[g->text];
    const auto most = std::max_element(firsts.cbegin(), firsts.cend());
    if (most.value() * 3 >= members * 2) group.best = most.key();
  }
  const auto adopt = [](Glyph* g, const QString& best) {
    if (g->text == best || !mayBecome(g->text, best)) return;
    // The recogniser's box for a point or a comma can stand over a whole neighbouring letter:
    // nothing read as a letter or digit becomes a mark.
    if (alphanumeric(g->text) && !alphanumeric(best)) return;
    if (g->text[0].isLetter() && best[0].isLetter() && g->text.toLower() != best.toLower()) return;
    if (offersAtAll(g, best)) g->text = best;
  };
  for (const Group& group : groups) {
    if (!group.best.isEmpty()) {
      for (Glyph* g : group.members) adopt(g, group.best);
      continue;
    }
    // A glyph whose box took in a column or two of its neighbour ("0x" in one box): the glyph of
    // a group that stands inside it, as high, is what it is.
    for (Glyph* g : group.members)
      for (const Group& other : groups) {
        const int spare = g->box.width() - other.box.width();
        if (other.best.isEmpty() || spare < 1 || spare > 2 || other.box.height() != g->box.height() || other.rise != group.rise) continue;
        const bool inside = [&] {
          for (int shift = 0; shift <= spare; ++shift)
            if (inkDifference(inkOf(QRect(g->box.left() + shift, g->box.top(), other.box.width(), other.box.height())), other.ink) < kSameGlyph)
              return true;
          return false;
        }();
        if (inside) {
          adopt(g, other.best);
          break;
        }
      }
  }
}

// Whether the ink in a box begins and ends in a narrow stroke in its middle, a third of its width
// at most.
bool TextPicture::strokeThrough(const QRect& box) const {
  if (box.width() < 3 || box.height() < 5) return false;
  const auto narrow = [&](int y) {
    int left = box.right() + 1, right = box.left() - 1;
    for (int x = box.left(); x <= box.right(); ++x)
      if (inkAt(x, y) >= 0.25f) {
        left = std::min(left, x);
        right = std::max(right, x);
      }
    return right >= left && (right - left + 1) * 3 <= box.width() && left > box.left() && right < box.right();
  };
  return narrow(box.top()) && narrow(box.bottom());
}

// The language model capitalises a word's first letter: "Zram" for "zram", "Is -la" for "ls -la".
// The picture's own letters say how tall each case stands. A capital whose small letter differs
// only in size (C, S, U, V, W, X, Z) that stands no taller than the small letters is the small
// one; and where the letters with ascenders stand taller than the capitals, an I as tall as they
// are is a small l, and an F a small f. Only that way round: a box can reach over a taller
// neighbour's ink, never stop short of its own. Lines of one height of letters are one size of
// text, measured together.
// An S whose stroke through it pokes out at both ends is a dollar sign, whatever its height.
void TextPicture::settleCaseByHeight(QList<Line>& lines) const {
  struct Size {
    std::vector<int> smalls, capitals, ascenders;
    std::vector<std::pair<Glyph*, int>> judged;  // and their heights
  };
  std::map<int, Size> sizes;
  for (Line& line : lines) {
    const int base = baselineOf(line);
    Size& size = sizes[medianHeight(line)];
    for (Word& w : line)
      for (Glyph& g : w) {
        if (g.text.size() != 1 || !g.text[0].isLetter()) continue;
        const QRect ink = inkIn(g.box);
        const QChar c = g.text[0];
        // A dollar sign is an S with a stroke through it, which pokes out above and below as a
        // narrow mark in its middle; an S begins and ends in wide curves.
        if (c == u'S' && strokeThrough(ink) && offersAtAll(&g, QStringLiteral("$"))) {
          g.text = QStringLiteral("$");
          continue;
        }
        // Only what stands on the baseline.
        if (std::abs(ink.bottom() - base) > 1) continue;
        if (QStringLiteral("acemnorsuvwxz").contains(c)) size.smalls.push_back(ink.height());
        else if (QStringLiteral("ABDEHKLMNPRTY").contains(c)) size.capitals.push_back(ink.height());
        else if (QStringLiteral("bdhk").contains(c)) size.ascenders.push_back(ink.height());
        if (QStringLiteral("CSUVWXZIF").contains(c)) size.judged.emplace_back(&g, ink.height());
      }
  }
  for (auto& [_, size] : sizes) {
    // By the middle of three heights at least.
    const int small = middleOf(size.smalls, 3), capital = middleOf(size.capitals, 3), ascender = middleOf(size.ascenders, 3);
    for (const auto& [g, height] : size.judged) {
      if (g->text == u"I" || g->text == u"F") {
        if (capital >= 0 && ascender > capital && height >= ascender) g->text = g->text == u"I" ? QStringLiteral("l") : QStringLiteral("f");
      } else if (small >= 0 && capital - small >= 2 && height <= small) {
        g->text = g->text.toLower();
      }
    }
  }
}

// The glyphs read in the lines that stand in cells, after the vote, one of each reading and ink.
std::vector<TextPicture::KnownGlyph> TextPicture::knownGlyphs(const QList<Line>& lines, const QList<bool>& inCells,
                                                             const Grid& grid) const {
  std::vector<KnownGlyph> known;
  for (qsizetype li = 0; li < lines.size(); ++li) {
    if (!inCells[li]) continue;
    for (const Word& w : lines[li]) {
      if (grid.span(w) != w.size()) continue;
      for (const Glyph& g : w) {
        if (g.text.size() != 1 || g.text == u"_") continue;
        CellInk ink = cellInk(grid.cell(int(li), g.cell), grid.baselines[li]);
        if (ink.blank) continue;
        const bool seen = std::any_of(known.begin(), known.end(), [&](const KnownGlyph& k) {
          return k.text == g.text && k.ink.ink == ink.ink;
        });
        if (!seen) known.push_back(KnownGlyph{std::move(ink), g.text});
      }
    }
  }
  return known;
}

// Words break where a blank cell is and nowhere else: two characters in neighbouring cells are
// one word, whatever gap the recogniser saw. A cell that nobody read between two that were is an
// underscore where its ink is a low bar, a space where it is blank (its edge columns aside, where
// a smoothed neighbour's ink can reach), and otherwise the character read elsewhere in the same
// pixels (a "1" after an underscore, which the recogniser took into it); only ink like no glyph
// read anywhere is left out.
void TextPicture::spaceByCells(Line& line, int index, const Grid& grid, const std::vector<KnownGlyph>& known) const {
  Line out;
  Word current;
  int lastCell = -1;  // the cell of the last character so far
  int blanks = 0;     // blank cells since then
  // A word begins after as many spaces as blank cells stand before it: a terminal's columns stay
  // in line.
  const auto add = [&](Glyph g) {
    if (current.isEmpty() && !out.isEmpty()) g.blanksBefore = blanks;
    blanks = 0;
    current << g;
  };
  // A blank cell ends the word before it.
  const auto blank = [&] {
    if (!current.isEmpty()) out << current;
    current.clear();
    ++blanks;
  };
  // Marks whose shapes are plain read as those; else no reading the marks rule out.
  const auto readAlike = [&](const CellInk& ink) -> QString {
    if (!ink.marks.isEmpty()) return ink.marks;
    const KnownGlyph* nearest = nullptr;
    float least = kSameGlyph;
    for (const KnownGlyph& k : known) {
      if (std::abs(k.ink.mass - ink.mass) > kSameGlyph * std::max(k.ink.mass, ink.mass) || ruledOut(ink, k.text)) continue;
      const float differ = inkDifference(ink, k.ink);
      if (differ < least) {
        least = differ;
        nearest = &k;
      }
    }
    return nearest ? nearest->text : QString();
  };
  for (const Word& w : line)
    for (const Glyph& g : w) {
      const int at = g.cell;
      for (int c = lastCell + 1; lastCell >= 0 && c < at; ++c) {
        const CellInk ink = cellInk(grid.cell(index, c), grid.baselines[index]);
        Glyph unread;
        unread.confidence = g.confidence;
        unread.box = grid.cell(index, c);
        unread.cell = c;
        if (ink.lowBar) {
          unread.text = QStringLiteral("_");
        } else if (blankCell(grid, index, c)) {
          blank();
          continue;
        } else {
          unread.text = readAlike(ink);
        }
        if (!unread.text.isEmpty()) add(unread);
      }
      // One reading twice, the second in the blank cell after the first (an "=" before a space),
      // is one character.
      if (at > lastCell && lastCell >= 0 && !current.isEmpty() && current.last().text == g.text && blankCell(grid, index, at))
        continue;
      const CellInk ink = cellInk(grid.cell(index, at), grid.baselines[index]);
      // Two readings in one cell (a dotted zero as "6" and "8") are the one glyph of the same pixels
      // read alone elsewhere, where there is one.
      if (!current.isEmpty() && current.last().cell == at) {
        const QString alike = readAlike(ink);
        if (!alike.isEmpty()) {
          current.last().text = alike;
          continue;
        }
      }
      lastCell = std::max(lastCell, at);
      // A reading its cell's marks rule out (a colon read as a 3 in a word the vote left alone,
      // its cells not its characters' number), and two characters read in one cell (a dotted
      // zero as "68"), go for what the marks or the same pixels read elsewhere.
      Glyph kept = g;
      const bool oneCell = grid.cells(g.box).second <= 1;
      const bool single = g.text.size() == 1, several = g.text.size() > 1 && oneCell && !g.text[0].isHighSurrogate();
      if (!ink.blank && (several || (single && ruledOut(ink, g.text))))
        if (const QString alike = readAlike(ink); !alike.isEmpty()) kept.text = alike;
      add(kept);
    }
  // A mark a few cells after the last glyph read, which the recogniser left out as a speck ("jq ."),
  // is read where its ink is a glyph read elsewhere in the picture; the first cell of other ink
  // ends the line, and ink that runs through a whole cell is a window's edge or a bar, not text.
  // Marks in a row ("...") are looked for past each other. A letter or digit is read only in the
  // cells right after the last word's, whose ink it continues ("wg0"): one a blank cell further
  // on may be another window's.
  bool continuing = true;
  for (int c = lastCell + 1, until = lastCell + kTrailingCells; lastCell >= 0 && c <= until; ++c) {
    const QRect cell = grid.cell(index, c);
    if (cell.left() >= grey_.width()) break;
    if (blankCell(grid, index, c)) {
      continuing = false;
      blank();
      continue;
    }
    if (inkIn(cell).height() >= cell.height() - 1) break;
    Glyph unread;
    unread.text = readAlike(cellInk(cell, grid.baselines[index]));
    if (unread.text.isEmpty() || (alphanumeric(unread.text) && !continuing)) break;
    unread.confidence = current.isEmpty() ? 0 : current.last().confidence;
    unread.box = cell;
    unread.cell = c;
    add(unread);
    until = std::max(until, c + kTrailingCells);
  }
  if (!current.isEmpty()) out << current;
  line = out;
}

// The recogniser can take the first words of a block of rows for a column of their own ("blake2",
// "lladdr" and "export" as three lines, the rest of each row as three more). Two lines that stand on
// one row, one after the other and no further apart than two letters are tall, are one line; real
// columns stand further apart.
void TextPicture::joinRows(QList<Line>& lines) {
  QList<QRect> boxes;
  QList<int> talls;
  for (const Line& line : lines) {
    QRect box;
    for (const Word& w : line) box |= wordBox(w);
    boxes << box;
    talls << medianHeight(line);
  }
  for (qsizetype i = 0; i < lines.size(); ++i)
    for (qsizetype j = 0; j < lines.size();) {
      const QRect &a = boxes[i], &b = boxes[j];
      const int tall = std::max(talls[i], talls[j]);
      const int shared = std::min(a.bottom(), b.bottom()) - std::max(a.top(), b.top()) + 1;
      // `j` goes on from `i` on its right.
      const int gap = b.left() - a.right() - 1;
      if (i == j || a.isEmpty() || b.isEmpty() || tall <= 0 || shared * 5 < std::min(a.height(), b.height()) * 3 || gap < 0 ||
          gap > 2 * tall) {
        ++j;
        continue;
      }
      lines[i] += lines[j];
      boxes[i] |= boxes[j];
      talls[i] = tall;
      lines.removeAt(j);
      boxes.removeAt(j);
      talls.removeAt(j);
      if (j < i) --i;
      j = 0;  // what `i` now ends in may go on in a line already passed
    }
}

TextPicture::Glyph TextPicture::readOffCell(const QString& text, int cell, const QRect& box) {
  Glyph g;
  g.text = text;
  g.cell = cell;
  g.box = box;
  g.confidence = 100;
  return g;
}

// A cell's pixels as a bitmap font's key: one byte a pixel, row by row, 1 for ink. A pixel drawing
// has no shades between paper and ink: whatever is not paper is ink, coloured text too.
QByteArray TextPicture::pixelsOf(const QRect& cell) const {
  QByteArray key(qsizetype(cell.width()) * cell.height(), '\0');
  for (int y = 0; y < cell.height(); ++y)
    for (int x = 0; x < cell.width(); ++x)
      if (inkAt(cell.left() + x, cell.top() + y) > 0) key[y * cell.width() + x] = 1;
  return key;
}

// A terminal draws its bitmap font pixel for pixel, so where the picture's cells are those of a
// font installed here, a cell's pixels are one of the font's characters exactly, or none. The
// font is the one whose characters most of the lines' inked cells are, each line's cells placed
// (a row or two up or down, a column aside) where most are; its bold is read too, as a terminal
// draws bold text in it. A line whose every inked cell is a character is read off its cells as a
// whole, words apart where blank cells are: a character the recogniser read as two, missed, or
// took for part of a neighbour comes out once, wherever its boxes put it. In a line in cells with
// other cells too (a symbol of another font, a coloured ground), a word whose every cell is a
// character is read so, and elsewhere each character in a cell that is one. The recogniser's
// reading stands where the pixels draw it among others ("A" and the Greek capital).
void TextPicture::readByFont(QList<Line>& lines, const QList<bool>& inCells, const Grid& grid) const {
  if (!pixelDrawn_ || !grid.pitch || grid.baselines.size() != lines.size()) return;
  const QList<BitmapFont> fonts = BitmapFont::installed(grid.pitch);
  if (fonts.isEmpty()) return;
  const auto cellAt = [&](const BitmapFont& font, const Placing& p, int index) { return p.cell(grid, index, font.width, font.height()); };
  // A font with its bold, in which a terminal draws bold text.
  const auto family = [&](const BitmapFont& font) {
    QList<const BitmapFont*> out{&font};
    for (const BitmapFont& other : fonts)
      if (other.name == font.name + u'B' && other.ascent == font.ascent && other.descent == font.descent) out << &other;
    return out;
  };
  // The cells each line's characters stand over: the first and the last.
  std::vector<std::pair<int, int>> spans;
  for (const Line& line : lines) {
    QRect box;
    for (const Word& w : line)
      if (!w.isEmpty()) box |= wordBox(w);
    const auto [first, count] = box.isEmpty() ? std::pair(0, 0) : grid.cells(box);
    spans.emplace_back(first, first + count - 1);
  }

  // Where a line's cells stand in a font: placed where most of its inked cells are characters.
  struct Placed {
    Placing placing;
    int read = 0, inked = 0;
  };
  const auto place = [&](const QList<const BitmapFont*>& inFont, qsizetype li) {
    const BitmapFont& font = *inFont.front();
    Placed best;
    // The grid's baseline is the foot of most letters: the row above the font's baseline.
    const int top = grid.baselines[li] + 1 - font.ascent;
    for (int dy = -2; dy <= 2; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        Placed here{{top + dy, dx}, 0, 0};
        for (int c = spans[size_t(li)].first; c <= spans[size_t(li)].second; ++c) {
          const QByteArray pixels = pixelsOf(cellAt(font, here.placing, c));
          if (!pixels.contains('\1')) continue;
          ++here.inked;
          if (!BitmapFont::drawnBy(inFont, pixels).isEmpty()) ++here.read;
        }
        if (here.read > best.read || (dy == -2 && dx == -1)) best = here;
      }
    return best;
  };
  // The font most inked cells are characters of, judged by enough lines to be sure, not all of a
  // whole screen's.
  const BitmapFont* chosen = nullptr;
  int bestRead = 0, bestInked = 0;
  for (const BitmapFont& font : fonts) {
    int read = 0, inked = 0;
    const QList<const BitmapFont*> inFont = family(font);
    for (qsizetype li = 0; li < lines.size() && inked < kCellsToJudgeAFont; ++li) {
      const Placed placed = place(inFont, li);
      read += placed.read;
      inked += placed.inked;
    }
    if (read > bestRead) {
      bestRead = read;
      bestInked = inked;
      chosen = &font;
    }
  }
  // Most of the cells: a cell or two of another font (a symbol, a wide character) aside.
  if (!chosen || bestRead < 3 || bestRead * 4 < bestInked * 3) return;
  const QList<const BitmapFont*> inFont = family(*chosen);

  for (qsizetype li = 0; li < lines.size(); ++li) {
    Line& line = lines[li];
    const Placing p = place(inFont, li).placing;
    // What a cell draws: nothing for a blank cell, no characters for pixels of none.
    QHash<int, std::optional<QStringList>> cache;
    // A cell the picture's edge cuts shows part of what it holds, which can be part of anything.
    const auto readCell = [&](int index) -> std::optional<QStringList> {
      if (const auto found = cache.constFind(index); found != cache.constEnd()) return *found;
      const QRect cell = cellAt(*chosen, p, index);
      const QByteArray pixels = pixelsOf(cell);
      std::optional<QStringList> r;
      if (pixels.contains('\1')) r = grey_.rect().contains(cell) ? BitmapFont::drawnBy(inFont, pixels) : QStringList();
      cache.insert(index, r);
      return r;
    };
    const auto isCharacter = [&](int index) {
      const auto r = readCell(index);
      return r && !r->isEmpty();
    };
    // Beyond what the recogniser read there can be anything (a window's edge, a scroll bar), and
    // its pixels can be those of a rare sign ("⎟"); a character it missed is a plain one.
    const auto isPlainCharacter = [&](int index) {
      const auto r = readCell(index);
      return r && !r->isEmpty() && r->front().size() == 1 && r->front()[0].unicode() > 0x20 && r->front()[0].unicode() < 0x7f;
    };
    const auto reading = [](const QStringList& drawn, const QString& read) { return drawn.contains(read) ? read : drawn.front(); };

    // A window's edge or a scroll bar's at the line's ends is a line of ink through the cell and on
    // beyond it, above and below; a character stays within its cell (a box-drawing one aside,
    // which borders text rather than being part of it).
    const auto ruleThrough = [&](int index) {
      const QRect cell = cellAt(*chosen, p, index);
      for (int x = cell.left(); x <= cell.right(); ++x) {
        bool through = inkAt(x, cell.top() - 1) > 0 && inkAt(x, cell.bottom() + 1) > 0;
        for (int y = cell.top(); y <= cell.bottom() && through; ++y) through = inkAt(x, y) > 0;
        if (through) return true;
      }
      return false;
    };
    auto [first, last] = spans[size_t(li)];
    while (first <= last && (!readCell(first) || ruleThrough(first))) ++first;
    while (last >= first && (!readCell(last) || ruleThrough(last))) --last;
    if (first > last) continue;
    // A character at the line's ends that the recogniser did not see at all.
    while (isPlainCharacter(first - 1)) --first;
    while (isPlainCharacter(last + 1)) ++last;
    bool whole = true;
    for (int c = first; c <= last && whole; ++c) whole = !readCell(c) || isCharacter(c);
    if (whole) {
      QHash<int, QString> readIn;
      for (const Word& w : line)
        for (const Glyph& g : w) readIn.insert(inCells.value(li) ? g.cell : grid.cells(g.box).first, g.text);
      Line rebuilt;
      int blanks = 0;
      for (int c = first; c <= last; ++c) {
        if (!readCell(c)) {
          ++blanks;
          continue;
        }
        Glyph g = readOffCell(reading(*readCell(c), readIn.value(c)), c, cellAt(*chosen, p, c));
        if (rebuilt.isEmpty() || blanks) {
          g.blanksBefore = blanks;
          rebuilt << Word();
        }
        rebuilt.last() << g;
        blanks = 0;
      }
      line = rebuilt;
      continue;
    }
    if (!inCells.value(li)) continue;
    for (Word& w : line) {
      if (w.isEmpty()) continue;
      const int from = w.front().cell, to = w.back().cell;
      bool wholeWord = true;
      for (int c = from; c <= to && wholeWord; ++c) wholeWord = isCharacter(c);
      QSet<int> done;
      for (qsizetype i = 0; i < w.size();) {
        const auto r = readCell(w[i].cell);
        // One character, so one reading of it.
        if (r && !r->isEmpty() && done.contains(w[i].cell)) {
          w.removeAt(i);
          continue;
        }
        if (r && !r->isEmpty()) {
          done.insert(w[i].cell);
          w[i].text = reading(*r, w[i].text);
        }
        ++i;
      }
      // A character the recogniser missed within a word whose every cell is one is read too.
      if (wholeWord)
        for (int c = from; c <= to; ++c)
          if (!done.contains(c)) {
            const auto at = std::find_if(w.begin(), w.end(), [&](const Glyph& g) { return g.cell > c; });
            w.insert(at, readOffCell(readCell(c)->front(), c, cellAt(*chosen, p, c)));
          }
    }
  }
}

// A terminal in a smoothed font draws each character in its cell as the font does at its size, so
// where the picture's cells are those of a monospace font installed here, the drawing a cell is
// nearest is its character. The font and size are those whose drawings of the characters the
// recogniser read differ least from their cells, each line placed where they differ least (a row
// or two up or down, a column aside). A character the recogniser read is taken for another only
// where that one's drawing fits the cell, and clearly better than its own reading's: the drawings
// are the font's, not the terminal's, and differ from them by a shade here and there. A character
// read twice, in one cell or once in the cell beside it where no character is drawn, is read
// once; and the one cell between two words that a drawing fits holds a character, not a space.
void TextPicture::readByDrawnFont(QList<Line>& lines, const QList<bool>& inCells, const Grid& grid) const {
  if (pixelDrawn_ || !grid.pitch || grid.baselines.size() != lines.size()) return;
  const QList<DrawnCellFont> fonts = DrawnCellFont::installed(grid.pitch);
  if (fonts.isEmpty()) return;
  // How far a cell's ink differs from a drawing, as a share of both together.
  const auto difference = [&](const DrawnCellFont& font, const Placing& p, int index, const std::vector<float>& drawing) {
    const int left = p.cell(grid, index, font.width, font.height()).left();
    float apart = 0, both = 0;
    for (int y = 0; y < font.height(); ++y)
      for (int x = 0; x < font.width; ++x) {
        const float a = inkAt(left + x, p.top + y), b = drawing[size_t(y * font.width + x)];
        apart += std::abs(a - b);
        both += a + b;
      }
    return both > 0 ? apart / both : 1.f;
  };
  // Where a line's cells stand in a font: where the glyphs the recogniser read differ least from
  // the font's drawings of them; and by how much they then differ, over how many.
  struct Placed {
    Placing placing;
    float apart = 0;
    int judged = 0;
  };
  const auto place = [&](const DrawnCellFont& font, qsizetype li) {
    Placed best;
    best.apart = -1;
    const int top = grid.baselines[li] + 1 - font.ascent;
    for (int dy = -2; dy <= 2; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        Placed here{{top + dy, dx}, 0, 0};
        for (const Word& w : lines[li])
          for (const Glyph& g : w)
            if (g.text.size() == 1)
              if (const std::vector<float>* drawing = font.inkOf(g.text[0])) {
                here.apart += difference(font, here.placing, g.cell, *drawing);
                ++here.judged;
              }
        if (best.apart < 0 || here.apart < best.apart) best = here;
      }
    return best;
  };
  // How far a font's drawings differ from the lines' cells, judged over `enough` of them.
  const auto fit = [&](const DrawnCellFont& font, int enough) {
    float apart = 0;
    int judged = 0;
    for (qsizetype li = 0; li < lines.size() && judged < enough; ++li) {
      if (!inCells.value(li)) continue;
      const Placed placed = place(font, li);
      apart += placed.apart;
      judged += placed.judged;
    }
    return judged ? apart / float(judged) : 2.f;
  };
  // A few cells set the fonts and sizes that are not the picture's far apart from the few that
  // may be; those few are judged over more.
  std::vector<std::pair<float, const DrawnCellFont*>> glance;
  for (const DrawnCellFont& font : fonts) glance.emplace_back(fit(font, kCellsToGlanceAtAFont), &font);
  std::sort(glance.begin(), glance.end(), [](auto& a, auto& b) { return a.first < b.first; });
  const DrawnCellFont* chosen = nullptr;
  float bestApart = 2;
  for (size_t i = 0; i < glance.size() && i < kFontsJudgedClosely; ++i)
    if (const float apart = fit(*glance[i].second, kCellsToJudgeAFont); apart < bestApart) {
      chosen = glance[i].second;
      bestApart = apart;
    }
  if (!chosen || bestApart > kDrawnFontFits) return;
  // The drawing a cell is nearest, how near, and how near the drawing of `read` is (2: it has none).
  struct Nearest {
    QChar character;
    float apart = 2, read = 2;
  };
  const auto nearestDrawing = [&](const Placing& p, int index, const QString& read) {
    Nearest n;
    for (qsizetype k = 0; k < chosen->characters.size(); ++k) {
      const float d = difference(*chosen, p, index, chosen->ink[size_t(k)]);
      if (read.size() == 1 && chosen->characters[k] == read[0]) n.read = d;
      if (d < n.apart) {
        n.apart = d;
        n.character = chosen->characters[k];
      }
    }
    return n;
  };
  for (qsizetype li = 0; li < lines.size(); ++li) {
    if (!inCells.value(li)) continue;
    const Placing p = place(*chosen, li).placing;
    Line& line = lines[li];
    for (qsizetype wi = 0; wi < line.size(); ++wi) {
      Word& w = line[wi];
      // How near each glyph's cell is to the nearest drawing.
      std::vector<float> nearest;
      for (Glyph& g : w) {
        const Nearest n = nearestDrawing(p, g.cell, g.text);
        nearest.push_back(n.apart);
        // A terminal's quotes are straight: one read as curly is straight where the straight
        // quote's drawing fits its cell, and as well as the curly one's.
        if (const std::vector<float>* curly = g.text.size() == 1 ? chosen->curlyInkOf(g.text[0]) : nullptr) {
          const QChar straight = quoteKind(g.text) == 0 ? u'\'' : u'"';
          const std::vector<float>* drawn = chosen->inkOf(straight);
          if (const float apart = drawn ? difference(*chosen, p, g.cell, *drawn) : 2.f;
              apart <= kDrawnCharacterFits && apart <= difference(*chosen, p, g.cell, *curly)) {
            g.text = QString(straight);
            continue;
          }
        }
        // A character of no drawing (a Cyrillic letter) could be taken for any of them.
        if (n.character.isNull() || n.read > 1 || QString(n.character) == g.text) continue;
        if (n.apart <= kDrawnCharacterFits && n.apart <= n.read * kDrawnCharacterCloser) g.text = QString(n.character);
      }
      // One character read twice, the copy placed in the cell beside it: its cell holds no
      // character at all (it is blank, or a window's edge), and the other is that character. Where
      // the copy stood in a blank cell inside the word, the word breaks there.
      for (qsizetype i = 1; i < w.size(); ++i) {
        // Two readings in one cell that a drawing fits are one character, which both now read.
        if (w[i].cell == w[i - 1].cell && w[i].text == w[i - 1].text && nearest[size_t(i)] <= kDrawnCharacterFits) {
          w.removeAt(i);
          nearest.erase(nearest.begin() + i);
          --i;
          continue;
        }
        if (w[i].text != w[i - 1].text || w[i].cell != w[i - 1].cell + 1) continue;
        const bool firstIsCopy = nearest[size_t(i - 1)] > kDrawnCharacterFits && nearest[size_t(i)] <= kDrawnCharacterFits;
        const bool secondIsCopy = nearest[size_t(i)] > kDrawnCharacterFits && nearest[size_t(i - 1)] <= kDrawnCharacterFits;
        if (!firstIsCopy && !secondIsCopy) continue;
        const qsizetype copy = firstIsCopy ? i - 1 : i;
        const int cell = w[copy].cell;
        const int blanksBefore = w[copy].blanksBefore;
        w.removeAt(copy);
        nearest.erase(nearest.begin() + copy);
        if (copy == 0) w.front().blanksBefore = blanksBefore;
        if (copy > 0 && copy < w.size() && blankCell(grid, int(li), cell)) {
          Word rest = w.mid(copy);
          w.resize(copy);
          rest.front().blanksBefore = 1;
          line.insert(wi + 1, rest);
          break;
        }
        --i;
      }
    }
    // A character the recogniser left out beside a word, in a cell a drawing fits: one of two
    // alike ("&&" read "&"), or one between two words taken for a space (an underscore low in its
    // cell, below where a blank cell is looked for ink), which joins them. Not past the line's
    // ends, where a window's edge or a caret stands.
    const auto leftOut = [&](int cell) {
      const Nearest n = nearestDrawing(p, cell, {});
      return n.character.isNull() || n.apart > kDrawnCharacterFits || n.character.unicode() >= 0x7f
                 ? std::optional<Glyph>()
                 : readOffCell(QString(n.character), cell, p.cell(grid, cell, chosen->width, chosen->height()));
    };
    for (qsizetype wi = 0; wi + 1 < line.size(); ++wi) {
      Word& before = line[wi];
      Word& after = line[wi + 1];
      if (before.isEmpty() || after.isEmpty() || after.front().cell <= before.back().cell + 1) continue;
      const int cell = before.back().cell + 1;
      const bool joins = after.front().cell == cell + 1;
      if (!joins && blankCell(grid, int(li), cell)) {
        // Or before the next word.
        if (blankCell(grid, int(li), after.front().cell - 1)) continue;
        if (const std::optional<Glyph> g = leftOut(after.front().cell - 1)) {
          after.prepend(*g);
          after.front().blanksBefore = std::max(1, std::exchange(after[1].blanksBefore, 0) - 1);
          --wi;
        }
        continue;
      }
      const std::optional<Glyph> g = leftOut(cell);
      if (!g) continue;
      before << *g;
      if (joins) {
        before += after;
        line.removeAt(wi + 1);
      }
      --wi;
    }
  }
}

QStringList TextPicture::text(const QList<Line>& lines) {
  QStringList out;
  for (const Line& line : lines) {
    QString joined;
    for (const Word& w : line) {
      QString word;
      for (const Glyph& g : w) word += g.text;
      if (word.isEmpty()) continue;
      if (!joined.isEmpty()) joined += QString(std::max(1, w.first().blanksBefore), u' ');
      joined += word;
    }
    joined = joined.trimmed();
    if (!joined.isEmpty()) out << joined;
  }
  return out;
}

// Text outside cells (an editor's, a dialog's) is drawn in a font installed here, most likely:
// each such line is read again by the drawing of its reading, and comes back as words of
// characters placed where the drawing puts them.
void TextPicture::readByDrawnText(QList<Line>& lines, const QList<bool>& inCells) const {
  if (pixelDrawn_) return;  // a bitmap font is no font Qt draws
  QList<DrawnText::Line> outside;
  QList<qsizetype> at;
  for (qsizetype li = 0; li < lines.size(); ++li) {
    if (inCells.value(li)) continue;
    DrawnText::Line line;
    line.text = text({lines[li]}).value(0);
    for (const Word& w : lines[li])
      if (!w.isEmpty()) {
        line.words << wordBox(w);
        line.box |= line.words.last();
      }
    if (line.text.isEmpty() || line.box.isEmpty()) continue;
    outside << line;
    at << li;
  }
  if (outside.isEmpty()) return;
  const QList<DrawnText::Reading> read = DrawnText::read(grey_, paper_, ink_, outside);
  for (qsizetype i = 0; i < read.size(); ++i) {
    const DrawnText::Reading& reading = read[i];
    if (reading.text.isEmpty() || reading.text == outside[i].text) continue;
    Line line;
    int blanks = 0;
    for (qsizetype c = 0; c < reading.text.size(); ++c) {
      if (reading.text[c] == u' ') {
        ++blanks;
        continue;
      }
      if (line.isEmpty() || blanks > 0) line.append(Word());
      line.last().append(readOffCell(reading.text.mid(c, 1), 0, reading.boxes[c]));
      line.last().last().blanksBefore = std::exchange(blanks, 0);
    }
    lines[at[i]] = line;
  }
}
