#pragma once
// The conversation in the panel: read-only, selectable rich text. Each turn is a rounded bubble
// holding the question and a line of its attachments, followed by the answer rendered from Markdown.
// While an answer streams, only the turns from the first changed one are rendered again. Every code
// block has a Copy button over its top-right corner, and the view keeps the end in sight until the
// user scrolls away from it.
//
// The text is held in several documents, one below the other (see `TranscriptSheets`), and the view
// draws those in sight. However fast an answer grows, one step renders at most `kStepLength`
// characters of answers: the rest follows in further steps from the main loop, which answers whatever
// else is waiting between them. The last answer's long last paragraph, list item, quote or table cell
// is read on from where the last step left it; a paragraph, list item or quote is shown in pieces (see
// `MarkdownRenderer::splitLongParagraphs`), a table in parts of a few rows (see
// `MarkdownRenderer::kTablePartRows`), and an answer in documents of a bounded length. So a step reads
// and lays out about what it adds, and what the syntax it closes reaches back over, however long the
// answer and the conversation; at another width the turns are rendered again, those in sight first.
#include <QAbstractScrollArea>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>

#include "engine/SearchEngine.h"
#include "shell/TranscriptSheets.h"

class QMenu;
class QTextFrame;
class QTimer;
class QToolButton;

class ChatTranscriptView : public QAbstractScrollArea {
  Q_OBJECT
 public:
  static ChatTranscriptView* make(QWidget* parent = nullptr);
  // Brings the text up to date with the engine's turns.
  void show(const QList<SearchEngine::Turn>& turns);
  static constexpr qsizetype kStepLength = TranscriptSheets::kStepLength;
  // Whether a further step is due (the text lacks some of the turns last shown near the view).
  bool isCatchingUp() const;

  bool isShowingEnd() const;
  bool following() const { return following_; }
  // Presses the Copy button of a code block; false when there is no code block for the index.
  bool pressCopyButton(int index);
  QString renderReport() const;
  int updates() const { return updates_; }
  // The most characters one step read of an answer's Markdown since the conversation began.
  qsizetype mostReadInOneStep() const { return sheets_.mostRead(); }
  int fullRebuilds() const { return fullRebuilds_; }
  int earlierTurnRewrites() const { return earlierTurnRewrites_; }
  void scrollToTop();
  void scrollToEnd();
  qreal contentHeight() const { return sheets_.height(); }
  // The documents the text is held in, top to bottom (those rendered so far).
  QList<QTextDocument*> documents() const;
  // The text as it would be copied: every document's, one line after another.
  QString plainText() const;
  void selectAll();
  // Puts the selected text on the clipboard.
  void copy();
  QString selectedText() const;
  // Where the cursor, in one of the documents, stands in the view.
  QRect cursorRect(const QTextCursor& cursor) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void changeEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  // A place in the text: a document and a position in it.
  struct Place {
    const QTextDocument* doc = nullptr;
    int position = 0;
    bool operator==(const Place&) const = default;
  };
  explicit ChatTranscriptView(QWidget* parent);
  void step();
  void refreshCodeBlocks();
  void placeCopyButtons();
  QToolButton* copyButton(int i);
  void copyCode(int index);
  QTextFrame* codeBlock(int index) const;
  void userScrolled(int value);
  void scrollItself(const std::function<void()>& scroll);
  void updateRange();
  qreal wantedTop() const;
  void paintSheet(QPainter& p, const TranscriptSheets::Sheet& sheet, const QRectF& exposed) const;
  Place placeAt(const QPoint& point) const;
  QString anchorAt(const Place& place) const;
  qsizetype indexOf(const QTextDocument* doc) const;
  void clearSelection();

  TranscriptSheets sheets_;
  QList<SearchEngine::Turn> turns_;
  QTimer* nextStep_ = nullptr;
  // The code blocks of each document, in the order of its text, found again when it changes.
  QHash<const QTextDocument*, QList<QPointer<QTextFrame>>> codeBlocks_;
  QSet<const QTextDocument*> changed_;
  QSet<const QTextFrame*> copied_;  // those copied in the last moment
  QList<QToolButton*> copyButtons_;
  Place anchor_, active_;  // the selection, from one place to the other
  bool selecting_ = false;
  QString pressedLink_;
  int earlierTurnRewrites_ = 0;
  int fullRebuilds_ = 0;
  int updates_ = 0;
  bool following_ = true;
  bool scrollingItself_ = false;
  bool dark_ = false;
  int lastScrollValue_ = 0;
};
