#include <gtest/gtest.h>

#include <QDir>
#include <QMenu>
#include <QMouseEvent>

#include "ui/ThinkingOrb.h"
#include "engine/SearchEngine.h"
#include "foundation/BrevaneSettings.h"
#include "foundation/Notifications.h"
#include "ui/BrevaneTextField.h"
#include "ui/Glass.h"
#include "ui/KeyHintsView.h"
#include "shell/PanelContentView.h"
#include "ui/ResultCellView.h"

namespace {
SearchResult row(const QString& id, ResultKind kind, const QString& title = QStringLiteral("Row"),
                 std::optional<QString> path = std::nullopt) {
  SearchResult r;
  r.id = id;
  r.title = title;
  r.subtitle = QStringLiteral("Sub");
  r.kind = kind;
  r.path = std::move(path);
  return r;
}

QList<SearchResult> apps(int n) {
  QList<SearchResult> rows;
  for (int i = 0; i < n; ++i) rows << row(QStringLiteral("/a%1.desktop").arg(i), ResultKind::application, QStringLiteral("App %1").arg(i));
  return rows;
}

class Panel : public ::testing::Test {
 protected:
  void SetUp() override {
    engine = std::make_unique<SearchEngine>(EngineServices::none());
    view = std::make_unique<PanelContentView>(engine.get());
    view->onHeightChange = [this](qreal h) {
      heights << h;
      view->resize(720, int(h));
    };
    settle();
  }
  void TearDown() override {
    view.reset();
    engine.reset();
  }
  static void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }
  void show(const QList<SearchResult>& rows, int selection = 0) {
    engine->setResults(rows);
    engine->setSelection(selection);
    settle();
  }
  std::unique_ptr<SearchEngine> engine;
  std::unique_ptr<PanelContentView> view;
  QList<qreal> heights;
};
}  // namespace

TEST_F(Panel, HeightIsArithmeticOnCountsAndVisibility) {
  EXPECT_EQ(view->preferredHeight(), 64) << "the bare field";
  EXPECT_TRUE(view->separator()->isHidden());
  show(apps(3));
  EXPECT_FALSE(view->footerLabel()->isHidden());
  EXPECT_EQ(view->preferredHeight(), 288);
  EXPECT_EQ(heights.last(), 288);
  show(apps(25));
  EXPECT_EQ(view->preferredHeight(), 680) << "ten rows shown, the rest scroll";
  EXPECT_EQ(view->fieldTopOffsetFromBottom(680), 663);
  show({});
  EXPECT_EQ(view->preferredHeight(), 64) << "no rows in everything mode hides the footer";
  EXPECT_TRUE(view->footerLabel()->isHidden());
  EXPECT_TRUE(view->footerSeparator()->isHidden());
}

TEST_F(Panel, ConversationHeightAndFieldLine) {
  engine->setMode(SearchEngine::Mode::conversation);
  engine->setIsThinking(true);
  settle();
  EXPECT_EQ(view->preferredHeight(), 64 + 396 + 34 + 40);
  EXPECT_EQ(view->fieldTopOffsetFromBottom(534), 87);
  view->resize(720, 100);
  view->layoutPanel();
  EXPECT_EQ(view->conversationScroll()->height(), 0) << "never negative";
  EXPECT_FALSE(view->pinnedLabel()->isHidden());
  EXPECT_FALSE(view->dragHandle()->isHidden());
  EXPECT_NE(view->edgeColour().alpha(), 0) << "a held conversation shows its edge";
}

TEST_F(Panel, SearchLayoutFramesFromTheTop) {
  show(apps(3));
  ASSERT_EQ(view->height(), 288);
  EXPECT_EQ(view->searchField()->geometry(), QRect(54, 17, 720 - 184, 30));
  EXPECT_EQ(view->modeIcon()->geometry(), QRect(18, 19, 26, 26));
  EXPECT_EQ(view->separator()->geometry(), QRect(0, 64, 720, 1));
  EXPECT_EQ(view->table()->geometry(), QRect(0, 72, 720, 168));
  EXPECT_EQ(view->footerLabel()->geometry(), QRect(18, 249, 684, 39));
}

