#include "shell/ChatTranscriptView.h"

#include <QAbstractTextDocumentLayout>
#include <QMimeData>
#include <QPainter>
#include <QRegularExpression>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSet>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>
#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

#include "chat/MarkdownRenderer.h"
#include "foundation/Testing.h"
#include "platform/dbus/Workspace.h"
#include "platform/x11/Pasteboard.h"
#include "ui/Glass.h"
#include "ui/ResultIcons.h"

namespace {
using namespace MarkdownRenderer;

// A line of a question's bubble (the question, its attachments). The bubble is drawn behind these
// blocks rather than made a frame of the document: every frame put in or taken out makes the
// document look through all of itself for frames again, which a long conversation would pay at
// every turn.
constexpr int kBubbleLine = 0x100000 + 10;
constexpr qreal kBubbleAbove = 8;   // the bubble's shape above its first line's text
constexpr qreal kBubbleBelow = 9;   // and below its last line
constexpr qreal kBubbleAfter = 12;  // the space after the shape, before the answer
constexpr qreal kEndSlack = 24;

int kindOf(const QTextBlock& block) {
  const QTextBlockFormat f = block.blockFormat();
  if (f.boolProperty(kBubbleLine)) return MarkdownRenderer::bubble;
  return f.property(blockKind).toInt();
}

QString symbolFor(const ChatAttachment& a) {
  switch (a.source) {
    case ChatAttachment::Source::clipboard: return QStringLiteral("doc.on.clipboard");
    case ChatAttachment::Source::screenshot: return QStringLiteral("camera.viewfinder");
    case ChatAttachment::Source::file:
      return a.kind == ChatAttachment::Kind::image ? QStringLiteral("photo") : QStringLiteral("doc");
  }
  return QStringLiteral("doc");
}

QIcon symbolIcon(const QString& name, const QColor& colour) {
  return QIcon(QPixmap::fromImage(ResultIcons::symbolImage(name, 12, colour)));
}
}  // namespace

ChatTranscriptView* ChatTranscriptView::make(QWidget* parent) { return new ChatTranscriptView(parent); }

ChatTranscriptView::ChatTranscriptView(QWidget* parent) : QTextBrowser(parent) {
  setFrameShape(QFrame::NoFrame);
  setAttribute(Qt::WA_TranslucentBackground);
  viewport()->setAutoFillBackground(false);
  setOpenLinks(false);
  setOpenExternalLinks(false);
  setReadOnly(true);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::LinksAccessibleByMouse);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setLineWrapMode(QTextEdit::FixedPixelWidth);
  document()->setDocumentMargin(0);
  MarkdownRenderer::showPictures(document());
  MarkdownRenderer::showTables(document());
  setViewportMargins(16, 14, 16, 14);
  setFocusPolicy(Qt::NoFocus);
  verticalScrollBar()->setStyleSheet(Glass::thinScrollBarStyle());
  keepTextWidth();
  dark_ = Glass::isDark(this);
  nextStep_ = new QTimer(this);
  nextStep_->setSingleShot(true);
  nextStep_->setInterval(0);
  connect(nextStep_, &QTimer::timeout, this, &ChatTranscriptView::step);
  QTextCursor c(document());
  collapseBlock(c);
  connect(document(), &QTextDocument::contentsChange, this, [this](int from, int, int) {
    changedFrom_ = std::min(changedFrom_, from);
    // A part written again is another part: what was selected in it is gone.
    if (cells_.block >= 0 && from <= cells_.block) selectCells(-1, 0, 0);
  });
  connect(this, &QTextBrowser::selectionChanged, this, [this] {
    if (textCursor().hasSelection() && cells_.block >= 0) selectCells(-1, 0, 0);
  });
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &ChatTranscriptView::userScrolled);
  connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] {
    if (following_) scrollItself([this] { verticalScrollBar()->setValue(verticalScrollBar()->maximum()); });
  });
  connect(this, &QTextBrowser::anchorClicked, this, [](const QUrl& url) {
    // Only web and mail addresses: a link in an answer never opens a local file or program.
    if (Testing::controlEnabled()) return;
    if (url.scheme() == u"http" || url.scheme() == u"https" || url.scheme() == u"mailto")
      Workspace::open(url.toString());
  });
}

void ChatTranscriptView::show(const QList<SearchEngine::Turn>& turns) {
  QList<Rendered> records;
  for (const SearchEngine::Turn& t : turns) {
    Rendered r{t.question, {}, t.answer};
    for (const ChatAttachment& a : t.attachments) r.attachments << a.id;
    records << r;
  }
  const bool dark = Glass::isDark(this);
  if (records == wanted_ && dark == dark_) return;
  ++updates_;
  qsizetype c = 0;
  if (dark == dark_)
    while (c < records.size() && c < wanted_.size() && records[c] == wanted_[c]) ++c;
  if (c == 0) ++fullRebuilds_;
  else if (records.size() >= wanted_.size() && c < wanted_.size() - 1) ++earlierTurnRewrites_;
  if (wanted_.isEmpty()) following_ = true;
  // A conversation shown afresh, or changed before the turns in the text, begins again from its
  // last turns; the first turn's answer going on (a conversation's first answer streaming) is no
  // new conversation.
  const bool sameFirstTurn = dark == dark_ && !records.isEmpty() && !wanted_.isEmpty() &&
                             records[0].question == wanted_[0].question && records[0].attachments == wanted_[0].attachments;
  const bool afresh = (c == 0 && !sameFirstTurn) || c < shownFrom_;
  wanted_ = records;
  turns_ = turns;
  if (afresh) {
    shownFrom_ = openingTurn();
    rendered_.clear();
    earlierAsked_ = false;
  }
  step();
}

