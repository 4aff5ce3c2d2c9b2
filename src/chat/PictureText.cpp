// Pictures in rendered text: emoji and the symbols drawn from the colour font, each shown as an
// object of the document whose picture is made once per cluster, font and colour and kept.
#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextLayout>
#include <QTextObjectInterface>
#include <functional>

#include "chat/MarkdownRenderer.h"

namespace MarkdownRenderer {
namespace {

// The font a picture's text is laid out in: its format's, filled in from the document's.
QFont fontOf(const QTextDocument* document, const QTextFormat& format) {
  return format.toCharFormat().font().resolve(document->defaultFont());
}

// How a cluster lies in its font, laid out alone: how far it advances, and how far its line reaches
// above the baseline (the colour font's ascent where it is higher than the text's), which the box
// its picture is drawn in holds.
struct Extent {
  qreal width = 0;
  qreal ascent = 0;
};

struct PictureKey {
  QString text;
  QFont font;
  QRgb colour = 0;
  qreal scale = 1;
  bool operator==(const PictureKey&) const = default;
};
size_t qHash(const PictureKey& key, size_t seed = 0) {
  return qHashMulti(seed, key.text, key.font, key.colour, key.scale);
}

// A drawn picture, and where its box stands from the point on the baseline its advance begins at.
struct Drawn {
  QImage image;
  QPointF offset;
};

// The kept extents and pictures. Distinct clusters are few in any text, but an answer may hold any
// number of them in any number of fonts: past a bound the kept ones are let go and made again.
constexpr qsizetype kMostKept = 4096;
template <typename Value>
Value& kept(QHash<PictureKey, Value>& cache, const PictureKey& key, const std::function<Value()>& make) {
  auto it = cache.find(key);
  if (it != cache.end()) return *it;
  if (cache.size() >= kMostKept) cache.clear();
  return *cache.insert(key, make());
}

Extent extentOf(const QString& text, const QFont& font) {
  static QHash<PictureKey, Extent> extents;
  return kept<Extent>(extents, {text, font}, [&] {
    QTextLayout layout(text, font);
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();
    return Extent{line.isValid() ? line.horizontalAdvance() : 0, line.isValid() ? line.ascent() : 0};
  });
}

// A picture's size in the layout: as wide as its characters, and as tall as the text font's ascent,
// for the layout stands an object on the baseline and makes a line as tall as its text font makes
// it whatever font the characters are drawn from. What reaches below the baseline is drawn below it.
QSizeF sizeOf(const QString& shown, const QFont& font, qreal ascent) { return {extentOf(shown, font).width, ascent}; }
QSizeF sizeOf(const QString& shown, const QFont& font) { return sizeOf(shown, font, QFontMetricsF(font).ascent()); }

class PicturePainter : public QObject, public QTextObjectInterface {
  Q_OBJECT
  Q_INTERFACES(QTextObjectInterface)
 public:
  using QObject::QObject;

  QSizeF intrinsicSize(QTextDocument* document, int, const QTextFormat& format) override {
    if (const QVariant size = format.property(pictureSize); size.isValid()) return size.toSizeF();
    const QString shown = format.stringProperty(pictureText);
    return shown.isEmpty() ? QSizeF(0, 0) : sizeOf(shown, fontOf(document, format));  // nothing after a picture's first
  }

