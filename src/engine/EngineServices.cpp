/*
 * Fills the table of functions through which the search engine reaches the program's sources and
 * actions, so the engine itself need not know their classes. The small entries find their shared
 * objects when they are called, not when the table is built. instantSources() sets the sources
 * that answer by return value, and standard() adds the rest to it. Work that ends later reports
 * through a completion or settled callback. standard() also installs handlers on shared objects
 * that lead back to the engine when new data arrives or navigation has rows to show.
 */
#include "engine/EngineServices.h"

#include "answers/Calculator.h"
#include "answers/Conversions.h"
#include "answers/EmojiPicker.h"
#include "answers/Meetings.h"
#include "answers/QuickLook.h"
#include "answers/QuicklinkStore.h"
#include "answers/QuickCommands.h"
#include "chat/ChatAttachments.h"
#include "clipboard/ClipboardBrowser.h"
#include "clipboard/ClipboardHistory.h"
#include "engine/SearchEngine.h"
#include "frontapp/AppNavigation.h"
#include "frontapp/InlineNavigation.h"
#include "frontapp/ItemHotKeys.h"
#include "frontapp/WindowCommandRows.h"
#include "importer/ImportSession.h"
#include "search/AppCatalog.h"
#include "ai/AI.h"
#include "ai/ChatModels.h"
#include "search/BrowserSearch.h"
#include "search/ContentSearch.h"
#include "search/SpotlightSearch.h"
#include "search/FileAccess.h"
#include "search/FileIndex.h"
#include "search/FileText.h"
#include "search/Frecency.h"
#include "search/MediaNames.h"
#include "snippets/SnippetStore.h"
#include "snippets/TextActions.h"
#include "snippets/TextCapture.h"
#include "updates/UsageData.h"
#include "ui/ScreenNotice.h"

// Sets no field, so the result holds just the defaults of the struct.
EngineServices EngineServices::none() { return EngineServices{}; }

// The entries here return their rows directly and take no completion. standard() starts from this
// table, so a change here reaches both.
EngineServices EngineServices::instantSources() {
  EngineServices s;
  s.applications = [](const QByteArray& folded, int limit) {
    return AppCatalog::shared().search(folded, limit, Frecency::shared());
  };
  // The index's names, and the media folders it leaves to the desktop's name search.
  s.files = [](const QByteArray& folded, int limit) {
    // Each source is asked for the full limit, so either can fill the list alone. With a limit of
    // 8 up to 8 names may come from each side, and the merge is given 8 again as its own bound.
    return MediaNames::merged(FileIndex::shared().search(folded, limit, Frecency::shared()),
                              MediaNames::shared().search(folded, limit, Frecency::shared()), limit);
  };
  s.clipboardSearch = [](const QByteArray& folded, int limit) { return ClipboardHistory::shared().search(folded, limit); };
  s.clipboardFoundByWords = [](const SearchResult& row) { return ClipboardHistory::shared().foundByWords(row.id); };
  s.browserHistory = [](const QString& q, int limit) { return BrowserSearch::results(q, limit); };
  s.navigationRows = [](const QString& trimmed, const NavigationSnapshot& snapshot) {
    // The snapshot may be null, which gives no rows; the test has to come before it is
    // dereferenced.
    return snapshot ? InlineNavigation::rows(trimmed, *snapshot) : Rows{};
  };
  return s;
}

namespace {
// A link's opening, told to the engine: done once the desktop opened it, else the failure.
LinkOpening::Answered settling(EngineServices::ActionSettled settled) {
  // The callback is moved into the returned function because the desktop's answer may come after
  // this call has returned. A failure text becomes an outcome that is not done; no failure becomes
  // the default outcome.
  return [settled = std::move(settled)](const std::optional<QString>& failure) {
    settled(failure ? EngineServices::ActionOutcome{false, failure} : EngineServices::ActionOutcome{});
  };
}
}  // namespace

