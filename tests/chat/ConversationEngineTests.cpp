// The engine's conversation: the request of a turn, saving, reopening and choosing a route, with
// a fake assistant that answers at once and an in-memory store.
#include <gtest/gtest.h>

#include <QMap>

#include "engine/SearchEngine.h"

namespace {
struct Harness {
  QMap<QString, SavedConversation> saved;
  QList<ChatRequest> asked;
  // When set, the assistant gives the first word of an answer and then fails with this.
  std::optional<AIFailure> failure;
  int saves = 0;
  // When set, answers wait: a first piece comes when `nextPiece` is called, the end with `finish`.
  bool holdAnswers = false;
  std::function<void()> nextPiece, finish;
  // Clipboard attachments asked for and not made yet, oldest first.
  QList<std::function<void(AttachmentOutcome)>> clipboardAsked;
  std::unique_ptr<SearchEngine> engine;

  Harness() {
    EngineServices s = EngineServices::none();
    s.defaultRoute = [] { return AIRoute{Assistant::claude, {}}; };
    s.assistantConfigured = [](Assistant a) { return a != Assistant::apiKey; };
    s.modelsFor = [](Assistant) { return QStringList{QString(), QStringLiteral("big-model")}; };
    s.savedConversation = [this](const QString& id) -> std::optional<SavedConversation> {
      if (!saved.contains(id)) return std::nullopt;
      return saved.value(id);
    };
    s.keepConversation = [this](const SavedConversation& c) {
      saved.insert(c.id, c);
      ++saves;
    };
    s.askAssistant = [this](const ChatRequest& r, const std::optional<AIRoute>&, std::function<void(const QString&)> chunk,
                            std::function<void(const AIFailure&)> fail, std::function<void()> done) {
      asked << r;
      if (holdAnswers) {
        nextPiece = [chunk] { chunk(QStringLiteral("piece ")); };
        finish = done;
        return;
      }
      if (failure) {
        if (!failure->setupMayHelp) chunk(QStringLiteral("answer"));
        fail(*failure);
      } else {
        chunk(QStringLiteral("answer ") + QString::number(asked.size()));
      }
      done();
    };
    s.clipboardAttachment = [this](std::function<void(AttachmentOutcome)> completion) { clipboardAsked << completion; };
    engine = std::make_unique<SearchEngine>(s);
  }
};

ChatAttachment text(const QString& name) {
  ChatAttachment a;
  a.id = name;
  a.name = name;
  a.text = name + QStringLiteral(" body");
  return a;
}
}  // namespace

TEST(ConversationEngine, SendsTheLastFourTextsAndNamesEarlierAttachments) {
  Harness h;
  SearchEngine& e = *h.engine;
  e.attach(text("t1"));
  e.attach(text("t2"));
  e.ask(QStringLiteral("first"));
  e.attach(text("t3"));
  e.attach(text("t4"));
  e.askFollowUp(QStringLiteral("second"));
  e.attach(text("t5"));
  e.askFollowUp(QStringLiteral("third"));
  ASSERT_EQ(h.asked.size(), 3);
  const ChatRequest& last = h.asked.last();
  EXPECT_FALSE(last.question.contains(QStringLiteral("--- File t1 ---")));
  EXPECT_TRUE(last.question.startsWith(QStringLiteral("The following is attached to this question.\n\n--- File t2 ---")));
  EXPECT_TRUE(last.question.endsWith(QStringLiteral("--- end of File t5 ---\n\nQuestion: third")));
  ASSERT_EQ(last.history.size(), 2);
  EXPECT_EQ(last.history[0], (std::pair{QStringLiteral("first [attached: t1, t2]"), QStringLiteral("answer 1")}));
  EXPECT_EQ(last.history[1], (std::pair{QStringLiteral("second [attached: t3, t4]"), QStringLiteral("answer 2")}));
}

TEST(ConversationEngine, OneRecordPerConversationWithItsFirstTitle) {
  Harness h;
  SearchEngine& e = *h.engine;
  const QString long71 = QString(71, u'q');
  e.ask(long71);
  e.askFollowUp(QStringLiteral("more"));
  ASSERT_EQ(h.saved.size(), 1);
  const SavedConversation c = h.saved.first();
  EXPECT_EQ(c.title, QString(70, u'q') + QStringLiteral("\u2026"));
  EXPECT_EQ(c.turns.size(), 2);
  EXPECT_EQ(c.turns[1].answer, QStringLiteral("answer 2"));
  EXPECT_EQ(c.assistant, QStringLiteral("claude"));
  EXPECT_EQ(h.saves, 4);  // when each question is sent and when its answer has come
  // Leaving forgets the conversation and its route: the next question is a new record.
  ASSERT_FALSE(e.choose(AIRoute{Assistant::codex, QStringLiteral("big-model")}).has_value());
  e.exitConversation();
  EXPECT_EQ(e.searchMode(), PanelMode::everything);
  EXPECT_FALSE(e.route().has_value());
  e.ask(QStringLiteral("again"));
  EXPECT_EQ(h.saved.size(), 2);
}

