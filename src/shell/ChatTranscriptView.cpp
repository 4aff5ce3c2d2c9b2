#include "shell/ChatTranscriptView.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextTable>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <limits>

#include "chat/MarkdownRenderer.h"
#include "foundation/Testing.h"
#include "platform/dbus/Workspace.h"
#include "platform/x11/Pasteboard.h"
#include "ui/Glass.h"
#include "ui/ResultIcons.h"

namespace {
using namespace MarkdownRenderer;
using Sheet = TranscriptSheets::Sheet;

constexpr qreal kEndSlack = 24;

int kindOf(const QTextFrame* frame) {
  return frame ? frame->frameFormat().property(frameKind).toInt() : 0;
}

// The frame a block belongs to, innermost first.
QTextFrame* frameOf(const QTextBlock& block) { return QTextCursor(block).currentFrame(); }

int kindOf(const QTextBlock& block) {
  if (block.blockFormat().boolProperty(TranscriptSheets::kBubbleLine)) return MarkdownRenderer::bubble;
  return kindOf(frameOf(block));
}

QIcon symbolIcon(const QString& name, const QColor& colour) {
  return QIcon(QPixmap::fromImage(ResultIcons::symbolImage(name, 12, colour)));
}

qreal heightOf(const QTextDocument* doc) { return doc->documentLayout()->documentSize().height(); }

// Where a frame of a document lies in it, as drawn: a code block's and a quote's shape leave out the
// margins below.
QRectF shapeOf(QTextFrame* frame) {
  const QRectF box = frame->document()->documentLayout()->frameBoundingRect(frame);
  if (kindOf(frame) == MarkdownRenderer::codeBlock) return box.adjusted(0, 6, 0, -12);
  if (kindOf(frame) == MarkdownRenderer::quote) return box.adjusted(0, 0, 0, -10);
  return box;
}

// The bubbles of a document: its question's lines, from above the first to the answer's beginning.
QList<QRectF> bubblesOf(const QTextDocument* doc) {
  QList<QRectF> out;
  QTextBlock line = doc->begin();
  if (!line.isValid() || !line.blockFormat().boolProperty(TranscriptSheets::kBubbleLine)) return out;
  const qreal top = line.layout()->position().y() - TranscriptSheets::kBubbleAbove;
  while (line.next().isValid() && line.next().blockFormat().boolProperty(TranscriptSheets::kBubbleLine)) line = line.next();
  const QTextBlock after = line.next();
  if (!after.isValid()) return out;
  const qreal bottom = after.layout()->position().y() - TranscriptSheets::kBubbleAfter;
  out << QRectF(0, top, doc->textWidth(), bottom - top);
  return out;
}

// A selection's text as it is copied: the breaks between the pieces of a long paragraph left out,
// and paragraph and frame ends as line feeds.
QString copiedText(const QTextCursor& selection) {
  QString text = selection.selectedText();
  const int start = selection.selectionStart(), end = selection.selectionEnd();
  QList<int> breaks;
  for (QTextBlock b = selection.document()->findBlock(start).next(); b.isValid() && b.position() <= end; b = b.next())
    if (b.blockFormat().boolProperty(MarkdownRenderer::pieceOfParagraph) && b.position() - 1 >= start)
      breaks << b.position() - 1 - start;
  for (qsizetype i = breaks.size() - 1; i >= 0; --i) text.remove(breaks[i], 1);
  for (QChar& ch : text) {
    switch (ch.unicode()) {
      case 0xfdd0:  // the beginning and end of a frame
      case 0xfdd1:
      case QChar::ParagraphSeparator:
      case QChar::LineSeparator:
        ch = u'\n';
        break;
      case QChar::Nbsp:
        ch = u' ';
        break;
      default:
        break;
    }
  }
  return text;
}
}  // namespace

ChatTranscriptView* ChatTranscriptView::make(QWidget* parent) { return new ChatTranscriptView(parent); }