qsizetype ChatTranscriptView::openingTurn() const {
  qsizetype k = wanted_.size(), length = 0;
  while (k > 0) {
    const Rendered& t = wanted_[k - 1];
    length += t.question.size() + t.answer.size();
    if (k < wanted_.size() && length > kOpeningLength) break;
    --k;
  }
  return k;
}

bool ChatTranscriptView::isCatchingUp() const { return nextStep_->isActive(); }

bool ChatTranscriptView::nearTop() const { return verticalScrollBar()->value() < 2 * std::max(viewport()->height(), 100); }

// Whether the reader went up to near the top of the text while earlier turns are left out of it.
bool ChatTranscriptView::wantsEarlierTurns() const { return shownFrom_ > 0 && earlierAsked_ && nearTop(); }

void ChatTranscriptView::askForEarlierTurns() {
  if (shownFrom_ == 0 || !nearTop()) return;
  earlierAsked_ = true;
  if (!nextStep_->isActive()) nextStep_->start();
}

void ChatTranscriptView::step() {
  nextStep_->stop();
  // Pieces cut at another width would break lines where the paragraph does not: those turns are
  // rendered again.
  if (piecesFrom_ >= 0 && document()->textWidth() != piecesWidth_) {
    rendered_.resize(std::min<qsizetype>(rendered_.size(), piecesFrom_));
    piecesFrom_ = -1;
  }
  const bool dark = Glass::isDark(this);
  if (dark != dark_) rendered_.clear();
  const int keptScroll = verticalScrollBar()->value();
  QTextCursor cursor(document());
  dark_ = dark;
  if (wanted_.isEmpty()) {
    if (rendered_.isEmpty() && turnStarts_.isEmpty()) return;
    // A document keeps every character and format it ever held until it is cleared (removed text
    // only stops being shown), so a conversation left behind starts the document afresh.
    document()->clear();
    cursor = QTextCursor(document());
    collapseBlock(cursor);
    turnStarts_.clear();
    rendered_.clear();
    shownFrom_ = 0;
    piecesFrom_ = -1;
    hasLastAnswer_ = false;
    lastAnswer_ = {};
    mostRead_ = 0;
    readInAll_ = 0;
    finishUpdate(keptScroll);
    return;
  }
  const qsizetype count = wanted_.size() - shownFrom_;
  qsizetype c = 0;
  while (c < rendered_.size() && c < count && rendered_[c] == wanted_[shownFrom_ + c]) ++c;
  // The last turn rendered goes on from its first changed block while only its answer differs: a
  // streamed answer, or one longer than a step.
  const bool goesOn = c + 1 == rendered_.size() && c < count && hasLastAnswer_ && c + 1 == turnStarts_.size() &&
                      !wanted_[shownFrom_ + c].answer.isEmpty() &&
                      wanted_[shownFrom_ + c].question == rendered_[c].question &&
                      wanted_[shownFrom_ + c].attachments == rendered_[c].attachments;
  const bool changed = goesOn || c < turnStarts_.size() || rendered_.size() < count;
  if (!changed) {
    if (wantsEarlierTurns()) putEarlierTurn();
    if (wantsEarlierTurns()) nextStep_->start();
    return;
  }
  // The most of a text that a step adds: `budget` letters' worth from `from` on, a picture counting
  // as many (see `kPictureWeight`), cut before a character's second half.
  const auto upTo = [](const QString& text, qsizetype from, qsizetype budget) {
    return text.left(from >= text.size() ? text.size() : MarkdownRenderer::weighedEnd(text, from, budget));
  };
  qsizetype budget = kStepLength;
  scrollingItself_ = true;
  cursor.beginEditBlock();
  if (goesOn) {
    Rendered& shown = rendered_[c];
    const QString& whole = wanted_[shownFrom_ + c].answer;
    const QString answer = upTo(whole, shown.answer.size(), budget);
    MarkdownRenderer::update(cursor, answer, dark_, lastAnswer_);
    budget = answer.size() < whole.size() ? 0 : budget - std::max<qsizetype>(1, answer.size() - shown.answer.size());
    shown.answer = answer;
  } else if (c < turnStarts_.size()) {
    cursor.setPosition(turnStarts_[c]);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    collapseBlock(cursor);
    turnStarts_.resize(c);
    rendered_.resize(c);
    hasLastAnswer_ = false;
    if (piecesFrom_ >= c) piecesFrom_ = -1;
  }
  while (budget > 0 && rendered_.size() < count) {
    const qsizetype i = shownFrom_ + rendered_.size();
    const QString& whole = wanted_[i].answer;
    const QString answer = upTo(whole, 0, budget);
    cursor.movePosition(QTextCursor::End);
    turnStarts_ << cursor.position();
    lastAnswer_ = {};
    renderTurn(cursor, turns_[i], answer, rendered_.isEmpty(), &lastAnswer_);
    hasLastAnswer_ = !answer.isEmpty();
    rendered_ << Rendered{wanted_[i].question, wanted_[i].attachments, answer};
    budget = answer.size() < whole.size() ? 0 : budget - std::max<qsizetype>(1, answer.size() + wanted_[i].question.size());
  }
  cursor.endEditBlock();
  if (hasLastAnswer_) {
    mostRead_ = std::max(mostRead_, lastAnswer_.charactersRead);
    readInAll_ += lastAnswer_.charactersRead;
  }
  // The answer's long last paragraph goes on in a new piece once its last one is long, now that it
  // is laid out.
  if (hasLastAnswer_ && MarkdownRenderer::splitLongParagraphs(cursor, lastAnswer_) > 0) {
    const int last = int(rendered_.size()) - 1;
    piecesFrom_ = piecesFrom_ < 0 ? last : std::min(piecesFrom_, last);
    piecesWidth_ = document()->textWidth();
  }
  finishUpdate(keptScroll);
  if (rendered_.size() < count || rendered_.last() != wanted_.last() || wantsEarlierTurns()) nextStep_->start();
}