// More than a plain constructor: besides filling the table it changes shared objects. A second
// call gives a new table with its own metadata search, but assigns the same handlers on the shared
// objects again.
EngineServices EngineServices::standard() {
  EngineServices s = instantSources();
  // Remembered paths inside a protected folder the program may not read now are not shown.
  s.recentPaths = [](int limit) {
    // The function passed in is true for a path to leave out. It runs at each request, so a folder
    // whose access changes is treated anew without rebuilding the table.
    return Frecency::shared().topPaths(limit, [](const QString& path) { return FileAccess::blockingRoot(path).has_value(); });
  };
  s.recordUse = [](const QString& path) { Frecency::shared().record(path); };
  s.installedApplication = [](const QString& path) { return AppCatalog::shared().applicationName(path); };
  s.canAssignShortcut = [](const SearchResult& row) { return ItemShortcutTargets::fromResult(row).has_value(); };
  s.isReadableText = [](const QString& ext) { return FileText::isReadableExtension(ext); };
  s.clipboardRecent = [](int limit) { return ClipboardHistory::shared().recent(limit); };
  s.clipboardBrowseFor = ClipboardBrowser::browse;
  s.clipboardRows = ClipboardBrowser::rows;
  s.clipboardScopes = [] {
    // Filled in place: appending a copy of the variant trips GCC 12's false "may be used
    // uninitialized" inside the list's own insert.
    const auto scopes = ClipboardBrowser::scopes();
    // The list starts at its full size with all() as a filler and each place is then overwritten,
    // so no filler is left. Only the first part of each pair is kept.
    QList<ClipboardScope> out(scopes.size(), ClipboardScope::all());
    for (qsizetype i = 0; i < scopes.size(); ++i) out[i] = scopes[i].first;
    return out;
  };
  // The engine comes in as an argument, so the table holds no pointer to one and cannot keep a
  // stale one.
  s.clipboardActivate = [](const SearchResult& row, ResultAction action, SearchEngine& engine) {
    const ClipboardBrowser::Outcome outcome = ClipboardBrowser::activate(row, action, engine.clipboardHooks());
    return ClipboardOutcome{outcome.completed, outcome.message};
  };
  s.browserActivate = [](const SearchResult& row) { return BrowserSearch::activate(row); };
  s.contentHint = [](const QString& q) -> std::optional<SearchResult> { return FileContentSearch::hintRow(q); };
  s.contentSearch = [](const QString& text, const std::optional<QString>& scope, int limit,
                       std::function<void(QList<SearchResult>, std::optional<QString>)> completion) {
    FileContentSearch::search(text, scope, limit, std::move(completion));
  };
  s.assistantAvailable = [] { return AI::shared().isAvailable(); };
  s.defaultRoute = [] { return AI::shared().defaultRoute(); };
  s.fallbackNote = [] { return AI::shared().fallbackNote(); };
  s.stopAssistant = [] { AI::shared().stopRunning(); };
  s.askTitle = [](const AIRoute& route, const QString& q) { return route.askTitle(q); };
  s.askSubtitle = [](const AIRoute& route) { return route.askSubtitle(); };
  // The main queue is handed over for the callbacks, so chunks, failure and finish arrive where
  // the engine works. The route is passed on as given, also when it is empty.
  s.askAssistant = [](const ChatRequest& request, const std::optional<AIRoute>& route,
                      std::function<void(const QString&)> onChunk, std::function<void(const AIFailure&)> onFailure,
                      std::function<void()> onFinish) {
    AI::shared().ask(request.question, request.history, request.images, route, DeliveryQueues::main(),
                     std::move(onChunk), std::move(onFailure), std::move(onFinish));
  };
  s.assistantConfigured = [](Assistant a) { return AI::shared().isConfigured(a); };
  s.modelsFor = [](Assistant a) { return ChatModels::models(a); };
  // Never waiting for the file at the start: a question asked meanwhile is saved when it is in.
  s.savedConversation = [](const QString& id) { return ConversationStore::shared().known(id); };
  s.keepConversation = [](const SavedConversation& c) { ConversationStore::shared().save(c); };
  s.leftConversation = [] { ConversationStore::shared().leave(); };
  s.clipboardAttachment = [](std::function<void(AttachmentOutcome)> completion) {
    ChatAttachments::fromClipboard(std::move(completion));
  };
  s.conversations = [](const QString& q, int limit) { return ConversationStore::shared().results(q, limit); };
  s.translate = [](const QString& sentence, std::function<void(std::optional<SmartQuery>)> completion) {
    AI::shared().translate(sentence, std::move(completion));
  };
  // One metadata search per engine, living as long as the engine's services.
  auto spotlight = std::make_shared<SpotlightSearch>();
  // This function and spotlightCancel hold the same shared pointer, so a cancel reaches the search
  // that a run started. Copies of the table share that search too, and it is destroyed with the
  // last function that holds it.
  s.spotlightRun = [spotlight](const SmartQuery& query, int limit, std::function<void(QList<SearchResult>)> completion) {
    spotlight->run(query, limit, std::move(completion));
  };
  s.spotlightCancel = [spotlight] { spotlight->cancel(); };
  s.calculator = [](const QString& q) { return Calculator::evaluate(q); };
  s.conversion = [](const QString& q) { return Conversions::row(q); };
  // New exchange rates answer a currency query still waiting in the field, without a keystroke,
  // and so does the clipboard's text a snippet row waited for.
  Conversions::setRatesArrivedHandler(SearchEngine::askAgain);
  SnippetStore::shared().setClipboardReadHandler(SearchEngine::askAgain);
  // Likewise the saved conversations, once their file is read after the start, and the clipboard
  // history.
  ConversationStore::whenReady(SearchEngine::askAgain);
  // A plain assignment, so it replaces an onLoaded set earlier; a second listener would have to be
  // chained in here.
  ClipboardHistory::shared().onLoaded = SearchEngine::askAgain;
  s.quicklinks = [](const QString& q, int limit) { return QuicklinkStore::shared().results(q, limit); };
  s.quicklinkOpen = [](const QString& payload, ActionSettled settled) {
    QString problem;
    // The callback is copied into settling(), not moved, because the failure branch still needs
    // it. When open() accepts the link, nothing is settled here and the answer comes through
    // settling(); when it refuses, the failure is told at once. An empty problem becomes no
    // message instead of a blank one.
    if (!QuicklinkStore::shared().open(payload, &problem, settling(settled)))
      settled(ActionOutcome{false, problem.isEmpty() ? std::nullopt : std::optional(problem)});
  };
  s.snippets = [](const QString& q, int limit) { return SnippetStore::shared().results(q, limit); };
  s.importCommands = [](const QString& q) { return ImportSession::commandResults(q); };
  s.importTrailing = [](const QString& q) { return ImportSession::trailingResults(q); };
  s.isImportCommand = [](const QString& id) { return ImportSession::source(id).has_value(); };
  s.importActivate = [](const SearchResult& row) { return ImportSession::shared().activate(row); };
  s.importReturnTitle = [](const QString& id) { return ImportSession::shared().returnTitle(id); };
  s.textActions = [](const QString& q) { return TextActions::results(q); };
  s.textCommands = [](const QString& q) { return TextActions::commandResults(q); };
  s.textActionsActivate = [](const SearchResult& row) { return TextActions::activate(row); };
  s.textCapture = [](const QString& q) { return TextCapture::results(q); };
  s.sayOnScreen = [](const QString& sentence) { ScreenNotice::show(sentence); };
  s.captureRegion = [](std::function<void(const CaptureOutcome&)> completion) {
    // The completion moves into the inner function because the user's selection ends after this
    // call. The inner function translates the outcome into the engine's own type, so the engine
    // does not depend on TextCapture.
    TextCapture::captureRegion([completion = std::move(completion)](const TextCapture::Outcome& outcome) {
      using From = TextCapture::Outcome::Kind;
      using To = CaptureOutcome::Kind;
      // noText is the last branch of the chain, so any kind other than the three named, also one
      // added later, arrives as noText.
      const To kind = outcome.kind == From::text     ? To::text
                      : outcome.kind == From::failed ? To::failed
                      : outcome.kind == From::cancelled ? To::cancelled
                                                        : To::noText;
      completion({kind, outcome.text});
    });
  };
  s.meetings = [](const QString& q, int limit) { return Meetings::results(q, limit); };
  s.meetingsActivate = [](const SearchResult& row, ActionSettled settled) {
    // Works like quicklinkOpen: settled is copied so that it can still be called below. If the
    // activation is not done, its message is reported at once; otherwise nothing is settled from
    // here.
    const Meetings::Activation now = Meetings::activate(row, settling(settled));
    if (!now.done) settled(ActionOutcome{false, now.message});
  };
  s.recordedEffect = [] { return Meetings::takeRecordedForTesting(); };
  s.canPreview = [](const QString& path) { return QuickLook::canPreview(path); };
  s.preview = [](const QString& path) { return QuickLook::shared().show(path); };
  s.windowCommands = [](const QString& q) { return WindowCommandRows::results(q); };
  // The front application's navigation: its scope takes the query while active, and its inline
  // rows come from a snapshot copied here on the main thread.
  s.navigationScopeActive = [] { return AppNavigation::shared().scope.has_value(); };
  s.navigationFilter = [](const QString& filter) { AppNavigation::shared().update(filter); };
  s.endNavigationScope = [] { AppNavigation::shared().leave(); };
  // The copy is constant and shared, so the rows built from it by navigationRows stay consistent
  // while InlineNavigation goes on changing.
  s.navigationSnapshot = [] { return std::make_shared<const InlineNavigationSnapshot>(InlineNavigation::shared().snapshot()); };
  // The engine is looked up at each call instead of being captured, because this handler sits in a
  // shared object and can outlive an engine. False tells the caller that no engine took the rows.
  AppNavigation::shared().present = [](const QList<SearchResult>& rows, const QString& status) {
    SearchEngine* engine = SearchEngine::current();
    if (!engine) return false;
    engine->present(rows, status);
    return true;
  };
  InlineNavigation::shared().refresh = [] {
    SearchEngine* engine = SearchEngine::current();
    // The pointer is tested first, so without an engine nothing is refreshed. False therefore
    // means either no engine or a refresh the engine did not carry out.
    return engine && engine->refreshResults();
  };
  s.emoji = [](const QString& q) { return EmojiPicker::bareWordResults(q); };
  s.quickCommandsMerge = [](const Rows& merged, const QString& q) { return QuickCommands::merge(merged, q); };
  s.quickCommandsActivate = [](const SearchResult& row) {
    const QuickCommands::Outcome outcome = QuickCommands::activate(row);
    using Kind = QuickCommandOutcome::Kind;
    // The starting value keeps kind defined whatever the switch does. The switch names each kind
    // and has no default, so a compiler that warns about unhandled enum values points here when a
    // kind is added.
    Kind kind = Kind::close;
    switch (outcome.kind) {
      case QuickCommands::Outcome::Kind::stay: kind = Kind::stay; break;
      case QuickCommands::Outcome::Kind::replace: kind = Kind::replace; break;
      case QuickCommands::Outcome::Kind::close: kind = Kind::close; break;
      case QuickCommands::Outcome::Kind::rerun: kind = Kind::rerun; break;
    }
    return QuickCommandOutcome{kind, outcome.status, outcome.rows};
  };
  s.recordUsage = [](const QString& event) {
    // The engine passes events as plain text. A name that eventFromRaw does not know is dropped
    // without a message, so a misspelt event counts nothing.
    if (const auto e = UsageData::eventFromRaw(event)) UsageData::shared().record(*e);
  };
  s.recordSearchLatency = [](qint64 microseconds) { UsageData::shared().recordSearchLatency(microseconds); };
  return s;
}
