/*
 * Lays out and paints the panel's clipboard mode, and turns search results into rows.
 * ClipboardBrowserView::show stores the browse state and results first, then has the list pull
 * them back through its numberOfRows and rowModel callbacks, and last selects a row, which also
 * fills the preview. The list keeps a small pool of cells and gives them new row models while
 * scrolling, so a cell belongs to no fixed entry. Clicks travel the other way, from the list or
 * scope bar through callbacks to whoever owns the view. The drawn and snapshot methods describe
 * the same state as text.
 */
#include "clipboard/ClipboardBrowserView.h"

#include <QLocale>
#include <cmath>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QUrl>
#include <QWheelEvent>

#include "clipboard/ClipboardBrowser.h"
#include "clipboard/ClipboardPreviewView.h"
#include "clipboard/ClipboardThumbnails.h"
#include "clipboard/ScopeBarView.h"
#include "foundation/Characters.h"
#include "foundation/Text.h"
#include "platform/PlatformWords.h"
#include "ui/Glass.h"
#include "ui/PathDisplay.h"
#include "ui/ResultCellView.h"
#include "ui/ResultIcons.h"

namespace {
// Twice the 32 points the thumbnail is given in layoutCell, so it has two pixels per point.
constexpr int kThumbnailPixels = 64;
const QString kDot = QStringLiteral("  \u00B7  ");

// The history is asked afresh each time. A result without the "clip:" prefix, or an entry the
// history no longer finds, gives nothing, and the row is then shown as a hint.
std::optional<ClipboardHistory::Item> entryOf(const SearchResult& result) {
  if (!result.id.startsWith(QStringLiteral("clip:"))) return std::nullopt;
  return ClipboardHistory::shared().item(result.id.mid(5));
}

// "/home/a/b.txt" gives "/home/a". A file directly under the root has its slash at 0, and a bare
// name has none (-1); both give "/".
QString folderOf(const QString& path) {
  const qsizetype slash = path.lastIndexOf(u'/');
  return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

}  // namespace

// ---- ClipboardRowModel --------------------------------------------------------------------------

QString ClipboardRowModel::relative(const QDateTime& date, const QDateTime& now) {
  // Positive for a date in the past. A copy stamped later than `now` gives a negative age and so
  // reads "Just now".
  const double age = double(date.msecsTo(now)) / 1000.0;
  if (age < 60) return QStringLiteral("Just now");
  // Fractions are dropped and the divisions below round down: 3599 seconds is "59m ago", 7199
  // seconds is "1h ago".
  const qint64 whole = qint64(age);
  if (age < 3600) return QString::number(whole / 60) + QStringLiteral("m ago");
  if (age < 86400) return QString::number(whole / 3600) + QStringLiteral("h ago");
  // Counts elapsed time, not calendar days: from 24 up to 48 hours. The first value past it,
  // 172800 seconds, is "2d ago".
  if (age < 172800) return QStringLiteral("Yesterday");
  return QString::number(whole / 86400) + QStringLiteral("d ago");
}

// Builds everything a row shows from one result. `index` only decides the badge, so rows from the
// tenth on have none.
ClipboardRowModel ClipboardRowModel::make(const SearchResult& result, int index) {
  ClipboardRowModel m;
  m.resultID = result.id;
  m.item = entryOf(result);
  // Without an entry the result's own texts are used. subtitleParts stays empty, which tells
  // ClipboardRowView::configure to treat the subtitle as one piece.
  if (!m.item) {
    m.title = result.title;
    m.subtitle = result.subtitle;
    m.look = QStringLiteral("hint");
    return m;
  }
  const ClipboardHistory::Item& item = *m.item;
  // The Command-digit keys of clipboard mode, in this desktop's words ("Ctrl+1").
  if (index >= 0 && index <= 8) m.badge = PlatformWords::keys(QStringLiteral("\u2318") + QString::number(index + 1));
  // The order matters to fittedSubtitle: what comes before the age, the age itself, then the
  // source application.
  QStringList parts;
  if (item.pinned) parts << QStringLiteral("Pinned");
  const QLocale locale;
  const ClipboardBrowser::Look look = ClipboardBrowser::look(item);
  if (const auto* colour = std::get_if<ClipboardBrowser::Look::Colour>(&look.value)) {
    m.look = QStringLiteral("colour");
    m.title = colour->text;
    parts << QStringLiteral("Color");
  } else if (const auto* link = std::get_if<ClipboardBrowser::Look::Link>(&look.value)) {
    m.look = QStringLiteral("link");
    m.title = link->host;
    // Kept percent-encoded, with the query put back on. A bare "/" says nothing beyond the host,
    // so it becomes "Link", while "/" with the query q=1 is shown as "/?q=1".
    QString where = link->url.path(QUrl::FullyEncoded);
    if (link->url.hasQuery()) where += u'?' + link->url.query(QUrl::FullyEncoded);
    parts << ((where.isEmpty() || where == u"/") ? QStringLiteral("Link") : ClipboardBrowser::shortened(where, 60));
  } else if (std::holds_alternative<ClipboardBrowser::Look::Text>(look.value)) {
    m.look = QStringLiteral("text");
    // Only non-empty lines are returned, so a text that starts with blank lines is titled by its
    // first real one. A text with no such line falls back to the entry's own title.
    const QStringList lines = ClipboardBrowser::lines(item.text);
    m.title = lines.isEmpty() ? item.displayTitle() : ClipboardBrowser::shortened(lines.first(), 80);
    // A single line is measured in characters, taken from the whole text and not from the
    // shortened title.
    if (lines.size() < 2) {
      const qsizetype n = Characters::count(item.text);
      parts << locale.toString(n) + (n == 1 ? QStringLiteral(" character") : QStringLiteral(" characters"));
    } else {
      // Blank lines are not counted: "a", an empty line and "b" make "2 lines".
      parts << locale.toString(lines.size()) + QStringLiteral(" lines");
    }
  } else if (std::holds_alternative<ClipboardBrowser::Look::Image>(look.value)) {
    m.look = QStringLiteral("image");
    m.title = item.text;
    // Both sides must be known for the size to be shown.
    parts << ((item.pixelWidth && item.pixelHeight)
                  ? locale.toString(*item.pixelWidth) + QStringLiteral("\u00D7") + locale.toString(*item.pixelHeight)
                  : QStringLiteral("Image"));
  } else {
    m.look = QStringLiteral("file");
    m.title = item.displayTitle();
    // With several files, only the first one's folder is named.
    if (!item.filePaths.isEmpty()) parts << PathDisplay::breadcrumb(folderOf(item.filePaths.first()));
  }
  // The index the age is about to get, so this must come before it is appended. A pinned colour
  // has "Pinned" and "Color" ahead of it, giving 2.
  m.wholePart = int(parts.size());
  parts << relative(item.copiedAt);
  // A file row leaves the application out. This relies on the look having been set above.
  if (!item.sourceApp.isEmpty() && m.look != u"file") parts << item.sourceApp;
  m.subtitle = parts.join(kDot);
  m.subtitleParts = parts;
  return m;
}

// ---- Badge, divider ---------------------------------------------------------------------------

BadgeView::BadgeView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TranslucentBackground); }