TEST(ConversationEngine, ChoosingARouteIsCheckedExactly) {
  Harness h;
  SearchEngine& e = *h.engine;
  struct Row {
    AIRoute route;
    std::optional<QString> refusal;
  };
  const QList<Row> rows{
      {{Assistant::apiKey, {}}, QStringLiteral("No OpenRouter key is stored. Add one in settings to use this path.")},
      {{Assistant::codex, QStringLiteral("Big-Model")}, QStringLiteral("Big-Model is not one of the models offered for Codex.")},
      {{Assistant::claude, QStringLiteral("big-model")}, std::nullopt},
  };
  for (const Row& r : rows) EXPECT_EQ(e.choose(r.route), r.refusal) << r.route.model.toStdString();
  EXPECT_EQ(e.effectiveRoute(), (AIRoute{Assistant::claude, QStringLiteral("big-model")}));
  EXPECT_EQ(h.saves, 0);  // nothing saved before a question
}

TEST(ConversationEngine, ReopeningRestoresTurnsRouteAndRecord) {
  Harness h;
  SavedConversation c;
  c.id = QStringLiteral("ID");
  c.title = QStringLiteral("Old");
  c.assistant = QStringLiteral("codex");
  c.model = QStringLiteral("big-model");
  c.turns << SavedTurn{QStringLiteral("q"), QStringLiteral("a"),
                       {SavedAttachment{QStringLiteral("image"), QStringLiteral("screenshot"), QStringLiteral("Screenshot"), {}, false}}};
  h.saved.insert(c.id, c);
  SearchEngine& e = *h.engine;
  e.reopenConversation(QStringLiteral("gone"));
  EXPECT_EQ(e.status(), QStringLiteral("That conversation no longer exists"));
  e.reopenConversation(QStringLiteral("ID"));
  EXPECT_EQ(e.mode(), SearchEngine::Mode::conversation);
  EXPECT_EQ(e.route(), (AIRoute{Assistant::codex, QStringLiteral("big-model")}));
  ASSERT_EQ(e.transcript().size(), 1);
  EXPECT_EQ(e.transcript()[0].attachments[0].kind, ChatAttachment::Kind::image);
  e.askFollowUp(QStringLiteral("and?"));
  // The picture is gone: no path is sent, and the question says so.
  EXPECT_TRUE(h.asked.last().images.isEmpty());
  EXPECT_TRUE(h.asked.last().question.contains(QStringLiteral("An image named Screenshot was attached earlier")));
  EXPECT_EQ(h.saved.size(), 1);
  EXPECT_EQ(h.saved.value(QStringLiteral("ID")).title, QStringLiteral("Old"));
  EXPECT_EQ(h.saved.value(QStringLiteral("ID")).turns.size(), 2);
}

TEST(ConversationEngine, AFailedQuestionSaysWhatFailedAndWhereToSetUpAnAssistant) {
  struct Case {
    AIFailure failure;
    QString answer;
  };
  const Case cases[] = {
      {{"The Claude Code command line tool was not found.", true},
       "The Claude Code command line tool was not found. Set up an assistant in Brevane Settings, under Assistant."},
      {{"claude failed: Invalid API key \u00b7 Please run /login", true},
       "claude failed: Invalid API key \u00b7 Please run /login Set up an assistant in Brevane Settings, under Assistant."},
      // A connection lost midway: what came stays, the failure follows, no settings would mend it.
      {{"Could not reach OpenRouter: Connection refused", false}, "answer\n\nCould not reach OpenRouter: Connection refused"},
  };
  for (const Case& c : cases) {
    Harness h;
    h.failure = c.failure;
    h.engine->ask("what is DNS");
    EXPECT_EQ(h.engine->transcript().last().answer, c.answer) << c.failure.sentence.toStdString();
    EXPECT_FALSE(h.engine->isThinking());
  }
}

// Asked with no assistant at all, the turn fails with the sentence the ask row showed.
TEST(ConversationEngine, WithNoAssistantTheTurnFailsWithTheAskRowsSentence) {
  EngineServices s = EngineServices::none();
  s.assistantAvailable = [] { return false; };
  s.defaultRoute = [] { return AIRoute{Assistant::claude, QString()}; };
  SearchEngine engine(s);
  engine.switchMode(PanelMode::ask, QString());
  engine.update("what is DNS");
  const QString sentence = QStringLiteral("No assistant is set up yet. Set up an assistant in Brevane Settings, under Assistant.");
  EXPECT_EQ(engine.results().value(0).subtitle, sentence);
  engine.ask("what is DNS");
  ASSERT_EQ(engine.transcript().size(), 1);
  EXPECT_TRUE(engine.transcript().last().failed);
  EXPECT_EQ(engine.transcript().last().answer, sentence);
  EXPECT_FALSE(engine.isThinking());
}