TEST_F(Panel, FooterFollowsTheSelectedRow) {
  show({row(QStringLiteral("hint:ask"), ResultKind::hint)});
  EXPECT_EQ(view->footerLabel()->stringValue(),
            QStringLiteral("Enter  Open     Ctrl+O  Attach     Ctrl+M  Model     Tab  Next mode     →  All Actions"));
  show(apps(2), 1);
  EXPECT_EQ(view->footerLabel()->stringValue(),
            QStringLiteral("Enter  Open     Ctrl+Enter  Show in Folder     Ctrl+C  Copy File     Ctrl+Shift+C  Copy Path     Ctrl+Alt+C  Copy Name     Tab  Next mode     →  All Actions"));
  engine->setSelection(-1);
  settle();
  EXPECT_TRUE(view->footerLabel()->isHidden()) << "no selected row";
  engine->setSearchMode(PanelMode::ask);
  settle();
  EXPECT_FALSE(view->footerLabel()->isHidden()) << "ask mode shows its footer even without a row";
  EXPECT_EQ(view->searchField()->placeholderText(), QStringLiteral("Ask anything"));
}

TEST_F(Panel, ThinkingKeepsAnEmptyStatusLineWithTheOrb) {
  engine->setIsThinking(true);
  settle();
  EXPECT_FALSE(view->statusLabel()->isHidden());
  EXPECT_FALSE(view->orb()->isHidden());
  EXPECT_TRUE(view->orb()->isAnimating());
  EXPECT_TRUE(view->snapshot().contains(QStringLiteral("\nstatus: ''\n")));
  EXPECT_EQ(view->preferredHeight(), 64 + 34);
  engine->setSearchMode(PanelMode::ask);
  engine->setIsThinking(false);
  engine->setIsThinking(true);
  settle();
  EXPECT_TRUE(view->orb()->isHidden()) << "in ask mode the mode icon's orb shows the thinking";
  EXPECT_EQ(view->modeIcon()->orb()->phase(), AskOrbView::Phase::searching);
}

TEST_F(Panel, LinkedStatusLivesUntilAnotherSentence) {
  QStringList opened;
  PanelContentView::openStatusLink = [&](const QString& url) { opened << url; };
  view->showLinkedStatus(QStringLiteral("Brevane was updated. What changed"), QStringLiteral("https://example.com/notes"),
                         QStringLiteral("What changed"));
  settle();
  EXPECT_TRUE(view->snapshot().contains(QStringLiteral("statusLink: https://example.com/notes")));
  view->clickStatusForTesting();
  EXPECT_EQ(opened.size(), 1);
  engine->setStatus(QString());
  settle();
  EXPECT_TRUE(view->statusLink().has_value()) << "an empty status keeps the link";
  engine->setStatus(QStringLiteral("Something else"));
  settle();
  EXPECT_FALSE(view->statusLink().has_value());
  view->clickStatusForTesting();
  EXPECT_EQ(opened.size(), 1);
  view->showLinkedStatus(QStringLiteral("No link here"), QStringLiteral("https://x"), QStringLiteral("absent"));
  settle();
  EXPECT_FALSE(view->statusLink().has_value()) << "a link text that is not in the sentence drops the link";
  PanelContentView::openStatusLink = nullptr;
}

TEST_F(Panel, SnapshotWithoutAWindow) {
  show(apps(2), 1);
  const QString snap = view->snapshot();
  const QStringList lines = snap.split(u'\n');
  EXPECT_EQ(lines[0], QStringLiteral("mode: search"));
  EXPECT_EQ(lines[1], QStringLiteral("panelMode: everything"));
  EXPECT_EQ(lines[2], QStringLiteral("modeIcon: everything"));
  EXPECT_TRUE(lines.contains(QStringLiteral("panelHeight: 0")));
  EXPECT_TRUE(lines.contains(QStringLiteral("panelAlpha: 1.0")));
  EXPECT_TRUE(lines.contains(QStringLiteral("panelVisible: false")));
  EXPECT_FALSE(snap.contains(QStringLiteral("fieldFromScreenTop")));
  EXPECT_TRUE(snap.endsWith(QStringLiteral("rows: 2, selected: 1\n    App 0  |  Sub  |  application\n  > App 1  |  Sub  |  application")))
      << snap.toStdString();
}