// Puts the turn before the first shown above it, whole, and keeps in sight what was. A turn longer
// than a few steps would hold the program while it is laid out whole: the text begins again from
// it instead, its answer shown a step at a time from its start, where the reader is.
void ChatTranscriptView::putEarlierTurn() {
  const qsizetype i = shownFrom_ - 1;
  if (wanted_[i].question.size() + wanted_[i].answer.size() > kEarlierTurnLength) {
    earlierAsked_ = false;
    shownFrom_ = i;
    rendered_.clear();
    nextStep_->start();
    return;
  }
  const qreal heightBefore = contentHeight();
  const int keptScroll = verticalScrollBar()->value();
  QTextCursor cursor(document());
  scrollingItself_ = true;
  cursor.beginEditBlock();
  // The turn that was first gets the space above it that a later turn has.
  QTextCursor question(document()->findBlock(turnStarts_.value(0)).next());
  if (question.block().blockFormat().boolProperty(kBubbleLine)) {
    QTextBlockFormat f = question.blockFormat();
    f.setTopMargin(f.topMargin() + 14);
    question.setBlockFormat(f);
  }
  cursor.setPosition(0);
  renderTurn(cursor, turns_[i], wanted_[i].answer, true, nullptr);
  cursor.endEditBlock();
  const int added = cursor.position();
  for (int& start : turnStarts_) start += added;
  turnStarts_.prepend(0);
  rendered_.prepend(wanted_[i]);
  if (piecesFrom_ >= 0) ++piecesFrom_;
  shownFrom_ = i;
  // The code blocks after the new turn are as they were, further down by what it added.
  QList<CodeBlock> before;
  findCodeBlocks(before, 0, added);
  for (CodeBlock& code : codeBlocks_) {
    code.top += added;
    code.bottom += added;
  }
  QSet<int> copied;
  for (const int top : std::as_const(copied_)) copied.insert(top + added);
  copied_ = copied;
  codeBlocks_ = before + codeBlocks_;
  changedFrom_ = INT_MAX;
  finishUpdate(keptScroll + int(std::lround(contentHeight() - heightBefore)));
}

void ChatTranscriptView::finishUpdate(int keptScroll) {
  refreshCodeButtons();
  if (following_) verticalScrollBar()->setValue(verticalScrollBar()->maximum());
  else verticalScrollBar()->setValue(keptScroll);
  lastScrollValue_ = verticalScrollBar()->value();
  scrollingItself_ = false;
}