ChatTranscriptView::ChatTranscriptView(QWidget* parent) : QAbstractScrollArea(parent) {
  setFrameShape(QFrame::NoFrame);
  setAttribute(Qt::WA_TranslucentBackground);
  viewport()->setAutoFillBackground(false);
  viewport()->setMouseTracking(true);
  viewport()->setCursor(Qt::IBeamCursor);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setViewportMargins(16, 14, 16, 14);
  setFocusPolicy(Qt::NoFocus);
  verticalScrollBar()->setStyleSheet(Glass::thinScrollBarStyle());
  verticalScrollBar()->setSingleStep(20);
  dark_ = Glass::isDark(this);
  nextStep_ = new QTimer(this);
  nextStep_->setSingleShot(true);
  nextStep_->setInterval(0);
  connect(nextStep_, &QTimer::timeout, this, &ChatTranscriptView::step);
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &ChatTranscriptView::userScrolled);
}

void ChatTranscriptView::show(const QList<SearchEngine::Turn>& turns) {
  const bool dark = Glass::isDark(this);
  const qsizetype before = sheets_.turnCount();
  const qsizetype c = sheets_.setTurns(turns, dark);
  if (c < 0) return;
  ++updates_;
  if (c == 0) ++fullRebuilds_;
  else if (turns.size() >= before && c < before - 1) ++earlierTurnRewrites_;
  if (before == 0) following_ = true;
  if (c < before) clearSelection();
  dark_ = dark;
  turns_ = turns;
  step();
}

bool ChatTranscriptView::isCatchingUp() const { return nextStep_->isActive(); }

// What the view asks to be rendered: from a few screens above what is in sight down.
qreal ChatTranscriptView::wantedTop() const {
  return verticalScrollBar()->value() - 3.0 * std::max(1, viewport()->height());
}

void ChatTranscriptView::step() {
  nextStep_->stop();
  if (sheets_.width() != viewport()->width()) {
    sheets_.setWidth(viewport()->width());
    clearSelection();
  }
  // What is in sight stays in sight while turns above it are rendered: the turn at the top of the
  // view keeps its place in the view.
  const int value = verticalScrollBar()->value();
  qsizetype anchor = 0;
  while (anchor + 1 < sheets_.turnCount() && sheets_.turnTop(anchor + 1) <= value) ++anchor;
  const qreal within = anchor < sheets_.turnCount() ? value - sheets_.turnTop(anchor) : 0;
  qreal changedFrom = std::numeric_limits<qreal>::max();
  const bool more = sheets_.step(wantedTop(), changedFrom);
  refreshCodeBlocks();
  scrollItself([&] {
    updateRange();
    if (following_) verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    else if (anchor < sheets_.turnCount()) verticalScrollBar()->setValue(qRound(sheets_.turnTop(anchor) + within));
  });
  placeCopyButtons();
  viewport()->update();
  if (more) nextStep_->start();
}

void ChatTranscriptView::updateRange() {
  const int page = viewport()->height();
  verticalScrollBar()->setPageStep(page);
  verticalScrollBar()->setRange(0, std::max(0, int(std::ceil(sheets_.height())) - page));
}

QList<QTextDocument*> ChatTranscriptView::documents() const {
  QList<QTextDocument*> out;
  for (const Sheet* s : sheets_.sheets()) out << s->doc.get();
  return out;
}

qsizetype ChatTranscriptView::indexOf(const QTextDocument* doc) const {
  const QList<const Sheet*> all = sheets_.sheets();
  for (qsizetype i = 0; i < all.size(); ++i)
    if (all[i]->doc.get() == doc) return i;
  return -1;
}

// --- Code blocks and their Copy buttons --------------------------------------------------------------

