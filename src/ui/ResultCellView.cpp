#include "ui/ResultCellView.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>
#include <QWheelEvent>
#include <cmath>

#include "ui/Glass.h"
#include "ui/IconCache.h"
#include "ui/PathDisplay.h"

// ---- ElidedLabel ---------------------------------------------------------------------------

ElidedLabel::ElidedLabel(QWidget* parent) : QWidget(parent), colour_(Glass::labelColor()) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

namespace {
// The characters a line edit draws as blanks: the line breaks and the other control characters,
// but the tab.
bool drawnAsBlank(QChar c) {
  const char16_t u = c.unicode();
  return (u < 0x20 && u != u'\t') || u == 0x85 || u == QChar::LineSeparator || u == QChar::ParagraphSeparator;
}
}  // namespace

void ElidedLabel::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  line_ = text;
  for (QChar& c : line_)
    if (drawnAsBlank(c)) c = u' ';
  update();
}

void ElidedLabel::setFont(const QFont& font) {
  font_ = font;
  update();
}

void ElidedLabel::setColor(const Glass::AdaptiveColor& colour) {
  colour_ = colour;
  update();
}

qreal ElidedLabel::textWidth() const { return QFontMetricsF(font_).horizontalAdvance(line_); }

void ElidedLabel::setLines(int lines) {
  lines = std::clamp(lines, 1, 2);
  if (lines == lines_) return;
  lines_ = lines;
  update();
}

QString ElidedLabel::shownText() const {
  const QFontMetricsF metrics(font_);
  const qreal room = std::max<qreal>(0, width() - 2 * inset) + 0.5;
  if (lines_ > 1 && metrics.horizontalAdvance(line_) > room) {
    // The first line ends where the text may break and still fits; the second takes the rest.
    QTextLayout layout(line_, font_);
    layout.beginLayout();
    QTextLine first = layout.createLine();
    qsizetype end = 0;
    if (first.isValid()) {
      first.setLineWidth(room);
      end = first.textLength();
    }
    layout.endLayout();
    if (end > 0 && end < line_.size())
      return line_.left(end).trimmed() + u'\n' + metrics.elidedText(line_.mid(end).trimmed(), Qt::ElideRight, room);
  }
  return metrics.elidedText(line_, Qt::ElideMiddle, room);
}

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setFont(font_);
  painter.setPen(colour_.in(this));
  painter.drawText(QRectF(inset, 0, std::max<qreal>(0, width() - 2 * inset), height()), Qt::AlignLeft | Qt::AlignVCenter,
                   shownText());
}

// ---- IconView ------------------------------------------------------------------------------

IconView::IconView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void IconView::setImage(const IconImage& image) {
  image_ = image;
  update();
}

void IconView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  image_.paint(painter, rect(), Glass::isDark(this));
}

// ---- ResultCellView ------------------------------------------------------------------------

std::function<QString(const SearchResult&)> ResultCellView::commandLabel = [](const SearchResult&) {
  return QStringLiteral("Command");
};
std::function<bool(const QString&)> ResultCellView::isImportCommand = [](const QString& id) {
  return id == u"command:import-raycast" || id == u"command:import-alfred";
};
std::function<bool(const QString&)> ResultCellView::wrapsSubtitle;

ResultCellView::ResultCellView(QWidget* parent)
    : QWidget(parent),
      icon_(new IconView(this)),
      title_(new ElidedLabel(this)),
      subtitle_(new ElidedLabel(this)),
      kindLabel_(new PillLabel(this)) {
  setAttribute(Qt::WA_TranslucentBackground);
  title_->setFont(Glass::systemFont(15, QFont::Medium));
  subtitle_->setFont(Glass::systemFont(12));
  subtitle_->setColor(Glass::secondaryLabelColor());
  kindLabel_->setFont(Glass::systemFont(11, QFont::Medium));
  kindLabel_->setTextColor(Glass::secondaryLabelColor());
  kindLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
}

QString ResultCellView::hintPill(const QString& id) {
  if (id == u"hint:ask" || id == u"hint:smart" || id.startsWith(u"textactions:")) return QStringLiteral("AI");
  if (id.startsWith(u"hint:contents")) return QStringLiteral("Search");
  if (id.startsWith(u"snippet:")) return QStringLiteral("Snippet");
  if (id.startsWith(u"quicklink:")) return QStringLiteral("Quicklink");
  if (id.startsWith(u"import:") || (isImportCommand && isImportCommand(id))) return QStringLiteral("Import");
  if (id.startsWith(u"conversation:")) return QStringLiteral("Chat");
  if (id.startsWith(u"browser:")) return QStringLiteral("Web");
  if (id.startsWith(u"meeting:")) return QStringLiteral("Meeting");
  if (id.startsWith(u"clipnew:")) return QStringLiteral("Collection");
  return QStringLiteral("Command");
}