void BadgeView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Half a point in on each side, so the one-wide outline, which is centred on its path, is not
  // cut off at the widget's edge.
  const QPainterPath outline = Glass::roundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5);
  p.fillPath(outline, Glass::pill().in(this));
  p.setPen(QPen(Glass::hairline().in(this), 1));
  p.drawPath(outline);
  // Must stay the font layoutCell measures the badge with, or the words may no longer fit their
  // pill.
  const QFont font = Glass::systemFont(10.5, QFont::Medium);
  p.setFont(font);
  p.setPen(Ink::secondary().in(this));
  p.drawText(QRectF(rect()), Qt::AlignCenter, text);
}

void DividerView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Glass::hairline().in(this));
}

// ---- ClipboardRowView ---------------------------------------------------------------------------

ClipboardRowView::ClipboardRowView(QWidget* parent)
    : QWidget(parent),
      thumbnail_(new ClipboardThumbnailView(this)),
      title_(new ElidedLabel(this)),
      subtitle_(new ElidedLabel(this)),
      badge_(new BadgeView(this)) {
  setAttribute(Qt::WA_TranslucentBackground);
  title_->setFont(Glass::systemFont(13));
  title_->setColor(Glass::labelColor());
  subtitle_->setFont(Glass::systemFont(11));
  subtitle_->setColor(Glass::secondaryLabelColor());
  for (QWidget* w : std::initializer_list<QWidget*>{thumbnail_, title_, subtitle_, badge_})
    w->setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Gives a reused cell its new row. The parts, the badge text and its hidden state all have to be
// set before layoutCell, which reads them.
void ClipboardRowView::configure(const ClipboardRowModel& model) {
  shownID_ = model.resultID;
  title_->setText(model.title);
  // A hint has no parts: its subtitle becomes the only one, with -1 so that it is shortened in the
  // middle.
  subtitleParts_ = model.subtitleParts.isEmpty() ? QStringList{model.subtitle} : model.subtitleParts;
  wholePart_ = model.subtitleParts.isEmpty() ? -1 : model.wholePart;
  badge_->text = model.badge;
  // layoutCell asks isHidden, which reports this explicit setting even while the parents are not
  // on screen.
  badge_->setHidden(model.badge.isEmpty());
  badge_->update();
  // The cell may be destroyed or given another entry before a thumbnail is ready. The check handed
  // over tells whether this cell still exists and still shows the same result.
  QPointer<ClipboardRowView> weak(this);
  thumbnail_->configure(model.item, kThumbnailPixels,
                        [weak, id = model.resultID] { return weak && weak->shownID_ == id; });
  // Needed even when the size is unchanged, since the badge's width decides the room for the texts
  // and the subtitle is fitted there.
  layoutCell();
}

void ClipboardRowView::resizeEvent(QResizeEvent*) { layoutCell(); }

void ClipboardRowView::layoutCell() {
  const qreal w = width(), h = height();
  // Wide enough for the key's words, never narrower than a glyph badge.
  const qreal b = badge_->isHidden()
                      ? 0
                      : std::max<qreal>(30, std::ceil(QFontMetricsF(Glass::systemFont(10.5, QFont::Medium))
                                                          .horizontalAdvance(badge_->text)) + 12);
  thumbnail_->setGeometry(QRectF(18, (h - 32) / 2, 32, 32).toRect());
  const qreal badgeLeft = w - b - 14;
  badge_->setGeometry(QRectF(badgeLeft, (h - 18) / 2, b, 18).toRect());
  // The texts take every point up to the badge (or the row's edge), less a small gap; the
  // labels' own insets are inside that room.
  const qreal textLeft = 58;
  // In a row 300 wide, the narrowest badge (30) starts at 256, so the texts end at 250 and get
  // 192. Without a badge they end at 286 and get 228.
  const qreal textRight = b > 0 ? badgeLeft - 6 : w - 14;
  const qreal textWidth = std::max<qreal>(0, textRight - textLeft);
  // Frames given with y up from the bottom edge, turned into Qt's top-down ones.
  title_->setGeometry(QRectF(textLeft, h - (h / 2 - 1) - 17, textWidth, 17).toRect());
  // At the row height of 46 the title covers 7 to 24 and the subtitle 25 to 39.
  subtitle_->setGeometry(QRectF(textLeft, h - (h / 2 - 16) - 14, textWidth, 14).toRect());
  // Fitted here and not in configure because the result depends on the width. The label's inset on
  // both sides is taken off first, so the label has no need to shorten the text again.
  subtitle_->setText(fittedSubtitle(subtitleParts_, wholePart_, subtitle_->width() - 2 * ElidedLabel::inset,
                                    subtitle_->font()));
}

// Takes "Pinned", "12 characters", "5m ago" and an application name with `whole` 2: the name is
// shortened or dropped first, then the "Pinned" and "12 characters" part, while the age is kept.
QString ClipboardRowView::fittedSubtitle(const QStringList& parts, int whole, qreal width, const QFont& font) {
  const QFontMetricsF metrics(font);
  const QString all = parts.join(kDot);
  // A `whole` outside the list means no fact has priority, so the joined text is shortened in the
  // middle. The extra half point keeps rounding from shortening a text that just fits.
  if (metrics.horizontalAdvance(all) <= width || whole < 0 || whole >= parts.size())
    return metrics.elidedText(all, Qt::ElideMiddle, width + 0.5);
  const QString kept = parts[int(whole)];
  const QStringList before = parts.mid(0, whole), after = parts.mid(whole + 1);
  const QString head = before.isEmpty() ? kept : before.join(kDot) + kDot + kept;
  // The facts after the kept one (the application it came from) give way first.
  if (!after.isEmpty() && metrics.horizontalAdvance(head) <= width) {
    // Can be tiny or negative when the head fits but the dot after it does not; the tail then
    // comes back with at most its ellipsis and is dropped.
    const qreal room = width - metrics.horizontalAdvance(head + kDot);
    const QString tail = metrics.elidedText(after.join(kDot), Qt::ElideRight, room + 0.5);
    // A tail shortened to its ellipsis alone says nothing: leave it out.
    return tail.size() > 1 ? head + kDot + tail : head;
  }
  // Reached when the head is too wide, or when nothing follows the kept fact. Standing alone, that
  // fact is shortened only if it is itself wider than the room.
  if (before.isEmpty()) return metrics.elidedText(kept, Qt::ElideRight, width + 0.5);
  // Then the facts before it (pinned, the size or the folder); the kept one stays whole.
  const qreal room = width - metrics.horizontalAdvance(kDot + kept);
  // Room for no more than three ellipses would leave a useless stump of the earlier facts, so they
  // are dropped altogether.
  if (room <= metrics.horizontalAdvance(QStringLiteral("\u2026")) * 3) return metrics.elidedText(kept, Qt::ElideRight, width + 0.5);
  return metrics.elidedText(before.join(kDot), Qt::ElideRight, room + 0.5) + kDot + kept;
}

// Compares what the label drew with the text it was given, which shows whether the title was
// shortened.
QString ClipboardRowView::drawnDescription() const {
  return QStringLiteral("title: ") + title_->shownText() + QStringLiteral("  |  subtitle: ") + subtitle_->shownText() +
         QStringLiteral("  |  titleWhole: ") + Text::boolean(title_->shownText() == title_->text()) +
         QStringLiteral("  |  room: ") + QString::number(title_->width());
}

// ---- ClipboardEmptyStateView --------------------------------------------------------------------

ClipboardEmptyStateView::ClipboardEmptyStateView(QWidget* parent)
    : QWidget(parent), title_(new QLabel(this)), caption_(new QLabel(this)) {
  setAttribute(Qt::WA_TranslucentBackground);
  title_->setFont(Glass::systemFont(15, QFont::DemiBold));
  title_->setAlignment(Qt::AlignCenter);
  // The headline contains what the user typed. As plain text, a filter such as "<b>" is shown
  // literally and not read as markup.
  title_->setTextFormat(Qt::PlainText);
  caption_->setFont(Glass::systemFont(12));
  caption_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  caption_->setWordWrap(true);
  caption_->setTextFormat(Qt::PlainText);
}

void ClipboardEmptyStateView::configure(const ClipboardBrowse& browse) {
  QString caption;
  // The filter is tested before the scope, so a search without results inside the pinned entries
  // speaks of the search and not of pinning.
  if (!browse.filter.isEmpty()) {
    headline_ = QStringLiteral("Nothing matches \u201C") + browse.filter + QStringLiteral("\u201D");
    caption = QStringLiteral("Words in copied text, file names, and text inside images are all searched.");
  } else if (std::holds_alternative<ClipboardScope::Pinned>(browse.scope.value)) {
    headline_ = QStringLiteral("Nothing pinned");
    caption = QStringLiteral("Pin an entry from its actions with \u2192 to keep it past every limit.");
  } else if (std::holds_alternative<ClipboardScope::All>(browse.scope.value)) {
    headline_ = QStringLiteral("Nothing copied yet");
    caption = QStringLiteral("Text, images and files you copy appear here. New screenshots are added on their own.");
  } else {
    headline_ = QStringLiteral("This collection is empty");
    caption = QStringLiteral("Add an entry to it from the entry's actions, opened with \u2192.");
  }
  // Taken again whenever the appearance changes, not only when the state does.
  Glass::setTextColour(title_, Glass::labelColor());
  Glass::setTextColour(caption_, Glass::secondaryLabelColor());
  // headline_ keeps the full sentence and only the label gets the shortened one, so a later resize
  // can shorten afresh and headline() returns it whole.
  title_->setText(title_->fontMetrics().elidedText(headline_, Qt::ElideMiddle, std::max(0, width() - 80)));
  caption_->setText(caption);
  // Called directly because a new state need not change the size. The event is not used, so null
  // is fine.
  resizeEvent(nullptr);
}

void ClipboardEmptyStateView::resizeEvent(QResizeEvent*) {
  // `c` is the same reference height as in paintEvent, and the two must agree. In a view 400 high
  // it is 170: the symbol's box covers 140 to 180, the title 190 to 210, the caption 216 to 252.
  const qreal W = width(), c = height() / 2.0 - 30;
  title_->setGeometry(QRectF(40, c + 20, std::max<qreal>(0, W - 80), 20).toRect());
  title_->setText(title_->fontMetrics().elidedText(headline_, Qt::ElideMiddle, std::max(0, int(W) - 80)));
  caption_->setGeometry(QRectF(W / 2 - 210, c + 46, 420, 36).toRect());
}

void ClipboardEmptyStateView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QImage symbol =
      ResultIcons::symbolImage(QStringLiteral("doc.on.clipboard"), 30, Glass::tertiaryLabelColor().in(this), devicePixelRatioF() * 2);
  if (symbol.isNull()) return;
  const qreal c = height() / 2.0 - 30;
  const QRectF box(width() / 2.0 - 22, c - 30, 44, 40);
  // The size in points, not pixels: the image is centred in the box at its own size and not
  // stretched to fill it.
  const QSizeF size = symbol.deviceIndependentSize();
  p.drawImage(QRectF(box.center() - QPointF(size.width() / 2, size.height() / 2), size), symbol);
}