// The code blocks of a document are found again only when it changed.
void ChatTranscriptView::refreshCodeBlocks() {
  QSet<const QTextDocument*> present;
  for (const Sheet* s : sheets_.sheets()) {
    QTextDocument* doc = s->doc.get();
    present.insert(doc);
    if (!codeBlocks_.contains(doc)) {
      connect(doc, &QTextDocument::contentsChanged, this, [this, doc] { changed_.insert(doc); });
      changed_.insert(doc);
    }
    if (!changed_.contains(doc)) continue;
    QList<QPointer<QTextFrame>>& blocks = codeBlocks_[doc];
    blocks.clear();
    for (QTextFrame* frame : doc->rootFrame()->childFrames())
      if (kindOf(frame) == MarkdownRenderer::codeBlock) blocks << frame;
  }
  changed_.clear();
  codeBlocks_.removeIf([&](const auto& it) { return !present.contains(it.key()); });
}

QTextFrame* ChatTranscriptView::codeBlock(int index) const {
  if (index < 0) return nullptr;
  for (const Sheet* s : sheets_.sheets()) {
    const QList<QPointer<QTextFrame>> blocks = codeBlocks_.value(s->doc.get());
    if (index < blocks.size()) return blocks[index];
    index -= int(blocks.size());
  }
  return nullptr;
}

QToolButton* ChatTranscriptView::copyButton(int i) {
  const QColor tint = Glass::secondaryLabelColor().resolve(dark_);
  while (copyButtons_.size() <= i) {
    auto* button = new QToolButton(viewport());
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(true);
    button->setFont(Glass::systemFont(11, QFont::Medium));
    button->setToolTip(QStringLiteral("Copy this code"));
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus);
    button->setStyleSheet(QStringLiteral("QToolButton{border:none;background:transparent;color:%1;}").arg(tint.name(QColor::HexArgb)));
    connect(button, &QToolButton::clicked, this, [this, button] { copyCode(button->property("tag").toInt()); });
    copyButtons_ << button;
  }
  return copyButtons_[i];
}

// Only the code blocks in sight have a button of their own, placed over their corner; the buttons
// left over are hidden.
void ChatTranscriptView::placeCopyButtons() {
  const int offset = verticalScrollBar()->value();
  const QRectF shown(0, offset, viewport()->width(), viewport()->height());
  const QList<const Sheet*> all = sheets_.sheets();
  int index = 0, used = 0;
  const QColor tint = Glass::secondaryLabelColor().resolve(dark_);
  for (const Sheet* s : all) {
    const QList<QPointer<QTextFrame>> blocks = codeBlocks_.value(s->doc.get());
    if (s->top > shown.bottom() || s->top + heightOf(s->doc.get()) < shown.top()) {
      index += int(blocks.size());
      continue;
    }
    for (const QPointer<QTextFrame>& frame : blocks) {
      const int i = index++;
      if (!frame) continue;
      const QRectF r = shapeOf(frame).translated(0, s->top);
      if (r.bottom() < shown.top() || r.top() > shown.bottom()) continue;
      QToolButton* button = copyButton(used++);
      const bool copied = copied_.contains(frame.data());
      if (button->property("tag").toInt() != i || button->property("copied").toBool() != copied || button->icon().isNull()) {
        button->setProperty("tag", i);
        button->setProperty("copied", copied);
        button->setText(copied ? QStringLiteral("Copied") : QStringLiteral("Copy"));
        button->setIcon(symbolIcon(copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"), tint));
        button->setAccessibleName(copied ? QStringLiteral("Copied") : QStringLiteral("Copy code"));
      }
      button->setGeometry(QRectF(r.right() - 64 - 6, r.top() + 4 - offset, 64, 20).toRect());
      button->show();
    }
  }
  for (int i = used; i < copyButtons_.size(); ++i) copyButtons_[i]->hide();
}

void ChatTranscriptView::copyCode(int index) {
  QTextFrame* frame = codeBlock(index);
  if (!frame) return;
  Pasteboards::general().setString(MarkdownRenderer::codeOf(frame));
  copied_.insert(frame);
  placeCopyButtons();
  QPointer<ChatTranscriptView> view(this);
  QTimer::singleShot(1500, this, [view, frame] {
    if (!view || !view->copied_.remove(frame)) return;
    view->placeCopyButtons();
  });
}

bool ChatTranscriptView::pressCopyButton(int index) {
  if (!codeBlock(index)) return false;
  copyCode(index);
  return true;
}

// --- Scrolling ---------------------------------------------------------------------------------------

bool ChatTranscriptView::isShowingEnd() const {
  return verticalScrollBar()->value() + viewport()->height() >= contentHeight() - kEndSlack;
}

void ChatTranscriptView::scrollItself(const std::function<void()>& scroll) {
  const bool was = scrollingItself_;
  scrollingItself_ = true;
  scroll();
  lastScrollValue_ = verticalScrollBar()->value();
  scrollingItself_ = was;
}

void ChatTranscriptView::scrollToTop() { verticalScrollBar()->setValue(0); }
void ChatTranscriptView::scrollToEnd() { verticalScrollBar()->setValue(verticalScrollBar()->maximum()); }

void ChatTranscriptView::userScrolled(int value) {
  if (!scrollingItself_ && value != lastScrollValue_) following_ = isShowingEnd();
  lastScrollValue_ = value;
}

void ChatTranscriptView::scrollContentsBy(int, int) {
  placeCopyButtons();
  viewport()->update();
  // Turns scrolled near are rendered.
  if (!nextStep_->isActive() && sheets_.due(wantedTop())) nextStep_->start();
}

void ChatTranscriptView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  scrollItself([this] {
    updateRange();
    if (following_) scrollToEnd();
  });
  placeCopyButtons();
  if (sheets_.width() != viewport()->width() && sheets_.turnCount() > 0) nextStep_->start();
}

void ChatTranscriptView::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::DynamicPropertyChange) {
    if (Glass::isDark(this) != dark_ && !turns_.isEmpty()) show(turns_);
  }
}