TEST_F(Panel, ConversationSnapshotJoinsAnswerLines) {
  engine->setMode(SearchEngine::Mode::conversation);
  engine->setTranscript({{QStringLiteral("Why?"), QStringLiteral("Because.\nThat is all."), {}},
                         {QStringLiteral("More?"), QString(), {}}});
  settle();
  const QString snap = view->snapshot();
  EXPECT_TRUE(snap.contains(QStringLiteral("turns: 2\n  [0] Q: Why?\n  [0] A: Because. \u23CE That is all.\n  [1] Q: More?\n  [1] A: (empty)")))
      << snap.toStdString();
  EXPECT_TRUE(snap.contains(QStringLiteral("\nfooter: 'Enter  Send     Ctrl+C  Copy answer     Ctrl+O  Attach     Ctrl+M  Model     Esc  Back to search'")));
}

TEST_F(Panel, TypingCallsTheEngineLetterByLetter) {
  // Each keystroke is one character as seen: an emoji or a letter with a combining accent whole.
  const struct {
    QString text;
    QStringList queries;
  } cases[] = {
      {QStringLiteral("ab"), {QStringLiteral("a"), QStringLiteral("ab")}},
      {QStringLiteral("a\U0001F600"), {QStringLiteral("a"), QStringLiteral("a\U0001F600")}},
      {QStringLiteral("e\u0301x"), {QStringLiteral("e\u0301"), QStringLiteral("e\u0301x")}},
  };
  for (const auto& c : cases) {
    QStringList queries;
    const auto connection =
        QObject::connect(engine.get(), &SearchEngine::queryChanged, [&](const QString& q) { queries << q; });
    view->typeText(c.text);
    QObject::disconnect(connection);
    EXPECT_EQ(queries, c.queries) << c.text.toStdString();
    EXPECT_EQ(view->searchField()->text(), c.text);
  }
}

// A keystroke's search answers through the main thread's queue, and keys typed by hand come one
// after another with the queue taken in between. Typed all at once, the text must be handled the
// same way: otherwise every keystroke's answer waits, with its own copy of the text so far, until
// the whole text is typed, and a long text holds as many copies as it has characters.
TEST_F(Panel, TypingTakesInWhatEachKeystrokeQueuedBeforeTheNext) {
  QStringList queued, delivered;
  QList<qsizetype> waitingAtEachKey;
  const auto connection = QObject::connect(engine.get(), &SearchEngine::queryChanged, [&](const QString& q) {
    waitingAtEachKey << queued.size() - delivered.size();
    queued << q;
    QMetaObject::invokeMethod(
        qApp, [&delivered, q] { delivered << q; }, Qt::QueuedConnection);
  });
  view->typeText(QStringLiteral("abcd"));
  QObject::disconnect(connection);
  EXPECT_EQ(delivered, (QStringList{"a", "ab", "abc", "abcd"}));
  EXPECT_EQ(waitingAtEachKey, (QList<qsizetype>{0, 0, 0, 0}));
  settle();
}

