#pragma once
// The model of the launcher panel. The panel's field hands it every change of its text; the
// engine routes the text by panel mode, conversation, clipboard browser and front-application
// navigation, runs the instant pass off the main thread, merges the feature rows and publishes
// rows, selection, status and conversation for the panel view. It also carries out a chosen row
// and switches modes.
//
// Published properties: each has a getter, a setter and a `...Changed` signal that is emitted
// (with the new value) after every assignment, equal or not. The panel view observes them with
// queued connections, so its handlers run on the main loop after the engine stored the value.
// Everything here runs on the main thread.
#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <atomic>
#include <memory>
#include <optional>

#include "ai/AIRoute.h"
#include "chat/ChatAttachment.h"
#include "chat/ChatAttachments.h"
#include "clipboard/ClipboardBrowse.h"
#include "clipboard/ClipboardBrowser.h"
#include "engine/EngineServices.h"
#include "foundation/SearchResult.h"

class QTimer;
class QWidget;
class SerialQueue;

class SearchEngine : public QObject {
  Q_OBJECT
 public:
  enum class Mode { search, conversation };
  Q_ENUM(Mode)

  // One question of the panel's conversation; the answer grows as the assistant streams.
  struct Turn {
    QString question;
    QString answer;
    QList<ChatAttachment> attachments;
    // The answer failed: the turn shows what failed, and is never sent back as history.
    bool failed = false;
  };

  // What the background half of the instant pass hands to the merge.
  struct InstantTier {
    QList<SearchResult> leading;  // applications matching by initials or at a word start
    QSet<QString> leadingIDs;
    QList<SearchResult> rows;        // leading, then the rest by score, cut to 12
    QList<SearchResult> navigation;  // the front application's menus and windows
    QList<SearchResult> conversations;  // saved conversations that hold the query's words
    QSet<QString> byWords;  // clipboard rows of long entries, found by their words alone
  };

  using ChatRequest = ::ChatRequest;

  explicit SearchEngine(EngineServices services = EngineServices::standard(), QObject* parent = nullptr);
  ~SearchEngine() override;

  // The live engine, or nullptr. Set by the constructor; cleared when that engine is destroyed.
  static SearchEngine* current();
  // Asks the live engine's query again, when it is searching for one: something it waited for
  // (exchange rates, the clipboard's text) has come.
  static void askAgain();

  // ---- Published state ----
  const QString& query() const { return query_; }
  const QList<SearchResult>& results() const { return results_; }
  int selection() const { return selection_; }
  Mode mode() const { return mode_; }
  PanelMode searchMode() const { return searchMode_; }  // never `clipboard`
  const QList<Turn>& transcript() const { return transcript_; }
  const QString& status() const { return status_; }
  bool isThinking() const { return isThinking_; }
  const QList<ChatAttachment>& pendingAttachments() const { return pendingAttachments_; }
  const std::optional<AIRoute>& route() const { return route_; }
  const std::optional<ClipboardBrowse>& clipboardBrowse() const { return clipboardBrowse_; }

  void setQuery(const QString& value);
  void setResults(const QList<SearchResult>& value);
  void setSelection(int value);
  void setMode(Mode value);
  void setSearchMode(PanelMode value);
  void setTranscript(const QList<Turn>& value);
  void setStatus(const QString& value);
  void setIsThinking(bool value);
  void setPendingAttachments(const QList<ChatAttachment>& value);
  void setRoute(const std::optional<AIRoute>& value);
  void setClipboardBrowse(const std::optional<ClipboardBrowse>& value);

  // ---- Plain state ----
  std::function<void(const QString&)> onQueryRewritten;  // the field shows the rewritten text
  std::function<void()> onFieldCleared;                  // the field empties itself
  std::optional<QString> conversationID;
  // Advanced by every publication of rows; background work publishes only while it still holds.
  int generation() const { return generation_; }
  // Under the control channel: the last file action recorded instead of performed.
  const QString& lastOpened() const { return lastOpened_; }

  // ---- The query pipeline ----
  void update(const QString& text);
  // Shows rows that another feature computed.
  void present(const QList<SearchResult>& rows, const QString& status);
  // Re-runs the instant pass when the rows on show are plain instant rows; true when it did.
  bool refreshResults();
  // The empty everything-mode state with the recent rows (panel shown or hidden).
  void reset();
  void moveSelection(int by);
  std::optional<SearchResult> selectedResult() const;
  static bool looksLikeQuestion(const QString& text);