void ResultCellView::configure(const SearchResult& result) {
  identifier_ = result.id;
  icon_->setImage(IconCache::shared().icon(result));
  title_->setText(result.title);
  subtitle_->setText(result.subtitle);
  const bool contents = result.id.startsWith(u"contents:");
  const bool pathKind = result.kind == ResultKind::file || result.kind == ResultKind::folder;
  breadcrumb_ = pathKind && !contents ? std::optional<QString>(result.subtitle) : std::nullopt;
  matchedLine_.reset();
  if (contents && result.path) {
    const QString folder = PathDisplay::breadcrumb(QFileInfo(*result.path).path());
    const QString tail = PathDisplay::lineSeparator + folder;
    if (result.subtitle.endsWith(tail)) {
      matchedLine_ = MatchedLine{result.subtitle.chopped(tail.size()), folder};
    }
  }
  QString pill;
  switch (result.kind) {
    case ResultKind::application: pill = QStringLiteral("App"); break;
    case ResultKind::file: pill = contents ? QStringLiteral("Contains") : QStringLiteral("File"); break;
    case ResultKind::folder: pill = QStringLiteral("Folder"); break;
    case ResultKind::clipboard: pill = QStringLiteral("Clipboard"); break;
    case ResultKind::answer: pill = QStringLiteral("Answer"); break;
    case ResultKind::hint: pill = hintPill(result.id); break;
    case ResultKind::command: pill = commandLabel ? commandLabel(result) : QStringLiteral("Command"); break;
  }
  kindLabel_->setStringValue(pill);
  layoutCell();
}

void ResultCellView::resizeEvent(QResizeEvent*) { layoutCell(); }

void ResultCellView::layoutCell() {
  // The row's geometry is written with y upwards and turned into Qt's frames here, once.
  const qreal W = width(), H = height();
  auto place = [H](QWidget* view, qreal x, qreal y, qreal w, qreal h) {
    view->setGeometry(QRectF(x, H - y - h, std::max<qreal>(0, w), h).toRect());
  };
  place(icon_, 20, (H - 34) / 2, 34, 34);
  qreal p = 0;
  if (!kindLabel_->stringValue().isEmpty())
    p = std::ceil(kindLabel_->textWidth()) + 2 * kindLabel_->horizontalPadding();
  p = std::min<qreal>(p, 120);
  place(kindLabel_, W - 20 - p, (H - 22) / 2, p, 22);
  const qreal t = W - 66 - 20 - p - 12;
  const bool wraps = !breadcrumb_ && !matchedLine_ && wrapsSubtitle && wrapsSubtitle(identifier_) &&
                     subtitle_->textWidth() > t - 2 * ElidedLabel::inset;
  subtitle_->setLines(wraps ? 2 : 1);
  if (wraps) {
    // Two lines of the subtitle under the title, the three together centred in the row.
    const qreal s = std::ceil(2 * QFontMetricsF(subtitle_->font()).lineSpacing());
    const qreal bottom = std::floor((H - 20 - s) / 2);
    place(title_, 66, bottom + s - 1, t, 20);
    place(subtitle_, 66, bottom, t, s);
  } else {
    place(title_, 66, H / 2 - 1, t, 20);
    place(subtitle_, 66, H / 2 - 18, t, 16);
  }
  if (breadcrumb_) subtitle_->setText(PathDisplay::fitting(*breadcrumb_, t - 4, subtitle_->font()));
  else if (matchedLine_)
    subtitle_->setText(PathDisplay::fitting(matchedLine_->line, matchedLine_->folder, t - 4, subtitle_->font()));
}