// ---- ClipboardListView --------------------------------------------------------------------------

ClipboardListView::ClipboardListView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  // A click in the list leaves the keyboard focus where it is.
  setFocusPolicy(Qt::NoFocus);
}

// The count is read first, because setOffset limits the old scroll position by it. The full layout
// must follow even if the offset stays, as the same row number may now stand for another entry.
void ClipboardListView::reloadData() {
  rowCount_ = numberOfRows ? numberOfRows() : 0;
  setOffset(offset_);
  layoutRows(true);
}

void ClipboardListView::selectRow(int row) {
  // Remembered so that layoutRows can mark the row when it scrolls into sight later. Hidden slots
  // have index -1, hence the extra test below: a selection of -1 must not match them.
  selected_ = row;
  for (Slot& slot : slots_) slot.row->setSelected(slot.index >= 0 && slot.index == selected_);
}

void ClipboardListView::scrollRowToVisible(int row) {
  if (row < 0 || row >= rowCount_) return;
  // Scrolls by the least amount needed. In a view 400 high at offset 0, row 8 covers 368 to 414,
  // so the offset becomes 14; a row already in full sight moves nothing.
  const int top = row * rowHeight, bottom = top + rowHeight;
  if (top < offset_) setOffset(top);
  else if (bottom > offset_ + height()) setOffset(bottom - height());
}

