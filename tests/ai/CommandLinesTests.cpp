#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "ai/AI.h"
#include "support/TestEnvironment.h"

namespace {
ChatHistory turns(int count, int questionLength = 5, int answerLength = 5) {
  ChatHistory h;
  for (int i = 1; i <= count; ++i)
    h << std::pair{QString::number(i) + QString(questionLength - 1, u'q'), QString(answerLength, u'a')};
  return h;
}

// A block "Q: …\nA: …" of exactly `length` characters.
std::pair<QString, QString> turnOfBlockLength(int length, QChar fill) {
  return {QString(fill), QString(length - 8, fill)};
}
}  // namespace

TEST(PromptWithHistory, KeepsTheNewestTurnsWithinTheBudget) {
  EXPECT_EQ(AI::promptWithHistory("hi", {}), "hi");

  const QString ten = AI::promptWithHistory("now?", turns(10));
  EXPECT_TRUE(ten.startsWith("Earlier in this conversation:\n\nQ: 3qqqq\nA: aaaaa\n\nQ: 4qqqq"));
  EXPECT_FALSE(ten.contains("Q: 2qqqq"));
  EXPECT_TRUE(ten.endsWith("Q: 10qqqq\nA: aaaaa\n\nNow answer this, using the exchange above as context:\n\nnow?"));

  // The newest block alone is longer than the budget: its first 6000 characters and an ellipsis.
  const QString cut = AI::promptWithHistory("q", {turnOfBlockLength(7000, u'x')});
  const QStringList parts = cut.split("\n\n");
  ASSERT_EQ(parts.size(), 4);
  EXPECT_EQ(parts[1].size(), 6001);
  EXPECT_TRUE(parts[1].endsWith(u'\u2026'));

  // 5850 then 300: 150 left, too little to show a part of the older turn.
  const QString dropped = AI::promptWithHistory("q", {turnOfBlockLength(300, u'o'), turnOfBlockLength(5850, u'n')});
  EXPECT_FALSE(dropped.contains("oooo"));
  // 5700 then 1000: the older block is cut to its first 300 characters.
  const QString partial = AI::promptWithHistory("q", {turnOfBlockLength(1000, u'o'), turnOfBlockLength(5700, u'n')});
  const QStringList pieces = partial.split("\n\n");
  ASSERT_EQ(pieces.size(), 5);
  EXPECT_EQ(pieces[1].size(), 301);
  EXPECT_TRUE(pieces[1].startsWith("Q: o\nA: ooo"));
}

TEST(CommandLines, CodexArgumentsPutThePromptLastAfterTheMarker) {
  EXPECT_EQ(AI::codexArguments("-5+3?", "gpt-5.6-luna", {"/a.png", "/b.jpg"}),
            QStringList({"exec", "-i", "/a.png", "-i", "/b.jpg", "--json", "--sandbox", "read-only",
                         "--skip-git-repo-check", "--ephemeral", "-m", "gpt-5.6-luna", "--", "-5+3?"}));
  EXPECT_EQ(AI::codexArguments("p", "", {}),
            QStringList({"exec", "--json", "--sandbox", "read-only", "--skip-git-repo-check", "--ephemeral", "--", "p"}));
}

TEST(CommandLines, ClaudeOffersNoToolsAndReadsTheQuestionOnItsInput) {
  const AI::CLIInvocation plain = AI::invocation(AIBackend::claude, "-5+3?", {}, {}, "");
  EXPECT_EQ(plain.arguments,
            QStringList({"-p", "--output-format", "stream-json", "--include-partial-messages", "--verbose",
                         "--system-prompt", AI::answerInstruction(), "--tools", "", "--disallowedTools",
                         "Bash,Read,Glob,Grep,Edit,MultiEdit,Write,NotebookEdit,WebSearch,WebFetch,Task",
                         "--strict-mcp-config"}));
  EXPECT_EQ(plain.input, QByteArray("-5+3?"));

  const AI::CLIInvocation withModel = AI::invocation(AIBackend::claude, "q", {}, {}, "opus");
  EXPECT_EQ(withModel.arguments.mid(11), QStringList({"--model", "opus", "--strict-mcp-config"}));

  const QString image = TestEnvironment::writeFile(TestEnvironment::makeFolder("img") + "/a.PNG", "png-bytes");
  const AI::CLIInvocation withImages = AI::invocation(AIBackend::claude, "look", {}, {image, "/missing.gif"}, "");
  EXPECT_EQ(withImages.arguments.mid(0, 3), QStringList({"-p", "--input-format", "stream-json"}));
  EXPECT_FALSE(withImages.arguments.contains("look"));
  ASSERT_TRUE(withImages.input);
  EXPECT_EQ(*withImages.input,
            R"({"message":{"content":[{"text":"look","type":"text"},{"source":{"data":"cG5nLWJ5dGVz","media_type":"image/png","type":"base64"},"type":"image"}],"role":"user"},"type":"user"})"
            "\n");
}