// --- Drawing -----------------------------------------------------------------------------------------

// The shapes behind a document's text (its question's bubble, code blocks with their header strip
// and language, the bar beside quotes), then its text and the part of the selection in it.
void ChatTranscriptView::paintSheet(QPainter& p, const Sheet& sheet, const QRectF& exposed) const {
  const QTextDocument* doc = sheet.doc.get();
  for (const QRectF& r : bubblesOf(doc))
    if (r.intersects(exposed)) p.fillPath(Glass::roundedRect(r, 14), ChatStyle::questionFill().resolve(dark_));
  // The frames lie one below the other in the order of the text: those from the first that reaches
  // the exposed area, found by halves, to the first below it.
  const QList<QTextFrame*> frames = doc->rootFrame()->childFrames();
  const auto from = std::partition_point(frames.begin(), frames.end(), [&](QTextFrame* frame) {
    const QRectF r = shapeOf(frame);
    return !r.isNull() && r.bottom() < exposed.top();
  });
  for (auto it = from; it != frames.end(); ++it) {
    QTextFrame* frame = *it;
    const QRectF r = shapeOf(frame);
    if (!r.isNull() && r.top() > exposed.bottom()) break;
    if (!r.intersects(exposed)) continue;
    const int kind = kindOf(frame);
    if (kind == MarkdownRenderer::codeBlock) {
      const QPainterPath shape = Glass::roundedRect(r, 8);
      p.fillPath(shape, ChatStyle::codeFill().resolve(dark_));
      p.save();
      p.setClipPath(shape);
      p.fillRect(QRectF(r.left(), r.top(), r.width(), 28), ChatStyle::codeHeaderFill().resolve(dark_));
      p.restore();
      const QString language = frame->frameFormat().property(codeLanguage).toString();
      p.setFont(Glass::systemFont(11, QFont::Medium));
      p.setPen(Glass::secondaryLabelColor().resolve(dark_));
      p.drawText(QRectF(r.left() + 14, r.top() + 7, r.width() - 100, 16), Qt::AlignLeft | Qt::AlignVCenter,
                 language.isEmpty() ? QStringLiteral("code") : language);
    } else if (kind == MarkdownRenderer::quote) {
      p.fillRect(QRectF(r.left(), r.top(), 3, r.height()), Glass::tertiaryLabelColor().resolve(dark_));
    }
  }
  QAbstractTextDocumentLayout::PaintContext context;
  context.clip = exposed;
  context.palette = palette();
  context.palette.setColor(QPalette::Text, Glass::labelColor().resolve(dark_));
  // The part of the selection in this document.
  if (!(anchor_ == active_) && anchor_.doc && active_.doc) {
    const qsizetype me = indexOf(doc), a = indexOf(anchor_.doc), b = indexOf(active_.doc);
    if (me >= 0 && a >= 0 && b >= 0) {
      const bool forward = a < b || (a == b && anchor_.position <= active_.position);
      const Place start = forward ? anchor_ : active_, end = forward ? active_ : anchor_;
      const qsizetype first = std::min(a, b), last = std::max(a, b);
      if (me >= first && me <= last) {
        QTextCursor range(const_cast<QTextDocument*>(doc));
        range.setPosition(me == first ? start.position : 0);
        range.setPosition(me == last ? end.position : doc->characterCount() - 1, QTextCursor::KeepAnchor);
        QAbstractTextDocumentLayout::Selection selection;
        selection.cursor = range;
        selection.format.setBackground(palette().brush(QPalette::Highlight));
        selection.format.setForeground(palette().brush(QPalette::HighlightedText));
        context.selections << selection;
      }
    }
  }
  doc->documentLayout()->draw(&p, context);
}

