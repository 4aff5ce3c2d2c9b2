/*
 * Shows one clipboard entry as a stage, a few labels and a list of facts. configure() picks the
 * stage content, label texts and facts from the entry's look, then calls layoutPane(), which
 * places the widgets according to which labels are showing. StageView holds its content as one
 * variant and repaints when it changes. A picture that is not cached arrives later through a
 * callback, which compares the entry's id with shownID_ before touching the stage. describedAs_
 * records the same state as lines of text, and the callback updates it too.
 */
#include "clipboard/ClipboardPreviewView.h"

#include <QDateTime>
#include <QFontDatabase>
#include <QLocale>
#include <QPainter>
#include <QPointer>
#include <QTextBoundaryFinder>
#include <cmath>

#include "clipboard/ClipboardBrowser.h"
#include "clipboard/ClipboardCollections.h"
#include "clipboard/ClipboardThumbnails.h"
#include "foundation/Characters.h"
#include "foundation/DateStyles.h"
#include "ui/Glass.h"
#include "ui/PathDisplay.h"
#include "ui/ResultIcons.h"

namespace {
// Goes into both the cache key and the load request, so that the two ask for the same size.
constexpr int kPreviewPixels = 900;
// When an entry has more facts than this, the earliest ones are dropped; see the end of
// configure().
constexpr int kMaxFacts = 5;

// Only exactly 1 takes the singular, so zero reads "0 words". The number is grouped as the user's
// locale does it.
QString counted(qint64 n, const QString& one, const QString& many) {
  return QLocale().toString(n) + u' ' + (n == 1 ? one : many);
}

// Walks the word boundaries and counts those where a word ends, so blanks and punctuation between
// words add nothing: "hello, world" has boundaries at 5, 6, 7 and 12, of which 5 and 12 end a
// word, giving 2.
int wordCount(const QString& text) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Word, text);
  int words = 0;
  for (qsizetype at = finder.toNextBoundary(); at >= 0; at = finder.toNextBoundary())
    if (finder.boundaryReasons() & QTextBoundaryFinder::EndOfItem) ++words;
  return words;
}

// The file size as people read it: decimal units, whole kilobytes, one decimal above.
QString byteCount(qint64 bytes) {
  if (bytes < 1000) return counted(bytes, QStringLiteral("byte"), QStringLiteral("bytes"));
  static const char* units[] = {"KB", "MB", "GB", "TB"};
  double value = double(bytes) / 1000;
  int unit = 0;
  // 999.95 is where one decimal would round up to 1000.0, so 999,960,000 bytes becomes "1.0 GB"
  // and not "1000.0 MB". The unit bound keeps the index inside the table; larger sizes stay in TB.
  while (value >= 999.95 && unit < 3) {
    value /= 1000;
    ++unit;
  }
  return QLocale().toString(value, 'f', unit == 0 ? 0 : 1) + u' ' + QLatin1String(units[unit]);
}

// The time is made local before its day is compared with today's local date; otherwise an entry
// copied near midnight could be given the wrong day.
QString copiedText(const QDateTime& when) {
  return DateStyles::dayInWordsShortTime(when.toLocalTime(), QDate::currentDate());
}

// The facts: label and value on one line each, the values lined up at a tab stop.
class FactsView : public QWidget {
 public:
  explicit FactsView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TranslucentBackground); }
  QList<ClipboardPreviewView::Fact> facts;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QFont font = Glass::systemFont(11);
    p.setFont(font);
    const QFontMetricsF metrics(font);
    const qreal lineHeight = metrics.height() + 4;
    qreal y = 0;
    for (const auto& [label, value] : facts) {
      // Stops at the first row that would not fit whole, so no line is drawn cut in half.
      if (y + metrics.height() > height()) break;
      p.setPen(Glass::tertiaryLabelColor().in(this));
      p.drawText(QRectF(0, y, 96, metrics.height()), Qt::AlignLeft | Qt::AlignVCenter, label);
      p.setPen(Glass::secondaryLabelColor().in(this));
      // The value column starts at 96; in a pane narrower than that the room is zero, not
      // negative.
      const qreal room = std::max<qreal>(0, width() - 96);
      p.drawText(QRectF(96, y, room, metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                 metrics.elidedText(value, Qt::ElideRight, room));
      y += lineHeight;
    }
  }
};

// A label that shortens its one line in the middle to fit (a name), or, for a sentence, wraps
// it onto a second line whole.
class MiddleLabel : public QLabel {
 public:
  using QLabel::QLabel;
  // Text has to be set through here and not through setText(), because the next resize puts full_
  // back. The wrap flag doubles as the record of whether the text is a sentence.
  void setFull(const QString& text, bool sentence = false) {
    full_ = text;
    setWordWrap(sentence);
    refit();
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    refit();
  }