TEST_F(Panel, ActionsMenuReportAndRunner) {
  view->showActionsMenu(false);
  EXPECT_FALSE(view->lastActionsMenu().has_value()) << "no selection: nothing opens";
  show(apps(3), 1);
  view->showActionsMenu(true);
  ASSERT_TRUE(view->lastActionsMenu().has_value());
  const auto& menu = *view->lastActionsMenu();
  EXPECT_EQ(menu.titles, (QStringList{"Open", "Show in Folder", "Copy File", "Copy Path", "Copy Name", "Assign Shortcut"}));
  EXPECT_TRUE(menu.besideSelectedRow);
  EXPECT_EQ(menu.rowIndex, 1);
  EXPECT_EQ(int(menu.origin.y()), 288 - (72 + 56 + 28)) << "the middle of row 1, y upwards";
  EXPECT_EQ(menu.onRightHalf, menu.origin.x() > 360);
  EXPECT_TRUE(view->snapshot().endsWith(menu.describe())) << view->snapshot().toStdString();
  view->showActionsMenu(false);
  EXPECT_EQ(view->lastActionsMenu()->origin.y(), 48) << "above the footer";

  EXPECT_EQ(view->runActionNamed(QStringLiteral("copy path")), QStringLiteral("no action called copy path"));
  engine->setSelection(-1);
  settle();
  EXPECT_EQ(view->runActionNamed(QStringLiteral("Open")), QStringLiteral("nothing is highlighted"));
  ActionsMenuReport r{{"A"}, QPointF(12.9, 48.0), false, 0, false};
  EXPECT_EQ(r.describe(), QStringLiteral("actions: A\nactionsOrigin: 12, 48\nactionsBesideRow: false\nactionsOnRightHalf: false\nactionsRow: 0"));
}

TEST_F(Panel, RunningFromTheMenuDismissesOrKeepsTheViewOpen) {
  int dismissed = 0, kept = 0;
  const int a = Notifications::shared().observe(NotificationNames::dismiss, [&](const QVariant&) { ++dismissed; });
  const int b = Notifications::shared().observe(NotificationNames::keepOpen, [&](const QVariant&) { ++kept; });
  const SearchResult answer = row(QStringLiteral("calc"), ResultKind::answer);
  BrevaneSettings::shared().setCloseAfterAction(false);
  EXPECT_EQ(view->runFromActionsMenu(ResultAction::copyText, answer), QStringLiteral("ran Copy, panel stayed open"));
  EXPECT_EQ(kept, 0) << "keep-open only for actions that open another window";
  BrevaneSettings::shared().setCloseAfterAction(true);
  EXPECT_EQ(view->runFromActionsMenu(ResultAction::copyText, answer), QStringLiteral("ran Copy, panel dismissed"));
  EXPECT_EQ(dismissed, 1);
  Notifications::shared().remove(a);
  Notifications::shared().remove(b);
}

TEST_F(Panel, DrawnReportDescribesEveryRowAndTheAskLogo) {
  QList<SearchResult> rows = apps(14);
  SearchResult ask = row(QStringLiteral("hint:ask"), ResultKind::hint, QStringLiteral("Ask Claude"));
  ask.icon = ResultIcon::maker(ModelMaker::google);
  rows << ask;
  show(rows);
  const QStringList drawn = view->drawnReport();
  ASSERT_EQ(drawn.size(), 16);
  EXPECT_TRUE(drawn[13].startsWith(QStringLiteral("drawnRow[13] title: App 13  |  subtitle: Sub  |  titleEnd: "))) << "made on demand";
  EXPECT_EQ(drawn.last(), QStringLiteral("askLogo: mark-gemini"));
}

TEST_F(Panel, EnteringConversationClearsLeftoverText) {
  view->searchField()->setText(QStringLiteral("left over"));
  engine->setMode(SearchEngine::Mode::conversation);
  settle();
  EXPECT_EQ(view->searchField()->text(), QString());
  EXPECT_EQ(view->searchField()->placeholderText(), QStringLiteral("Ask a follow-up"));
}

TEST_F(Panel, ExplicitBrowseResetsTheFieldUnlessItShowsTheFilter) {
  view->searchField()->setText(QStringLiteral("clip"));
  ClipboardBrowse browse;
  browse.isExplicit = true;
  browse.filter = QStringLiteral("clip");
  engine->setClipboardBrowse(browse);
  settle();
  EXPECT_EQ(view->searchField()->text(), QStringLiteral("clip"));
  EXPECT_EQ(view->modeIcon()->icon()->name(), QStringLiteral("clipboard"));
  engine->setClipboardBrowse(std::nullopt);
  settle();
  view->searchField()->setText(QStringLiteral("other"));
  engine->setClipboardBrowse(browse);
  settle();
  EXPECT_EQ(view->searchField()->text(), QString());
  EXPECT_EQ(view->preferredHeight(), 64 + 460);
}