// In the list's own coordinates and cut to the visible part; empty for a row scrolled out of sight
// or out of range.
QRect ClipboardListView::rectOfRow(int row) const {
  if (row < 0 || row >= rowCount_) return {};
  return QRect(0, row * rowHeight - offset_, width(), rowHeight).intersected(rect());
}

// Null when no cell holds the row at present. The result is valid for that row only until the next
// layout, since cells are reused.
ClipboardRowView* ClipboardListView::cellView(int row) const {
  for (const Slot& slot : slots_)
    if (slot.index == row) return slot.cell;
  return nullptr;
}

void ClipboardListView::setOffset(int offset) {
  // Ten rows take 460, so a view 400 high scrolls at most 60. With fewer rows than fill the view
  // the limit is 0.
  const int most = std::max(0, rowCount_ * rowHeight - height());
  const int clamped = std::clamp(offset, 0, most);
  // Nothing is laid out when the offset stays the same, so callers with other changes to show call
  // layoutRows themselves.
  if (clamped == offset_) return;
  offset_ = clamped;
  layoutRows(false);
}

void ClipboardListView::resizeEvent(QResizeEvent*) {
  // A taller view lowers the highest offset, so the position is limited again before the rows are
  // laid out for the new size.
  setOffset(offset_);
  layoutRows(true);
}