TEST(ConversationEngine, AFailedTurnIsNeverSentBackAsHistory) {
  // Failing at once (nothing came) and midway (a first word came before the failure).
  for (const bool setupMayHelp : {true, false}) {
    Harness h;
    h.engine->ask("first");
    h.failure = AIFailure{QStringLiteral("claude failed: Invalid API key"), setupMayHelp};
    h.engine->askFollowUp("second");
    ASSERT_TRUE(h.engine->transcript().last().failed);
    h.failure.reset();
    h.engine->askFollowUp("third");
    ASSERT_EQ(h.asked.size(), 3);
    // The failed question and its sentence stay in the transcript, and out of what is asked.
    EXPECT_EQ(h.engine->transcript().size(), 3);
    EXPECT_EQ(h.asked.last().history, (QList<std::pair<QString, QString>>{{QStringLiteral("first"), QStringLiteral("answer 1")}}));
  }
}

// A question typed while the answer still comes is not taken: it stays where it was typed, and the
// status line says why until the answer is whole, whatever pieces come meanwhile.
TEST(ConversationEngine, AFollowUpWhileTheAnswerComesIsNotTakenAndSaysWhy) {
  Harness h;
  h.holdAnswers = true;
  SearchEngine& e = *h.engine;
  e.ask(QStringLiteral("first"));
  h.nextPiece();
  EXPECT_TRUE(e.isThinking());
  EXPECT_EQ(e.status(), QString());
  const QString why = QStringLiteral("The answer is still coming. Press Enter again when it has finished.");
  EXPECT_FALSE(e.askFollowUp(QStringLiteral("second")));
  EXPECT_EQ(e.status(), why);
  h.nextPiece();
  EXPECT_EQ(e.status(), why);
  EXPECT_EQ(e.transcript().size(), 1);
  EXPECT_EQ(h.asked.size(), 1);
  h.finish();
  EXPECT_EQ(e.status(), QString());
  EXPECT_FALSE(e.askFollowUp(QStringLiteral("  \n")));
  EXPECT_TRUE(e.askFollowUp(QStringLiteral("second")));
  ASSERT_EQ(h.asked.size(), 2);
  EXPECT_EQ(h.asked.last().question, QStringLiteral("second"));
}

// A clipboard attachment whose owner takes its time goes with the question asked while it was
// made, and with no other: a question waits for it, and one left behind (the conversation left,
// the panel hidden) is dropped when it comes. One that fails lets the question go without it and
// says why.
TEST(ConversationEngine, AClipboardAttachmentGoesWithTheQuestionItWasChosenFor) {
  ChatAttachment clip = text(QStringLiteral("Clipboard"));
  clip.source = ChatAttachment::Source::clipboard;
  const AttachmentError unanswered{QStringLiteral("The program holding the clipboard does not answer.")};
  struct Case {
    const char* name;
    bool inConversation;                          // a first question was answered before
    std::function<void(SearchEngine&)> meanwhile;  // after choosing the clipboard, before it comes
    AttachmentOutcome arrives;
    QStringList turnAttachments;  // of the last turn, once everything came
    int asked;                    // questions sent to the assistant by then
    QString status;
  };
  const QList<Case> cases{
      {"asked at once", false, [](SearchEngine& e) { e.ask(QStringLiteral("what is this")); }, clip, {"Clipboard"}, 1, {}},
      {"asked as a follow-up", true, [](SearchEngine& e) { e.askFollowUp(QStringLiteral("and this")); }, clip, {"Clipboard"}, 2, {}},
      {"the owner does not answer", false, [](SearchEngine& e) { e.ask(QStringLiteral("what is this")); }, unanswered, {}, 1,
       unanswered.message},
      {"the conversation left", true, [](SearchEngine& e) { e.exitConversation(); }, clip, {}, 1, {}},
      {"the panel hidden", true, [](SearchEngine& e) { e.reset(); }, clip, {}, 1, {}},
      {"left while the question waits", false,
       [](SearchEngine& e) {
         e.ask(QStringLiteral("what is this"));
         e.exitConversation();
       },
       clip, {}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    SearchEngine& e = *h.engine;
    if (c.inConversation) e.ask(QStringLiteral("first"));
    e.attachClipboard();
    ASSERT_EQ(h.clipboardAsked.size(), 1);
    const qsizetype askedBefore = h.asked.size();
    c.meanwhile(e);
    EXPECT_EQ(h.asked.size(), askedBefore) << "nothing is sent before the attachment has come";
    h.clipboardAsked.takeFirst()(c.arrives);
    EXPECT_EQ(h.asked.size(), c.asked);
    EXPECT_TRUE(e.pendingAttachments().isEmpty()) << "nothing is left for a later question";
    QStringList names;
    if (!e.transcript().isEmpty())
      for (const ChatAttachment& a : e.transcript().last().attachments) names << a.name;
    EXPECT_EQ(names, c.turnAttachments);
    if (c.asked > 0 && !c.turnAttachments.isEmpty()) {
      EXPECT_TRUE(h.asked.last().question.contains(QStringLiteral("--- Clipboard contents ---")));
    }
    EXPECT_EQ(e.status(), c.status);
    // The next question, in this conversation or a new one, goes alone.
    if (e.mode() == SearchEngine::Mode::conversation) e.askFollowUp(QStringLiteral("next"));
    else e.ask(QStringLiteral("next"));
    EXPECT_TRUE(e.transcript().last().attachments.isEmpty());
  }
}