QString ResultCellView::drawnDescription() {
  layoutCell();
  const QRect t = title_->geometry();
  const qreal titleEnd = t.x() + std::min<qreal>(std::ceil(title_->textWidth()) + 4, t.width());
  // A subtitle not drawn whole on one line is also given as drawn, its lines joined by " ⏎ ".
  QString subtitle = subtitle_->line();
  if (const QString shown = subtitle_->shownText(); shown != subtitle)
    subtitle += QStringLiteral("  |  subtitleDrawn: ") + QString(shown).replace(u'\n', QStringLiteral(" \u23CE "));
  return QStringLiteral("title: ") + title_->line() + QStringLiteral("  |  subtitle: ") + subtitle +
         QStringLiteral("  |  titleEnd: ") + QString::number(qint64(std::floor(titleEnd))) +
         QStringLiteral("  |  subtitleEnd: ") + QString::number(subtitle_->geometry().x() + subtitle_->geometry().width()) +
         QStringLiteral("  |  pillStart: ") + QString::number(kindLabel_->geometry().x());
}

// ---- SelectionRowView ----------------------------------------------------------------------

SelectionRowView::SelectionRowView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TranslucentBackground); }

void SelectionRowView::setSelected(bool selected) {
  if (selected == selected_) return;
  selected_ = selected;
  update();
}