TEST_F(Panel, DraggingTheHandleMovesTheWindowAndReportsTheDrop) {
  QWidget window;
  window.resize(720, 534);
  window.move(100, 100);
  view->setParent(&window);
  int drops = 0;
  view->dragHandle()->onMoved = [&] { ++drops; };
  DragHandleView* handle = view->dragHandle();
  const QPointF start = handle->mapToGlobal(QPointF(10, 5));
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 5), start, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(handle, &press);
  QMouseEvent move(QEvent::MouseMove, QPointF(40, 25), start + QPointF(30, 20), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(handle, &move);
  EXPECT_EQ(drops, 0);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(40, 25), start + QPointF(30, 20), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QCoreApplication::sendEvent(handle, &release);
  EXPECT_EQ(drops, 1);
  EXPECT_EQ(window.frameGeometry().topLeft() - QPoint(100, 100), QPoint(30, 20));
  view->setParent(nullptr);
}

// The selected row, the one Return acts on, stands out from light glass (the light appearance over
// a light desktop) as clearly as from dark glass (the dark appearance over a dark desktop), and
// never less than the dark appearance's least anywhere: measured on the drawn panel as the
// contrast of the row's fill against the glass of the row beside it.
TEST_F(Panel, TheSelectedRowStandsOutOnLightGlassAsOnDark) {
  show(apps(3), 1);
  const QList<SelectionRowView*> rowViews = view->findChildren<SelectionRowView*>();
  const auto placeOf = [&](bool selected) {
    for (SelectionRowView* r : rowViews)
      if (!r->isHidden() && r->isSelected() == selected) {
        // Inside the fill, left of the icon, half way down the row.
        return r->mapTo(view.get(), QPoint(14, r->height() / 2));
      }
    return QPoint(-1, -1);
  };
  const QPoint selected = placeOf(true), beside = placeOf(false);
  ASSERT_GE(selected.x(), 0);
  ASSERT_GE(beside.x(), 0);
  const QString folder = QDir::tempPath();
  const auto contrast = [&](bool dark, const QColor& desktop) {
    Glass::setAppearance(view.get(), dark);
    settle();
    QImage backdrop(64, 64, QImage::Format_RGB32);
    backdrop.fill(desktop);
    const QString path = folder + QStringLiteral("/selected-row-%1-%2.png").arg(dark).arg(desktop.name().mid(1));
    EXPECT_TRUE(Glass::writeImage(view.get(), Glass::panelCornerRadius, path, backdrop).startsWith(u"wrote "));
    const QImage picture(path);
    // The picture has the panel 80 points from its left and 60 from its top.
    const qreal scale = picture.width() / (view->width() + 160.0);
    const auto at = [&](QPoint p) { return picture.pixelColor(qRound((p.x() + 80) * scale), qRound((p.y() + 60) * scale)); };
    return Glass::contrastRatio(at(selected), at(beside));
  };
  const QList<QColor> lightDesktops{Qt::white, QColor(236, 238, 242)}, darkDesktops{QColor(24, 26, 32), Qt::black};
  double lightGlass = 100, darkGlass = 0, darkLeast = 100, least = 100;
  for (const QColor& desktop : lightDesktops + darkDesktops) {
    const double light = contrast(false, desktop), dark = contrast(true, desktop);
    if (lightDesktops.contains(desktop)) lightGlass = std::min(lightGlass, light);
    else darkGlass = std::max(darkGlass, dark);
    darkLeast = std::min(darkLeast, dark);
    least = std::min(least, light);
  }
  Glass::setAppearance(view.get(), std::nullopt);
  EXPECT_GE(lightGlass, darkGlass) << "over light glass " << lightGlass << ", over dark glass " << darkGlass;
  EXPECT_GE(least, darkLeast) << "the light appearance's least " << least << ", the dark one's " << darkLeast;
}
