/*
 * Turns the text typed in the panel into rows and carries out the action chosen on one of them.
 * Each new text takes a new generation number; a pass over the indexes runs on a serial queue, and
 * its rows are merged on the main thread with those of the main-thread features, unless a newer
 * generation has begun meanwhile. Ask, files-only and clipboard browsing branch off before that
 * pass. Setters store a value and then signal it. Activation goes by the row's id prefix first and
 * by its kind after, and answers whether the panel may close.
 */
#include "engine/SearchEngine.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>
#include <chrono>

#include "foundation/BrevaneLog.h"
#include "foundation/Characters.h"
#include "foundation/MainThread.h"
#include "foundation/Notifications.h"
#include "foundation/PathBytes.h"
#include "foundation/SerialQueue.h"
#include "foundation/Testing.h"
#include "foundation/Text.h"
#include "foundation/TextFolding.h"
#include "platform/dbus/Workspace.h"
#include "platform/x11/Pasteboard.h"
#include "search/AppCatalog.h"
#include "search/Matcher.h"

namespace {
// Becomes null by itself when the engine is destroyed, so the static functions that read it must
// cope with there being no engine.
QPointer<SearchEngine> gCurrent;

constexpr int kApplicationLimit = 12;
// Far above the twelve rows kept: files compete by score with the other sources in `instantTier`,
// which cuts the list only after sorting.
constexpr int kFileLimit = 150;
constexpr int kClipboardSearchLimit = 4;
constexpr int kBrowserLimit = 4;
constexpr int kTierRowLimit = 12;
constexpr int kQuicklinkLimit = 5;
constexpr int kSnippetLimit = 5;
constexpr int kMeetingLimit = 3;
constexpr int kConversationLimit = 3;
constexpr int kClipboardRecentLimit = 12;
constexpr int kRecentItemLimit = 8;
constexpr int kSettleMilliseconds = 1000;

const QString kSeparator = QStringLiteral("  \u00b7  ");

// Splits at the plain space only, and a run of spaces gives no empty pieces, so "a  b" counts as
// two.
QStringList piecesAtSpaces(const QString& text) { return text.split(u' ', Qt::SkipEmptyParts); }

// A path's last name as the status line shows it.
QString displayName(const QString& path) { return PathBytes::display(QFileInfo(QDir::cleanPath(path)).fileName()); }

// True when the folded query occurs in the folded title at its start or right after a separator.
bool occursAtWordStart(const QByteArray& title, const QByteArray& query) {
  // Works on folded bytes, so both arguments must be folded alike. With a space as separator,
  // "code" is found in "visual studio code" at byte 14, because byte 13 is the space; "ode" is
  // not, because a letter stands before it. An empty query matches nothing here.
  if (query.isEmpty() || query.size() > title.size()) return false;
  for (qsizetype p = 0; p + query.size() <= title.size(); ++p) {
    if (p > 0 && !Matcher::isSeparator(static_cast<unsigned char>(title[p - 1]))) continue;
    if (std::equal(query.begin(), query.end(), title.begin() + p)) return true;
  }
  return false;
}

// Keeps the order of `rows` and accepts a position outside the list, which is moved to the nearest
// end.
void insertAll(QList<SearchResult>& list, qsizetype at, const QList<SearchResult>& rows) {
  at = std::clamp<qsizetype>(at, 0, list.size());
  for (qsizetype i = 0; i < rows.size(); ++i) list.insert(at + i, rows[i]);
}

// Compared with the first lower-cased word of a text, and only in a text of more than two words;
// see `looksLikeQuestion`.
const QSet<QString>& questionOpeners() {
  static const QSet<QString> words = {
      "what", "whats", "what's", "who", "whos", "who's", "when", "why", "how", "is", "are", "was",
      "were", "can", "could", "should", "would", "does", "do", "did", "explain", "define", "tell"};
  return words;
}

// `merge` matches these by prefix: a typed "pas" is enough for "paste", while "pastes" matches
// none.
const QStringList& clipboardWords() {
  static const QStringList words = {"clipboard", "clip", "paste", "pasteboard", "history"};
  return words;
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction and published state

SearchEngine::SearchEngine(EngineServices services, QObject* parent)
    : QObject(parent),
      services_(std::make_shared<const EngineServices>(std::move(services))),
      work_(std::make_unique<SerialQueue>(QStringLiteral("brevane.search"))) {
  smartTimer_ = new QTimer(this);
  smartTimer_->setSingleShot(true);
  settleTimer_ = new QTimer(this);
  settleTimer_->setSingleShot(true);
  settleTimer_->setInterval(kSettleMilliseconds);
  // A search is counted only once it has rested for the whole interval. Each merge of a new query
  // restarts the timer, so the passes made while typing a word count as one search.
  connect(settleTimer_, &QTimer::timeout, this, [this] {
    recordUsage(QStringLiteral("search"));
    if (settleEvent_) recordUsage(*settleEvent_);
  });
  answerTimer_ = new QTimer(this);
  answerTimer_->setSingleShot(true);
  connect(answerTimer_, &QTimer::timeout, this, [this] { announceTranscript(); });
  // Which recent paths are applications is the catalogue's word, read after launch.
  Notifications::shared().observe(
      NotificationNames::applicationsDidChange, [this](const QVariant&) { showRecentItemsAgain(); },
      Notifications::Delivery::main, this);
  // The engine built last is the one that `current` returns.
  gCurrent = this;
}

SearchEngine::~SearchEngine() {
  // Passes still queued find the engine gone when they reach the main thread.
  work_.reset();
}

SearchEngine* SearchEngine::current() { return gCurrent.data(); }

// Runs the present query again as if it had just been typed, which also clears the status and
// stops the assistant. `refreshResults` is the quieter way, which leaves a list alone when
// something else is on show.
void SearchEngine::askAgain() {
  SearchEngine* engine = current();
  if (engine && engine->mode() == Mode::search && !engine->query().isEmpty()) engine->update(engine->query());
}

void SearchEngine::setQuery(const QString& value) {
  query_ = value;
  Q_EMIT queryChanged(query_);
}
void SearchEngine::setResults(const QList<SearchResult>& value) {
  results_ = value;
  Q_EMIT resultsChanged(results_);
}
// Does not check the range: callers clamp the value, and `selectedResult` answers nothing for an
// index outside the rows.
void SearchEngine::setSelection(int value) {
  selection_ = value;
  Q_EMIT selectionChanged(selection_);
}
void SearchEngine::setMode(Mode value) {
  mode_ = value;
  Q_EMIT modeChanged(mode_);
}
void SearchEngine::setSearchMode(PanelMode value) {
  // Clipboard browsing lives in `clipboardBrowse`; the chosen mode never holds it.
  searchMode_ = value == PanelMode::clipboard ? PanelMode::everything : value;
  Q_EMIT searchModeChanged(searchMode_);
}
// Replacing the whole transcript is announced at once; only growth of an answer goes through the
// pacing of `answerGrew`.
void SearchEngine::setTranscript(const QList<Turn>& value) {
  transcript_ = value;
  announceTranscript();
}

// Stopping the timer folds a waiting announcement into this one, and restarting the clock makes
// the next pause count from here.
void SearchEngine::announceTranscript() {
  answerTimer_->stop();
  sinceAnnounced_.start();
  Q_EMIT transcriptChanged(transcript_);
}

// Paces the redraws while an answer streams in. The first piece after a long enough pause is
// announced at once; a piece that comes sooner starts the timer for the rest of the interval, and
// those after it wait for that same timer. The timer announces the transcript as it stands then,
// so the last pieces are shown too.
void SearchEngine::answerGrew() {
  if (answerTimer_->isActive()) return;
  // With nothing announced yet the clock is invalid, and the full interval is assumed so that the
  // first piece shows immediately.
  const qint64 since = sinceAnnounced_.isValid() ? sinceAnnounced_.elapsed() : kAnswerRedrawMilliseconds;
  if (since >= kAnswerRedrawMilliseconds) announceTranscript();
  else answerTimer_->start(int(kAnswerRedrawMilliseconds - since));
}

void SearchEngine::setStatus(const QString& value) {
  status_ = value;
  Q_EMIT statusChanged(status_);
}
void SearchEngine::setIsThinking(bool value) {
  isThinking_ = value;
  Q_EMIT isThinkingChanged(isThinking_);
}
void SearchEngine::setPendingAttachments(const QList<ChatAttachment>& value) {
  pendingAttachments_ = value;
  Q_EMIT pendingAttachmentsChanged(pendingAttachments_);
}
void SearchEngine::setRoute(const std::optional<AIRoute>& value) {
  route_ = value;
  Q_EMIT routeChanged(route_);
}
void SearchEngine::setClipboardBrowse(const std::optional<ClipboardBrowse>& value) {
  clipboardBrowse_ = value;
  Q_EMIT clipboardBrowseChanged(clipboardBrowse_);
}

void SearchEngine::recordUsage(const QString& event) const {
  if (services_->recordUsage) services_->recordUsage(event);
}

void SearchEngine::stopAssistant() {
  // The number is raised before the service is stopped, so that whatever the stop itself sets off
  // already meets the new number.
  ++answerSerial_;
  if (services_->stopAssistant) services_->stopAssistant();
  // A question still waiting for its attachments is not asked either.
  if (waitingQuestion_) {
    // Cleared before the waiters are released, so that they find no question left to send.
    waitingQuestion_.reset();
    releaseAttachmentWaiters();
  }
}

void SearchEngine::cancelSmartSearch() { smartTimer_->stop(); }

void SearchEngine::flushWorkForTesting() { work_->flush(); }

// ---------------------------------------------------------------------------------------------
// The query pipeline

void SearchEngine::update(const QString& text) {
  BrevaneLog::trace(QStringLiteral("engine received query:"), u'\'' + text + u'\'');
  setQuery(text);
  // In a conversation the field holds the next question; Return sends it.
  if (mode_ == Mode::conversation) return;

  // Within the front application's menus and windows the text is only a filter. This comes before
  // the clearing below, so the status and a running answer are left as they are.
  if (fetch(services_->navigationScopeActive)) {
    if (services_->navigationFilter) services_->navigationFilter(Text::trimBlanks(text));
    return;
  }

  // Everything belonging to the previous text is ended before a branch is chosen. `refreshResults`
  // relies on this too: it takes an empty status and no thinking as signs that a plain list is on
  // show.
  setStatus(QString());
  setIsThinking(false);
  cancelSmartSearch();
  stopAssistant();
  cancelSpotlight();

  if (searchMode_ == PanelMode::everything && !clipboardBrowse_ && text.startsWith(u'?')) {
    setSearchMode(PanelMode::ask);
    // White space in the Unicode sense, so that a no-break or ideographic space goes too.
    static const QRegularExpression leadingSpace(QStringLiteral("^\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    QString rewritten = text.mid(1);
    rewritten.remove(leadingSpace);
    setQuery(rewritten);
    // The text field still holds the mark and must be told the new text, or it would differ from
    // `query_`.
    if (onQueryRewritten) onQueryRewritten(rewritten);
    showAskRow(rewritten);
    return;
  }
  if (searchMode_ == PanelMode::ask) {
    showAskRow(text);
    return;
  }
  if (searchMode_ == PanelMode::everything) {
    // The current browse is passed along so that the answer can continue it with the new text as
    // well as begin one. No answer means that the text is an ordinary search, and the browse is
    // ended below.
    if (auto browse = fetch(services_->clipboardBrowseFor, text, clipboardBrowse_)) {
      showClipboard(browse, false);
      return;
    }
  }
  setClipboardBrowse(std::nullopt);

  const QString trimmed = Text::trimBlanks(text);
  if (!trimmed.isEmpty()) {
    if (searchMode_ == PanelMode::files) {
      // Taken before the search starts, so that rows of an earlier text still under way are
      // recognised as stale.
      const int g = advanceGeneration();
      runFilesOnly(TextFolding::foldedBytes(trimmed), g, trimmed);
      return;
    }
    runInstant(trimmed, false);
    // A question gets no delayed smart search; `merge` puts the offer to ask at the head of its
    // list instead.
    if (!looksLikeQuestion(trimmed)) scheduleSmartSearchIfWarranted(trimmed);
    return;
  }

  // The field was emptied: without a new generation, a pass for the deleted text could still land
  // and replace the recent rows.
  advanceGeneration();
  setResults(recentRows());
  setSelection(0);
}

QList<SearchResult> SearchEngine::recentRows() const {
  // The kinds are filtered after the limit has been applied, so the files mode may show fewer than
  // eight rows: with three applications among eight recent paths, five remain.
  QList<SearchResult> rows = recentItems();
  if (searchMode_ == PanelMode::files) {
    rows.removeIf([](const SearchResult& r) { return r.kind != ResultKind::file && r.kind != ResultKind::folder; });
  }
  return rows;
}

// Rebuilds titles, kinds and subtitles of the recent rows when the catalogue changes. It leaves
// the selection alone, which is sound only because the same ids must stand at the same places.
void SearchEngine::showRecentItemsAgain() {
  if (mode_ != Mode::search || !query_.isEmpty() || clipboardBrowse_) return;
  const QList<SearchResult> rows = recentRows();
  // Only the recent rows themselves are made again: the same paths, in the same order.
  if (rows.size() != results_.size()) return;
  for (qsizetype i = 0; i < rows.size(); ++i)
    if (rows[i].id != results_[i].id) return;
  setResults(rows);
}

// Shows rows that did not come from the instant pass. The new generation drops any pass under way
// and also differs from `instantGeneration_`, so `refreshResults` will not overwrite these rows.
void SearchEngine::present(const QList<SearchResult>& rows, const QString& status) {
  advanceGeneration();
  setResults(rows);
  setSelection(0);
  setStatus(status);
  setIsThinking(false);
}

// Runs the present query again after a source has changed, but only while the list on show is the
// merged one for that query. Returns whether a pass was started; in every other case the panel
// stays as it is.
bool SearchEngine::refreshResults() {
  if (mode_ == Mode::conversation) return false;
  if (searchMode_ != PanelMode::everything) return false;
  if (clipboardBrowse_) return false;
  if (fetch(services_->navigationScopeActive)) return false;
  // `merge` alone sets `instantGeneration_`. The two differ while a pass is still under way, whose
  // own merge will bring rows, and after something else has taken the list.
  if (generation_ != instantGeneration_) return false;
  if (!status_.isEmpty()) return false;
  if (isThinking_) return false;
  const QString trimmed = Text::trimBlanks(query_);
  if (trimmed.isEmpty()) return false;
  // Marked as a refresh, so that it is counted neither as a search nor in the latency figures.
  runInstant(trimmed, true);
  return true;
}

void SearchEngine::reset() {
  // Done first, so that no pass from before the reset can fill the panel again.
  advanceGeneration();
  // An action still waiting for the desktop's answer no longer reaches the panel, neither with its
  // sentence nor with `actionDone`.
  ++awaitedSerial_;
  setSearchMode(PanelMode::everything);
  setMode(Mode::search);
  discardAttachments();
  setTranscript({});
  setClipboardBrowse(std::nullopt);
  if (services_->endNavigationScope) services_->endNavigationScope();
  setQuery(QString());
  // The general mode has just been set, so the recent items need no filter by kind.
  setResults(recentItems());
  setSelection(0);
  setStatus(QString());
  setIsThinking(false);
  cancelSmartSearch();
  stopAssistant();
  cancelSpotlight();
}

void SearchEngine::moveSelection(int by) {
  if (results_.isEmpty()) {
    BrevaneLog::trace(QStringLiteral("moveSelection ignored, no results"));
    return;
  }
  // Added in 64 bits, so that a very large step cannot overflow before it is clamped. With five
  // rows, selection 3 and a step of 10 give 4; a step of -10 gives 0.
  const qint64 wanted = qint64(selection_) + by;
  setSelection(int(std::clamp<qint64>(wanted, 0, results_.size() - 1)));
  BrevaneLog::trace(QStringLiteral("selection now %1 of %2").arg(selection_).arg(results_.size()));
}

std::optional<SearchResult> SearchEngine::selectedResult() const {
  if (selection_ < 0 || selection_ >= results_.size()) return std::nullopt;
  return results_[selection_];
}

// Expects trimmed text, since a blank after the question mark would hide it. "how tall" has two
// words and is no question; "how tall is everest" is one through its first word, and "tall?"
// through its mark.
bool SearchEngine::looksLikeQuestion(const QString& text) {
  if (text.endsWith(u'?')) return true;
  const QStringList pieces = piecesAtSpaces(text.toLower());
  return pieces.size() > 2 && questionOpeners().contains(pieces.first());
}

// Restarts the pause and replaces the event of the previous query, also with nothing, so a
// calculation typed over within the pause is not counted.
void SearchEngine::noteSearchSettling(const std::optional<QString>& answeredEvent) {
  settleTimer_->stop();
  settleEvent_ = answeredEvent;
  settleTimer_->start();
}

// ---------------------------------------------------------------------------------------------
// The instant pass and the merge

void SearchEngine::runInstant(const QString& trimmed, bool isRefresh) {
  // Everything the queue needs is taken here on the main thread and captured by value: the folded
  // text, the navigation snapshot and a share in the services, which keeps them alive even if the
  // engine goes.
  const int g = advanceGeneration();
  const QByteArray folded = TextFolding::foldedBytes(trimmed);
  const NavigationSnapshot navigation = fetch(services_->navigationSnapshot);
  QPointer<SearchEngine> weak(this);
  auto services = services_;
  work_->async([weak, services, latest = latestGeneration_, g, trimmed, folded, navigation, isRefresh] {
    // Stale passes are skipped before the costly part. When three letters are typed quickly, the
    // passes of the first two that are still queued end here and only the third searches.
    if (latest->load() != g) return;
    const auto started = std::chrono::steady_clock::now();
    InstantTier tier = instantTier(trimmed, folded, navigation, *services);
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count();
    // Back to the main thread, where the weak pointer may be looked at and the engine's state
    // changed. The time measured covers the sources and the ranking, not the waiting in the queue
    // or the merge.
    MainThread::async([weak, g, trimmed, tier = std::move(tier), isRefresh, micros] {
      if (weak) weak->merge(g, trimmed, tier, isRefresh, micros);
    });
  });
}

// Runs on the search queue and touches only its arguments, not the engine. The result is in two
// parts: leading applications in the order of their source, then the other rows by score, up to
// twelve together.
SearchEngine::InstantTier SearchEngine::instantTier(const QString& trimmed, const QByteArray& normalized,
                                                    const NavigationSnapshot& navigation,
                                                    const EngineServices& services) {
  const QList<SearchResult> apps = fetch(services.applications, normalized, kApplicationLimit);
  const QList<SearchResult> files = fetch(services.files, normalized, kFileLimit);
  const QList<SearchResult> clips = fetch(services.clipboardSearch, normalized, kClipboardSearchLimit);
  const QList<SearchResult> browser = fetch(services.browserHistory, trimmed, kBrowserLimit);

  InstantTier tier;
  // Noted here by id, so that `merge` can place such rows after the offer to ask.
  for (const SearchResult& clip : clips)
    if (fetch(services.clipboardFoundByWords, clip)) tier.byWords.insert(clip.id);
  tier.navigation = fetch(services.navigationRows, trimmed, navigation);
  // Saved conversations are looked through here, off the main thread, since what they hold grows
  // with every answer kept.
  tier.conversations = fetch(services.conversations, trimmed, kConversationLimit);

  // An empty text is a prefix of any initials and would make every application leading.
  if (!normalized.isEmpty()) {
    for (const SearchResult& row : apps) {
      if (row.kind != ResultKind::application) continue;
      const QByteArray title = TextFolding::foldedBytes(row.title);
      // An application leads when the query begins its initials or one of its words: if the
      // initials of "Visual Studio Code" are "vsc", then "vs" and "stud" both bring it to the
      // front, while "udio" leaves it to its score.
      if (AppCatalog::initials(title).startsWith(normalized) || occursAtWordStart(title, normalized)) {
        tier.leading << row;
        tier.leadingIDs.insert(row.id);
      }
    }
  }

  QList<SearchResult> rest;
  rest.reserve(apps.size() + files.size() + clips.size() + browser.size());
  // Leading rows are left out so that they do not appear twice.
  for (const SearchResult& row : apps)
    if (!tier.leadingIDs.contains(row.id)) rest << row;
  rest << files << clips << browser;
  // Stability decides ties: at equal scores applications stay before files, files before clipboard
  // rows, and those before browser rows, as appended above.
  std::stable_sort(rest.begin(), rest.end(),
                   [](const SearchResult& a, const SearchResult& b) { return a.score > b.score; });

  // The leading rows take their places whatever their score. With three of them, the nine best of
  // the rest follow.
  tier.rows = tier.leading;
  for (const SearchResult& row : rest) {
    if (tier.rows.size() >= kTierRowLimit) break;
    tier.rows << row;
  }
  // The loop only stops adding; it does not shorten a leading part that is already over the limit.
  if (tier.rows.size() > kTierRowLimit) tier.rows.resize(kTierRowLimit);
  return tier;
}

void SearchEngine::merge(int g, const QString& q, const InstantTier& tier, bool isRefresh, qint64 microseconds) {
  // The user typed on, or something else took the list, while this pass was under way; its rows
  // are dropped without a trace in the panel.
  if (generation_ != g) return;
  const EngineServices& s = *services_;

  QList<SearchResult> list = tier.rows;
  // Each group goes in at the very front, so the last one named ends up highest: meetings stand
  // above import commands, then captures, text actions, snippets, quicklinks, and below them the
  // tier.
  for (const QList<SearchResult>& front :
       {fetch(s.quicklinks, q, kQuicklinkLimit), fetch(s.snippets, q, kSnippetLimit), fetch(s.textActions, q),
        fetch(s.textCapture, q), fetch(s.importCommands, q), fetch(s.meetings, q, kMeetingLimit)})
    insertAll(list, 0, front);

  bool replacedByClipboard = false;
  const QString lower = q.toLower();
  // The query must be the beginning of a listed word: "cl" finds "clipboard", while "clipboard x"
  // finds none.
  const bool clipboardWord = std::any_of(clipboardWords().begin(), clipboardWords().end(),
                                         [&](const QString& w) { return !lower.isEmpty() && w.startsWith(lower); });
  // Recent clipboard entries take the place of the whole list so far, quicklinks and tier
  // included. An empty clipboard history leaves the list as it was.
  if (clipboardWord) {
    const QList<SearchResult> recent = fetch(s.clipboardRecent, kClipboardRecentLimit);
    if (!recent.isEmpty()) {
      list = recent;
      replacedByClipboard = true;
    }
  }

  std::optional<QString> answeredEvent;
  // A calculation goes before a conversion, which is asked for only when the calculator has no
  // answer. Either row is put on top, even above the clipboard entries.
  if (const auto answer = fetch(s.calculator, q)) {
    SearchResult calc;
    calc.id = QStringLiteral("calc");
    calc.title = *answer;
    calc.subtitle = QStringLiteral("Calculator") + kSeparator + QStringLiteral("Enter to copy");
    calc.kind = ResultKind::answer;
    calc.payload = *answer;
    list.prepend(calc);
    answeredEvent = QStringLiteral("calculatorAnswered");
  } else if (const auto conversion = fetch(s.conversion, q)) {
    list.prepend(*conversion);
    // A conversion row of another kind is shown, but not counted as answered.
    if (conversion->kind == ResultKind::answer) answeredEvent = QStringLiteral("conversionAnswered");
  }

  if (!replacedByClipboard) {
    // Window and navigation rows belong right after the leading applications, a place found by
    // counting from the end. This holds only while the list still ends with the tier, which is
    // checked by id. With two quicklinks and a tier of twelve, three of them leading, the place is
    // (14 - 12) + 3 = 5.
    const qsizetype n = tier.rows.size();
    bool endsWithTier = list.size() >= n;
    for (qsizetype i = 0; endsWithTier && i < n; ++i)
      endsWithTier = list[list.size() - n + i].id == tier.rows[i].id;
    if (endsWithTier) {
      QList<SearchResult> rows = fetch(s.windowCommands, q);
      rows << tier.navigation;
      insertAll(list, (list.size() - n) + std::min<qsizetype>(n, tier.leading.size()), rows);
    }
  }

  // Finds the place behind the last leading application, or -1 when the list has none, as for a
  // query without one. It is worked out anew for each insertion because the list has grown in
  // between.
  const auto afterLastLeading = [&]() -> qsizetype {
    for (qsizetype i = list.size() - 1; i >= 0; --i)
      if (tier.leadingIDs.contains(list[i].id)) return i + 1;
    return -1;
  };
  {
    qsizetype at = afterLastLeading();
    // With no leading application the conversations go under the first row, so they do not take
    // the place that Return acts on unless the list is empty.
    if (at < 0) at = list.isEmpty() ? 0 : 1;
    insertAll(list, at, tier.conversations);
  }
  {
    // Inserted at the same place after the conversations, and so standing above them. Behind the
    // leading applications the order becomes text commands, conversations, window commands,
    // navigation rows. Without a leading application, text commands go to the very top.
    const QList<SearchResult> commands = fetch(s.textCommands, q);
    qsizetype at = afterLastLeading();
    if (at < 0) at = 0;
    insertAll(list, at, commands);
  }

  list << fetch(s.emoji, q);

  const bool question = looksLikeQuestion(q);
  const bool available = fetch(s.assistantAvailable);
  if (available) {
    const SearchResult row = askRow(q);
    // A question, or any attachment, puts the offer to ask first, so that Return takes it; only a
    // calculator row stays above it.
    if (question || !pendingAttachments_.isEmpty()) {
      list.insert(!list.isEmpty() && list.first().id == u"calc" ? 1 : 0, row);
    } else {
      // A long clipboard entry that holds the words of a sentence is seldom what the sentence is
      // after: it follows the offer to ask, which Return then takes.
      QList<SearchResult> before, after;
      const bool sentence = piecesAtSpaces(q).size() > 2;
      // Both parts keep their order. Rows move behind the offer only for a text of more than two
      // words; for shorter ones `after` stays empty and the offer comes last.
      for (const SearchResult& r : list) (sentence && tier.byWords.contains(r.id) ? after : before) << r;
      list = before;
      list << row << after;
    }
  }
  if (Characters::count(q) > 2 && !question) {
    if (const auto offer = fetch(s.contentHint, q)) list << *offer;
  }
  list << fetch(s.importTrailing, q);
  if (available && piecesAtSpaces(q).size() > 2 && !question) list << smartSearchRow(q);
  // Run last, since it receives the nearly finished list and its answer replaces it. Called behind
  // its own check and not through `fetch`, which would answer an empty list for an unwired entry
  // and so wipe out every row.
  if (s.quickCommandsMerge) list = s.quickCommandsMerge(list, q);

  setResults(list);
  // Marks the list on show as the merged one, which lets `refreshResults` renew it.
  instantGeneration_ = g;
  if (!isRefresh) {
    noteSearchSettling(answeredEvent);
    if (s.recordSearchLatency) s.recordSearchLatency(microseconds);
  }
  // The selection keeps its number from pass to pass and is pulled back only when the list has
  // become shorter: selection 5 with three rows becomes 2.
  if (selection_ >= list.size()) setSelection(list.isEmpty() ? 0 : int(list.size() - 1));
  BrevaneLog::trace(QStringLiteral("published %1 results for").arg(list.size()),
                    u'\'' + q + QStringLiteral("', top: ") + (list.isEmpty() ? QStringLiteral("none") : list.first().title));
}

QList<SearchResult> SearchEngine::recentItems() const {
  QList<SearchResult> rows;
  for (const QString& path : fetch(services_->recentPaths, kRecentItemLimit)) {
    SearchResult row;
    row.id = path;
    row.path = path;
    // A remembered folder may end in a slash; its name and parent are those of the folder.
    const QFileInfo info(QDir::cleanPath(path));
    // An application is an entry the catalogue holds; any other desktop entry is a file, named
    // and opened as its file row names and opens it.
    if (const std::optional<QString> application = fetch(services_->installedApplication, path)) {
      row.title = *application;
      row.subtitle = QStringLiteral("Application");
      row.kind = ResultKind::application;
    } else {
      row.title = info.fileName();
      row.subtitle = fetch(services_->breadcrumb, info.path());
      // Asked of the disk now; a path that is no longer there counts as a file.
      row.kind = info.isDir() ? ResultKind::folder : ResultKind::file;
    }
    rows << row;
  }
  return rows;
}

// Makes the row that offers the question to the assistant. The payload carries the question, and
// `perform` passes it to `ask` by way of the row's id.
SearchResult SearchEngine::askRow(const QString& q) const {
  const AIRoute route = effectiveRoute();
  SearchResult row;
  row.id = QStringLiteral("hint:ask");
  row.title = fetch(services_->askTitle, route, q);
  row.subtitle = askSubtitle();
  if (!pendingAttachments_.isEmpty())
    row.subtitle += kSeparator + QStringLiteral("with %1 attached").arg(pendingAttachments_.size());
  row.kind = ResultKind::hint;
  row.payload = q;
  row.icon = ResultIcon::maker(ModelMakers::of(route.assistant, route.model));
  return row;
}

QString SearchEngine::askSubtitle() const {
  // No promise of an answer when no assistant can give one.
  if (!fetch(services_->assistantAvailable)) return AIFailure::noAssistant().shown();
  QString subtitle = fetch(services_->askSubtitle, effectiveRoute());
  // The note is about the default route, so it is left out once a route has been chosen for this
  // engine.
  if (!route_) {
    if (const auto note = fetch(services_->fallbackNote)) subtitle += kSeparator + *note;
  }
  return subtitle;
}

SearchResult SearchEngine::smartSearchRow(const QString& q) {
  SearchResult row;
  row.id = QStringLiteral("hint:smart");
  row.title = QStringLiteral("Search files for: ") + q;
  row.subtitle = QStringLiteral("Understands dates, file kinds and content");
  row.kind = ResultKind::hint;
  row.payload = q;
  return row;
}

// The chosen route goes before the default one; with neither, a default-constructed route keeps
// the callers from having to handle absence.
AIRoute SearchEngine::effectiveRoute() const {
  if (route_) return *route_;
  if (services_->defaultRoute) return services_->defaultRoute();
  return AIRoute{};
}

// ---------------------------------------------------------------------------------------------
// Modes and the clipboard browser

PanelMode SearchEngine::panelMode() const {
  if (mode_ == Mode::conversation) return PanelMode::ask;
  // Only a browse marked explicit shows as the clipboard mode. One without the mark leaves the
  // chosen mode standing in the panel.
  if (clipboardBrowse_ && clipboardBrowse_->isExplicit) return PanelMode::clipboard;
  return searchMode_;
}

// Leaves whatever is open before entering the new mode with the carried text. The conversation
// goes first, because `update` does nothing but store the text while one is open.
void SearchEngine::switchMode(PanelMode to, const QString& carrying) {
  if (mode_ == Mode::conversation) exitConversation();
  if (services_->endNavigationScope) services_->endNavigationScope();
  // Ended before `update`, which would otherwise hand the old browse to the clipboard feature and
  // could continue it with the carried text.
  if (clipboardBrowse_) showClipboard(std::nullopt, false);
  setStatus(QString());
  setIsThinking(false);
  if (to != PanelMode::clipboard) {
    setSearchMode(to);
    setSelection(0);
    update(carrying);
    return;
  }
  const QString trimmed = Text::trimBlanks(carrying);
  // The clipboard is not kept as a search mode but in the browse below, so the general mode lies
  // underneath when the browse ends.
  setSearchMode(PanelMode::everything);
  setQuery(trimmed);
  ClipboardBrowse browse;
  browse.isExplicit = true;
  browse.scope = ClipboardScope::all();
  browse.filter = trimmed;
  showClipboard(browse, false);
}

// The one place that fills the list from a browse. Without one it only ends the browsing and
// leaves the rows to the caller. With `keepSelection` the selection follows the row's id, not its
// number, and the status stays.
void SearchEngine::showClipboard(const std::optional<ClipboardBrowse>& browse, bool keepSelection) {
  advanceGeneration();
  // Must come before the browse is stored: only the step from no browse to one counts as an
  // opening, not a change of filter or scope.
  if (!clipboardBrowse_ && browse) recordUsage(QStringLiteral("clipboardOpened"));
  setClipboardBrowse(browse);
  if (!browse) return;
  std::optional<QString> remembered;
  if (keepSelection) {
    // Read while `results_` still holds the old rows.
    if (const auto selected = selectedResult()) remembered = selected->id;
  } else {
    setStatus(QString());
  }
  const QList<SearchResult> rows = fetch(services_->clipboardRows, *browse);
  setResults(rows);
  // A remembered row that has gone from the list sends the selection to the first row.
  int index = 0;
  if (remembered) {
    for (qsizetype i = 0; i < rows.size(); ++i)
      if (rows[i].id == *remembered) {
        index = int(i);
        break;
      }
  }
  setSelection(index);
}

// Keeps the filter and starts at the first row again. While a collection is being named the field
// holds its name, so the scope must not change.
void SearchEngine::setClipboardScope(const ClipboardScope& scope) {
  if (!clipboardBrowse_ || clipboardBrowse_->namingFor) return;
  ClipboardBrowse browse = *clipboardBrowse_;
  browse.scope = scope;
  showClipboard(browse, false);
}

void SearchEngine::cycleClipboardScope(bool backwards) {
  if (!clipboardBrowse_ || clipboardBrowse_->namingFor) return;
  const QList<ClipboardScope> scopes = fetch(services_->clipboardScopes);
  if (scopes.isEmpty()) return;
  const qsizetype found = scopes.indexOf(clipboardBrowse_->scope);
  const qsizetype at = found < 0 ? 0 : found;
  const qsizetype n = scopes.size();
  // Wraps round at both ends. Adding n - 1 steps back without a negative remainder: with four
  // scopes, from 0 backwards gives 3, and from 3 forwards gives 0. A scope not in the list counts
  // as the first.
  setClipboardScope(scopes.at((at + (backwards ? n - 1 : 1)) % n));
}

// Reads the entries again after a change. By default the selection follows the entry itself;
// `keepPosition` keeps its number instead, so when row 2 is deleted the row that moved up is
// selected, or the last one if it was at the end.
void SearchEngine::refreshClipboardView(bool keepPosition) {
  if (!clipboardBrowse_ || clipboardBrowse_->namingFor) return;
  const int remembered = selection_;
  showClipboard(clipboardBrowse_, true);
  if (keepPosition && !results_.isEmpty()) setSelection(std::min(remembered, int(results_.size()) - 1));
}

// Turns the field into the place for a collection's name: the filter and the query are emptied,
// and `namingFor` remembers the entry it is for. The browse becomes explicit, so the panel shows
// the clipboard mode meanwhile.
void SearchEngine::startNamingCollection(const QString& itemID) {
  if (!clipboardBrowse_) return;
  ClipboardBrowse browse = *clipboardBrowse_;
  browse.isExplicit = true;
  browse.filter.clear();
  browse.namingFor = itemID;
  setQuery(QString());
  showClipboard(browse, false);
}

// Returns false when no naming was under way, which lets the caller use the key for something
// else.
bool SearchEngine::cancelNamingCollection() {
  if (!clipboardBrowse_ || !clipboardBrowse_->namingFor) return false;
  ClipboardBrowse browse = *clipboardBrowse_;
  browse.namingFor.reset();
  browse.filter.clear();
  setQuery(QString());
  showClipboard(browse, false);
  return true;
}

// Numbers begin at 1, so 1 selects row 0; a number beyond the rows changes nothing.
bool SearchEngine::selectClipboardNumber(qint64 number) {
  if (number < 1 || number > 9 || number > results_.size()) return false;
  setSelection(int(number - 1));
  return true;
}

// Gives the clipboard browser its way into the engine without a direct dependence. Each hook holds
// the engine weakly, so one called after the engine has gone does nothing or answers an empty
// value.
ClipboardBrowser::EngineHooks SearchEngine::clipboardHooks() {
  QPointer<SearchEngine> weak(this);
  ClipboardBrowser::EngineHooks hooks;
  hooks.setQuery = [weak](const QString& text) {
    if (weak) weak->setQuery(text);
  };
  hooks.browse = [weak] { return weak ? weak->clipboardBrowse_ : std::nullopt; };
  hooks.showBrowse = [weak](const ClipboardBrowse& browse, bool keepSelection) {
    if (weak) weak->showClipboard(browse, keepSelection);
  };
  hooks.refresh = [weak](bool keepPosition) {
    if (weak) weak->refreshClipboardView(keepPosition);
  };
  hooks.startNaming = [weak](const QString& itemID) {
    if (weak) weak->startNamingCollection(itemID);
  };
  hooks.recordCopied = [weak] {
    if (weak) weak->recordUsage(QStringLiteral("clipboardCopied"));
  };
  hooks.preview = [weak](const QString& path) { return weak ? fetch(weak->services_->preview, path) : QString(); };
  return hooks;
}

bool SearchEngine::spaceOpensQuickLook(const QString& fieldText) const {
  // A space is text as soon as a filter or a name is being typed. With both absent it opens the
  // preview in an explicit browse with an empty field, and otherwise only when the field already
  // ends in a space.
  if (!clipboardBrowse_ || clipboardBrowse_->namingFor || !clipboardBrowse_->filter.isEmpty()) return false;
  if (!selectedResult()) return false;
  if (clipboardBrowse_->isExplicit && fieldText.isEmpty()) return true;
  return fieldText.endsWith(u' ');
}

// ---------------------------------------------------------------------------------------------
// Activation

void SearchEngine::copyToPasteboard(const QString& text) {
  // One write replaces the whole contents: a watcher never sees an empty clipboard in between.
  Pasteboards::general().setString(text);
}

// Returns true when the panel may close. The id prefixes are tried before the kinds because rows
// of several features share a kind: a browser row, for one, can be a hint. New prefixes therefore
// belong above the tests of kind.
bool SearchEngine::perform(ResultAction action, const SearchResult& row) {
  const EngineServices& s = *services_;
  const QString& id = row.id;
  // Answers true without a payload too: there is nothing to copy and nothing to keep the panel
  // open for.
  const auto copyPayload = [&] {
    if (row.payload) copyToPasteboard(*row.payload);
    return true;
  };

  // Comes before all routing, since a shortcut can be given to rows of any feature that allows it.
  if (action == ResultAction::assignShortcut) {
    if (!fetch(s.canAssignShortcut, row)) return false;
    if (s.beginAssigningShortcut) s.beginAssigningShortcut(row);
    return true;
  }
  if (id.startsWith(u"import:") || fetch(s.isImportCommand, id)) return fetch(s.importActivate, row);
  if (id.startsWith(u"quicklink:")) {
    if (!row.payload || !s.quicklinkOpen) return false;
    return performAwaiting(action, [&](EngineServices::ActionSettled settled) { s.quicklinkOpen(*row.payload, settled); });
  }
  if (id.startsWith(u"browser:")) {
    if (action == ResultAction::copyAddress) return copyPayload();
    return fetch(s.browserActivate, row);
  }
  if (id.startsWith(u"snippet:")) {
    if (!row.payload) return true;
    copyPayload();
    recordUsage(QStringLiteral("snippetUsed"));
    return true;
  }
  if (id.startsWith(u"textactions:")) return fetch(s.textActionsActivate, row);
  if (id.startsWith(u"meeting:")) {
    const bool done = performAwaiting(action, [&](EngineServices::ActionSettled settled) {
      if (s.meetingsActivate) s.meetingsActivate(row, settled);
      else settled(EngineServices::ActionOutcome{false, {}});
    });
    // Taken right after the action, so that the effect is reported for this row and is not left
    // for a later one.
    if (s.recordedEffect) {
      if (auto effect = s.recordedEffect()) lastOpened_ = *effect;
    }
    return done;
  }
  if (id.startsWith(u"qc:")) {
    if (!s.quickCommandsActivate) return false;
    const EngineServices::QuickCommandOutcome outcome = s.quickCommandsActivate(row);
    using Kind = EngineServices::QuickCommandOutcome::Kind;
    switch (outcome.kind) {
      case Kind::stay:
        setStatus(outcome.status);
        return false;
      case Kind::replace:
        // Keeps a pass still under way from replacing the rows the command has just supplied.
        advanceGeneration();
        setResults(outcome.rows);
        setSelection(0);
        setStatus(outcome.status);
        return false;
      case Kind::close:
        return true;
      case Kind::rerun:
        // Set before the query runs again, because `merge` would otherwise keep the old number.
        setSelection(0);
        update(query_);
        return false;
    }
    return false;
  }
  if (id.startsWith(u"clip:") || id.startsWith(u"clipnew:")) {
    if (!s.clipboardActivate) return false;
    const EngineServices::ClipboardOutcome outcome = s.clipboardActivate(row, action, *this);
    if (outcome.message) setStatus(*outcome.message);
    return outcome.done;
  }
  if (id.startsWith(u"conversation:")) {
    // Only the identifier after the prefix is looked up. The panel stays, since the conversation
    // opens inside it.
    reopenConversation(id.mid(QStringLiteral("conversation:").size()));
    return false;
  }
  if (id == u"capture:screen") {
    // The panel closes for the capture; its outcome is told later by the callback in
    // `captureTextFromScreen`.
    captureTextFromScreen();
    return true;
  }
  if (row.kind == ResultKind::clipboard || row.kind == ResultKind::answer) return copyPayload();
  // Hints lead to something shown in the panel itself, so it stays open whichever of them was
  // chosen.
  if (row.kind == ResultKind::hint) {
    if (row.payload) {
      if (id == u"hint:ask")
        ask(*row.payload);
      else if (id == u"hint:smart")
        runSmartSearch(*row.payload);
      else if (id == u"hint:contents")
        runContentSearch(*row.payload, std::nullopt);
    }
    return false;
  }
  if (!row.path) return true;
  return performFileAction(action, row, *row.path);
}

// Joins two ways of answering. If `settled` is called before `start` returns, its outcome becomes
// the return value. If it is called later, false has already been returned and the panel is open;
// the sentence then goes to the status line, and a success is signalled by `actionDone`.
bool SearchEngine::performAwaiting(ResultAction action, const std::function<void(EngineServices::ActionSettled)>& start) {
  // Each awaited action takes a new number. A late answer with an older one is ignored, so a slow
  // first opening cannot close the panel under a second.
  const qint64 serial = ++awaitedSerial_;
  // An outcome told inside `start` is this call's answer; one told later reaches the panel.
  struct Telling {
    bool returned = false;
    std::optional<EngineServices::ActionOutcome> atOnce;
  };
  // Shared with the callback, which may run long after this call's stack has gone.
  auto telling = std::make_shared<Telling>();
  QPointer<SearchEngine> weak(this);
  start([weak, serial, telling, action](const EngineServices::ActionOutcome& outcome) {
    if (!telling->returned) {
      telling->atOnce = outcome;
      return;
    }
    if (!weak || weak->awaitedSerial_ != serial) return;
    if (outcome.message) weak->setStatus(*outcome.message);
    if (outcome.done) Q_EMIT weak->actionDone(action);
  });
  // Set only after `start` has returned; from here on an outcome counts as late.
  telling->returned = true;
  if (!telling->atOnce) return false;  // the panel stays while the desktop decides
  if (telling->atOnce->message) setStatus(*telling->atOnce->message);
  return telling->atOnce->done;
}

// Opens or reveals a path through the desktop. The failure sentence is shown when the desktop
// reports that nothing took it.
bool SearchEngine::askDesktop(ResultAction action, const QString& path, bool reveal, const QString& failure) {
  return performAwaiting(action, [&](EngineServices::ActionSettled settled) {
    const Workspace::Verdict verdict = [settled, failure](bool opened) {
      settled(opened ? EngineServices::ActionOutcome{} : EngineServices::ActionOutcome{false, failure});
    };
    // A request that could not even be made is turned into a failed verdict at once, so
    // `performAwaiting` gets its answer and does not leave the panel waiting.
    if (!(reveal ? Workspace::reveal(path, verdict) : Workspace::open(path, verdict))) verdict(false);
  });
}

bool SearchEngine::performFileAction(ResultAction action, const SearchResult& row, const QString& path) {
  const EngineServices& s = *services_;
  // Under the control channel, opening and revealing only note in `lastOpened_` what they would
  // do. Copying is carried out all the same.
  const bool underTest = Testing::controlEnabled();
  const auto recordUse = [&] {
    if (s.recordUse) s.recordUse(path);
  };
  switch (action) {
    case ResultAction::open:
      if (row.kind == ResultKind::file || row.kind == ResultKind::folder)
        recordUsage(QStringLiteral("fileOpened"));
      else if (row.kind == ResultKind::application)
        recordUsage(QStringLiteral("appOpened"));
      recordUse();
      if (underTest) {
        lastOpened_ = QStringLiteral("would open ") + PathBytes::display(path);
      } else if (row.kind == ResultKind::application && fetch(s.installedApplication, path)) {
        // A launch that fails keeps the panel open and says why, instead of vanishing silently;
        // one that went to the session bus keeps it while the application answers. A row that
        // names a desktop entry the catalogue does not hold opens it as the file it is.
        return performAwaiting(action, [&](EngineServices::ActionSettled settled) {
          const auto problem = Workspace::launchApplication(path, [settled](const std::optional<QString>& failure) {
            settled(failure ? EngineServices::ActionOutcome{false, failure} : EngineServices::ActionOutcome{});
          });
          // A launch can fail in two ways: a problem known at once is returned here, one found
          // later comes through the callback. Both end in `settled`, so the panel shows either.
          if (problem) settled(EngineServices::ActionOutcome{false, problem});
        });
      } else {
        return askDesktop(action, path, false, QStringLiteral("No application could open %1.").arg(displayName(path)));
      }
      return true;
    case ResultAction::revealInFinder:
      recordUse();
      if (underTest) {
        lastOpened_ = QStringLiteral("would reveal ") + PathBytes::display(path);
        return true;
      }
      // The panel stays and says so, as for a file that nothing opens.
      return askDesktop(action, path, true, QStringLiteral("No file manager could show %1.").arg(displayName(path)));
    case ResultAction::openContainingFolder: {
      // The weight goes to the chosen item, not to the folder that is opened.
      recordUse();
      const QString folder = Workspace::containingFolder(path);
      if (underTest) {
        lastOpened_ = QStringLiteral("would open ") + PathBytes::display(folder);
        return true;
      }
      return askDesktop(action, folder, false, QStringLiteral("No application could open %1.").arg(displayName(folder)));
    }
    case ResultAction::copyFile: {
      // Put on the clipboard as a file, so that it can be pasted as one, unlike the copies of name
      // and path, which are text.
      Pasteboards::general().setFiles({path});
      return true;
    }
    case ResultAction::copyName:
      copyToPasteboard(PathBytes::display(QFileInfo(QDir::cleanPath(path)).fileName()));
      return true;
    case ResultAction::copyPath:
      copyToPasteboard(PathBytes::display(path));
      return true;
    case ResultAction::copyText:
    case ResultAction::copyAddress:
      copyToPasteboard(path);
      return true;
    case ResultAction::askAboutFile:
      askAboutFile(path);
      return false;
    case ResultAction::attachToQuestion:
      attachFromResults(path);
      return false;
    case ResultAction::preview:
      setStatus(fetch(s.preview, path));
      return false;
    case ResultAction::assignShortcut:
      break;  // handled before any routing
  }
  return true;
}

// Lists what a row offers, with its main action first. Without an engine the services that answer
// nothing are used, so the assistant, preview and shortcut extras that depend on them are left
// out.
QList<ResultAction> SearchEngine::actions(const SearchResult& row) {
  static const EngineServices fallback = EngineServices::none();
  const EngineServices& s = current() ? current()->services() : fallback;
  using A = ResultAction;
  // Importer rows answer for themselves: a title means that Return acts, an empty title gives a
  // row with no actions at all.
  if (const auto said = fetch(s.importReturnTitle, row.id)) return said->isEmpty() ? QList<A>{} : QList<A>{A::open};
  switch (row.kind) {
    case ResultKind::application:
      return {A::open, A::revealInFinder, A::copyFile, A::copyPath, A::copyName, A::assignShortcut};
    case ResultKind::file:
    case ResultKind::folder: {
      // Extras are inserted after `open`, each pushing the earlier ones down. A PDF file that can
      // be previewed, with an assistant available, ends as open, ask about, attach, preview,
      // reveal and the rest.
      QList<A> list = {A::open, A::revealInFinder, A::openContainingFolder, A::copyFile, A::copyPath, A::copyName};
      const bool available = fetch(s.assistantAvailable);
      if (row.path) {
        if (fetch(s.canPreview, *row.path)) list.insert(1, A::preview);
        const QString ext = QFileInfo(*row.path).suffix().toLower();
        if ((ext == u"pdf" || fetch(s.isReadableText, ext)) && available) list.insert(1, A::askAboutFile);
      }
      // Only files can be attached, not folders.
      if (row.kind == ResultKind::file && available) list.insert(std::min<qsizetype>(list.size(), 2), A::attachToQuestion);
      list << A::assignShortcut;
      return list;
    }
    case ResultKind::clipboard:
    case ResultKind::answer:
      return {A::copyText};
    case ResultKind::hint:
      if (row.id.startsWith(u"browser:")) return {A::open, A::copyAddress};
      if (fetch(s.canAssignShortcut, row)) return {A::open, A::assignShortcut};
      return {A::open};
    case ResultKind::command:
      if (row.id == u"qc:nav:menus" || row.id == u"qc:nav:windows" || row.id.startsWith(u"qc:win:"))
        return {A::open, A::assignShortcut};
      // A command that carries a payload offers the copying of it in place of opening.
      if (row.payload) return {A::copyText};
      return {A::open};
  }
  return {A::open};
}

// Translates the action a key stands for into one the row offers, or nothing. Opening passes
// unchecked, even for a row that lists no actions. The key for copying a file falls back to
// copying text, then an address, so it works on rows that are not files.
std::optional<ResultAction> SearchEngine::actionForKey(ResultAction named, const SearchResult& row) {
  if (named == ResultAction::open) return named;
  const QList<ResultAction> offered = actions(row);
  if (offered.contains(named)) return named;
  if (named == ResultAction::copyFile) {
    for (const ResultAction copy : {ResultAction::copyText, ResultAction::copyAddress})
      if (offered.contains(copy)) return copy;
    // A snippet row offers only its activation, and that is the copy of its text.
    if (row.id.startsWith(u"snippet:") && row.payload) return ResultAction::open;
  }
  return std::nullopt;
}

// An importer row names its own main action, such as "Import"; all other titles are the general
// ones.
QString SearchEngine::actionTitle(ResultAction action, const SearchResult& row) {
  static const EngineServices fallback = EngineServices::none();
  const EngineServices& s = current() ? current()->services() : fallback;
  if (action == ResultAction::open)
    if (const auto said = fetch(s.importReturnTitle, row.id); said && !said->isEmpty()) return *said;
  return ResultActions::title(action);
}

void SearchEngine::sayOnScreen(const QString& sentence) {
  if (services_->sayOnScreen) services_->sayOnScreen(sentence);
}

void SearchEngine::captureTextFromScreen() {
  if (!services_->captureRegion) {
    setStatus(QStringLiteral("Capturing text from the screen is not available in this build of Brevane."));
    return;
  }
  QPointer<SearchEngine> weak(this);
  // The completion holds the engine weakly, as the user may take any time to choose a region.
  services_->captureRegion([weak](const EngineServices::CaptureOutcome& outcome) {
    if (!weak) return;
    using Kind = EngineServices::CaptureOutcome::Kind;
    // The panel has gone by the time a capture ends, so the outcome is also said on the screen.
    switch (outcome.kind) {
      case Kind::text: {
        weak->copyToPasteboard(outcome.text);
        const qsizetype count = Characters::count(outcome.text);
        weak->setStatus(QStringLiteral("Copied %1 characters from the screen").arg(count));
        weak->sayOnScreen(QStringLiteral("Copied %1 characters from the screen to the clipboard").arg(count));
        break;
      }
      case Kind::failed:
        weak->setStatus(outcome.text);
        weak->sayOnScreen(outcome.text);
        break;
      case Kind::cancelled:
        // The user ended it on purpose, so nothing is said on the screen and any old status is
        // cleared.
        weak->setStatus(QString());
        break;
      case Kind::noText:
        weak->setStatus(QStringLiteral("No text was found in that region"));
        weak->sayOnScreen(QStringLiteral("No text was found in that region"));
        break;
    }
  });
}