void ChatTranscriptView::renderTurn(QTextCursor& cursor, const SearchEngine::Turn& turn, const QString& answer, bool first,
                                    MarkdownRenderer::RenderState* state) {
  const QColor label = Glass::labelColor().resolve(dark_);
  QTextBlockFormat question;
  question.setProperty(kBubbleLine, true);
  question.setLineHeight(2.5, QTextBlockFormat::LineDistanceHeight);
  question.setLeftMargin(12);
  question.setRightMargin(12);
  question.setTopMargin((first ? 0 : 14) + kBubbleAbove);
  question.setBottomMargin(turn.attachments.isEmpty() ? kBubbleBelow + kBubbleAfter : 0);
  QTextCharFormat questionChars;
  questionChars.setFont(Glass::systemFont(13.5, QFont::Medium), QTextCharFormat::FontPropertiesAll);
  questionChars.setForeground(label);
  cursor.insertBlock(question, questionChars);
  MarkdownRenderer::insertText(cursor, turn.question, questionChars);
  if (!turn.attachments.isEmpty()) {
    QTextBlockFormat line = question;
    line.setTopMargin(6);
    line.setBottomMargin(kBubbleBelow + kBubbleAfter);
    QTextCharFormat chars;
    chars.setFont(Glass::systemFont(11.5), QTextCharFormat::FontPropertiesAll);
    QColor faded = label;
    faded.setAlphaF(label.alphaF() * 0.75);
    chars.setForeground(faded);
    cursor.insertBlock(line, chars);
    bool thumbnails = false;
    for (const ChatAttachment& a : turn.attachments) {
      if (!a.thumbnail || a.thumbnail->isNull()) continue;
      if (thumbnails) cursor.insertText(QStringLiteral("  "), chars);
      thumbnails = true;
      const QString name = QStringLiteral("brevane-thumbnail://") + a.id;
      document()->addResource(QTextDocument::ImageResource, QUrl(name), *a.thumbnail);
      const qreal h = a.thumbnail->height() / a.thumbnail->devicePixelRatio();
      const qreal w = a.thumbnail->width() / a.thumbnail->devicePixelRatio();
      QTextImageFormat image;
      image.setName(name);
      image.setHeight(64);
      image.setWidth(std::min<qreal>(160, h < 1 ? w * 64 : w * 64 / h));
      cursor.insertImage(image);
    }
    bool any = false;
    for (const ChatAttachment& a : turn.attachments) {
      if (a.thumbnail && !a.thumbnail->isNull()) continue;
      if (!any && thumbnails) cursor.insertText(QString(QChar(QChar::LineSeparator)), chars);
      if (any) cursor.insertText(QStringLiteral("     "), chars);
      any = true;
      const QString symbol = symbolFor(a);
      if (ResultIcons::hasSymbol(symbol)) {
        const QString name = QStringLiteral("brevane-symbol://%1/%2").arg(symbol, faded.name(QColor::HexArgb));
        document()->addResource(QTextDocument::ImageResource, QUrl(name),
                                ResultIcons::symbolImage(symbol, 11, Glass::secondaryLabelColor().resolve(dark_)));
        QTextImageFormat image;
        image.setName(name);
        image.setWidth(11);
        image.setHeight(11);
        image.setVerticalAlignment(QTextCharFormat::AlignMiddle);
        cursor.insertImage(image);
        cursor.insertText(QStringLiteral(" "), chars);
      }
      MarkdownRenderer::insertText(cursor, a.name, chars);
    }
  }
  cursor.insertBlock();
  collapseBlock(cursor);
  if (answer.isEmpty()) return;
  MarkdownRenderer::render(cursor, answer, dark_, state);
}

QRectF ChatTranscriptView::codeRect(qsizetype index) const {
  const CodeBlock& code = codeBlocks_[index];
  QAbstractTextDocumentLayout* layout = document()->documentLayout();
  const qreal top = layout->blockBoundingRect(document()->findBlock(code.top)).top();
  const qreal bottom = layout->blockBoundingRect(document()->findBlock(code.bottom)).top() + kCodeBoxBelow;
  return QRectF(0, top, document()->textWidth(), bottom - top);
}

QRectF ChatTranscriptView::bubbleRect(int turn) const {
  QTextBlock line = document()->findBlock(turnStarts_[turn]).next();
  if (!line.isValid() || !line.blockFormat().boolProperty(kBubbleLine)) return {};
  const qreal top = line.layout()->position().y() - kBubbleAbove;
  while (line.next().isValid() && line.next().blockFormat().boolProperty(kBubbleLine)) line = line.next();
  // The block after the bubble begins below its last line's spacing and the bubble's margin.
  const QTextBlock after = line.next();
  if (!after.isValid()) return {};
  const qreal bottom = after.layout()->position().y() - kBubbleAfter;
  return QRectF(0, top, document()->textWidth(), bottom - top);
}

// Adds the code blocks that begin from `from` on and before `end` to `into`; the first block a code
// block ends with ends the last of `into` still open.
void ChatTranscriptView::findCodeBlocks(QList<CodeBlock>& into, int from, int end) const {
  for (QTextBlock b = document()->findBlock(std::max(0, from - 1)); b.isValid() && b.position() < end; b = b.next()) {
    const QTextBlockFormat f = b.blockFormat();
    if (f.boolProperty(codeTop) && b.position() >= from) into << CodeBlock{b.position()};
    else if (f.boolProperty(codeBottom) && !into.isEmpty() && into.last().bottom < 0) into.last().bottom = b.position();
  }
}

