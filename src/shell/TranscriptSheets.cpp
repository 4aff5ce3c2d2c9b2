/*
 * Turns a chat's questions and answers into a vertical run of text documents, rendered a piece at
 * a time. setTurns keeps the leading turns that are unchanged and marks the rest unrendered; step
 * then renders what nextDue picks, the last turn first and then upwards. Each turn moves from
 * unstarted through startTurn and renderStep to complete, its render state carrying what is needed
 * to continue a partly shown answer. Until a turn has sheets its height is a guess, so place runs
 * again after each piece to shift what lies below.
 */
#include "shell/TranscriptSheets.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextCursor>
#include <algorithm>

#include "ui/Glass.h"
#include "ui/ResultIcons.h"

namespace {
using namespace MarkdownRenderer;

QString symbolFor(const ChatAttachment& a) {
  switch (a.source) {
    case ChatAttachment::Source::clipboard: return QStringLiteral("doc.on.clipboard");
    case ChatAttachment::Source::screenshot: return QStringLiteral("camera.viewfinder");
    case ChatAttachment::Source::file:
      return a.kind == ChatAttachment::Kind::image ? QStringLiteral("photo") : QStringLiteral("doc");
  }
  return QStringLiteral("doc");
}

// The line of a turn's attachments: thumbnails first, then the others by symbol and name.
void insertAttachments(QTextCursor& cursor, const QList<ChatAttachment>& attachments, const QTextCharFormat& chars,
                       const QColor& faded, bool dark) {
  QTextDocument* doc = cursor.document();
  bool thumbnails = false;
  for (const ChatAttachment& a : attachments) {
    // A missing or null thumbnail is passed over here and picked up by the second loop, so every
    // attachment appears exactly once.
    if (!a.thumbnail || a.thumbnail->isNull()) continue;
    if (thumbnails) cursor.insertText(QStringLiteral("  "), chars);
    thumbnails = true;
    const QString name = QStringLiteral("brevane-thumbnail://") + a.id;
    doc->addResource(QTextDocument::ImageResource, QUrl(name), *a.thumbnail);
    const qreal h = a.thumbnail->height() / a.thumbnail->devicePixelRatio();
    const qreal w = a.thumbnail->width() / a.thumbnail->devicePixelRatio();
    QTextImageFormat image;
    image.setName(name);
    image.setHeight(64);
    // Scaled to 64 high and at most 160 wide: a 320 by 160 thumbnail becomes 128 by 64. The test
    // on h avoids dividing by zero.
    image.setWidth(std::min<qreal>(160, h < 1 ? w * 64 : w * 64 / h));
    cursor.insertImage(image);
  }
  bool any = false;
  for (const ChatAttachment& a : attachments) {
    if (a.thumbnail && !a.thumbnail->isNull()) continue;
    // A line separator breaks the line without starting a new block, so thumbnails and names share
    // one block and its bubble format.
    if (!any && thumbnails) cursor.insertText(QString(QChar(QChar::LineSeparator)), chars);
    if (any) cursor.insertText(QStringLiteral("     "), chars);
    any = true;
    const QString symbol = symbolFor(a);
    if (ResultIcons::hasSymbol(symbol)) {
      const QString name = QStringLiteral("brevane-symbol://%1/%2").arg(symbol, faded.name(QColor::HexArgb));
      doc->addResource(QTextDocument::ImageResource, QUrl(name),
                       ResultIcons::symbolImage(symbol, 11, Glass::secondaryLabelColor().resolve(dark)));
      QTextImageFormat image;
      image.setName(name);
      image.setWidth(11);
      image.setHeight(11);
      image.setVerticalAlignment(QTextCharFormat::AlignMiddle);
      cursor.insertImage(image);
      cursor.insertText(QStringLiteral(" "), chars);
    }
    cursor.insertText(a.name, chars);
  }
}
}  // namespace

// Returns the index of the first turn that differs, or -1 when there is nothing to do. Going from
// turns A, B to A, C gives 1: A keeps its sheets and C starts over.
qsizetype TranscriptSheets::setTurns(const QList<SearchEngine::Turn>& turns, bool dark) {
  QList<Record> records;
  for (const SearchEngine::Turn& t : turns) {
    Record r{t.question, {}, t.answer};
    for (const ChatAttachment& a : t.attachments) r.attachments << a.id;
    records << r;
  }
  qsizetype c = 0;
  // Colours are fixed into the documents as they are rendered, so a switch between dark and light
  // leaves c at 0 and no turn is reused.
  if (dark == dark_)
    while (c < records.size() && c < qsizetype(turns_.size()) && records[c] == turns_[size_t(c)].record) ++c;
  if (c == records.size() && c == qsizetype(turns_.size())) return -1;
  dark_ = dark;
  // A last turn whose answer only grew is rendered on from where it stands.
  if (c + 1 == records.size() && c + 1 == qsizetype(turns_.size())) {
    Turn& t = turns_.back();
    const Record& now = records[c];
    // Only the part already rendered has to match. With "Hello wor" recorded and 5 characters
    // shown, "Hello there" can still continue from "Hello".
    if (t.state && now.question == t.record.question && now.attachments == t.record.attachments &&
        beginsWith(now.answer, QStringView(t.record.answer).first(std::max<qsizetype>(0, t.shown)))) {
      t.record = now;
      t.turn = turns[c];
      return c;
    }
  }
  turns_.resize(size_t(c));
  for (qsizetype i = c; i < records.size(); ++i) {
    Turn t;
    t.record = records[i];
    t.turn = turns[i];
    turns_.push_back(std::move(t));
  }
  // Only the last turn's answer may still grow: the turn before it no longer keeps what continuing
  // it would need.
  if (c > 0 && turns_[size_t(c - 1)].complete()) turns_[size_t(c - 1)].state.reset();
  place(c);
  return c;
}