  void drawObject(QPainter* painter, const QRectF& rect, QTextDocument* document, int, const QTextFormat& format) override {
    if (format.stringProperty(pictureText).isEmpty()) return;
    const QFont font = fontOf(document, format);
    const QTextCharFormat chars = format.toCharFormat();
    const QColor colour = chars.foreground().style() != Qt::NoBrush ? chars.foreground().color()
                                                                      : QGuiApplication::palette().text().color();
    const qreal scale = painter->device() ? painter->device()->devicePixelRatioF() : 1;
    const PictureKey key{format.stringProperty(pictureText), font, colour.rgba(), scale};
    static QHash<PictureKey, Drawn> pictures;
    static qsizetype bytes = 0;  // of the pictures kept, which are let go past 16 MB
    if (!pictures.contains(key) && (bytes > 16 * 1024 * 1024 || pictures.size() >= kMostKept)) {
      pictures.clear();
      bytes = 0;
    }
    const Drawn& drawn = kept<Drawn>(pictures, key, [&] {
      const Extent e = extentOf(key.text, font);
      const QFontMetricsF metrics(font);
      // The ink may reach past the advance and the line: the box holds both.
      const QRectF box = metrics.boundingRect(key.text)
                             .united(QRectF(0, -e.ascent, e.width, e.ascent + metrics.descent()))
                             .adjusted(-1, -1, 1, 1)
                             .toAlignedRect();
      Drawn d;
      d.offset = box.topLeft();
      d.image = QImage((box.size() * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
      d.image.setDevicePixelRatio(scale);
      d.image.fill(Qt::transparent);
      QPainter p(&d.image);
      p.setFont(font);
      p.setPen(colour);
      p.drawText(-box.topLeft(), key.text);
      bytes += d.image.sizeInBytes();
      return d;
    });
    const qreal baseline = rect.bottom();
    painter->drawImage(QPointF(rect.left(), baseline) + drawn.offset, drawn.image);
  }
};

bool isPicture(const QTextFormat& format) { return format.objectType() == kPictureObject; }

// Each object between `from` and `to` that stands for text, a picture's or a table part's: where it
// stands, and its format (whose `pictureText` is the characters a picture shows).
template <typename Visit>
void forObjects(const QTextDocument* document, int from, int to, Visit&& visit) {
  for (QTextBlock b = document->findBlock(from); b.isValid() && b.position() < to; b = b.next()) {
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment f = it.fragment();
      if (!f.isValid()) continue;
      const QTextCharFormat format = f.charFormat();
      if (!isPicture(format) && format.objectType() != kTableObject) continue;
      for (int at = std::max(from, f.position()); at < std::min(to, f.position() + f.length()); ++at) visit(at, format);
    }
  }
}

// A cluster that is read is a few characters. A longer one (pictures joined one after the other
// without end, a letter under a pile of marks) is cut after its last joiner within this many, or
// at this many: no font draws it as one picture, and a picture as wide as a line could not wrap.
constexpr int kLongestJoined = 32;

// Grapheme clusters from one to the next, none longer than `kLongestJoined`. Qt's finder pairs
// regional indicators wrongly after a pictograph (one flag after an emoji comes out as two halves):
// a run of them is paired here from its first.
class Clusters {
 public:
  explicit Clusters(QStringView text) : text_(text), finder_(QTextBoundaryFinder::Grapheme, text) {}
  // The end of the cluster that begins at `from`.
  qsizetype endOf(qsizetype from) {
    if (regionalAt(from)) return regionalAt(from + 2) ? from + 4 : from + 2;
    finder_.setPosition(from);
    qsizetype end = finder_.toNextBoundary();
    if (end <= from) end = text_.size();
    if (end - from <= kLongestJoined) return end;
    end = from + kLongestJoined;
    for (qsizetype i = end - 1; i > from; --i)
      if (text_[i].unicode() == 0x200D) return i + 1;
    return text_[end - 1].isHighSurrogate() ? end - 1 : end;
  }