void ClipboardListView::wheelEvent(QWheelEvent* event) {
  // A usual wheel notch reports 120, which moves the list 40, a little less than a row. Turning
  // the wheel up gives a positive delta and so a smaller offset.
  setOffset(offset_ - event->angleDelta().y() / 3);
  event->accept();
}

void ClipboardListView::mousePressEvent(QMouseEvent* event) {
  // At offset 14 a click at y 100 falls at 114 in the content, which is row 2. The test for a
  // negative y is needed because the division rounds towards zero and would make it row 0.
  const int row = (int(event->position().y()) + offset_) / rowHeight;
  if (event->position().y() >= 0 && row >= 0 && row < rowCount_ && onClick) onClick(row);
  event->accept();
}

// Places the pool of cells over the rows in sight. `reconfigure` refills every shown cell; without
// it only cells whose row number changed are filled, and the others just move.
void ClipboardListView::layoutRows(bool reconfigure) {
  const int first = offset_ / rowHeight;
  // Two more than the whole rows that fit, for the partly visible ones at both ends: a view 400
  // high at offset 45 touches rows 0 to 9, which is 8 + 2.
  const int shown = std::max(0, std::min(rowCount_ - first, height() / rowHeight + 2));
  // The pool grows and is never shrunk here. Each row widget is owned by the list and each cell by
  // its row widget.
  while (slots_.size() < shown) {
    Slot slot{new SelectionRowView(this), nullptr, -1};
    slot.row->setAttribute(Qt::WA_TransparentForMouseEvents);
    slot.cell = new ClipboardRowView(slot.row);
    slots_ << slot;
  }
  for (qsizetype i = 0; i < slots_.size(); ++i) {
    Slot& slot = slots_[i];
    // Slots follow the first visible row, so crossing a row boundary gives every shown slot a new
    // index and refills it.
    const int index = first + int(i);
    if (i >= shown) {
      slot.row->hide();
      // Makes cellView pass over the hidden slot, and forces a refill when it is used again.
      slot.index = -1;
      continue;
    }
    slot.row->setGeometry(0, index * rowHeight - offset_, width(), rowHeight);
    slot.cell->setGeometry(0, 0, width(), rowHeight);
    if (reconfigure || slot.index != index) {
      slot.index = index;
      if (rowModel) slot.cell->configure(rowModel(index));
    }
    slot.row->setSelected(index == selected_);
    slot.row->show();
  }
}