// The prompt, however short or long, with or without earlier turns and images, is never an
// argument (every user of the machine can read those); it reaches the tool whole on its input.
TEST(CommandLines, ThePromptIsNeverAnArgument) {
  const QString image = TestEnvironment::writeFile(TestEnvironment::makeFolder("img") + "/b.png", "png");
  const ChatHistory history{{"earlier secret question", "earlier secret answer"}};
  struct Case {
    const char* name;
    QString question;
    ChatHistory history;
    QStringList images;
  };
  const Case cases[] = {
      {"short", "secret?", {}, {}},
      {"an option's look", "--secret", {}, {}},
      {"with earlier turns", "secret now", history, {}},
      {"with an image", "secret picture", {}, {image}},
      {"longer than an argument may be", "secret " + QString(200 * 1024, u'x'), {}, {}},
  };
  for (const Case& c : cases) {
    for (const AIBackend tool : {AIBackend::claude, AIBackend::codex}) {
      SCOPED_TRACE(std::string(c.name) + " " + AIBackends::rawValue(tool).toStdString());
      const AI::CLIInvocation inv = AI::invocation(tool, c.question, c.history, c.images, "m");
      for (const QString& argument : inv.arguments) EXPECT_FALSE(argument.contains("secret")) << argument.left(100).toStdString();
      ASSERT_TRUE(inv.input);
      const QString prompt = AI::promptWithHistory(c.question, c.history);
      const QString input = QString::fromUtf8(*inv.input);
      if (tool == AIBackend::codex) {
        EXPECT_EQ(inv.arguments.mid(inv.arguments.size() - 2), QStringList({"--", "-"}));
        EXPECT_EQ(input, AI::answerInstruction() + "\n\n" + prompt);
      } else if (c.images.isEmpty()) {
        EXPECT_EQ(input, prompt);
      } else {
        EXPECT_TRUE(input.contains("\"text\":\"" + prompt + "\""));
      }
    }
  }
}