 private:
  bool regionalAt(qsizetype i) const {
    return i + 1 < text_.size() && text_[i].unicode() == 0xD83C && text_[i + 1].unicode() >= 0xDDE6 &&
           text_[i + 1].unicode() <= 0xDDFF;
  }
  QStringView text_;
  QTextBoundaryFinder finder_;
};

// The text the cursor stands after, in its block, that a cluster of the text inserted may go on:
// the letters after the last picture before the cursor, after that picture. A picture holds as
// many characters as it shows, its first object showing them all, the others nothing.
struct TextBefore {
  int from = 0;          // where it begins in the document
  QString shown;         // its characters
  bool partial = false;  // whether the document holds only some of the characters its picture shows
  int picture = 0;       // how many of them the picture holds, 0 when it begins with letters
};
TextBefore textBefore(const QTextCursor& c) {
  const QTextDocument* document = c.document();
  const int at = c.position(), blockStart = c.block().position();
  int from = at;
  while (from > blockStart && at - from < kLongestJoined && document->characterAt(from - 1) != QChar::ObjectReplacementCharacter)
    --from;
  QTextCursor probe(c);
  probe.setPosition(from);
  probe.setPosition(at, QTextCursor::KeepAnchor);
  const QString letters = probe.selectedText();
  for (int head = from; head > blockStart && at - head < kLongestJoined; --head) {
    if (document->characterAt(head - 1) != QChar::ObjectReplacementCharacter) break;
    probe.setPosition(head);
    const QTextCharFormat f = probe.charFormat();
    if (!isPicture(f)) break;
    if (const QString shown = f.stringProperty(pictureText); !shown.isEmpty()) {
      const int held = from - head + 1;
      return TextBefore{head - 1, shown.left(held) + letters, held < shown.size(), held};
    }
  }
  return TextBefore{from, letters, false, 0};
}

// Whether text that begins with `first` may go on a cluster before the cursor: after a picture or
// half a character, or with a character that joins or marks the one before it. Most text begins
// a cluster of its own, and is not looked back from.
bool mayGoOn(const QTextCursor& c, QChar first) {
  const QChar before = c.position() > c.block().position() ? c.document()->characterAt(c.position() - 1) : QChar();
  return before == QChar::ObjectReplacementCharacter || before.isSurrogate() || before.unicode() == 0x200D ||
         first.isSurrogate() || first.isMark() || first.category() == QChar::Other_Format;
}

}  // namespace

void insertText(QTextCursor& c, QStringView text, const QTextCharFormat& format) {
  // As QTextCursor::insertText does, the text stands in place of the selection.
  if (c.hasSelection()) c.removeSelectedText();
  if (text.isEmpty()) return;
  if (QTextLayout* layout = c.block().layout(); layout && !layout->cacheEnabled() && costlyToShape(text))
    layout->setCacheEnabled(true);
  // A streamed text may stop inside a cluster, and a rewritten one go on from inside one: the text
  // goes on with the picture before the cursor, the characters of it the text holds.
  QString joined;
  if (const TextBefore before = mayGoOn(c, text.front()) ? textBefore(c) : TextBefore{}; !before.shown.isEmpty()) {
    // The cluster the place where the text begins falls in, from the first of the text before.
    const QString probe = before.shown + text.left(16).toString();
    Clusters clusters(probe);
    qsizetype start = 0, end = clusters.endOf(0);
    while (end < before.shown.size()) {
      start = end;
      end = clusters.endOf(start);
    }
    if (before.partial || (end > before.shown.size() && holdsPicture(QStringView(probe).sliced(start, end - start)))) {
      // A picture is written again whole, or not at all.
      if (start < before.picture) start = 0;
      c.setPosition(before.from + int(start), QTextCursor::KeepAnchor);
      c.removeSelectedText();
      joined = before.shown.sliced(start) + text.toString();
      text = joined;
    }
  }
  if (!holdsPicture(text)) {
    c.insertText(text.toString(), format);
    return;
  }
  QTextCharFormat head = format;
  head.setObjectType(kPictureObject);
  QTextCharFormat rest = head;
  rest.setProperty(pictureText, QString());
  // One font for all the pictures of the text, which is in one format.
  const QFont font = fontOf(c.document(), format);
  const qreal ascent = QFontMetricsF(font).ascent();
  Clusters clusters(text);
  qsizetype plainFrom = 0;
  for (qsizetype from = 0; from < text.size();) {
    const qsizetype to = clusters.endOf(from);
    const QStringView cluster = text.sliced(from, to - from);
    if (holdsPicture(cluster)) {
      if (from > plainFrom) c.insertText(text.sliced(plainFrom, from - plainFrom).toString(), format);
      const QString shown = cluster.toString();
      head.setProperty(pictureText, shown);
      head.setProperty(pictureSize, sizeOf(shown, font, ascent));
      c.insertText(QString(QChar::ObjectReplacementCharacter), head);
      if (cluster.size() > 1) c.insertText(QString(cluster.size() - 1, QChar::ObjectReplacementCharacter), rest);
      plainFrom = to;
    }
    from = to;
  }
  if (plainFrom < text.size()) c.insertText(text.sliced(plainFrom).toString(), format);
}

qsizetype clusterEnd(QStringView text, qsizetype at) {
  if (at <= 0 || at >= text.size()) return at;
  const qsizetype from = std::max<qsizetype>(0, at - 32);
  Clusters clusters(text.sliced(from, std::min(text.size(), at + 32) - from));
  qsizetype end = 0;
  while (end < at - from) end = clusters.endOf(end);
  return from + end;
}

void showPictures(QTextDocument* document) {
  QAbstractTextDocumentLayout* layout = document->documentLayout();
  if (!layout->handlerForObject(kPictureObject)) layout->registerHandler(kPictureObject, new PicturePainter(document));
}

QString textBetween(const QTextDocument* document, int from, int to) {
  QTextCursor c(const_cast<QTextDocument*>(document));
  c.setPosition(from);
  c.setPosition(to, QTextCursor::KeepAnchor);
  const QString raw = c.selectedText();
  if (!raw.contains(QChar::ObjectReplacementCharacter)) return raw;
  QString text;
  text.reserve(raw.size());
  int done = from;
  forObjects(
      document, from, to,
      [&](int at, const QTextCharFormat& format) {
        text += QStringView(raw).sliced(done - from, at - done);
        if (isPicture(format)) {
          text += format.stringProperty(pictureText);
        } else if (const TablePart* part = tablePartOf(document, format)) {
          text += textOf(*part);
        }
        done = at + 1;
      });
  text += QStringView(raw).sliced(done - from);
  return text;
}

QString textOf(const QTextBlock& block) {
  return textBetween(block.document(), block.position(), block.position() + block.length() - 1);
}

QTextDocumentFragment fragmentOf(const QTextCursor& selection) {
  const QTextDocumentFragment whole(selection);
  bool objects = false;
  forObjects(
      selection.document(), selection.selectionStart(), selection.selectionEnd(),
      [&](int, const QTextCharFormat&) { objects = true; });
  if (!objects) return whole;
  QTextDocument copy;
  copy.setUndoRedoEnabled(false);
  QTextCursor c(&copy);
  c.insertFragment(whole);
  QList<std::pair<int, QTextCharFormat>> found;
  forObjects(
      &copy, 0, copy.characterCount(), [&](int at, const QTextCharFormat& format) { found.append({at, format}); });
  // From the end, so the places of those before stay where they were found.
  for (qsizetype i = found.size() - 1; i >= 0; --i) {
    const auto& [at, format] = found[i];
    c.setPosition(at);
    c.setPosition(at + 1, QTextCursor::KeepAnchor);
    if (!isPicture(format)) {
      // A table part is copied as the table it shows.
      c.removeSelectedText();
      if (const TablePart* part = tablePartOf(selection.document(), format)) {
        QTextDocument table;
        writeTablePart(table, *part);
        c.insertFragment(QTextDocumentFragment(&table));
      }
      continue;
    }
    QTextCharFormat plain = format;
    plain.clearProperty(QTextFormat::ObjectType);
    plain.clearProperty(pictureText);
    plain.clearProperty(pictureSize);
    c.insertText(format.stringProperty(pictureText), plain);
  }
  return QTextDocumentFragment(&copy);
}

}  // namespace MarkdownRenderer

#include "PictureText.moc"