void ChatTranscriptView::paintEvent(QPaintEvent* event) {
  QPainter p(viewport());
  p.setRenderHint(QPainter::Antialiasing);
  const int offset = verticalScrollBar()->value();
  const QRectF exposed = QRectF(event->rect()).translated(0, offset);
  const QList<const Sheet*> all = sheets_.sheets();
  for (qsizetype i = sheets_.sheetAt(exposed.top()); i < all.size(); ++i) {
    const Sheet& s = *all[i];
    if (s.top > exposed.bottom()) break;
    p.save();
    p.translate(0, s.top - offset);
    paintSheet(p, s, exposed.translated(0, -s.top));
    p.restore();
  }
}

// --- Selecting, copying and links --------------------------------------------------------------------

ChatTranscriptView::Place ChatTranscriptView::placeAt(const QPoint& point) const {
  const qreal y = point.y() + verticalScrollBar()->value();
  const QList<const Sheet*> all = sheets_.sheets();
  if (all.isEmpty()) return {};
  const qsizetype i = std::min(sheets_.sheetAt(y), all.size() - 1);
  const Sheet& s = *all[i];
  const QPointF local(point.x(), y - s.top);
  int position = s.doc->documentLayout()->hitTest(local, Qt::FuzzyHit);
  if (position < 0) position = local.y() < 0 ? 0 : s.doc->characterCount() - 1;
  return {s.doc.get(), position};
}

QString ChatTranscriptView::anchorAt(const Place& place) const {
  if (!place.doc) return {};
  QTextCursor c(const_cast<QTextDocument*>(place.doc));
  c.setPosition(place.position);
  if (c.atBlockEnd()) return {};
  c.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
  const QTextCharFormat f = c.charFormat();
  return f.isAnchor() ? f.anchorHref() : QString();
}

void ChatTranscriptView::clearSelection() {
  anchor_ = active_ = {};
  selecting_ = false;
  viewport()->update();
}

void ChatTranscriptView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
  const Place at = placeAt(event->position().toPoint());
  pressedLink_ = anchorAt(at);
  if (event->modifiers() & Qt::ShiftModifier && anchor_.doc) active_ = at;
  else anchor_ = active_ = at;
  selecting_ = true;
  viewport()->update();
}

void ChatTranscriptView::mouseMoveEvent(QMouseEvent* event) {
  const Place at = placeAt(event->position().toPoint());
  if (selecting_ && (event->buttons() & Qt::LeftButton)) {
    active_ = at;
    viewport()->update();
    return;
  }
  viewport()->setCursor(anchorAt(at).isEmpty() ? Qt::IBeamCursor : Qt::PointingHandCursor);
}