  // ---- Activation ----
  // Carries out an action on a row; true when the panel may close. An action that hands something
  // to the desktop to open returns false while the desktop decides (the panel stays); then it
  // emits actionDone when the item opened, or shows the failure on the status line.
  bool perform(ResultAction action, const SearchResult& row);
  // The actions a row offers, in menu order; the first is the default. A row where Return does
  // nothing offers none.
  static QList<ResultAction> actions(const SearchResult& row);
  // The action a key of the panel that names `named` runs on the row: that one where the row
  // offers it, and `open` always (Return is the row's own activation); for the copy key
  // (`copyFile`), the copy the row offers instead. Nothing otherwise: the key leaves the row alone
  // rather than have its owner carry out its own activation whatever was asked.
  static std::optional<ResultAction> actionForKey(ResultAction named, const SearchResult& row);
  // An action's title on a row, as the menu and the footer name it: Return on a feature's row says
  // what it does there ("Import", "Close") rather than "Open".
  static QString actionTitle(ResultAction action, const SearchResult& row);
  // The interactive capture of a screen region's text (also a built-in shortcut command).
  void captureTextFromScreen();
  // Says the sentence on the screen itself (a short notice), for outcomes that come after the
  // panel has gone.
  void sayOnScreen(const QString& sentence);

  // ---- Modes and the clipboard browser ----
  PanelMode panelMode() const;
  void switchMode(PanelMode to, const QString& carrying);
  void showClipboard(const std::optional<ClipboardBrowse>& browse, bool keepSelection);
  // These do nothing while the browser is not shown; all but naming and its cancelling also do
  // nothing while a collection is being named.
  void setClipboardScope(const ClipboardScope& scope);
  void cycleClipboardScope(bool backwards);
  // Shows the state again with the same row; after a deletion the row below takes its place.
  void refreshClipboardView(bool keepPosition);
  void startNamingCollection(const QString& itemID);
  bool cancelNamingCollection();
  // Row `number` counted from 1 (1 to 9) on whatever rows are shown; whether one was selected.
  bool selectClipboardNumber(qint64 number);
  bool spaceOpensQuickLook(const QString& fieldText) const;
  // What the clipboard browser's model and actions may do to this engine; they hold it weakly.
  ClipboardBrowser::EngineHooks clipboardHooks();

  // ---- Smart search, content search ----
  void runSmartSearch(const QString& text);
  void runContentSearch(const QString& text, const std::optional<QString>& scope);
  // Whether a typed sentence reads as a request for files: more than three words, at least two
  // of them words such as "find", "last" or "from".
  static bool looksLikeFileRequest(const QString& trimmed);
  // The short description of a translated query for status lines.
  static QString describe(const SmartQuery& query);

  // ---- Conversation ----
  AIRoute effectiveRoute() const;
  void ask(const QString& question);
  // Asks the text as the next question; false when it was not taken (nothing in it, or an answer
  // is still coming, which the status then says): the field keeps it.
  bool askFollowUp(const QString& text);
  void exitConversation();
  void reopenConversation(const QString& identifier);
  void askAboutFile(const QString& path);
  ChatRequest chatRequest(const QString& question, bool previewing) const;
  void saveConversation();
  void discardAttachments();
  void attachFromResults(const QString& path);
  // Sets the conversation's route; the sentence says why a route was refused.
  std::optional<QString> choose(const AIRoute& route);
  // Adds a made attachment to the pending list, or shows why it could not be made.
  void attach(const AttachmentOutcome& outcome);
  // Attaches a picture of the screen beneath the window; the status says so while it is taken.
  void attachScreenshot(QWidget* beneath);
  // Attaches what the clipboard holds, once its owner has answered (at once for a copy of ours).
  void attachClipboard();
  // Runs `then` once every attachment under way has come in, failed or been given up with its
  // conversation: at once when none is.
  void afterAttaching(std::function<void()> then);
  void detach(const QString& identifier);

  // ---- For the benchmark modes and tests ----
  // The background half of the instant pass; runs on any thread.
  static InstantTier instantTier(const QString& trimmed, const QByteArray& normalized,
                                 const NavigationSnapshot& navigation, const EngineServices& services);
  InstantTier instantTier(const QString& trimmed, const QByteArray& normalized,
                          const NavigationSnapshot& navigation) const {
    return instantTier(trimmed, normalized, navigation, *services_);
  }
  const EngineServices& services() const { return *services_; }
  // Runs every task already queued on the search queue (tests wait for a pass with it).
  void flushWorkForTesting();

 Q_SIGNALS:
  void queryChanged(const QString& query);
  void resultsChanged(const QList<SearchResult>& results);
  void selectionChanged(int selection);
  void modeChanged(SearchEngine::Mode mode);
  void searchModeChanged(PanelMode searchMode);
  void transcriptChanged(const QList<SearchEngine::Turn>& transcript);
  void statusChanged(const QString& status);
  void isThinkingChanged(bool isThinking);
  void pendingAttachmentsChanged(const QList<ChatAttachment>& attachments);
  void routeChanged(const std::optional<AIRoute>& route);
  void clipboardBrowseChanged(const std::optional<ClipboardBrowse>& browse);
  // An action that waited for the desktop is done: the panel may close as after any action.
  void actionDone(ResultAction action);

