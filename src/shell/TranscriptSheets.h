#pragma once
// The conversation's text, as the transcript view shows it: each turn is one or more documents, its
// sheets, one below the other: the first holds the question's bubble and the beginning of the answer,
// and an answer longer than a sheet goes on in further ones (see `MarkdownRenderer::continueIn`).
// A document does much of its work over all of itself (a frame put in makes it look through every
// frame, a change at its top moves every line below), so no document grows with the conversation:
// the work of a step is that of the sheet it changes.
//
// Turns are rendered a step at a time, each step rendering at most `kStepLength` characters of
// answers: the last turn first, as it streams or when a conversation is opened, then the turns above
// it, from the bottom up, as far as the view asks (those in sight and a few screens around). A turn
// not rendered yet stands in with a height guessed from its length. So opening a conversation of any
// size shows its last turns at once and renders the rest while the main loop answers everything else.
#include <QList>
#include <QString>
#include <QStringList>
#include <QTextDocument>
#include <memory>
#include <vector>

#include "chat/MarkdownRenderer.h"
#include "engine/SearchEngine.h"

class TranscriptSheets {
 public:
  static constexpr qsizetype kStepLength = 4096;
  // A line of a question's bubble (the question, its attachments): the bubble is drawn behind these
  // blocks rather than made a frame of the document, since every frame put in makes the document
  // look through all its frames again. Its shape reaches `kBubbleAbove` above its first line's text
  // and `kBubbleBelow` below its last, and `kBubbleAfter` more is left before the answer.
  static constexpr int kBubbleLine = 0x100000 + 10;
  static constexpr qreal kBubbleAbove = 8, kBubbleBelow = 9, kBubbleAfter = 12;

  struct Sheet {
    std::unique_ptr<QTextDocument> doc;
    qreal gapAbove = 0;  // the space between the sheet above and this one
    qreal top = 0;       // where it begins in the conversation's height
  };
  // What a turn shows, compared to learn what changed.
  struct Record {
    QString question;
    QStringList attachments;
    QString answer;
    bool operator==(const Record&) const = default;
  };


  // The turns to show from now on; answers the first turn whose record changed, or -1 when none did.
  // Turns from the first changed one are rendered anew, but for a last turn whose answer only grew,
  // which is rendered on from where it stands.
  qsizetype setTurns(const QList<SearchEngine::Turn>& turns, bool dark);
  // Renders another step of what is due: the last turn's answer on, else the turns above it that are
  // not yet rendered and lie from `wantedTop` down (in the conversation's height). Answers whether a
  // further step is due; `changedFrom` is where the conversation's height changed first.
  bool step(qreal wantedTop, qreal& changedFrom);
  // Whether a step is due for the turns from `wantedTop` down.
  bool due(qreal wantedTop) const;
  // Everything is rendered anew at this width (pieces are cut where lines begin at one width).
  void setWidth(qreal width);
  qreal width() const { return width_; }

  // The sheets that are rendered, top to bottom, with their places; the conversation's height.
  QList<const Sheet*> sheets() const;
  qreal height() const { return height_; }
  // The first sheet whose bottom lies below `y`, found by halves.
  qsizetype sheetAt(qreal y) const;
  qsizetype turnCount() const { return qsizetype(turns_.size()); }
  qreal turnTop(qsizetype turn) const { return turns_[size_t(turn)].top; }
  // The most characters one step read of an answer's Markdown since the conversation began.
  qsizetype mostRead() const { return mostRead_; }

 private:
  struct Turn {
    Record record;
    SearchEngine::Turn turn;
    std::vector<Sheet> sheets;
    qsizetype shown = -1;  // characters of the answer rendered; -1 before its first sheet
    std::unique_ptr<MarkdownRenderer::RenderState> state;  // while its answer is rendered on
    qreal top = 0, height = 0;
    bool complete() const { return shown == record.answer.size() && !sheets.empty(); }
  };
  void renderStep(Turn& t, bool first, qsizetype budget);
  void startTurn(Turn& t, bool first);
  void layOut(Turn& t);
  void place(qsizetype fromTurn);
  qreal guessedHeight(const Turn& t) const;
  std::unique_ptr<QTextDocument> newDocument() const;
  qsizetype nextDue(qreal wantedTop) const;

  std::vector<Turn> turns_;
  qreal width_ = 0;
  qreal height_ = 0;
  bool dark_ = false;
  qsizetype mostRead_ = 0;
};