 private:
  // Shortens from full_ each time, not from the text on display, so a name regains its lost middle
  // when the label grows.
  void refit() {
    QLabel::setText(wordWrap() ? full_ : fontMetrics().elidedText(full_, Qt::ElideMiddle, std::max(0, width())));
  }
  QString full_;
};
}  // namespace

// ---- StageView ----------------------------------------------------------------------------------

StageView::StageView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TranslucentBackground); }

void StageView::setContent(Content content) {
  content_ = std::move(content);
  update();
}

// Moves symbols and icons only, negative values upwards; pictures and swatches ignore it.
void StageView::setSymbolOffset(qreal offset) {
  symbolOffset_ = offset;
  update();
}

namespace {
// A picture centred in the area, shrunk to fit but never enlarged.
QRectF fittedPicture(const QRectF& area, const QSizeF& size) {
  // Guards the divisions below against an empty picture.
  if (size.width() <= 0 || size.height() <= 0) return area;
  // The smaller ratio wins and 1.0 caps it. An 800 by 400 picture in a 400 by 300 area gets
  // min(0.75, 0.5, 1.0) = 0.5 and is drawn 400 by 200; a 100 by 50 one keeps its size.
  const qreal scale = std::min({area.height() / size.height(), area.width() / size.width(), 1.0});
  const QSizeF scaled = size * scale;
  return QRectF(area.center() - QPointF(scaled.width() / 2, scaled.height() / 2), scaled);
}
}  // namespace

// Repeats the margin, fit and visibleRect() call of paintEvent(), so a change to one must be made
// in the other or the reported size will differ from the painted one. The result is not yet cut to
// the area; drawnPicture() does that.
std::optional<QRectF> StageView::pictureRect() const {
  const auto* picture = std::get_if<Picture>(&content_);
  if (!picture) return std::nullopt;
  const QRectF area = QRectF(rect()).adjusted(12, 12, -12, -12);
  const QRectF target = fittedPicture(area, picture->image.deviceIndependentSize());
  return visibleRect(target, area, 8).rect;
}

void StageView::drawSymbol(QPainter& p, const QString& name, qreal pointSize) {
  // Requests twice the screen's pixel ratio for a finer image; drawing at the device-independent
  // size below keeps those extra pixels from enlarging the symbol.
  const QImage tinted = ResultIcons::symbolImage(name, pointSize, Ink::secondary().in(this), devicePixelRatioF() * 2);
  if (tinted.isNull()) return;
  const QSizeF size = tinted.deviceIndependentSize();
  const QPointF centre = QRectF(rect()).center() + QPointF(0, symbolOffset_);
  p.drawImage(QRectF(centre - QPointF(size.width() / 2, size.height() / 2), size), tinted);
}