namespace {
// The soft shadow under a selected row, made once per size and appearance.
QImage rowShadow(const QSize& size, const QRectF& r, bool dark, qreal dpr) {
  static QHash<QString, QImage> cache;
  const QString key = QStringLiteral("%1x%2:%3:%4").arg(size.width()).arg(size.height()).arg(dark).arg(dpr);
  if (auto it = cache.constFind(key); it != cache.constEnd()) return *it;
  QImage image(QSize(qRound(size.width() * dpr), qRound(size.height() * dpr)), QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(dpr);
  image.fill(Qt::transparent);
  {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Offset four points down, blur radius 7.
    p.fillPath(Glass::roundedRect(r.adjusted(6, 6, -6, -6).translated(0, 4), 8), Glass::rowShadow().resolve(dark));
  }
  image = Glass::blurred(image, 3.5 * dpr);
  if (cache.size() > 16) cache.clear();
  cache.insert(key, image);
  return image;
}
}  // namespace

void SelectionRowView::paintEvent(QPaintEvent*) {
  if (!selected_) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const bool dark = Glass::isDark(this);
  const QRectF r = QRectF(rect()).adjusted(8, 1, -8, -1);
  const QPainterPath P = Glass::roundedRect(r, Glass::rowCornerRadius);
  painter.save();
  QPainterPath outside;
  outside.addRect(rect());
  outside.addPath(P);
  outside.setFillRule(Qt::OddEvenFill);
  painter.setClipPath(outside);
  painter.drawImage(QRectF(rect()), rowShadow(size(), r, dark, std::max<qreal>(1, devicePixelRatioF())));
  painter.restore();
  painter.fillPath(P, Glass::rowFill().resolve(dark));
  painter.save();
  painter.setClipPath(P);
  QPainterPath rim = P;
  rim.addPath(Glass::roundedRect(r.translated(0, 1), Glass::rowCornerRadius));
  rim.setFillRule(Qt::OddEvenFill);
  painter.fillPath(rim, Glass::rowRim().resolve(dark));
  painter.restore();
}

// ---- ResultTableView -----------------------------------------------------------------------

ResultTableView::ResultTableView(QWidget* parent) : QWidget(parent), scroller_(new QScrollBar(Qt::Vertical, this)) {
  setAttribute(Qt::WA_TranslucentBackground);
  setFocusPolicy(Qt::NoFocus);
  // An overlay scroller: drawn over the rows, taking no width from them.
  scroller_->setStyleSheet(QStringLiteral(
      "QScrollBar:vertical{background:transparent;width:8px;margin:2px 1px 2px 1px;}"
      "QScrollBar::handle:vertical{background:rgba(128,128,128,0.45);border-radius:3px;min-height:24px;}"
      "QScrollBar::add-line:vertical,QScrollBar::sub-line:vertical{height:0;}"
      "QScrollBar::add-page:vertical,QScrollBar::sub-page:vertical{background:transparent;}"));
  scroller_->hide();
  connect(scroller_, &QScrollBar::valueChanged, this, [this](int v) { setOffset(v); });
}

int ResultTableView::maxOffset() const { return std::max(0, rowCount_ * rowHeight - height()); }

void ResultTableView::reloadData() {
  rowCount_ = numberOfRows ? std::max(0, numberOfRows()) : 0;
  if (selected_ >= rowCount_) selected_ = -1;
  qDeleteAll(offscreen_);
  offscreen_.clear();
  offset_ = std::clamp(offset_, 0, maxOffset());
  layoutRows(true);
}

void ResultTableView::selectRow(int row) {
  if (row < 0 || row >= rowCount_) return deselectAll();
  selected_ = row;
  for (auto it = visible_.begin(); it != visible_.end(); ++it) it->row->setSelected(it.key() == selected_);
}

void ResultTableView::deselectAll() {
  selected_ = -1;
  for (auto& v : visible_) v.row->setSelected(false);
}

void ResultTableView::scrollRowToVisible(int row) {
  if (row < 0 || row >= rowCount_) return;
  const int top = row * rowHeight, bottom = top + rowHeight;
  if (top < offset_) setOffset(top);
  else if (bottom > offset_ + height()) setOffset(bottom - height());
}

QRect ResultTableView::rectOfRow(int row) const {
  if (row < 0 || row >= rowCount_) return {};
  return QRect(0, row * rowHeight - offset_, width(), rowHeight).intersected(rect());
}

ResultCellView* ResultTableView::cellView(int row, bool makeIfNecessary) {
  if (row < 0 || row >= rowCount_) return nullptr;
  if (auto it = visible_.constFind(row); it != visible_.constEnd()) return it->cell;
  if (auto it = offscreen_.constFind(row); it != offscreen_.constEnd()) return *it;
  if (!makeIfNecessary) return nullptr;
  // A cell for a row out of sight: made as the table would make it, never shown.
  auto* cell = new ResultCellView(this);
  cell->hide();
  cell->setGeometry(0, row * rowHeight - offset_, width(), rowHeight);
  if (configureCell) configureCell(cell, row);
  offscreen_.insert(row, cell);
  return cell;
}

void ResultTableView::setOffset(int offset) {
  offset = std::clamp(offset, 0, maxOffset());
  if (offset == offset_) return;
  offset_ = offset;
  layoutRows(false);
}

void ResultTableView::resizeEvent(QResizeEvent*) {
  offset_ = std::clamp(offset_, 0, maxOffset());
  layoutRows(false);
}

void ResultTableView::wheelEvent(QWheelEvent* event) {
  const int delta = event->pixelDelta().isNull() ? event->angleDelta().y() / 120 * rowHeight : event->pixelDelta().y();
  setOffset(offset_ - delta);
  event->accept();
}

bool ResultTableView::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonRelease) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() == Qt::LeftButton) {
      for (auto it = visible_.constBegin(); it != visible_.constEnd(); ++it) {
        if (it->row == watched) {
          Q_EMIT rowClicked(it.key());
          return true;
        }
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

void ResultTableView::layoutRows(bool reconfigure) {
  const int first = rowCount_ > 0 ? offset_ / rowHeight : 0;
  const int last = rowCount_ > 0 ? std::min(rowCount_ - 1, (offset_ + std::max(0, height() - 1)) / rowHeight) : -1;
  // Rows that left the sight go back to the spares.
  for (auto it = visible_.begin(); it != visible_.end();) {
    if (reconfigure || it.key() < first || it.key() > last) {
      it->row->hide();
      spare_.append(*it);
      it = visible_.erase(it);
    } else {
      ++it;
    }
  }
  for (int row = first; row <= last && rowCount_ > 0; ++row) {
    Visible v;
    bool fresh = false;
    if (auto it = visible_.constFind(row); it != visible_.constEnd()) {
      v = *it;
    } else if (!spare_.isEmpty()) {
      v = spare_.takeLast();
      fresh = true;
    } else {
      v.row = new SelectionRowView(this);
      v.row->installEventFilter(this);
      v.cell = new ResultCellView(v.row);
      fresh = true;
    }
    v.row->setGeometry(0, row * rowHeight - offset_, width(), rowHeight);
    v.cell->setGeometry(v.row->rect());
    if (fresh && configureCell) configureCell(v.cell, row);
    v.row->setSelected(row == selected_);
    v.row->show();
    visible_.insert(row, v);
  }
  scroller_->raise();
  const bool scrolls = maxOffset() > 0;
  scroller_->blockSignals(true);
  scroller_->setRange(0, maxOffset());
  scroller_->setPageStep(height());
  scroller_->setSingleStep(rowHeight);
  scroller_->setValue(offset_);
  scroller_->blockSignals(false);
  scroller_->setGeometry(width() - 10, 0, 10, height());
  scroller_->setVisible(scrolls);
}