void ChatTranscriptView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mouseReleaseEvent(event);
  selecting_ = false;
  const QString link = std::exchange(pressedLink_, QString());
  if (link.isEmpty() || !(anchor_ == active_)) return;
  // Only web and mail addresses: a link in an answer never opens a local file or program.
  const QUrl url(link);
  if (Testing::controlEnabled()) return;
  if (url.scheme() == u"http" || url.scheme() == u"https" || url.scheme() == u"mailto") Workspace::open(url.toString());
}

void ChatTranscriptView::mouseDoubleClickEvent(QMouseEvent* event) {
  const Place at = placeAt(event->position().toPoint());
  if (!at.doc) return;
  QTextCursor word(const_cast<QTextDocument*>(at.doc));
  word.setPosition(at.position);
  word.select(QTextCursor::WordUnderCursor);
  anchor_ = {at.doc, word.anchor()};
  active_ = {at.doc, word.position()};
  viewport()->update();
}

void ChatTranscriptView::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  QAction* copying = menu.addAction(QStringLiteral("Copy"), this, &ChatTranscriptView::copy);
  copying->setEnabled(!(anchor_ == active_));
  menu.addAction(QStringLiteral("Select All"), this, &ChatTranscriptView::selectAll);
  menu.exec(event->globalPos());
}

void ChatTranscriptView::selectAll() {
  const QList<QTextDocument*> docs = documents();
  if (docs.isEmpty()) return;
  anchor_ = {docs.first(), 0};
  active_ = {docs.last(), docs.last()->characterCount() - 1};
  viewport()->update();
}

QString ChatTranscriptView::selectedText() const {
  if (anchor_ == active_ || !anchor_.doc || !active_.doc) return {};
  const qsizetype a = indexOf(anchor_.doc), b = indexOf(active_.doc);
  if (a < 0 || b < 0) return {};
  const bool forward = a < b || (a == b && anchor_.position <= active_.position);
  const Place start = forward ? anchor_ : active_, end = forward ? active_ : anchor_;
  const QList<QTextDocument*> docs = documents();
  QStringList parts;
  for (qsizetype i = std::min(a, b); i <= std::max(a, b); ++i) {
    QTextCursor range(docs[i]);
    range.setPosition(docs[i] == start.doc ? start.position : 0);
    range.setPosition(docs[i] == end.doc ? end.position : docs[i]->characterCount() - 1, QTextCursor::KeepAnchor);
    parts << copiedText(range);
  }
  return parts.join(u'\n');
}

void ChatTranscriptView::copy() {
  const QString text = selectedText();
  if (!text.isEmpty()) QApplication::clipboard()->setText(text);
}

QRect ChatTranscriptView::cursorRect(const QTextCursor& cursor) const {
  for (const Sheet* s : sheets_.sheets()) {
    if (s->doc.get() != cursor.document()) continue;
    const QTextBlock block = cursor.block();
    const QRectF box = s->doc->documentLayout()->blockBoundingRect(block);
    const QTextLine line = block.layout()->lineForTextPosition(cursor.positionInBlock());
    const qreal y = box.top() + (line.isValid() ? line.y() : 0) + s->top - verticalScrollBar()->value();
    const qreal x = box.left() + (line.isValid() ? line.cursorToX(cursor.positionInBlock()) : 0);
    return QRectF(x, y, 1, line.isValid() ? line.height() : box.height()).toRect();
  }
  return {};
}

QString ChatTranscriptView::plainText() const {
  QStringList parts;
  for (QTextDocument* doc : documents()) {
    QTextCursor all(doc);
    all.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    parts << copiedText(all);
  }
  return parts.join(u'\n');
}

// --- The report --------------------------------------------------------------------------------------