void StageView::paintEvent(QPaintEvent*) {
  // With no content not even the tile is painted, so the pane's background shows through.
  if (std::holds_alternative<None>(content_)) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF bounds = rect();
  const QPainterPath tile = Glass::roundedRect(bounds, Glass::stageCornerRadius);
  if (const auto* swatch = std::get_if<Swatch>(&content_)) {
    p.fillPath(tile, swatch->colour);
    p.setPen(QPen(Glass::hairline().in(this), 1));
    // The half-point inset centres the one-wide line inside the widget's edge, where it is not cut
    // off.
    p.drawPath(Glass::roundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), 7.5));
    const QColor c = swatch->colour.toRgb();
    // Weighs the channels by perceived brightness to choose a dark or light label. Opaque yellow
    // gives 0.2126 + 0.7152 = 0.93 and a dark label; at half opacity it gives 0.46 and a light
    // one.
    const double luminance = c.alphaF() * (0.2126 * c.redF() + 0.7152 * c.greenF() + 0.0722 * c.blueF());
    p.setPen(luminance > 0.55 ? QColor::fromRgbF(0, 0, 0, 0.78f) : QColor::fromRgbF(1, 1, 1, 0.92f));
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(20);
    font.setWeight(QFont::DemiBold);
    p.setFont(font);
    const QFontMetricsF metrics(font);
    // The point is the text's baseline, so taking off the descent leaves 16 free below the lowest
    // letters.
    p.drawText(QPointF(18, bounds.height() - 16 - metrics.descent()), swatch->label);
    return;
  }
  // Everything but a swatch gets this tile. A Panel has nothing more drawn on it, because the text
  // label lies over the stage.
  p.fillPath(tile, Glass::tile().in(this));
  if (std::holds_alternative<Loading>(content_)) {
    drawSymbol(p, QStringLiteral("photo"), 28);
  } else if (const auto* symbol = std::get_if<Symbol>(&content_)) {
    drawSymbol(p, symbol->name, 34);
  } else if (const auto* icon = std::get_if<Icon>(&content_)) {
    const QPointF centre = bounds.center() + QPointF(0, symbolOffset_);
    // Icons are drawn 96 by 96 whatever the size of their image.
    p.drawImage(QRectF(centre - QPointF(48, 48), QSizeF(96, 96)), icon->image);
  } else if (const auto* picture = std::get_if<Picture>(&content_)) {
    const QRectF area = bounds.adjusted(12, 12, -12, -12);
    const QRectF target = fittedPicture(area, picture->image.deviceIndependentSize());
    const VisibleRect visible = visibleRect(target, area, 8);
    const QPainterPath outline = Glass::roundedRect(visible.rect.intersected(area), 4);
    // The clip rounds the picture's corners and must be lifted before the outline is stroked, or
    // the outer half of that line would be lost.
    p.save();
    p.setClipPath(outline);
    // A picture flagged as tiny is drawn unsmoothed, so that its pixels keep hard edges if the
    // rectangle is larger than the image.
    p.setRenderHint(QPainter::SmoothPixmapTransform, !visible.tiny);
    p.drawImage(visible.rect, picture->image);
    p.restore();
    p.setPen(QPen(Glass::hairline().in(this), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(outline);
  }
}

// ---- ClipboardPreviewView -----------------------------------------------------------------------

ClipboardPreviewView::ClipboardPreviewView(QWidget* parent)
    : QWidget(parent),
      stage_(new StageView(this)),
      text_(new QLabel(this)),
      headline_(new MiddleLabel(this)),
      detail_(new QLabel(this)),
      facts_(new FactsView(this)) {
  // The stage is created before the labels, so as siblings they stack above it and stay readable
  // over its tile.
  setAttribute(Qt::WA_TranslucentBackground);
  text_->setWordWrap(true);
  text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Copied text may contain markup. Without this QLabel would guess the format and could render it
  // as rich text; the headline and detail are set the same way.
  text_->setTextFormat(Qt::PlainText);
  headline_->setFont(Glass::systemFont(20, QFont::DemiBold));
  headline_->setAlignment(Qt::AlignCenter);
  headline_->setTextFormat(Qt::PlainText);
  detail_->setFont(Glass::systemFont(12));
  detail_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  detail_->setWordWrap(true);
  detail_->setTextFormat(Qt::PlainText);
  // Hidden explicitly, so that showing the pane does not show them and layoutPane() can tell from
  // isHidden() whether a headline is in use.
  for (QLabel* label : {text_, headline_, detail_}) label->hide();
}

// Needs one marker, matched with its letter case, and also either a line break or fewer than 200
// characters. A long single-line paragraph that happens to contain "let " therefore stays in the
// ordinary font.
bool ClipboardPreviewView::looksLikeCode(const QString& text) {
  static const QStringList markers{"{", "};", "=>", "func ", "def ", "</", "const ", "let ", "import ", "SELECT "};
  const bool marked = std::any_of(markers.begin(), markers.end(), [&](const QString& m) { return text.contains(m); });
  return marked && (text.contains(u'\n') || Characters::count(text) < 200);
}

QString ClipboardPreviewView::contentFact(const QString& text) {
  QString out = counted(Characters::count(text), QStringLiteral("character"), QStringLiteral("characters")) +
                QStringLiteral(", ") + counted(wordCount(text), QStringLiteral("word"), QStringLiteral("words"));
  const qsizetype lines = ClipboardBrowser::lines(text).size();
  // The line count appears from two lines on: "hello world" gives "11 characters, 2 words".
  if (lines >= 2) out += QStringLiteral(", ") + QLocale().toString(lines) + QStringLiteral(" lines");
  return out;
}

// Starts by hiding the labels and emptying the stage, since each branch below turns on only what
// it needs and would otherwise leave parts of the previous entry showing. Without an item, a given
// result is shown as a new collection.
void ClipboardPreviewView::configure(const std::optional<ClipboardHistory::Item>& item,
                                     const std::optional<SearchResult>& result) {
  for (QLabel* label : {text_, headline_, detail_}) label->hide();
  stage_->setContent(StageView::None{});
  auto* headline = static_cast<MiddleLabel*>(headline_);
  if (!item) {
    // An empty id also makes a picture still loading for the previous entry miss the comparison in
    // its callback.
    shownID_.clear();
    showFacts({});
    describedAs_ = {QStringLiteral("preview: none")};
    if (result) {
      headline->setFull(result->title, true);
      detail_->setText(result->subtitle);
      headline_->show();
      detail_->show();
      stage_->setContent(StageView::Symbol{QStringLiteral("rectangle.stack.badge.plus")});
      describedAs_ = {QStringLiteral("preview: new collection ") + result->payload.value_or(QString())};
    }
    layoutPane();
    return;
  }
  // Must be set before a load is started, because the callback compares its own id with this one.
  shownID_ = item->id;
  QList<Fact> facts;
  QStringList lines;
  const ClipboardBrowser::Look look = ClipboardBrowser::look(*item);
  if (const auto* link = std::get_if<ClipboardBrowser::Look::Link>(&look.value)) {
    stage_->setContent(StageView::Symbol{QStringLiteral("link")});
    headline->setFull(link->host);
    detail_->setText(link->url.toString());
    headline_->show();
    detail_->show();
    lines << QStringLiteral("preview: link ") + link->host;
  } else if (const auto* colour = std::get_if<ClipboardBrowser::Look::Colour>(&look.value)) {
    stage_->setContent(StageView::Swatch{ClipboardBrowser::qColour(colour->colour), colour->text});
    const auto described = ClipboardBrowser::describe(colour->colour);
    const QString hex = described ? described->first : QString();
    facts << Fact{QStringLiteral("Hex"), hex} << Fact{QStringLiteral("RGB"), described ? described->second : QString()};
    lines << QStringLiteral("preview: colour ") + hex;
  } else if (std::holds_alternative<ClipboardBrowser::Look::Text>(look.value)) {
    stage_->setContent(StageView::Panel{});
    // Only the label's text is limited to 4000 characters; the code test and the counts use the
    // whole text.
    const QString shown = Characters::first(item->text, 4000);
    if (looksLikeCode(item->text)) {
      QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
      mono.setPointSizeF(12);
      text_->setFont(mono);
    } else {
      text_->setFont(Glass::systemFont(13.5));
    }
    text_->setText(shown);
    text_->show();
    facts << Fact{QStringLiteral("Content"), contentFact(item->text)};
    lines << QStringLiteral("preview: text ") + ClipboardBrowser::summary(item->text, 60);
  } else if (std::holds_alternative<ClipboardBrowser::Look::Image>(look.value)) {
    if (item->pixelWidth && item->pixelHeight)
      facts << Fact{QStringLiteral("Dimensions"), QLocale().toString(*item->pixelWidth) + QStringLiteral(" \u00D7 ") +
                                                       QLocale().toString(*item->pixelHeight)};
    if (const std::optional<qint64> bytes = item->imageBytes ? item->imageBytes
                                            : item->data     ? std::optional<qint64>(item->data->size())
                                                             : std::nullopt)
      facts << Fact{QStringLiteral("Size"), byteCount(*bytes)};
    // No value means recognition has not delivered yet, an empty one that it found no text;
    // otherwise up to 70 characters' worth of summary is shown.
    const QString recognised = !item->recognizedText          ? QStringLiteral("Reading\u2026")
                               : item->recognizedText->isEmpty() ? QStringLiteral("None found")
                                                                 : ClipboardBrowser::summary(*item->recognizedText, 70);
    facts << Fact{QStringLiteral("Text in image"), recognised};
    ClipboardThumbnails& thumbnails = ClipboardThumbnails::shared();
    const std::optional<QImage> cached = thumbnails.cached(ClipboardThumbnails::key(*item, kPreviewPixels));
    lines << QStringLiteral("preview: image ") + item->text
          << (cached ? QStringLiteral("previewImage: loaded") : QStringLiteral("previewImage: loading"))
          << QStringLiteral("previewText: ") + recognised;
    // A cached picture goes straight onto the stage, without the placeholder in between.
    if (cached) {
      stage_->setContent(StageView::Picture{*cached});
    } else {
      stage_->setContent(StageView::Loading{});
      QPointer<ClipboardPreviewView> weak(this);
      // By the time the picture arrives the pane may be gone or show another entry, hence the weak
      // pointer and the captured id. A failed load leaves the placeholder in place. The callback
      // touches widgets, so it has to run on the GUI thread, and after configure() has filled
      // describedAs_.
      thumbnails.load(*item, kPreviewPixels, [weak, id = item->id](std::optional<QImage> picture) {
        if (!weak || weak->shownID_ != id || !picture) return;
        weak->stage_->setContent(StageView::Picture{*picture});
        for (QString& line : weak->describedAs_)
          if (line.startsWith(QStringLiteral("previewImage:"))) line = QStringLiteral("previewImage: loaded");
      });
    }
  } else {
    stage_->setContent(StageView::Icon{ClipboardThumbnails::shared().fileIcon(*item)});
    headline->setFull(item->displayTitle());
    headline_->show();
    if (!item->filePaths.isEmpty()) {
      const QString first = item->filePaths.first();
      // Shows the folder of the first file: "/home/a/b.txt" passes "/home/a". A path without a
      // slash gives -1, which left() would take as the whole string, so it is raised to 0.
      detail_->setText(PathDisplay::breadcrumb(first.left(std::max<qsizetype>(0, first.lastIndexOf(u'/')))));
      detail_->show();
    }
    if (item->filePaths.size() >= 2) facts << Fact{QStringLiteral("Files"), QString::number(item->filePaths.size())};
    lines << QStringLiteral("preview: file ") + item->displayTitle();
  }
  if (!item->sourceApp.isEmpty()) facts << Fact{QStringLiteral("From"), item->sourceApp};
  facts << Fact{QStringLiteral("Copied"), copiedText(item->copiedAt)};
  QStringList names;
  // Ids that no longer resolve to a collection are skipped.
  for (const QString& id : item->collectionIDs)
    if (const auto c = ClipboardCollections::shared().collection(id)) names << c->name;
  if (!names.isEmpty()) facts << Fact{QStringLiteral("Collections"), names.join(QStringLiteral(", "))};
  if (item->pinned) facts << Fact{QStringLiteral("Pinned"), QStringLiteral("Kept past every limit")};
  // Keeps the last five, so the general facts win over the entry's own. An image with all seven
  // loses Dimensions and Size and keeps Text in image, From, Copied, Collections and Pinned.
  showFacts(facts.mid(std::max<qsizetype>(0, facts.size() - kMaxFacts)));
  // The description lists all the facts, including those dropped from the display.
  for (const auto& [label, value] : facts) lines << QStringLiteral("previewFact: ") + label + QStringLiteral(": ") + value;
  describedAs_ = lines;
  layoutPane();
}

// The cast holds because the constructor puts a FactsView here; the header knows it as a plain
// QWidget since the class is local to this file.
void ClipboardPreviewView::showFacts(const QList<Fact>& facts) {
  static_cast<FactsView*>(facts_)->facts = facts;
  facts_->update();
}

QString ClipboardPreviewView::drawnPicture() const {
  const std::optional<QRectF> picture = stage_->pictureRect();
  if (!picture) return QStringLiteral("none");
  // Cuts to the same 12-point margin as the painting, so the size is that of the part really seen.
  const QRectF shown = picture->intersected(QRectF(stage_->rect()).adjusted(12, 12, -12, -12));
  return QString::number(std::lround(shown.width())) + u'x' + QString::number(std::lround(shown.height()));
}

void ClipboardPreviewView::resizeEvent(QResizeEvent*) { layoutPane(); }

void ClipboardPreviewView::layoutPane() {
  const qreal W = width(), H = height();
  // Of the 120 held back, 14 lie above the stage and 106 below. At a height of 400 the stage spans
  // 14 to 294 and the facts 306 to 394.
  const QRectF stage(18, 14, std::max<qreal>(0, W - 36), std::max<qreal>(0, H - 120));
  stage_->setGeometry(stage.toRect());
  text_->setGeometry(stage.adjusted(14, 12, -14, -12).toRect());
  // isHidden() and not isVisible(), which would be false whenever the pane itself is not on
  // screen.
  const bool headline = !headline_->isHidden();
  if (headline) {
    const qreal middle = stage.center().y();
    // A sentence that wraps takes the height of its lines; the detail follows it.
    const qreal headlineHeight = headline_->wordWrap() ? std::max(26, headline_->heightForWidth(int(stage.width() - 32))) : 26;
    headline_->setGeometry(QRectF(stage.left() + 16, middle + 34, stage.width() - 32, headlineHeight).toRect());
    detail_->setGeometry(QRectF(stage.left() + 24, middle + 38 + headlineHeight, stage.width() - 48, 48).toRect());
  }
  // Raises the symbol or icon so that it and the headline, which starts 34 below the middle, sit
  // together as a group. A 96-high icon then ends 14 below the middle, clear of the headline.
  stage_->setSymbolOffset(headline ? -34 : 0);
  facts_->setGeometry(QRectF(20, stage.bottom() + 12, std::max<qreal>(0, W - 40), 88).toRect());
}
