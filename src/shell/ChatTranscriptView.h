#pragma once
// The conversation in the panel: one read-only, selectable rich-text view. Each turn is a rounded
// bubble holding the question and a line of its attachments, followed by the answer rendered
// from Markdown. While an answer streams, only the turns from the first changed one are
// rendered again. Every code block has a Copy button over its top-right corner, and the view
// keeps the end in sight until the user scrolls away from it.
//
// However fast an answer grows, one rendering adds at most `kStepLength` characters of the last
// answer: the rest follows in further steps from the main loop, which answers whatever else is
// waiting between them. The last answer's long last paragraph, list item, quote or table cell is
// read on from where the last step left it; a paragraph, list item or quote is shown in pieces (see
// `MarkdownRenderer::splitLongParagraphs`), a table in parts of a few rows, a long cell going on in
// a row of the next part (see `MarkdownRenderer::kTablePartRows`). So a step reads and lays out
// about what it adds, and what the syntax it closes reaches back over, however long the answer; at
// another width the turns holding pieces are rendered again.
//
// Earlier turns go the same way: a step renders at most `kStepLength` characters of questions and
// answers, a turn's long answer going on in the next step as a streamed one does. A conversation
// shown afresh (reopened, or shown in the other appearance) begins with its last turns, those
// within `kOpeningLength` characters of its end (at least the last), so its end is in sight at
// once whatever its length; the turns before come a step at a time, each put above the first
// shown with the view kept where it was, once the reader scrolls (or turns the wheel) near the top
// (a turn longer than `kEarlierTurnLength` begins the text again instead, shown from its start in
// steps).
#include <QList>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTextBrowser>

#include "chat/MarkdownRenderer.h"
#include "engine/SearchEngine.h"

class QMimeData;
class QPainter;
class QTimer;
class QToolButton;

class ChatTranscriptView : public QTextBrowser {
  Q_OBJECT
 public:
  static ChatTranscriptView* make(QWidget* parent = nullptr);
  // Brings the text up to date with the engine's turns.
  void show(const QList<SearchEngine::Turn>& turns);
  static constexpr qsizetype kStepLength = 4096;
  static constexpr qsizetype kOpeningLength = 65536;
  static constexpr qsizetype kEarlierTurnLength = 4 * kStepLength;  // the most put above at once
  // The first turn the text holds (the earlier ones come when the reader scrolls up to them).
  qsizetype firstShownTurn() const { return shownFrom_; }
  // Whether the text still lacks some of the turns last shown (a further step is due).
  bool isCatchingUp() const;

  bool isShowingEnd() const;
  // Whether the reader has selected characters of a table's cells (a selection inside a part).
  bool hasCellSelection() const;
  bool following() const { return following_; }
  // Presses the Copy button of a code block; false when there is no visible one for the index.
  bool pressCopyButton(int index);
  QString renderReport() const;
  int updates() const { return updates_; }
  // The most characters one step read of the last answer's Markdown since the conversation began.
  qsizetype mostReadInOneStep() const { return mostRead_; }
  // And in all its steps: about as much as the answers hold, however they arrived.
  qsizetype readInAll() const { return readInAll_; }
  int fullRebuilds() const { return fullRebuilds_; }
  int earlierTurnRewrites() const { return earlierTurnRewrites_; }
  void scrollToTop();
  void scrollToEnd();
  qreal contentHeight() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void changeEvent(QEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  QMimeData* createMimeDataFromSelection() const override;

 private:
  struct Rendered {
    QString question;
    QStringList attachments;
    QString answer;
    bool operator==(const Rendered&) const = default;
  };
  explicit ChatTranscriptView(QWidget* parent);
  void step();
  void renderTurn(QTextCursor& cursor, const SearchEngine::Turn& turn, const QString& answer, bool first,
                  MarkdownRenderer::RenderState* state);
  qsizetype openingTurn() const;
  void putEarlierTurn();
  bool nearTop() const;
  bool wantsEarlierTurns() const;
  void askForEarlierTurns();
  void finishUpdate(int keptScroll);
  void refreshCodeButtons();
  void placeCopyButtons();
  void copyCode(int index);
  QToolButton* copyButton(int i);
  void userScrolled(int value);
  void scrollItself(const std::function<void()>& scroll);
  // A code block's box: from the top of its first block, where its header strip shows, to the bottom
  // of its last, as wide as the text.
  QRectF codeRect(qsizetype index) const;
  qsizetype firstCodeBlockBelow(qreal y) const;  // the first whose box reaches below `y`
  // The bubble behind a turn's question, where the text has laid it out; empty when it has none.
  QRectF bubbleRect(int turn) const;
  void drawQuoteBars(QPainter& p, const QRectF& exposed) const;
  void keepTextWidth();
  // The link of a table's cell at a point of the viewport; empty where there is none.
  QString tableLinkAt(const QPointF& point) const;
  QPointF textPoint(const QPointF& point) const;  // a point of the viewport in the text's layout
  void selectCells(int block, int anchor, int position);
  void offerCellSelection();

  QList<Rendered> wanted_;    // the turns last shown
  qsizetype shownFrom_ = 0;   // the first of them the text holds
  bool earlierAsked_ = false; // whether the reader scrolled up for the turns before it
  QList<Rendered> rendered_;  // what the text holds of them, from that one on
  QTimer* nextStep_ = nullptr;
  int piecesFrom_ = -1;       // the first turn of `rendered_` whose answer is shown in pieces, or -1
  qreal piecesWidth_ = 0;     // the width they were cut at
  QList<int> turnStarts_;     // where each turn the text holds begins (some may be left to remove)
  QList<QToolButton*> copyButtons_;
  // Where a code block's first and last blocks begin; -1 for the last while it is not found yet.
  struct CodeBlock {
    int top = 0, bottom = -1;
  };
  void findCodeBlocks(QList<CodeBlock>& into, int from, int end) const;
  QList<CodeBlock> codeBlocks_;  // in the order of the text
  QSet<int> copied_;             // the tops of those copied in the last moment
  int changedFrom_ = 0;          // where the text changed since the code blocks were found
  int earlierTurnRewrites_ = 0;
  int fullRebuilds_ = 0;
  qsizetype mostRead_ = 0;
  qsizetype readInAll_ = 0;
  int updates_ = 0;
  bool following_ = true;
  bool scrollingItself_ = false;
  bool dark_ = false;
  int lastScrollValue_ = 0;
  QPointF pressedAt_;            // where the mouse was last pressed
  // A selection in a table part: the part's block, and where it runs in the part's own document.
  struct CellSelection {
    int block = -1;
    int anchor = 0, position = 0;
  };
  CellSelection cells_;
  bool selectingCells_ = false;  // whether the mouse is selecting in a part
  bool overTableLink_ = false;   // whether the pointer shows it is over a table's link
  QList<SearchEngine::Turn> turns_;
  MarkdownRenderer::RenderState lastAnswer_;  // where the last rendered turn's answer blocks are
  bool hasLastAnswer_ = false;  // whether it has them (its answer is not empty)
};