// Documents are laid out for one width, so a new one drops all sheets and states; -1 marks a turn
// as not started, and place falls back to guessed heights.
void TranscriptSheets::setWidth(qreal width) {
  if (width == width_) return;
  width_ = width;
  for (Turn& t : turns_) {
    t.sheets.clear();
    t.state.reset();
    t.shown = -1;
  }
  place(0);
}

std::unique_ptr<QTextDocument> TranscriptSheets::newDocument() const {
  auto doc = std::make_unique<QTextDocument>();
  doc->setUndoRedoEnabled(false);
  doc->setDocumentMargin(0);
  doc->setTextWidth(width_);
  doc->documentLayout();  // laid out as it changes
  return doc;
}

// The question's bubble: its text, and the line of its attachments, in blocks the view draws the
// bubble behind; the answer begins in the empty block after them.
void TranscriptSheets::startTurn(Turn& t, bool first) {
  Sheet sheet{newDocument(), first ? 0.0 : 14 + kBubbleAbove, 0};
  QTextCursor cursor(sheet.doc.get());
  const QColor label = Glass::labelColor().resolve(dark_);
  QTextBlockFormat question;
  question.setProperty(kBubbleLine, true);
  question.setLineHeight(2.5, QTextBlockFormat::LineDistanceHeight);
  question.setLeftMargin(12);
  question.setRightMargin(12);
  question.setTopMargin((first ? 0 : 14) + kBubbleAbove);
  // With attachments, the space that ends the bubble moves to their line, which is then the
  // bubble's last block.
  question.setBottomMargin(t.turn.attachments.isEmpty() ? kBubbleBelow + kBubbleAfter : 0);
  QTextCharFormat questionChars;
  questionChars.setFont(Glass::systemFont(13.5, QFont::Medium), QTextCharFormat::FontPropertiesAll);
  questionChars.setForeground(label);
  cursor.setBlockFormat(question);
  cursor.setBlockCharFormat(questionChars);
  cursor.insertText(t.turn.question, questionChars);
  if (!t.turn.attachments.isEmpty()) {
    // Copying the question's format carries the bubble mark and side margins over to this line.
    QTextBlockFormat line = question;
    line.setTopMargin(6);
    line.setBottomMargin(kBubbleBelow + kBubbleAfter);
    QTextCharFormat chars;
    chars.setFont(Glass::systemFont(11.5), QTextCharFormat::FontPropertiesAll);
    QColor faded = label;
    faded.setAlphaF(label.alphaF() * 0.75);
    chars.setForeground(faded);
    cursor.insertBlock(line, chars);
    insertAttachments(cursor, t.turn.attachments, chars, faded, dark_);
  }
  cursor.insertBlock();
  collapseBlock(cursor);
  t.sheets.clear();
  t.sheets.push_back(std::move(sheet));
  t.state = std::make_unique<RenderState>();
  // A plain pointer into a document the sheet owns: sheets and state have to be dropped together,
  // as setWidth does.
  t.state->document = t.sheets.back().doc.get();
  t.shown = 0;
}

// Renders up to `budget` characters more of the turn's answer, in its last sheet and the ones it goes
// on in.
void TranscriptSheets::renderStep(Turn& t, bool first, qsizetype budget) {
  if (t.shown < 0) {
    startTurn(t, first);
    layOut(t);
  }
  const QString& answer = t.record.answer;
  qsizetype target = std::min(answer.size(), t.shown + budget);
  // A cut between the two halves of a surrogate pair would render a broken character, so the half
  // is left for the next piece: with the cut at 10 and a high surrogate at index 9, the target
  // becomes 9.
  if (target < answer.size() && target > 0 && answer[target - 1].isHighSurrogate()) --target;
  if (target <= t.shown) return;
  // The renderer gets the answer from its beginning each time, not just the new characters; the
  // state tells it where it stands.
  const QString text = target == answer.size() ? answer : answer.left(target);
  QTextCursor cursor(t.state->document);
  cursor.movePosition(QTextCursor::End);
  cursor.beginEditBlock();
  if (t.shown == 0) render(cursor, text, dark_, t.state.get());
  else update(cursor, text, dark_, *t.state);
  cursor.endEditBlock();
  splitLongParagraphs(cursor, *t.state);
  mostRead_ = std::max(mostRead_, t.state->charactersRead);
  // Each pass moves on into one further sheet, until continueIn reports no gap and the unused
  // document is dropped.
  for (;;) {
    std::unique_ptr<QTextDocument> next = newDocument();
    QTextCursor at(next.get());
    const std::optional<qreal> gap = continueIn(at, *t.state, dark_);
    if (!gap) break;
    splitLongParagraphs(at, *t.state);
    t.sheets.push_back(Sheet{std::move(next), *gap, 0});
  }
  t.shown = target;
  layOut(t);
}