// The code blocks are found again only from where the text changed on: the ones before it stay, and
// one the change is inside keeps its top and looks for its bottom again (a code block that grows
// is found again from its new lines, not from its first).
void ChatTranscriptView::refreshCodeButtons() {
  const int from = std::exchange(changedFrom_, INT_MAX);
  if (from != INT_MAX) {
    while (!codeBlocks_.isEmpty() && codeBlocks_.last().top >= from) codeBlocks_.removeLast();
    if (!codeBlocks_.isEmpty() && codeBlocks_.last().bottom >= from) codeBlocks_.last().bottom = -1;
    findCodeBlocks(codeBlocks_, from, INT_MAX);
    if (!codeBlocks_.isEmpty() && codeBlocks_.last().bottom < 0) codeBlocks_.removeLast();
  }
  document()->documentLayout()->documentSize();  // lays the whole text out
  placeCopyButtons();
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

// Only the code blocks in sight have a button of their own: the buttons are placed over those from
// the first that reaches the top of the view, found by halves, to the first below it, and the
// buttons left over are hidden.
void ChatTranscriptView::placeCopyButtons() {
  const int offset = verticalScrollBar()->value();
  const QRectF shown(0, offset, viewport()->width(), viewport()->height());
  int used = 0;
  for (qsizetype i = firstCodeBlockBelow(shown.top()); i < codeBlocks_.size(); ++i) {
    const QRectF r = codeRect(i);
    if (r.top() > shown.bottom()) break;
    QToolButton* button = copyButton(used++);
    const bool copied = copied_.contains(codeBlocks_[i].top);
    const QColor tint = Glass::secondaryLabelColor().resolve(dark_);
    if (button->property("tag").toInt() != i || button->property("copied").toBool() != copied || button->icon().isNull()) {
      button->setProperty("tag", int(i));
      button->setProperty("copied", copied);
      button->setText(copied ? QStringLiteral("Copied") : QStringLiteral("Copy"));
      button->setIcon(symbolIcon(copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"), tint));
      button->setAccessibleName(copied ? QStringLiteral("Copied") : QStringLiteral("Copy code"));
    }
    button->setGeometry(QRectF(r.right() - 64 - 6, r.top() + 4 - offset, 64, 20).toRect());
    button->show();
  }
  for (int i = used; i < copyButtons_.size(); ++i) copyButtons_[i]->hide();
}

void ChatTranscriptView::copyCode(int i) {
  if (i < 0 || i >= codeBlocks_.size()) return;
  const int top = codeBlocks_[i].top;
  Pasteboards::general().setString(MarkdownRenderer::codeOf(document()->findBlock(top)));
  copied_.insert(top);
  placeCopyButtons();
  QPointer<ChatTranscriptView> view(this);
  QTimer::singleShot(1500, this, [view, top] {
    if (!view || !view->copied_.remove(top)) return;
    view->placeCopyButtons();
  });
}

bool ChatTranscriptView::pressCopyButton(int index) {
  if (index < 0 || index >= codeBlocks_.size()) return false;
  copyCode(index);
  return true;
}

qreal ChatTranscriptView::contentHeight() const { return document()->documentLayout()->documentSize().height(); }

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

void ChatTranscriptView::scrollToTop() {
  verticalScrollBar()->setValue(0);
  askForEarlierTurns();
}

// Turning the wheel up at the top (or where nothing scrolls) also asks for the earlier turns.
void ChatTranscriptView::wheelEvent(QWheelEvent* event) {
  QTextBrowser::wheelEvent(event);
  if (event->angleDelta().y() > 0) askForEarlierTurns();
}
void ChatTranscriptView::scrollToEnd() { verticalScrollBar()->setValue(verticalScrollBar()->maximum()); }

void ChatTranscriptView::userScrolled(int value) {
  if (!scrollingItself_ && value != lastScrollValue_) following_ = isShowingEnd();
  lastScrollValue_ = value;
  if (!scrollingItself_) askForEarlierTurns();
}

void ChatTranscriptView::scrollContentsBy(int dx, int dy) {
  QTextBrowser::scrollContentsBy(dx, dy);
  placeCopyButtons();
}

// The text is as wide as the view leaves it with the scroll bar shown: a long answer is cut in
// pieces at one width, and the scroll bar coming or going as a text shown afresh grows would
// otherwise change the width, and with it where the pieces may be cut, again and again.
void ChatTranscriptView::keepTextWidth() {
  const QMargins margins = viewportMargins();
  const int textWidth = std::max(1, width() - margins.left() - margins.right() - verticalScrollBar()->sizeHint().width());
  // Setting the width lays the whole text out again, however long, even when it stays as it was: a
  // view made taller or shorter (a status line coming or going) keeps it.
  if (textWidth != lineWrapColumnOrWidth()) setLineWrapColumnOrWidth(textWidth);
}

void ChatTranscriptView::resizeEvent(QResizeEvent* event) {
  keepTextWidth();
  QTextBrowser::resizeEvent(event);
  placeCopyButtons();
  if (following_) scrollItself([this] { scrollToEnd(); });
  if (piecesFrom_ >= 0 && document()->textWidth() != piecesWidth_) nextStep_->start();
}

namespace {
// A text of the document as plain text: its separators as line breaks, its no-break spaces as spaces.
QString plainText(QString text) {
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

QMimeData* ChatTranscriptView::createMimeDataFromSelection() const {
  if (hasCellSelection()) {
    if (const MarkdownRenderer::TablePartHit hit = MarkdownRenderer::tablePartHit(document(), document()->findBlock(cells_.block), {}); hit.cells) {
      QTextCursor cells(hit.cells);
      cells.setPosition(std::min(cells_.anchor, hit.cells->characterCount() - 1));
      cells.setPosition(std::min(cells_.position, hit.cells->characterCount() - 1), QTextCursor::KeepAnchor);
      auto* data = new QMimeData;
      data->setHtml(MarkdownRenderer::fragmentOf(cells).toHtml());
      data->setText(plainText(MarkdownRenderer::textBetween(hit.cells, cells.selectionStart(), cells.selectionEnd())));
      return data;
    }
  }
  const QTextCursor selection = textCursor();
  if (!selection.hasSelection()) return QTextBrowser::createMimeDataFromSelection();
  const int start = selection.selectionStart(), end = selection.selectionEnd();
  // Pictures and table parts are objects of the text: what is copied holds their characters.
  QMimeData* data = nullptr;
  if (const QString text = MarkdownRenderer::textBetween(document(), start, end); text == selection.selectedText()) {
    data = QTextBrowser::createMimeDataFromSelection();
  } else {
    const QTextDocumentFragment fragment = MarkdownRenderer::fragmentOf(selection);
    data = new QMimeData;
    data->setHtml(fragment.toHtml());
    data->setText(plainText(text));
  }
  if (!data || piecesFrom_ < 0) return data;
  // The breaks between the pieces of a long paragraph are not the answer's: its text leaves them
  // out.
  QList<int> breaks;
  for (QTextBlock b = document()->findBlock(start).next(); b.isValid() && b.position() <= end; b = b.next())
    if (b.blockFormat().boolProperty(MarkdownRenderer::pieceOfParagraph) && b.position() - 1 >= start)
      breaks << b.position() - 1;
  if (breaks.isEmpty()) return data;
  QString text;
  int from = start;
  for (const int at : breaks) {
    text += MarkdownRenderer::textBetween(document(), from, at);
    from = at + 1;
  }
  text += MarkdownRenderer::textBetween(document(), from, end);
  data->text();  // Qt's mime data writes its own text on the first reading: that comes first
  data->setText(plainText(text));
  return data;
}

void ChatTranscriptView::changeEvent(QEvent* event) {
  QTextBrowser::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::DynamicPropertyChange) {
    if (Glass::isDark(this) != dark_ && !turns_.isEmpty()) show(turns_);
  }
}

// The shapes behind the text: rounded question bubbles and code blocks with their header strip
// and language, and the bar beside quotes.
void ChatTranscriptView::paintEvent(QPaintEvent* event) {
  {
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing);
    const int offset = verticalScrollBar()->value();
    p.translate(0, -offset);
    const QRectF exposed = QRectF(event->rect()).translated(0, offset);
    // The bubbles in sight: the turns start in order down the text, so the first one ending below
    // the top of what is shown is found by halves, and the drawing stops at the first one below.
    if (!turnStarts_.isEmpty()) {
      qsizetype first = 0, end = turnStarts_.size();
      while (first < end) {
        const qsizetype middle = (first + end) / 2;
        const QRectF r = bubbleRect(int(middle));
        if (!r.isNull() && r.bottom() < exposed.top()) first = middle + 1;
        else end = middle;
      }
      for (qsizetype turn = first; turn < turnStarts_.size(); ++turn) {
        const QRectF r = bubbleRect(int(turn));
        if (r.isNull()) continue;
        if (r.top() > exposed.bottom()) break;
        p.fillPath(Glass::roundedRect(r, 14), ChatStyle::questionFill().resolve(dark_));
      }
    }
    // The code blocks in sight, from the first that reaches the exposed area, found by halves.
    for (qsizetype i = firstCodeBlockBelow(exposed.top()); i < codeBlocks_.size(); ++i) {
      const QRectF r = codeRect(i);
      if (r.top() > exposed.bottom()) break;
      const QPainterPath shape = Glass::roundedRect(r, 8);
      p.fillPath(shape, ChatStyle::codeFill().resolve(dark_));
      p.save();
      p.setClipPath(shape);
      p.fillRect(QRectF(r.left(), r.top(), r.width(), 28), ChatStyle::codeHeaderFill().resolve(dark_));
      p.restore();
      const QString language = document()->findBlock(codeBlocks_[i].top).blockFormat().property(codeLanguage).toString();
      p.setFont(Glass::systemFont(11, QFont::Medium));
      p.setPen(Glass::secondaryLabelColor().resolve(dark_));
      p.drawText(QRectF(r.left() + 14, r.top() + 7, r.width() - 100, 16), Qt::AlignLeft | Qt::AlignVCenter,
                 language.isEmpty() ? QStringLiteral("code") : language);
    }
    drawQuoteBars(p, exposed);
  }
  QTextBrowser::paintEvent(event);
}

qsizetype ChatTranscriptView::firstCodeBlockBelow(qreal y) const {
  qsizetype first = 0, end = codeBlocks_.size();
  while (first < end) {
    const qsizetype middle = (first + end) / 2;
    if (codeRect(middle).bottom() < y) first = middle + 1;
    else end = middle;
  }
  return first;
}

// The bar beside each quote in sight: beside each of its blocks, from the top of its text to the
// top of the next piece of it, or to below its last line.
void ChatTranscriptView::drawQuoteBars(QPainter& p, const QRectF& exposed) const {
  QAbstractTextDocumentLayout* layout = document()->documentLayout();
  const QColor bar = Glass::tertiaryLabelColor().resolve(dark_);
  for (QTextBlock b = MarkdownRenderer::blockReaching(document(), exposed.top()); b.isValid(); b = b.next()) {
    const QRectF r = layout->blockBoundingRect(b);
    if (r.top() > exposed.bottom()) break;
    if (kindOf(b) != MarkdownRenderer::quote) continue;
    const QTextBlock next = b.next();
    const bool goesOn = next.isValid() && kindOf(next) == MarkdownRenderer::quote && next.blockFormat().boolProperty(pieceOfParagraph);
    // A quote's last line takes the spacing its lines keep between them too.
    const QTextBlockFormat f = b.blockFormat();
    const qreal spacing = f.lineHeightType() == QTextBlockFormat::LineDistanceHeight ? f.lineHeight() : 0;
    const qreal bottom = goesOn ? layout->blockBoundingRect(next).top() : r.bottom() + spacing;
    ChatStyle::fillColumn(p, QRectF(0, r.top(), 3, bottom - r.top()), bar);
  }
}

// A table's cells are in the document its part draws, which the text's own hit test does not look
// into: the view finds their links, shows the pointing hand over them and follows a click on one,
// and a selection begun in a part stays in it, drawn and copied from the part's own document.
QPointF ChatTranscriptView::textPoint(const QPointF& point) const {
  return point + QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

QString ChatTranscriptView::tableLinkAt(const QPointF& point) const {
  return MarkdownRenderer::tableLinkAt(document(), textPoint(point));
}

void ChatTranscriptView::selectCells(int block, int anchor, int position) {
  cells_ = {block, anchor, position};
  MarkdownRenderer::showTablePartSelection(document(), block, anchor, position, palette().highlight().color(),
                                           palette().highlightedText().color());
  viewport()->update();
}

bool ChatTranscriptView::hasCellSelection() const { return cells_.block >= 0 && cells_.anchor != cells_.position; }

// The selected text of a part goes to the desktop's selection, as a selection of the text does.
void ChatTranscriptView::offerCellSelection() {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (hasCellSelection() && clipboard->supportsSelection()) clipboard->setMimeData(createMimeDataFromSelection(), QClipboard::Selection);
}

void ChatTranscriptView::mousePressEvent(QMouseEvent* event) {
  pressedAt_ = event->position();
  if (event->button() == Qt::LeftButton && !(event->modifiers() & Qt::ShiftModifier)) {
    if (const MarkdownRenderer::TablePartHit hit = MarkdownRenderer::tablePartAt(document(), textPoint(event->position())); hit.cells) {
      // The text's own selection goes; setting its cursor would scroll to where that stands.
      if (QTextCursor text = textCursor(); text.hasSelection()) {
        const int kept = verticalScrollBar()->value();
        scrollItself([&] {
          text.clearSelection();
          setTextCursor(text);
          verticalScrollBar()->setValue(kept);
        });
      }
      const int at = hit.position();
      selectCells(hit.block, at, at);
      selectingCells_ = true;
      return;
    }
  }
  if (cells_.block >= 0) selectCells(-1, 0, 0);
  QTextBrowser::mousePressEvent(event);
}

void ChatTranscriptView::mouseMoveEvent(QMouseEvent* event) {
  if (selectingCells_) {
    const MarkdownRenderer::TablePartHit hit =
        MarkdownRenderer::tablePartHit(document(), document()->findBlock(cells_.block), textPoint(event->position()));
    if (hit.cells) {
      MarkdownRenderer::TablePartHit within = hit;
      within.inside = QPointF(std::clamp<qreal>(hit.inside.x(), 0, hit.size.width() - 1),
                              std::clamp<qreal>(hit.inside.y(), 0, hit.size.height() - 1));
      selectCells(cells_.block, cells_.anchor, within.position());
    }
  } else {
    QTextBrowser::mouseMoveEvent(event);
  }
  const bool over = !tableLinkAt(event->position()).isEmpty();
  if (over == overTableLink_) return;
  overTableLink_ = over;
  viewport()->setCursor(over ? Qt::PointingHandCursor : Qt::IBeamCursor);
}

void ChatTranscriptView::mouseReleaseEvent(QMouseEvent* event) {
  if (selectingCells_) {
    selectingCells_ = false;
    offerCellSelection();
  } else {
    QTextBrowser::mouseReleaseEvent(event);
  }
  if (event->button() != Qt::LeftButton || (event->position() - pressedAt_).manhattanLength() >= QApplication::startDragDistance())
    return;
  if (const QString link = tableLinkAt(event->position()); !link.isEmpty()) Q_EMIT anchorClicked(QUrl(link));
}

void ChatTranscriptView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    if (const MarkdownRenderer::TablePartHit hit = MarkdownRenderer::tablePartAt(document(), textPoint(event->position())); hit.cells) {
      QTextCursor word(hit.cells);
      word.setPosition(hit.position());
      word.select(QTextCursor::WordUnderCursor);
      selectCells(hit.block, word.anchor(), word.position());
      offerCellSelection();
      return;
    }
  }
  QTextBrowser::mouseDoubleClickEvent(event);
}

// Qt's menu copies the text's own selection: over a part's, its Copy copies that one.
void ChatTranscriptView::contextMenuEvent(QContextMenuEvent* event) {
  std::unique_ptr<QMenu> menu(createStandardContextMenu(textPoint(event->pos()).toPoint()));
  if (hasCellSelection()) {
    for (QAction* action : menu->actions()) {
      if (action->objectName() != u"edit-copy") continue;
      action->disconnect();
      action->setEnabled(true);
      connect(action, &QAction::triggered, this, [this] { QGuiApplication::clipboard()->setMimeData(createMimeDataFromSelection()); });
    }
  }
  menu->exec(event->globalPos());
}

QString ChatTranscriptView::renderReport() const {
  int headings = 0, bold = 0, italic = 0, links = 0, inlineCode = 0, bullets = 0, numbered = 0;
  int tables = 0;
  int quotes = 0;  // a long quote is shown in several pieces, each a block after the first
  QString tableText;
  static const QRegularExpression numberedItem(QStringLiteral("^\\d+\\.\\t"));
  for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
    const int kind = kindOf(block);
    // A table is shown in parts, objects of the text that count as one table.
    if (const MarkdownRenderer::TablePart* part = MarkdownRenderer::tablePartOf(block)) {
      tables += part->first;
      for (const MarkdownRenderer::TablePart::Line& line : part->lines) {
        for (const QList<MarkdownRenderer::TablePart::Run>& cell : line.cells) {
          for (const MarkdownRenderer::TablePart::Run& r : cell) {
            bold += line.row == 0 || r.run.strong;
            italic += r.run.emphasis;
            links += !r.run.link.isEmpty();
            inlineCode += r.run.code;
          }
        }
      }
      tableText += MarkdownRenderer::textOf(*part) + u'\n';
      continue;
    }
    const QString text = block.text();
    if (text.startsWith(QStringLiteral("\u2022\t")) || text.startsWith(QStringLiteral("\u25E6\t")) ||
        text.startsWith(QStringLiteral("\u25AA\t")))
      ++bullets;
    if (numberedItem.match(text).hasMatch()) ++numbered;
    if (kind == MarkdownRenderer::quote && !block.blockFormat().boolProperty(pieceOfParagraph) &&
        !block.blockFormat().boolProperty(provisionalPiece))
      ++quotes;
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
  // Every code block has its button over its corner, made when it comes in sight.
  QStringList titles;
  for (const CodeBlock& code : codeBlocks_)
    titles << (copied_.contains(code.top) ? QStringLiteral("Copied") : QStringLiteral("Copy"));
  const QString plain = document()->toPlainText() + tableText;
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
      QStringLiteral("quotes: %1").arg(quotes),
      QStringLiteral("tables: %1").arg(tables),
      QStringLiteral("codeBlocks: %1").arg(codeBlocks_.size()),
      QStringLiteral("copyButtons: %1").arg(titles.size()),
      QStringLiteral("copyButtonTitles: ") + titles.join(QStringLiteral(", ")),
      QStringLiteral("rawMarkdown: ") + (raw.isEmpty() ? QStringLiteral("none") : raw.join(QStringLiteral(", "))),
      QStringLiteral("updates: %1").arg(updates_),
      QStringLiteral("fullRebuilds: %1").arg(fullRebuilds_),
      QStringLiteral("earlierTurnRewrites: %1").arg(earlierTurnRewrites_),
      QStringLiteral("mostReadInOneStep: %1").arg(mostRead_),
  };
  for (qsizetype i = 0; i < codeBlocks_.size(); ++i) {
    const QTextBlock header = document()->findBlock(codeBlocks_[i].top);
    const QString language = header.blockFormat().property(codeLanguage).toString();
    lines << QStringLiteral("codeBlock[%1]: %2, %3 characters")
                 .arg(QString::number(i), language.isEmpty() ? QStringLiteral("code") : language,
                      QString::number(MarkdownRenderer::codeOf(header).size()));
  }
  return lines.join(u'\n');
}
