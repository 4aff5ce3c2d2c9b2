#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "engine/SearchEngine.h"
#include "foundation/MainThread.h"
#include "foundation/Notifications.h"
#include "foundation/PathBytes.h"
#include "platform/x11/Pasteboard.h"
#include "support/TestEnvironment.h"
#include "support/WaitFor.h"

namespace {
SearchResult row(const QString& id, ResultKind kind = ResultKind::file, double score = 0, const QString& title = {}) {
  SearchResult r;
  r.id = id;
  r.title = title.isEmpty() ? id : title;
  r.kind = kind;
  r.score = score;
  return r;
}
SearchResult app(const QString& title, double score) {
  SearchResult r = row(QStringLiteral("/apps/") + title + QStringLiteral(".desktop"), ResultKind::application, score, title);
  r.path = r.id;
  return r;
}
QStringList ids(const QList<SearchResult>& rows) {
  QStringList out;
  for (const auto& r : rows) out << r.id;
  return out;
}
// Lets a queued pass run and its merge reach the main thread.
void settle(SearchEngine& engine) {
  engine.flushWorkForTesting();
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// Every source answers with rows named after it, so the merged order shows where each went.
EngineServices everySource() {
  EngineServices s = EngineServices::none();
  s.applications = [](const QByteArray&, int) { return QList<SearchResult>{app("Safari", 500), app("Other", 100)}; };
  s.files = [](const QByteArray&, int) { return QList<SearchResult>{row("file-hi", ResultKind::file, 900), row("file-lo", ResultKind::file, 50)}; };
  s.clipboardSearch = [](const QByteArray&, int) { return QList<SearchResult>{row("clip:1", ResultKind::clipboard, 100)}; };
  s.browserHistory = [](const QString&, int) { return QList<SearchResult>{row("browser:1", ResultKind::hint, 100)}; };
  s.navigationRows = [](const QString&, const NavigationSnapshot&) { return QList<SearchResult>{row("qc:nav:1", ResultKind::command)}; };
  s.quicklinks = [](const QString&, int) { return QList<SearchResult>{row("quicklink:1", ResultKind::hint)}; };
  s.snippets = [](const QString&, int) { return QList<SearchResult>{row("snippet:1", ResultKind::hint)}; };
  s.textActions = [](const QString&) { return QList<SearchResult>{row("textactions:1", ResultKind::command)}; };
  s.textCapture = [](const QString&) { return QList<SearchResult>{row("capture:screen", ResultKind::command)}; };
  s.importCommands = [](const QString&) { return QList<SearchResult>{row("import:cmd", ResultKind::command)}; };
  s.meetings = [](const QString&, int) { return QList<SearchResult>{row("meeting:1", ResultKind::hint)}; };
  s.windowCommands = [](const QString&) { return QList<SearchResult>{row("qc:win:left", ResultKind::command)}; };
  s.conversations = [](const QString&, int) { return QList<SearchResult>{row("conversation:1", ResultKind::hint)}; };
  s.textCommands = [](const QString&) { return QList<SearchResult>{row("textactions:cmd", ResultKind::command)}; };
  s.emoji = [](const QString&) { return QList<SearchResult>{row("qc:emoji:1", ResultKind::command)}; };
  s.contentHint = [](const QString& q) { return std::optional<SearchResult>(row("hint:contents", ResultKind::hint)); };
  s.importTrailing = [](const QString&) { return QList<SearchResult>{row("import:trail", ResultKind::hint)}; };
  s.assistantAvailable = [] { return true; };
  s.askTitle = [](const AIRoute&, const QString& q) { return QStringLiteral("Ask: ") + q; };
  s.askSubtitle = [](const AIRoute&) { return QStringLiteral("route"); };
  return s;
}
}  // namespace

TEST(SearchEngineMerge, RowsComeInTheMergeOrder) {
  SearchEngine engine(everySource());
  engine.update("saf");
  settle(engine);
  // Saf is a leading application (word start): it heads the tier even though a file scores higher.
  EXPECT_EQ(ids(engine.results()),
            QStringList({"meeting:1", "import:cmd", "capture:screen", "textactions:1", "snippet:1", "quicklink:1",
                         "/apps/Safari.desktop", "textactions:cmd", "conversation:1", "qc:win:left", "qc:nav:1",
                         "file-hi", "/apps/Other.desktop", "clip:1", "browser:1", "file-lo", "qc:emoji:1", "hint:ask",
                         "hint:contents", "import:trail"}));
}

// What saved conversations hold grows with every answer kept, so they are looked through on the
// search queue with the file index, once per query, and never on the main thread; their rows keep
// their place in the merge.
TEST(SearchEngineMerge, SavedConversationsAreSearchedOffTheMainThread) {
  EngineServices s = everySource();
  std::atomic<int> onMain{0}, elsewhere{0};
  s.conversations = [&](const QString& q, int) {
    (QThread::currentThread() == QCoreApplication::instance()->thread() ? onMain : elsewhere)++;
    return QList<SearchResult>{row(QStringLiteral("conversation:") + q, ResultKind::hint)};
  };
  SearchEngine engine(s);
  for (const char* typed : {"s", "sa", "saf"}) {
    engine.update(QString::fromUtf8(typed));
    settle(engine);
  }
  EXPECT_EQ(onMain.load(), 0);
  EXPECT_EQ(elsewhere.load(), 3);
  const QStringList rows = ids(engine.results());
  EXPECT_EQ(rows.indexOf(QStringLiteral("conversation:saf")), rows.indexOf(QStringLiteral("textactions:cmd")) + 1)
      << rows.join(u' ').toStdString();
}

TEST(SearchEngineMerge, AnswersQuestionsAndSentencesPlaceTheirRows) {
  EngineServices s = everySource();
  s.calculator = [](const QString& q) { return q == u"2+2" ? std::optional<QString>("4") : std::nullopt; };
  s.quicklinks = s.snippets = s.meetings = s.conversations = [](const QString&, int) { return QList<SearchResult>{}; };
  s.textActions = s.textCapture = s.importCommands = s.windowCommands = s.textCommands = s.emoji = s.importTrailing =
      [](const QString&) { return QList<SearchResult>{}; };
  s.navigationRows = [](const QString&, const NavigationSnapshot&) { return QList<SearchResult>{}; };
  std::vector<QString> usage;
  s.recordUsage = [&usage](const QString& e) { usage.push_back(e); };
  SearchEngine engine(s);

  engine.update("2+2");
  settle(engine);
  ASSERT_FALSE(engine.results().isEmpty());
  EXPECT_EQ(engine.results().first().id, "calc");
  EXPECT_EQ(engine.results().first().subtitle, QStringLiteral("Calculator  \u00b7  Enter to copy"));
  // Not a question: the ask row is appended, then the content-search offer (three characters).
  EXPECT_EQ(ids(engine.results()).mid(engine.results().size() - 2), QStringList({"hint:ask", "hint:contents"}));

  engine.update("what is the capital of france");
  settle(engine);
  EXPECT_EQ(engine.results().first().id, "hint:ask");
  EXPECT_FALSE(ids(engine.results()).contains("hint:contents"));
  EXPECT_FALSE(ids(engine.results()).contains("hint:smart"));

  engine.update("find my tax pdf");
  settle(engine);
  const QStringList tail = ids(engine.results()).mid(engine.results().size() - 3);
  EXPECT_EQ(tail, QStringList({"hint:ask", "hint:contents", "hint:smart"}));

  // Two characters (counted as a reader sees them, not as code units): no content-search offer.
  for (const QString& two : {QStringLiteral("ab"), QStringLiteral("\U0001F600\U0001F600"), QStringLiteral("e\u0301e\u0301")}) {
    engine.update(two);
    settle(engine);
    EXPECT_FALSE(ids(engine.results()).contains("hint:contents")) << two.toStdString();
  }
}

TEST(SearchEngineMerge, ClipboardWordsReplaceTheList) {
  EngineServices s = everySource();
  s.clipboardRecent = [](int limit) {
    QList<SearchResult> rows;
    for (int i = 0; i < limit; ++i) rows << row(QStringLiteral("clip:r%1").arg(i), ResultKind::clipboard);
    return rows;
  };
  s.assistantAvailable = [] { return false; };
  SearchEngine engine(s);
  engine.update("c");
  settle(engine);
  QStringList got = ids(engine.results());
  // The recent entries replace the rows; without leading applications the text commands go first
  // and the conversations second.
  ASSERT_GE(got.size(), 15);
  EXPECT_EQ(got.mid(0, 4), QStringList({"textactions:cmd", "clip:r0", "conversation:1", "clip:r1"}));
  EXPECT_FALSE(got.contains("/apps/Safari.desktop"));
  EXPECT_FALSE(got.contains("qc:win:left"));

  s.clipboardRecent = [](int) { return QList<SearchResult>{}; };
  SearchEngine empty(s);
  empty.update("c");
  settle(empty);
  EXPECT_TRUE(ids(empty.results()).contains("file-hi"));
}

TEST(SearchEngineMerge, LeadingApplicationsByInitialsOrWordStart) {
  struct Case {
    const char* query;
    bool leading;
  } cases[] = {{"vsc", true}, {"code", true}, {"ode", false}, {"visual", true}, {"studio", true}};
  for (const Case& c : cases) {
    EngineServices s = EngineServices::none();
    s.applications = [](const QByteArray&, int) { return QList<SearchResult>{app("Visual Studio Code", 10)}; };
    s.files = [](const QByteArray&, int) { return QList<SearchResult>{row("f", ResultKind::file, 5000)}; };
    const QByteArray q(c.query);
    const auto tier = SearchEngine::instantTier(QString::fromUtf8(q), q, nullptr, s);
    EXPECT_EQ(tier.leadingIDs.contains("/apps/Visual Studio Code.desktop"), c.leading) << c.query;
    EXPECT_EQ(tier.rows.first().id == "f", !c.leading) << c.query;
  }
}

TEST(SearchEngineMerge, EqualScoresKeepSourceOrderAndTheTierIsCutTo12) {
  EngineServices s = EngineServices::none();
  s.applications = [](const QByteArray&, int) { return QList<SearchResult>{app("Zed", 7)}; };
  s.files = [](const QByteArray&, int) {
    QList<SearchResult> rows;
    for (int i = 0; i < 20; ++i) rows << row(QStringLiteral("f%1").arg(i), ResultKind::file, 7);
    return rows;
  };
  s.clipboardSearch = [](const QByteArray&, int) { return QList<SearchResult>{row("clip:x", ResultKind::clipboard, 7)}; };
  const auto tier = SearchEngine::instantTier("q", "q", nullptr, s);
  ASSERT_EQ(tier.rows.size(), 12);
  EXPECT_EQ(tier.rows[0].id, "/apps/Zed.desktop");
  EXPECT_EQ(tier.rows[1].id, "f0");
  EXPECT_EQ(tier.rows[11].id, "f10");
}

TEST(SearchEngineState, StaleBackgroundPassNeverReplacesNewerRows) {
  std::mutex lock;
  std::condition_variable wake;
  bool release = false;
  std::atomic<bool> ranOnMain{false};
  EngineServices s = EngineServices::none();
  s.applications = [&](const QByteArray&, int) {
    if (QThread::currentThread() == QCoreApplication::instance()->thread()) ranOnMain = true;
    std::unique_lock guard(lock);
    wake.wait(guard, [&] { return release; });
    return QList<SearchResult>{app("Slow", 100)};
  };
  s.recentPaths = [](int) { return QStringList{"/recent/one"}; };
  SearchEngine engine(s);
  engine.update("slo");
  engine.update("");  // the empty query publishes the recent rows at once
  EXPECT_EQ(ids(engine.results()), QStringList({"/recent/one"}));
  {
    std::lock_guard guard(lock);
    release = true;
  }
  wake.notify_all();
  settle(engine);
  EXPECT_EQ(ids(engine.results()), QStringList({"/recent/one"}));
  EXPECT_FALSE(ranOnMain);
}

TEST(SearchEngineState, SelectionFollowsTheRows) {
  EngineServices s = EngineServices::none();
  int count = 9;
  s.files = [&count](const QByteArray&, int) {
    QList<SearchResult> rows;
    for (int i = 0; i < count; ++i) rows << row(QStringLiteral("f%1").arg(i), ResultKind::file, 10);
    return rows;
  };
  SearchEngine engine(s);
  engine.update("abc");
  settle(engine);
  engine.setSelection(7);
  engine.update("abcd");
  settle(engine);
  EXPECT_EQ(engine.selection(), 7);
  count = 3;
  engine.update("abcde");
  settle(engine);
  EXPECT_EQ(engine.selection(), 2);

  engine.moveSelection(5);
  EXPECT_EQ(engine.selection(), 2);
  engine.setSelection(0);
  engine.moveSelection(-1);
  EXPECT_EQ(engine.selection(), 0);
  engine.setSelection(-1);
  EXPECT_FALSE(engine.selectedResult());
  engine.setSelection(3);
  EXPECT_FALSE(engine.selectedResult());
  engine.setSelection(1);
  ASSERT_TRUE(engine.selectedResult());
  EXPECT_EQ(engine.selectedResult()->id, "f1");
}

TEST(SearchEngineState, QuestionTest) {
  struct Case {
    const char* text;
    bool question;
  } cases[] = {{"how do i", true},  {"how", false},    {"what's up", false}, {"anything?", true},
               {"WHY is it", true}, {"", false},       {"   ", false},      {"tell me more", true},
               {"who's there now", true}, {"whom is it", false}};
  for (const Case& c : cases) EXPECT_EQ(SearchEngine::looksLikeQuestion(c.text), c.question) << c.text;
}

TEST(SearchEngineState, LeadingQuestionMarkSwitchesToAsk) {
  SearchEngine engine(everySource());
  QString rewritten;
  engine.onQueryRewritten = [&](const QString& t) { rewritten = t; };
  engine.update("?  weather tomorrow");
  EXPECT_EQ(engine.searchMode(), PanelMode::ask);
  EXPECT_EQ(engine.query(), "weather tomorrow");
  EXPECT_EQ(rewritten, "weather tomorrow");
  ASSERT_EQ(engine.results().size(), 1);
  EXPECT_EQ(engine.results().first().id, "hint:ask");
  EXPECT_EQ(engine.results().first().payload, "weather tomorrow");
  // Any Unicode white space after the question mark goes.
  engine.reset();
  engine.update(QStringLiteral("?\u3000\u00a0weather"));
  EXPECT_EQ(engine.query(), "weather");

  // In files mode the same text is a files search, question mark included.
  QByteArray seen;
  EngineServices s = EngineServices::none();
  s.files = [&seen](const QByteArray& folded, int) {
    seen = folded;
    return QList<SearchResult>{};
  };
  SearchEngine files(s);
  files.switchMode(PanelMode::files, QString());
  files.update("?  weather tomorrow");
  settle(files);
  EXPECT_EQ(seen, "?  weather tomorrow");
}

TEST(SearchEngineState, ConversationOnlyStoresTheText) {
  SearchEngine engine(everySource());
  engine.ask("hello");
  ASSERT_EQ(engine.mode(), SearchEngine::Mode::conversation);
  const auto rows = engine.results();
  const int g = engine.generation();
  engine.update("next question");
  EXPECT_EQ(engine.query(), "next question");
  EXPECT_EQ(engine.generation(), g);
  EXPECT_EQ(ids(engine.results()), ids(rows));
  EXPECT_EQ(engine.panelMode(), PanelMode::ask);
}

TEST(SearchEngineState, RefreshOnlyOverPlainInstantRows) {
  std::atomic<int> passes{0};
  EngineServices s = EngineServices::none();
  s.files = [&passes](const QByteArray&, int) {
    ++passes;
    return QList<SearchResult>{row("f", ResultKind::file, 1)};
  };
  std::vector<QString> usage;
  std::vector<qint64> latencies;
  s.recordSearchLatency = [&latencies](qint64 us) { latencies.push_back(us); };
  SearchEngine engine(s);
  EXPECT_FALSE(engine.refreshResults());  // empty query
  engine.update("abc");
  settle(engine);
  ASSERT_EQ(latencies.size(), 1u);
  EXPECT_TRUE(engine.refreshResults());
  settle(engine);
  EXPECT_EQ(passes, 2);
  EXPECT_EQ(latencies.size(), 1u);  // a refresh records no latency
  engine.present({row("other")}, QString());
  EXPECT_FALSE(engine.refreshResults());  // a newer publication than the last instant pass
  engine.update("abc");
  settle(engine);
  engine.setStatus("busy");
  EXPECT_FALSE(engine.refreshResults());
}

TEST(SearchEngineModes, ClipboardModeAndBack) {
  EngineServices s = EngineServices::none();
  std::vector<QString> usage;
  s.recordUsage = [&usage](const QString& e) { usage.push_back(e); };
  s.clipboardRows = [](const ClipboardBrowse& b) { return QList<SearchResult>{row("clip:" + b.filter, ResultKind::clipboard)}; };
  SearchEngine engine(s);
  engine.switchMode(PanelMode::clipboard, "  abc  ");
  ASSERT_TRUE(engine.clipboardBrowse());
  EXPECT_EQ(engine.clipboardBrowse()->filter, "abc");
  EXPECT_EQ(engine.query(), "abc");
  EXPECT_EQ(engine.panelMode(), PanelMode::clipboard);
  EXPECT_EQ(engine.searchMode(), PanelMode::everything);
  EXPECT_EQ(std::count(usage.begin(), usage.end(), "clipboardOpened"), 1);

  engine.switchMode(PanelMode::clipboard, "abc");  // closes and reopens: counted again
  EXPECT_EQ(std::count(usage.begin(), usage.end(), "clipboardOpened"), 2);

  engine.switchMode(PanelMode::everything, "abc");
  EXPECT_FALSE(engine.clipboardBrowse());
  EXPECT_EQ(engine.panelMode(), PanelMode::everything);

  // A browse state opened by typed text is not explicit: the panel mode stays everything.
  ClipboardBrowse typed;
  typed.filter = "x";
  engine.showClipboard(typed, false);
  EXPECT_EQ(engine.panelMode(), PanelMode::everything);
}

TEST(SearchEngineModes, KeepSelectionFindsTheSameEntry) {
  EngineServices s = EngineServices::none();
  QList<SearchResult> history{row("clip:a", ResultKind::clipboard), row("clip:b", ResultKind::clipboard)};
  s.clipboardRows = [&history](const ClipboardBrowse&) { return history; };
  SearchEngine engine(s);
  ClipboardBrowse b;
  b.isExplicit = true;
  engine.showClipboard(b, false);
  engine.setSelection(1);
  history.prepend(row("clip:new", ResultKind::clipboard));
  engine.showClipboard(b, true);
  EXPECT_EQ(engine.selection(), 2);
  history = {row("clip:z", ResultKind::clipboard)};
  engine.showClipboard(b, true);
  EXPECT_EQ(engine.selection(), 0);
}

TEST(SearchEngineActivation, FileActionsUnderTheControlChannelAreRecorded) {
  qputenv("BREVANE_CONTROL", "1");
  EngineServices s = EngineServices::none();
  QStringList used;
  std::vector<QString> usage;
  s.recordUse = [&used](const QString& p) { used << p; };
  s.recordUsage = [&usage](const QString& e) { usage.push_back(e); };
  SearchEngine engine(s);

  SearchResult file = row("/home/u/notes.txt", ResultKind::file);
  file.path = file.id;
  EXPECT_TRUE(engine.perform(ResultAction::open, file));
  EXPECT_EQ(engine.lastOpened(), "would open /home/u/notes.txt");
  EXPECT_TRUE(engine.perform(ResultAction::revealInFinder, file));
  EXPECT_EQ(engine.lastOpened(), "would reveal /home/u/notes.txt");
  EXPECT_TRUE(engine.perform(ResultAction::openContainingFolder, file));
  EXPECT_EQ(engine.lastOpened(), "would open /home/u");

  SearchResult application = app("Safari", 1);
  EXPECT_TRUE(engine.perform(ResultAction::open, application));
  EXPECT_EQ(engine.lastOpened(), "would open /apps/Safari.desktop");
  EXPECT_EQ(used, QStringList({file.id, file.id, file.id, application.id}));
  EXPECT_EQ(usage, (std::vector<QString>{"fileOpened", "appOpened"}));

  EXPECT_TRUE(engine.perform(ResultAction::copyName, file));
  EXPECT_EQ(Pasteboards::general().string(), "notes.txt");
  EXPECT_TRUE(engine.perform(ResultAction::copyPath, file));
  EXPECT_EQ(Pasteboards::general().string(), "/home/u/notes.txt");

  // A command row without a path closes the panel and does nothing.
  EXPECT_TRUE(engine.perform(ResultAction::open, row("cmd", ResultKind::command)));
  qunsetenv("BREVANE_CONTROL");
}

TEST(SearchEngineActivation, FeatureRowsGoToTheirOwners) {
  EngineServices s = EngineServices::none();
  QStringList calls;
  s.quicklinkOpen = [&](const QString& p, EngineServices::ActionSettled settled) {
    calls << "quicklink " + p;
    if (p.startsWith(u"file:")) return settled(EngineServices::ActionOutcome{false, QStringLiteral("refused")});
    settled(EngineServices::ActionOutcome{});
  };
  s.browserActivate = [&](const SearchResult&) { calls << "browser"; return true; };
  s.quickCommandsActivate = [&](const SearchResult& r) {
    EngineServices::QuickCommandOutcome o;
    if (r.id == u"qc:replace") {
      o.kind = EngineServices::QuickCommandOutcome::Kind::replace;
      o.rows = {row("a"), row("b")};
      o.status = "replaced";
    } else {
      o.kind = EngineServices::QuickCommandOutcome::Kind::stay;
      o.status = "stayed";
    }
    return o;
  };
  s.canAssignShortcut = [](const SearchResult&) { return false; };
  SearchEngine engine(s);

  SearchResult link = row("quicklink:x", ResultKind::hint);
  EXPECT_FALSE(engine.perform(ResultAction::open, link));  // no payload
  link.payload = "file:///etc/passwd";
  EXPECT_FALSE(engine.perform(ResultAction::open, link));  // refused: the panel stays and says why
  EXPECT_EQ(engine.status(), "refused");
  calls.clear();
  link.payload = "https://example.org";
  EXPECT_TRUE(engine.perform(ResultAction::open, link));
  SearchResult page = row("browser:1", ResultKind::hint);
  page.payload = "https://example.org/page";
  EXPECT_TRUE(engine.perform(ResultAction::copyAddress, page));
  EXPECT_EQ(Pasteboards::general().string(), "https://example.org/page");
  EXPECT_TRUE(engine.perform(ResultAction::open, page));
  EXPECT_EQ(calls, QStringList({"quicklink https://example.org", "browser"}));

  const int g = engine.generation();
  EXPECT_FALSE(engine.perform(ResultAction::open, row("qc:replace", ResultKind::command)));
  EXPECT_EQ(ids(engine.results()), QStringList({"a", "b"}));
  EXPECT_EQ(engine.status(), "replaced");
  EXPECT_EQ(engine.generation(), g + 1);
  EXPECT_FALSE(engine.perform(ResultAction::open, row("qc:stay", ResultKind::command)));
  EXPECT_EQ(engine.status(), "stayed");

  SearchResult clip = row("clip:1", ResultKind::clipboard);
  EXPECT_FALSE(engine.perform(ResultAction::assignShortcut, clip));
  EXPECT_FALSE(engine.perform(ResultAction::open, row("hint:contents-unavailable", ResultKind::hint)));
  SearchResult answer = row("calc", ResultKind::answer);
  answer.payload = "42";
  EXPECT_TRUE(engine.perform(ResultAction::copyText, answer));
  EXPECT_EQ(Pasteboards::general().string(), "42");
}

TEST(SearchEngineActivation, ActionsOffered) {
  EngineServices s = EngineServices::none();
  s.assistantAvailable = [] { return true; };
  s.canPreview = [](const QString&) { return true; };
  s.isReadableText = [](const QString& ext) { return ext == u"txt"; };
  SearchEngine engine(s);
  using A = ResultAction;
  SearchResult text = row("/t/readme.TXT", ResultKind::file);
  text.path = text.id;
  EXPECT_EQ(SearchEngine::actions(text),
            (QList<A>{A::open, A::askAboutFile, A::attachToQuestion, A::preview, A::revealInFinder,
                      A::openContainingFolder, A::copyFile, A::copyPath, A::copyName, A::assignShortcut}));
  SearchResult folder = row("/t/dir", ResultKind::folder);
  folder.path = folder.id;
  EXPECT_FALSE(SearchEngine::actions(folder).contains(A::attachToQuestion));
  EXPECT_EQ(SearchEngine::actions(row("nopath", ResultKind::file)),
            (QList<A>{A::open, A::revealInFinder, A::attachToQuestion, A::openContainingFolder, A::copyFile, A::copyPath,
                      A::copyName, A::assignShortcut}));
  EXPECT_EQ(SearchEngine::actions(row("browser:1", ResultKind::hint)), (QList<A>{A::open, A::copyAddress}));
  EXPECT_EQ(SearchEngine::actions(row("qc:win:left", ResultKind::command)), (QList<A>{A::open, A::assignShortcut}));
  SearchResult emoji = row("qc:emoji:x", ResultKind::command);
  emoji.payload = "x";
  EXPECT_EQ(SearchEngine::actions(emoji), (QList<A>{A::copyText}));
  EXPECT_EQ(SearchEngine::actions(row("clip:1", ResultKind::clipboard)), (QList<A>{A::copyText}));
}

TEST(SearchEngineState, PublishedPropertiesReachQueuedObservers) {
  SearchEngine engine(EngineServices::none());
  QList<SearchResult> seen;
  int selectionSeen = -1;
  QObject context;
  QObject::connect(&engine, &SearchEngine::resultsChanged, &context,
                   [&](const QList<SearchResult>& rows) { seen = rows; }, Qt::QueuedConnection);
  QObject::connect(&engine, &SearchEngine::selectionChanged, &context, [&](int s) { selectionSeen = s; },
                   Qt::QueuedConnection);
  engine.present({row("x"), row("y")}, "status");
  EXPECT_TRUE(seen.isEmpty());
  QCoreApplication::processEvents();
  EXPECT_EQ(ids(seen), QStringList({"x", "y"}));
  EXPECT_EQ(selectionSeen, 0);
  EXPECT_EQ(SearchEngine::current(), &engine);
}

TEST(SearchEngineState, RecentItemsAndFilesMode) {
  const QString folder = TestEnvironment::makeFolder("recent");
  const QString file = TestEnvironment::writeFile(folder + "/plan.txt", "x");
  const QString tool = TestEnvironment::writeFile(folder + "/org.example.Tool.desktop",
                                                 "[Desktop Entry]\nType=Application\nName=Example Tool\nExec=true\n");
  EngineServices s = EngineServices::none();
  s.recentPaths = [=](int limit) {
    EXPECT_EQ(limit, 8);
    return QStringList{tool, folder + "/", file, folder + "/gone.txt"};
  };
  s.installedApplication = [=](const QString& path) {
    return path == tool ? std::optional<QString>("Example Tool") : std::nullopt;
  };
  s.breadcrumb = [](const QString& f) { return QStringLiteral("crumbs of ") + f.section(u'/', -1); };
  s.files = [](const QByteArray&, int limit) {
    EXPECT_EQ(limit, 150);
    QList<SearchResult> rows{app("Tool", 9999)};
    for (int i = 0; i < 20; ++i) rows << row(QStringLiteral("f%1").arg(i), ResultKind::file, i);
    return rows;
  };
  s.contentHint = [](const QString&) { return std::optional<SearchResult>(row("hint:contents", ResultKind::hint)); };
  s.assistantAvailable = [] { return true; };
  SearchEngine engine(s);

  engine.reset();
  ASSERT_EQ(engine.results().size(), 4);
  EXPECT_EQ(engine.results()[0].kind, ResultKind::application);
  EXPECT_EQ(engine.results()[0].title, "Example Tool");
  EXPECT_EQ(engine.results()[0].subtitle, "Application");
  EXPECT_EQ(engine.results()[1].kind, ResultKind::folder);
  EXPECT_EQ(engine.results()[1].title, folder.section(u'/', -1));  // a trailing slash names the folder
  EXPECT_EQ(engine.results()[2].title, "plan.txt");
  EXPECT_EQ(engine.results()[2].subtitle, "crumbs of " + folder.section(u'/', -1));
  EXPECT_EQ(engine.results()[3].kind, ResultKind::file);  // a path that is gone still gives a row

  engine.switchMode(PanelMode::files, QString());
  EXPECT_EQ(engine.results().size(), 3);  // the application is left out
  engine.update("who is it");
  settle(engine);
  const QStringList got = ids(engine.results());
  ASSERT_EQ(got.size(), 14);
  EXPECT_EQ(got.first(), "f19");  // by score, applications never listed
  EXPECT_EQ(got.mid(12), QStringList({"hint:contents", "hint:smart"}));  // no question test in files mode
  // Two characters, however many code units they take: no offer.
  for (const QString& two : {QStringLiteral("ab"), QString::fromUtf8("a\U0001F44D")}) {
    engine.update(two);
    settle(engine);
    EXPECT_FALSE(ids(engine.results()).contains("hint:contents")) << two.toStdString();
  }
}

// A desktop entry that came with a download is a file among the recent rows, named as its file
// row names it: only an entry the catalogue lists is an application there. The recent rows are
// made again once the catalogue is read, since that can come after the panel first showed them.
TEST(SearchEngineState, ARecentDesktopEntryIsAnApplicationOnlyWhenTheCatalogueListsIt) {
  const QString folder = TestEnvironment::makeFolder("recent-entries");
  const QString download = TestEnvironment::writeFile(
      folder + "/Downloads/Invoice-2026-12.pdf.desktop",
      "[Desktop Entry]\nType=Application\nName=Invoice-2026-12.pdf\nIcon=application-pdf\nExec=touch " + folder.toUtf8() + "/ran\n");
  const QString installed = TestEnvironment::writeFile(folder + "/applications/tool.desktop",
                                                       "[Desktop Entry]\nType=Application\nName=Tool\nExec=true\n");
  const QString around = folder + "/applications/../Downloads/Invoice-2026-12.pdf.desktop";
  auto catalogued = std::make_shared<QSet<QString>>();
  EngineServices s = EngineServices::none();
  s.recentPaths = [=](int) { return QStringList{download, installed, around}; };
  s.breadcrumb = [](const QString& f) { return QStringLiteral("crumbs of ") + f.section(u'/', -1); };
  s.installedApplication = [=](const QString& path) {
    return catalogued->contains(path) ? std::optional<QString>(QStringLiteral("Tool")) : std::nullopt;
  };
  SearchEngine engine(s);
  const auto described = [&] {
    QStringList out;
    for (const SearchResult& r : engine.results())
      out << ResultKinds::rawValue(r.kind) + u' ' + r.title + QStringLiteral(" | ") + r.subtitle;
    return out;
  };
  engine.reset();
  // Before the catalogue is read, every path is a file.
  EXPECT_EQ(described(), QStringList({"file Invoice-2026-12.pdf.desktop | crumbs of Downloads", "file tool.desktop | crumbs of applications",
                                      "file Invoice-2026-12.pdf.desktop | crumbs of Downloads"}));
  catalogued->insert(installed);
  Notifications::shared().post(NotificationNames::applicationsDidChange);
  EXPECT_EQ(described(), QStringList({"file Invoice-2026-12.pdf.desktop | crumbs of Downloads", "application Tool | Application",
                                      "file Invoice-2026-12.pdf.desktop | crumbs of Downloads"}));
  // Other rows on show stay as they are.
  engine.present({row("x")}, QString());
  Notifications::shared().post(NotificationNames::applicationsDidChange);
  EXPECT_EQ(ids(engine.results()), QStringList{"x"});
}

// A long clipboard entry that holds the words of a sentence is listed after the offer to ask
// about the sentence, so that Return asks; a short entry keeps its place, two words are no
// sentence, and a question's offer leads anyway.
TEST(SearchEngineMerge, LongClipboardEntriesFollowTheAskRowOfASentence) {
  EngineServices s = EngineServices::none();
  s.clipboardSearch = [](const QByteArray&, int) {
    return QList<SearchResult>{row("clip:long", ResultKind::clipboard, 900), row("clip:short", ResultKind::clipboard, 800)};
  };
  s.files = [](const QByteArray&, int) { return QList<SearchResult>{row("file", ResultKind::file, 850)}; };
  s.clipboardFoundByWords = [](const SearchResult& r) { return r.id == u"clip:long"; };
  s.assistantAvailable = [] { return true; };
  SearchEngine engine(s);
  const std::pair<const char*, QStringList> cases[] = {
      {"remind me to call the bank", {"file", "clip:short", "hint:ask", "clip:long", "hint:smart"}},
      {"call the bank", {"file", "clip:short", "hint:ask", "clip:long", "hint:smart"}},
      {"save as", {"clip:long", "file", "clip:short", "hint:ask"}},
      {"bank", {"clip:long", "file", "clip:short", "hint:ask"}},
      {"what is the bank", {"hint:ask", "clip:long", "file", "clip:short"}},
  };
  for (const auto& [query, expected] : cases) {
    engine.update(QString::fromUtf8(query));
    settle(engine);
    EXPECT_EQ(ids(engine.results()), expected) << query;
  }
}

TEST(SearchEngineState, ResetReturnsToAnEmptySearch) {
  EngineServices s = everySource();
  int endedScopes = 0;
  int stops = 0;
  s.endNavigationScope = [&] { ++endedScopes; };
  s.stopAssistant = [&] { ++stops; };
  SearchEngine engine(s);
  engine.switchMode(PanelMode::files, "abc");
  ChatAttachment attachment;
  attachment.name = "a";
  engine.setPendingAttachments({attachment});
  engine.setRoute(AIRoute{Assistant::claude, "m"});
  engine.conversationID = "x";
  engine.setStatus("something");
  const int g = engine.generation();
  engine.reset();
  EXPECT_GT(engine.generation(), g);
  EXPECT_EQ(engine.searchMode(), PanelMode::everything);
  EXPECT_EQ(engine.mode(), SearchEngine::Mode::search);
  EXPECT_TRUE(engine.pendingAttachments().isEmpty());
  EXPECT_FALSE(engine.route());
  EXPECT_FALSE(engine.conversationID);
  EXPECT_TRUE(engine.query().isEmpty());
  EXPECT_TRUE(engine.status().isEmpty());
  EXPECT_EQ(engine.selection(), 0);
  EXPECT_GE(endedScopes, 2);
  EXPECT_GE(stops, 1);
}

TEST(SearchEngineState, NavigationScopeTakesTheText) {
  EngineServices s = everySource();
  QString filter;
  s.navigationScopeActive = [] { return true; };
  s.navigationFilter = [&](const QString& f) { filter = f; };
  SearchEngine engine(s);
  engine.present({row("menu:1")}, QString());
  const int g = engine.generation();
  engine.update("  save as\t");
  EXPECT_EQ(filter, "save as");
  EXPECT_EQ(engine.generation(), g);
  EXPECT_EQ(ids(engine.results()), QStringList({"menu:1"}));
  EXPECT_FALSE(engine.refreshResults());
}

TEST(SearchEngineActivation, ScreenCaptureOutcomes) {
  EngineServices s = EngineServices::none();
  EngineServices::CaptureOutcome next;
  s.captureRegion = [&next](std::function<void(const EngineServices::CaptureOutcome&)> done) { done(next); };
  QStringList said;
  s.sayOnScreen = [&said](const QString& sentence) { said << sentence; };
  SearchEngine engine(s);
  next = {EngineServices::CaptureOutcome::Kind::text, QString(42, u'x')};
  EXPECT_TRUE(engine.perform(ResultAction::open, row("capture:screen", ResultKind::command)));
  EXPECT_EQ(engine.status(), "Copied 42 characters from the screen");
  // The panel has gone by then: the screen itself says where the text went.
  EXPECT_EQ(said, QStringList{"Copied 42 characters from the screen to the clipboard"});
  EXPECT_EQ(Pasteboards::general().string(), QString(42, u'x'));
  // Characters as a reader counts them: an accented letter and a toned emoji are one each.
  next = {EngineServices::CaptureOutcome::Kind::text, QStringLiteral("ae\u0301\U0001F44D\U0001F3FD")};
  engine.captureTextFromScreen();
  EXPECT_EQ(engine.status(), "Copied 3 characters from the screen");
  next = {EngineServices::CaptureOutcome::Kind::noText, {}};
  engine.captureTextFromScreen();
  EXPECT_EQ(engine.status(), "No text was found in that region");
  EXPECT_EQ(said.last(), "No text was found in that region");
  next = {EngineServices::CaptureOutcome::Kind::failed, "Screen recording is not allowed."};
  engine.captureTextFromScreen();
  EXPECT_EQ(engine.status(), "Screen recording is not allowed.");
  EXPECT_EQ(said.last(), "Screen recording is not allowed.");
  next = {EngineServices::CaptureOutcome::Kind::cancelled, {}};
  engine.captureTextFromScreen();
  EXPECT_EQ(engine.status(), "");
  EXPECT_EQ(said.size(), 4) << "a cancelled capture says nothing";
}

TEST(SearchEngineState, OneSearchEventPerPauseInTyping) {
  EngineServices s = EngineServices::none();
  s.files = [](const QByteArray&, int) { return QList<SearchResult>{row("f", ResultKind::file, 1)}; };
  s.calculator = [](const QString& q) { return q == u"1+1" ? std::optional<QString>("2") : std::nullopt; };
  std::vector<QString> usage;
  s.recordUsage = [&usage](const QString& e) { usage.push_back(e); };
  SearchEngine engine(s);
  engine.update("abc");
  settle(engine);
  engine.update("1+1");
  settle(engine);
  EXPECT_TRUE(usage.empty());
  QElapsedTimer waited;
  waited.start();
  while (usage.size() < 2 && waited.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  EXPECT_EQ(usage, (std::vector<QString>{"search", "calculatorAnswered"}));
}

TEST(SearchEngineMerge, AskRowNamesTheRouteAndItsAttachments) {
  EngineServices s = EngineServices::none();
  s.assistantAvailable = [] { return true; };
  s.defaultRoute = [] { return AIRoute{Assistant::codex, QString()}; };
  s.fallbackNote = [] { return std::optional<QString>("Claude Code is not installed"); };
  s.askTitle = [](const AIRoute&, const QString& q) { return QStringLiteral("Ask: ") + q; };
  s.askSubtitle = [](const AIRoute& r) { return AssistantKind::rawValue(r.assistant); };
  SearchEngine engine(s);

  engine.switchMode(PanelMode::ask, QString());
  ASSERT_EQ(engine.results().size(), 1);
  EXPECT_EQ(engine.results()[0].title, "Ask a question");
  EXPECT_EQ(engine.results()[0].subtitle, "Type it, then press Enter");
  EXPECT_FALSE(engine.results()[0].payload);
  EXPECT_EQ(engine.results()[0].icon, ResultIcon::maker(ModelMaker::openai));

  engine.update("why is the sky blue");
  SearchResult ask = engine.results().value(0);
  EXPECT_EQ(ask.title, "Ask: why is the sky blue");
  EXPECT_EQ(ask.subtitle, QStringLiteral("codex  \u00b7  Claude Code is not installed"));
  EXPECT_EQ(ask.payload, "why is the sky blue");

  ChatAttachment a;
  engine.setPendingAttachments({a, a});
  engine.setRoute(AIRoute{Assistant::apiKey, "anthropic/claude-x"});
  engine.update("why is the sky blue");
  ask = engine.results().value(0);
  EXPECT_EQ(ask.subtitle, QStringLiteral("apiKey  \u00b7  with 2 attached"));
  EXPECT_EQ(ask.icon, ResultIcon::maker(ModelMaker::anthropic));
}

TEST(SearchEngineMerge, WithNoAssistantTheAskRowPromisesNoAnswer) {
  EngineServices s = EngineServices::none();
  bool available = false;
  s.assistantAvailable = [&available] { return available; };
  s.defaultRoute = [] { return AIRoute{Assistant::claude, QString()}; };
  s.askTitle = [](const AIRoute& r, const QString& q) { return r.askTitle(q); };
  s.askSubtitle = [](const AIRoute& r) { return r.askSubtitle(); };
  SearchEngine engine(s);
  engine.switchMode(PanelMode::ask, QString());
  engine.update("what is DNS");
  EXPECT_EQ(engine.results().value(0).subtitle,
            QStringLiteral("No assistant is set up yet. Set up an assistant in Brevane Settings, under Assistant."));
  available = true;
  engine.update("what is DNS?");
  EXPECT_EQ(engine.results().value(0).subtitle, QStringLiteral("Answered here with your Claude plan \u00b7 Default model"));
}

TEST(SearchEngineConversation, AStoppedAnswerNeverReachesTheNextConversation) {
  EngineServices s = EngineServices::none();
  // The assistant keeps every answer's callbacks; the test plays them late, as a stopped run does.
  QList<std::pair<std::function<void(const QString&)>, std::function<void()>>> answers;
  s.askAssistant = [&](const ChatRequest&, const std::optional<AIRoute>&, std::function<void(const QString&)> chunk,
                       std::function<void(const AIFailure&)>, std::function<void()> finish) {
    answers << std::pair{chunk, finish};
  };
  SearchEngine engine(s);
  engine.ask("first");
  engine.exitConversation();
  engine.ask("second");
  ASSERT_EQ(answers.size(), 2);
  answers[0].first("No answer came back from claude.");
  answers[0].second();
  EXPECT_EQ(engine.transcript().last().answer, "");
  EXPECT_TRUE(engine.isThinking());
  answers[1].first("Hello");
  answers[1].second();
  EXPECT_EQ(engine.transcript().last().answer, "Hello");
  EXPECT_FALSE(engine.isThinking());
}

TEST(SearchEngineActivation, AnApplicationThatCannotStartKeepsThePanelAndSaysWhy) {
  QTemporaryDir dir;
  const QString applications = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications");
  const auto entry = [&applications](const QString& name, const QByteArray& exec) {
    return TestEnvironment::writeFile(applications + QStringLiteral("/brevane-") + name + QStringLiteral(".desktop"),
                                      "[Desktop Entry]\nType=Application\nName=" + name.toUtf8() + "\nExec=" + exec + "\n");
  };
  // Installed applications, as the catalogue lists them.
  EngineServices s = EngineServices::none();
  s.installedApplication = [](const QString& path) { return std::optional<QString>(QFileInfo(path).completeBaseName()); };
  SearchEngine engine(s);
  const auto launch = [&engine](const QString& path) {
    SearchResult application = row(path, ResultKind::application);
    application.path = path;
    return engine.perform(ResultAction::open, application);
  };

  // Quoted the way the desktop libraries read it: one argument for sh -c.
  const QString made = dir.filePath(QStringLiteral("made by sh"));
  EXPECT_TRUE(launch(entry(QStringLiteral("Toucher"), "sh -c 'touch \"$0\"' '" + made.toUtf8() + "'")));
  QDeadlineTimer deadline(20000);
  while (!QFile::exists(made) && !deadline.hasExpired()) QThread::msleep(20);
  EXPECT_TRUE(QFile::exists(made));

  EXPECT_FALSE(launch(entry(QStringLiteral("Missing"), "/nonexistent/brevane-missing --flag")));
  EXPECT_EQ(engine.status(), "Missing could not be started: the program /nonexistent/brevane-missing is not installed.");
  EXPECT_FALSE(launch(entry(QStringLiteral("Broken"), "app 'never closed")));
  EXPECT_EQ(engine.status(), "Broken could not be started: its desktop entry has no usable command line.");
}

TEST(SearchEngineActivation, WhatTheDesktopCannotOpenKeepsThePanelAndSaysSo) {
  const QString file = TestEnvironment::writeFile(TestEnvironment::makeFolder("reports") + "/q3 summary.txt", "q3");
  SearchEngine engine(EngineServices::none());
  QList<ResultAction> done;
  QObject::connect(&engine, &SearchEngine::actionDone, [&done](ResultAction action) { done << action; });
  SearchResult found = row(file, ResultKind::file);
  found.path = file;
  const QString folder = QFileInfo(file).absoluteDir().dirName();
  struct Case {
    ResultAction action;
    const char* failure;
  };
  const Case cases[] = {
      {ResultAction::open, "No application could open q3 summary.txt."},
      {ResultAction::revealInFinder, "No file manager could show q3 summary.txt."},
      {ResultAction::openContainingFolder, nullptr},
  };
  for (const Case& c : cases) {
    const QString failure = c.failure ? QString::fromUtf8(c.failure) : "No application could open " + folder + ".";
    SCOPED_TRACE(failure.toStdString());
    {
      // A desktop with no file manager and no application for the file: the panel stays while it
      // decides, and then says so.
      TestEnvironment::StandInOpener opener("echo \"xdg-open: no method available for opening '$1'\" >&2\nexit 3");
      engine.setStatus(QString());
      EXPECT_FALSE(engine.perform(c.action, found));
      EXPECT_TRUE(waitFor([&] { return engine.status() == failure; }, 20000)) << engine.status().toStdString();
      EXPECT_EQ(opener.calls().size(), 1);
      EXPECT_TRUE(done.isEmpty());
    }
    {
      // One that opens it: the action is done then, and the status line says nothing.
      TestEnvironment::StandInOpener opener("exit 0");
      engine.setStatus(QString());
      EXPECT_FALSE(engine.perform(c.action, found));
      EXPECT_TRUE(waitFor([&] { return !done.isEmpty(); }, 20000));
      EXPECT_EQ(done, QList<ResultAction>{c.action});
      EXPECT_TRUE(engine.status().isEmpty());
      done.clear();
    }
  }
}

TEST(SearchEngineActivation, AnAnswerAfterThePanelClosedIsDropped) {
  const QString file = TestEnvironment::writeFile(TestEnvironment::makeFolder("late") + "/notes.txt", "n");
  SearchEngine engine(EngineServices::none());
  bool doneSeen = false;
  QObject::connect(&engine, &SearchEngine::actionDone, [&doneSeen] { doneSeen = true; });
  SearchResult found = row(file, ResultKind::file);
  found.path = file;
  TestEnvironment::StandInOpener opener("sleep 0.3\nexit 3");
  EXPECT_FALSE(engine.perform(ResultAction::open, found));
  engine.reset();  // the panel closed meanwhile
  ASSERT_TRUE(waitFor([&] { return opener.calls().size() == 1; }, 20000));
  MainThread::pump(1500);
  EXPECT_TRUE(engine.status().isEmpty());
  EXPECT_FALSE(doneSeen);
}

TEST(SearchEngineActivation, AQuicklinkOrMeetingTheDesktopCannotOpenSaysSo) {
  // The program's own quicklink and meeting services, nothing else.
  const EngineServices standard = EngineServices::standard();
  EngineServices s = EngineServices::none();
  s.quicklinkOpen = standard.quicklinkOpen;
  s.meetingsActivate = standard.meetingsActivate;
  SearchEngine engine(s);
  struct Case {
    const char* id;
    const char* payload;
    const char* failure;
  };
  const Case cases[] = {
      {"quicklink:google", "https://www.google.com/search?q=cats", "The desktop could not open the address."},
      {"meeting:standup", "https://meet.google.com/abc-defg-hij", "The desktop could not open the address."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    SearchResult link = row(c.id, ResultKind::file);
    link.payload = QString::fromUtf8(c.payload);
    TestEnvironment::StandInOpener opener("exit 3");
    engine.setStatus(QString());
    EXPECT_FALSE(engine.perform(ResultAction::open, link));
    EXPECT_TRUE(waitFor([&] { return engine.status() == c.failure; }, 20000)) << engine.status().toStdString();
    EXPECT_EQ(opener.calls(), QStringList{c.payload});
  }
}

TEST(SearchEngineActivation, ACopiedFilePastesAsAFileInTheFileManagers) {
  SearchEngine engine(EngineServices::none());
  SearchResult file = row("/home/u/my notes.txt", ResultKind::file);
  file.path = file.id;
  EXPECT_TRUE(engine.perform(ResultAction::copyFile, file));
  const Pasteboard& board = Pasteboards::general();
  const struct {
    const char* type;
    QByteArray data;
  } expected[] = {
      {"text/uri-list", "file:///home/u/my%20notes.txt\r\n"},
      {"x-special/gnome-copied-files", "copy\nfile:///home/u/my%20notes.txt"},
      {"application/x-kde-cutselection", "0"},
      {"text/plain;charset=utf-8", "/home/u/my notes.txt"},
  };
  for (const auto& e : expected) EXPECT_EQ(board.data(QString::fromLatin1(e.type)), e.data) << e.type;
}

TEST(SearchEngineFlood, AQueuedSearchThatIsAlreadyStaleReturnsAtOnce) {
  // The first pass holds the search queue while the user types on; when it lets go, only the
  // newest of the queued passes searches.
  std::mutex lock;
  std::condition_variable released;
  bool release = false;
  std::atomic<int> started{0};
  QStringList searched;
  EngineServices s = EngineServices::none();
  s.applications = [&](const QByteArray& query, int) {
    {
      std::unique_lock guard(lock);
      searched << QString::fromUtf8(query);
      if (started++ == 0) released.wait(guard, [&] { return release; });
    }
    return QList<SearchResult>{row("app:" + QString::fromUtf8(query), ResultKind::application, 1)};
  };
  SearchEngine engine(s);
  engine.update("a");
  while (started.load() == 0) QThread::msleep(1);  // the first pass has the queue
  for (const char* typed : {"ab", "abc", "abcd", "abcde", "abcdef"}) engine.update(typed);
  {
    std::lock_guard guard(lock);
    release = true;
  }
  released.notify_all();
  settle(engine);
  EXPECT_EQ(searched, (QStringList{"a", "abcdef"}));
  ASSERT_FALSE(engine.results().isEmpty());
  EXPECT_EQ(engine.results().first().id, "app:abcdef");
}

TEST(SearchEngineActivation, ANameThatIsNotUtf8IsCopiedAsAnAddressOfItsOwnBytes) {
  qputenv("BREVANE_CONTROL", "1");
  SearchEngine engine(EngineServices::none());
  const QByteArray raw = "/home/u/caf\xe9.txt";
  SearchResult file = row(PathBytes::decode(raw), ResultKind::file);
  file.path = file.id;
  // The address leads to the real file; text can only show the name.
  const QByteArray shown = "/home/u/caf\xef\xbf\xbd.txt";
  EXPECT_TRUE(engine.perform(ResultAction::copyFile, file));
  EXPECT_EQ(Pasteboards::general().data("text/uri-list"), "file:///home/u/caf%E9.txt\r\n");
  EXPECT_EQ(Pasteboards::general().data(Pasteboard::kText), shown);
  EXPECT_TRUE(engine.perform(ResultAction::copyPath, file));
  EXPECT_EQ(Pasteboards::general().data(Pasteboard::kText), shown);
  EXPECT_TRUE(engine.perform(ResultAction::copyName, file));
  EXPECT_EQ(Pasteboards::general().data(Pasteboard::kText), "caf\xef\xbf\xbd.txt");
  EXPECT_TRUE(engine.perform(ResultAction::open, file));
  EXPECT_EQ(engine.lastOpened(), QString::fromUtf8("would open /home/u/caf\uFFFD.txt"));
  qunsetenv("BREVANE_CONTROL");
}