// ---- ClipboardBrowserView -----------------------------------------------------------------------

ClipboardBrowserView::ClipboardBrowserView(QWidget* parent)
    : QWidget(parent),
      scopeBar_(new ScopeBarView(this)),
      table_(new ClipboardListView(this)),
      divider_(new DividerView(this)),
      preview_(new ClipboardPreviewView(this)),
      emptyState_(new ClipboardEmptyStateView(this)) {
  setAttribute(Qt::WA_TranslucentBackground);
  emptyState_->hide();
  // The callbacks hold a guarded pointer and do nothing once the view is gone. The outer hooks are
  // looked up at each call, so they may be set after construction.
  QPointer<ClipboardBrowserView> weak(this);
  scopeBar_->onPick = [weak](const ClipboardScope& scope) {
    if (weak && weak->onPickScope) weak->onPickScope(scope);
  };
  table_->numberOfRows = [weak] { return weak ? int(weak->results_.size()) : 0; };
  table_->rowModel = [weak](int row) {
    // A row beyond the current results gets an empty model and not an out-of-range read.
    return weak && row < weak->results_.size() ? ClipboardRowModel::make(weak->results_[row], row) : ClipboardRowModel{};
  };
  table_->onClick = [weak](int row) {
    if (weak && row >= 0 && row < weak->results_.size() && weak->onClickRow) weak->onClickRow(row);
  };
}

void ClipboardBrowserView::resizeEvent(QResizeEvent*) { layoutBrowser(); }