void TranscriptSheets::layOut(Turn& t) {
  qreal height = 0;
  for (Sheet& s : t.sheets) height += s.gapAbove + s.doc->documentLayout()->documentSize().height();
  t.height = height;
}

qreal TranscriptSheets::guessedHeight(const Turn& t) const {
  // About seven points a character and twenty a line.
  const qreal perLine = std::max<qreal>(20, width_ / 7);
  const qreal lines = 2 + qreal(t.record.question.size()) / perLine + qreal(t.record.answer.size()) / perLine;
  return (t.top > 0 ? 14 + kBubbleAbove : 0) + 20 * lines;
}

// Relies on the turns before fromTurn being placed already. A turn's top is set before its height
// is guessed, because the guess reads it.
void TranscriptSheets::place(qsizetype fromTurn) {
  qreal top = fromTurn > 0 && fromTurn <= qsizetype(turns_.size())
                  ? turns_[size_t(fromTurn - 1)].top + turns_[size_t(fromTurn - 1)].height
                  : 0;
  for (size_t i = size_t(std::max<qsizetype>(0, fromTurn)); i < turns_.size(); ++i) {
    Turn& t = turns_[i];
    t.top = top;
    if (t.sheets.empty()) t.height = guessedHeight(t);
    qreal y = top;
    for (Sheet& s : t.sheets) {
      y += s.gapAbove;
      s.top = y;
      y += s.doc->documentLayout()->documentSize().height();
    }
    top += t.height;
  }
  height_ = top;
}

qsizetype TranscriptSheets::nextDue(qreal wantedTop) const {
  if (turns_.empty()) return -1;
  if (!turns_.back().complete()) return qsizetype(turns_.size()) - 1;
  for (qsizetype i = qsizetype(turns_.size()) - 2; i >= 0; --i) {
    const Turn& t = turns_[size_t(i)];
    // Turns further up end higher still, so the search can stop here. The last turn is exempt and
    // is rendered wherever the view stands.
    if (t.top + t.height < wantedTop) break;
    if (!t.complete()) return i;
  }
  return -1;
}

bool TranscriptSheets::due(qreal wantedTop) const { return nextDue(wantedTop) >= 0; }

bool TranscriptSheets::step(qreal wantedTop, qreal& changedFrom) {
  qsizetype budget = kStepLength;
  while (budget > 0) {
    const qsizetype i = nextDue(wantedTop);
    if (i < 0) break;
    Turn& t = turns_[size_t(i)];
    const qsizetype before = t.shown;
    renderStep(t, i == 0, budget);
    // Starting a turn also charges its question: 40 characters plus 200 of answer cost 240.
    // Charging at least 1 ends the loop even when a piece made no progress, as when a surrogate
    // pair did not fit.
    budget -= std::max<qsizetype>(1, t.shown - std::max<qsizetype>(0, before) + (before < 0 ? t.record.question.size() : 0));
    if (t.complete() && i + 1 < qsizetype(turns_.size())) t.state.reset();
    changedFrom = std::min(changedFrom, t.top);
    // Real heights replace guesses here, before nextDue reads the positions again.
    place(i);
  }
  return due(wantedTop);
}

// The pointers reach into the turns' own storage, so they hold only until setTurns, setWidth or
// step changes it.
QList<const TranscriptSheets::Sheet*> TranscriptSheets::sheets() const {
  QList<const Sheet*> out;
  for (const Turn& t : turns_)
    for (const Sheet& s : t.sheets) out << &s;
  return out;
}

// Finds the first sheet whose bottom is at or below y; in a gap that is the sheet beneath it, and
// past the end it is the number of sheets. The binary search needs the sheets in order from top to
// bottom, which place provides.
qsizetype TranscriptSheets::sheetAt(qreal y) const {
  const QList<const Sheet*> all = sheets();
  const auto it = std::partition_point(all.begin(), all.end(), [y](const Sheet* s) {
    return s->top + s->doc->documentLayout()->documentSize().height() < y;
  });
  return it - all.begin();
}