 private:
  int advanceGeneration() {
    latestGeneration_->store(++generation_);
    return generation_;
  }
  void runInstant(const QString& trimmed, bool isRefresh);
  void merge(int generation, const QString& q, const InstantTier& tier, bool isRefresh, qint64 microseconds);
  QList<SearchResult> recentItems() const;
  // The rows of an empty field in the chosen mode: the recent items (files mode: no applications).
  QList<SearchResult> recentRows() const;
  // The recent rows on show are made again, so that they name applications as the catalogue now
  // knows them; nothing while other rows are on show.
  void showRecentItemsAgain();
  SearchResult askRow(const QString& q) const;
  QString askSubtitle() const;
  static SearchResult smartSearchRow(const QString& q);
  void stopAssistant();
  void noteSearchSettling(const std::optional<QString>& answeredEvent);
  void cancelSmartSearch();
  void scheduleSmartSearchIfWarranted(const QString& trimmed);
  void runFilesOnly(const QByteArray& folded, int generation, const QString& trimmed);
  void showAskRow(const QString& text);
  void stream(const QString& question);
  // A streamed answer grew in place: announced at once, or at the end of the current interval.
  void answerGrew();
  void announceTranscript();
  bool performFileAction(ResultAction action, const SearchResult& row, const QString& path);
  // Runs an action whose end may come later: `start` tells its outcome once, at once or later.
  // Returns whether the panel may close now.
  bool performAwaiting(ResultAction action, const std::function<void(EngineServices::ActionSettled)>& start);
  // Hands an item to the desktop (open, or reveal in the file manager); `failure` is the status
  // line when it cannot.
  bool askDesktop(ResultAction action, const QString& path, bool reveal, const QString& failure);
  void recordUsage(const QString& event) const;
  void cancelSpotlight();
  void copyToPasteboard(const QString& text);

  std::shared_ptr<const EngineServices> services_;  // shared with the passes on the search queue

  QString query_;
  QList<SearchResult> results_;
  int selection_ = 0;
  Mode mode_ = Mode::search;
  PanelMode searchMode_ = PanelMode::everything;
  QList<Turn> transcript_;
  QString status_;
  bool isThinking_ = false;
  QList<ChatAttachment> pendingAttachments_;
  // Attachments still being made (the clipboard's owner asked, the screen captured), by ticket:
  // those that will join the pending ones, and those a question sent meanwhile waits for. A
  // ticket in neither belongs to a question or conversation that is gone, and its attachment goes
  // with no other.
  QList<qint64> attachmentsUnderWay_;
  qint64 lastAttachmentTicket_ = 0;
  struct WaitingQuestion {
    QString question;
    QList<qint64> tickets;
    QString failure;  // why an attachment it waited for did not come
  };
  std::optional<WaitingQuestion> waitingQuestion_;
  QList<std::function<void()>> afterAttaching_;
  void startAttachment(const std::function<void(std::function<void(AttachmentOutcome)>)>& make);
  void attachmentArrived(qint64 ticket, const AttachmentOutcome& outcome);
  void releaseAttachmentWaiters();
  // Streams the question of the last turn, once the attachments chosen before it have come in.
  void send(const QString& question);
  std::optional<AIRoute> route_;
  std::optional<ClipboardBrowse> clipboardBrowse_;

  std::unique_ptr<SerialQueue> work_;  // "brevane.search"
  int generation_ = 0;
  // Numbers the streamed answers: a stopped answer's late pieces and end belong to a
  // conversation that is gone and must not reach the one that followed it.
  qint64 answerSerial_ = 0;
  // Numbers the actions that wait for the desktop: an answer that comes after a newer action, or
  // after the panel closed, is dropped.
  qint64 awaitedSerial_ = 0;
  // The newest generation, for the search queue: a queued pass that a later keystroke has made
  // stale before its turn returns at once instead of searching (a flood of keystrokes would
  // otherwise queue one full search each).
  std::shared_ptr<std::atomic<int>> latestGeneration_ = std::make_shared<std::atomic<int>>(0);
  int instantGeneration_ = -1;
  QString lastOpened_;
  QTimer* smartTimer_ = nullptr;   // the pending automatic smart search
  QTimer* settleTimer_ = nullptr;  // the pending settle count
  // Pieces of an answer may come thousands a second, and every announcement redraws the
  // transcript; the growing answer is announced at most once per interval, while `transcript`
  // itself is always current.
  static constexpr int kAnswerRedrawMilliseconds = 50;
  QTimer* answerTimer_ = nullptr;
  QElapsedTimer sinceAnnounced_;  // since the last transcript announcement
  std::optional<QString> settleEvent_;
};