void ClipboardBrowserView::layoutBrowser() {
  const int W = width(), H = height();
  scopeBar_->setGeometry(0, 0, W, 38);
  table_->setGeometry(0, 38, 300, std::max(0, H - 38));
  // Starts 6 below the scope bar and ends 6 above the bottom edge, in the one-wide column between
  // the list and the preview at 301.
  divider_->setGeometry(300, 44, 1, std::max(0, H - 38 - 12));
  preview_->setGeometry(301, 38, std::max(0, W - 300 - 1), std::max(0, H - 38));
  // Covers the same area as the list and preview together; show makes only one of the two visible.
  emptyState_->setGeometry(0, 38, W, std::max(0, H - 38));
}

void ClipboardBrowserView::show(const ClipboardBrowse& browse, const QList<SearchResult>& results, int selection) {
  browse_ = browse;
  // Must be set before reloadData, whose callbacks read the count and the rows from here.
  results_ = results;
  scopeBar_->scopes = ClipboardBrowser::scopes();
  scopeBar_->current = browse.scope;
  // No count while a collection is being named. Otherwise the larger number wins: with 200 rows
  // listed out of 350 found, 350 is shown. lastTotal belongs to the latest `entries` call, so that
  // call should have been for this state.
  scopeBar_->count = browse.namingFor ? std::nullopt
                                      : std::optional<qint64>(std::max<qint64>(results.size(), ClipboardBrowser::lastTotal()));
  scopeBar_->layoutChips();
  scopeBar_->update();
  table_->reloadData();
  const bool rows = !results.isEmpty();
  table_->setVisible(rows);
  divider_->setVisible(rows);
  preview_->setVisible(rows);
  emptyState_->setVisible(!rows);
  if (!rows) emptyState_->configure(browse);
  // Comes after reloadData, because scrolling to the row depends on the new row count.
  select(selection);
  layoutBrowser();
}

// An index outside the results, as with an empty list, clears both the highlight and the preview.
void ClipboardBrowserView::select(int index) {
  selection_ = index;
  if (index >= 0 && index < results_.size()) {
    table_->selectRow(index);
    table_->scrollRowToVisible(index);
    // The result goes along with the entry, as a hint row has no entry to show.
    preview_->configure(entryOf(results_[index]), results_[index]);
  } else {
    table_->selectRow(-1);
    preview_->configure(std::nullopt, std::nullopt);
  }
}

QStringList ClipboardBrowserView::drawnRowLines() const {
  QStringList lines;
  // Rows without a cell are skipped, so the numbers may start above 0. The spare cells can add a
  // row just past the edge.
  for (int i = 0; i < results_.size(); ++i)
    if (const ClipboardRowView* cell = table_->cellView(i)) lines << QStringLiteral("clipRow[%1] ").arg(i) + cell->drawnDescription();
  return lines;
}

QStringList ClipboardBrowserView::drawnLines() const {
  return {QStringLiteral("clipboardCount: ") + ScopeBarView::countText(scopeBar_->count),
          QStringLiteral("previewPicture: ") + preview_->drawnPicture()};
}

QStringList ClipboardBrowserView::snapshotLines() const {
  QStringList lines{QStringLiteral("clipboardView: open  explicit: ") + Text::boolean(browse_.isExplicit) +
                        QStringLiteral("  filter: '") + browse_.filter + u'\'',
                    QStringLiteral("clipboardScope: ") + ClipboardBrowser::title(browse_.scope)};
  QStringList titles;
  for (const auto& [scope, title] : ClipboardBrowser::scopes()) titles << title;
  lines << QStringLiteral("clipboardScopes: ") + titles.join(QStringLiteral(" | "));
  if (browse_.namingFor) lines << QStringLiteral("clipboardNaming: yes");
  if (results_.isEmpty()) lines << QStringLiteral("clipboardEmpty: ") + emptyState_->headline();
  // Covers every result and not just those with a cell. The models are built anew, so titles and
  // subtitles appear as they are before being fitted to a width.
  for (int i = 0; i < results_.size(); ++i) {
    const ClipboardRowModel m = ClipboardRowModel::make(results_[i], i);
    lines << QStringLiteral("  clipRow[%1] ").arg(i) + (m.badge.isEmpty() ? QStringLiteral("  ") : m.badge) +
                 QStringLiteral("  ") + m.look + QStringLiteral("  ") + m.title + QStringLiteral("  |  ") + m.subtitle;
  }
  lines << preview_->describedAs();
  return lines;
}