QString ChatTranscriptView::renderReport() const {
  int headings = 0, bold = 0, italic = 0, links = 0, inlineCode = 0, bullets = 0, numbered = 0;
  QSet<const QTextTable*> tables;
  QSet<const QTextFrame*> quotes;  // a long quote is shown in several pieces
  static const QRegularExpression numberedItem(QStringLiteral("^\\d+\\.\\t"));
  QString plain;
  for (QTextDocument* doc : documents()) {
    plain += doc->toPlainText() + u'\n';
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
      QTextFrame* frame = frameOf(block);
      const int kind = kindOf(block);
      // A table shown in several parts is one table.
      if (const auto* table = qobject_cast<const QTextTable*>(frame); table && !table->format().boolProperty(MarkdownRenderer::tableGoesOn))
        tables.insert(table);
      const QString text = block.text();
      if (text.startsWith(QStringLiteral("\u2022\t")) || text.startsWith(QStringLiteral("\u25E6\t")) ||
          text.startsWith(QStringLiteral("\u25AA\t")))
        ++bullets;
      if (numberedItem.match(text).hasMatch()) ++numbered;
      if (kind == MarkdownRenderer::quote) quotes.insert(frame);
      for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (!fragment.isValid()) continue;
        const QTextCharFormat f = fragment.charFormat();
        const QFont font = f.font();
        const bool isBold = font.weight() >= QFont::DemiBold;
        const int size = font.pixelSize();
        if (isBold && size > 14 && fragment.position() == block.position()) ++headings;
        if (isBold && size <= 14 && kind != MarkdownRenderer::bubble && kind != MarkdownRenderer::codeBlock) ++bold;
        if (font.italic()) ++italic;
        if (f.isAnchor()) ++links;
        if (f.fontFixedPitch() && f.background().style() != Qt::NoBrush && kind != MarkdownRenderer::codeBlock)
          ++inlineCode;
      }
    }
  }
  // Every code block has its button over its corner, made when it comes in sight.
  QList<QTextFrame*> code;
  for (const Sheet* s : sheets_.sheets())
    for (const QPointer<QTextFrame>& frame : codeBlocks_.value(s->doc.get()))
      if (frame) code << frame;
  QStringList titles;
  for (QTextFrame* frame : code) titles << (copied_.contains(frame) ? QStringLiteral("Copied") : QStringLiteral("Copy"));
  QStringList raw;
  for (const QString& mark : {QStringLiteral("**"), QStringLiteral("```"), QStringLiteral("~~~"), QStringLiteral("__")})
    if (plain.contains(mark)) raw << mark;
  static const QRegularExpression headingLine(QStringLiteral("(?m)^#{1,6} "));
  if (headingLine.match(plain).hasMatch()) raw << QStringLiteral("# heading");
  QStringList lines{
      QStringLiteral("headings: %1").arg(headings),
      QStringLiteral("bold: %1").arg(bold),
      QStringLiteral("italic: %1").arg(italic),
      QStringLiteral("links: %1").arg(links),
      QStringLiteral("inlineCode: %1").arg(inlineCode),
      QStringLiteral("bulletItems: %1").arg(bullets),
      QStringLiteral("numberedItems: %1").arg(numbered),
      QStringLiteral("quotes: %1").arg(quotes.size()),
      QStringLiteral("tables: %1").arg(tables.size()),
      QStringLiteral("codeBlocks: %1").arg(code.size()),
      QStringLiteral("copyButtons: %1").arg(titles.size()),
      QStringLiteral("copyButtonTitles: ") + titles.join(QStringLiteral(", ")),
      QStringLiteral("rawMarkdown: ") + (raw.isEmpty() ? QStringLiteral("none") : raw.join(QStringLiteral(", "))),
      QStringLiteral("updates: %1").arg(updates_),
      QStringLiteral("fullRebuilds: %1").arg(fullRebuilds_),
      QStringLiteral("earlierTurnRewrites: %1").arg(earlierTurnRewrites_),
      QStringLiteral("mostReadInOneStep: %1").arg(mostReadInOneStep()),
  };
  for (qsizetype i = 0; i < code.size(); ++i) {
    const QString language = code[i]->frameFormat().property(codeLanguage).toString();
    lines << QStringLiteral("codeBlock[%1]: %2, %3 characters")
                 .arg(QString::number(i), language.isEmpty() ? QStringLiteral("code") : language,
                      QString::number(MarkdownRenderer::codeOf(code[i]).size()));
  }
  return lines.join(u'\n');
}