TEST(OutputLines, ClaudeStreamLines) {
  using Kind = AI::StreamText::Kind;
  struct Case {
    const char* line;
    std::optional<AI::StreamText> text;
  };
  const Case cases[] = {
      {R"({"type":"stream_event","event":{"delta":{"type":"text_delta","text":"Hel"}}})", AI::StreamText{"Hel", Kind::delta}},
      {R"({"stream_event":{"delta":{"text":""}}})", AI::StreamText{"", Kind::delta}},
      {R"({"event":{"delta":{"partial_json":"{"}},"type":"assistant","message":{"content":[{"text":"x"}]}})", std::nullopt},
      {R"({"event":"x","stream_event":{"delta":{"text":"s"}}})", AI::StreamText{"s", Kind::delta}},
      {R"({"type":"assistant","message":{"content":[{"type":"text","text":"Hel"},{"type":"tool_use"},{"text":"lo"}]}})",
       AI::StreamText{"Hello", Kind::message}},
      {R"({"type":"assistant","message":{"content":[{"type":"tool_use"}]}})", std::nullopt},
      {R"({"type":"assistant","message":{"content":["text"]}})", std::nullopt},
      {R"({"type":"user","message":{"content":[{"text":"x"}]}})", std::nullopt},
      {R"({"type":"result","result":"Hello"})", std::nullopt},
      {"not json", std::nullopt},
      {"[1]", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(AI::textFromStreamLine(c.line), c.text) << c.line;
}

TEST(OutputLines, CodexJsonLines) {
  const std::pair<const char*, std::optional<QString>> cases[] = {
      {R"({"type":"item.completed","item":{"type":"agent_message","text":"Hi"}})", "Hi"},
      {R"({"type":"item.started","item":{"type":"agent_message","text":"Also"}})", "Also"},
      {R"({"type":"item.completed","item":{"type":"reasoning","text":"Hmm"}})", std::nullopt},
      {R"({"type":"item.completed","item":{"type":"agent_message","text":""}})", std::nullopt},
      {R"({"type":"error","message":"quota"})", "Codex error: quota"},
      {R"({"type":"error","message":{"x":1},"item":{"type":"agent_message","text":"T"}})", "T"},
      {R"({"type":"turn.completed"})", std::nullopt},
      {"{", std::nullopt},
  };
  for (const auto& [line, text] : cases) EXPECT_EQ(AI::textFromCodexLine(line), text) << line;
}

TEST(CommandLines, MediaTypesAndBase64Runs) {
  const std::pair<const char*, const char*> types[] = {
      {"/x/a.PNG", "image/png"}, {"/x/a.gif", "image/gif"}, {"/x/a.webp", "image/webp"},
      {"/x/a.heic", "image/jpeg"}, {"/x/noext", "image/jpeg"},
  };
  for (const auto& [path, type] : types) EXPECT_EQ(AI::mediaType(path), type) << path;

  EXPECT_EQ(AI::shortenBase64(QString(300, u'A')), QString(12, u'A') + "\u2026(300 base64 characters)");
  EXPECT_EQ(AI::shortenBase64(QString(199, u'A')), QString(199, u'A'));
  EXPECT_EQ(AI::shortenBase64("a " + QString(250, u'b') + " c " + QString(200, u'+')),
            "a " + QString(12, u'b') + "\u2026(250 base64 characters) c " + QString(12, u'+') +
                "\u2026(200 base64 characters)");
}

TEST(CommandLines, DescriptionShowsArgumentsOnOneLineAndTheInputAfter) {
  const QString question = "line one\nline two " + QString(100, u'z');
  const QString text = AI::describeInvocation(question, {}, {}, AIRoute{Assistant::claude, ""});
  EXPECT_TRUE(text.startsWith("claude arguments: -p --output-format stream-json "));
  EXPECT_EQ(text.section(u'\n', 0, 0), "claude arguments: -p --output-format stream-json --include-partial-messages --verbose "
                                       "--system-prompt " + AI::answerInstruction() +
                                           " --tools  --disallowedTools "
                                           "Bash,Read,Glob,Grep,Edit,MultiEdit,Write,NotebookEdit,WebSearch,WebFetch,Task "
                                           "--strict-mcp-config");
  EXPECT_EQ(text.section(u'\n', 1), "claude stdin: " + question);

  const QString image = TestEnvironment::writeFile(TestEnvironment::makeFolder("img") + "/b.png", QByteArray(300, 'A'));
  const QString withImage = AI::describeInvocation("q", {}, {image}, AIRoute{Assistant::claude, ""});
  const QStringList lines = withImage.split(u'\n');
  ASSERT_EQ(lines.size(), 3);  // the message ends with its own line feed
  EXPECT_TRUE(lines[1].startsWith("claude stdin: {\"message\""));
  EXPECT_TRUE(lines[1].contains("(400 base64 characters)"));

  EXPECT_EQ(AI::describeInvocation("q", {}, {}, AIRoute{Assistant::codex, "m"}),
            "codex arguments: exec --json --sandbox read-only --skip-git-repo-check --ephemeral -m m -- -\n"
            "codex stdin: " + AI::answerInstruction() + "\n\nq");
}

TEST(Failures, SentencesOfARunThatDeliveredNothing) {
  const QString thousand = QString(1000, u'e');
  EXPECT_EQ(AI::failureSentence(AIBackend::codex, "\n  " + thousand + " \n"), "codex failed: " + QString(300, u'e'));
  EXPECT_EQ(AI::failureSentence(AIBackend::codex, " \n\t "), "No answer came back from codex.");
  EXPECT_EQ(AI::failureSentence(AIBackend::claude, ""), "No answer came back from claude.");
  EXPECT_EQ(AI::missingToolSentence(AIBackend::claude), "The Claude Code command line tool was not found.");
  EXPECT_EQ(AI::missingToolSentence(AIBackend::codex), "The Codex command line tool was not found.");
}
