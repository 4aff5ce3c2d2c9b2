/*
 * Pins the text side of the OpenRouter exchange with literal inputs: streamed lines become answer
 * text, failed replies become sentences, and a question with its history and images becomes a
 * request body. The later tests cover the model list and what a status says about a key. Statuses
 * and reply bytes are passed in directly, so no case needs a connection; only the image tests
 * touch the disk, through folders from TestEnvironment.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include "ai/OpenRouterAccount.h"
#include "ai/OpenRouterClient.h"
#include "support/TestEnvironment.h"

TEST(OpenRouterTexts, EventLines) {
  // An empty string and nullopt differ here: a delta with empty content is still a text event,
  // while a line with nothing to show gives nullopt. The space after "data:" is optional and a
  // trailing carriage return is tolerated. An empty delta falls back to the whole message, and an
  // error without a message gives way to the choices. One element that is no object, or one
  // invalid UTF-8 byte, discards the whole line.
  const std::pair<QByteArray, std::optional<QString>> cases[] = {
      {R"(data: {"choices":[{"delta":{"content":"Hel"}}]})", "Hel"},
      {"data: {\"choices\":[{\"delta\":{\"content\":\"lo\"}}]}\r", "lo"},
      {R"(data:{"choices":[{"delta":{},"message":{"content":"whole"}}]})", "whole"},
      {R"(data: {"choices":[{"delta":{"content":""}}]})", ""},
      {R"(data: {"error":{"message":"quota gone"}})", "OpenRouter error: quota gone"},
      {R"(data: {"error":{"code":1},"choices":[{"delta":{"content":"x"}}]})", "x"},
      {R"(data: {"choices":[]})", std::nullopt},
      {R"(data: {"choices":[{"delta":{"content":"x"}},3]})", std::nullopt},
      {"data: [DONE]", std::nullopt},
      {"data:[DONE]", std::nullopt},
      {": keep-alive comment", std::nullopt},
      {"event: message", std::nullopt},
      {"", std::nullopt},
      {"data: not json", std::nullopt},
      {QByteArray("data: {\"choices\":[{\"delta\":{\"content\":\"\xff\"}}]}"), std::nullopt},
  };
  for (const auto& [line, text] : cases) EXPECT_EQ(OpenRouterClient::textFromEventLine(line), text) << line.toStdString();
  // An error message may quote the key back, so the caller passes the key along and its text is
  // replaced before the sentence is shown.
  EXPECT_EQ(OpenRouterClient::textFromEventLine(R"(data: {"error":{"message":"bad key sk-or-v1-secret"}})", "sk-or-v1-secret"),
            "OpenRouter error: bad key [redacted]");
}

TEST(OpenRouterTexts, FailureSentences) {
  const QByteArray thousand(1000, 'w');
  struct Case {
    int status;
    QByteArray body;
    QString key;
    QString sentence;
  };
  // Only 401 and 403 add the hint about the key. A plain body is trimmed, but a message taken from
  // JSON keeps its spaces, hence three before "Forbidden": one joins the sentences and two are the
  // message's own. The 1000 letters are cut to 300, and a body that is not UTF-8 adds nothing. The
  // 17-character key is replaced, the 7-character one is left as it is.
  const Case cases[] = {
      {500, "", "", "OpenRouter rejected the request (500)."},
      {403, R"({"error":{"message":"  Forbidden here "}})", "",
       "OpenRouter rejected the request (403). The key may be wrong or expired.   Forbidden here "},
      {401, "\n Unauthorized \n", "", "OpenRouter rejected the request (401). The key may be wrong or expired. Unauthorized"},
      {429, thousand, "", "OpenRouter rejected the request (429). " + QString(300, u'w')},
      {0, "plain", "", "OpenRouter rejected the request (0). plain"},
      {400, QByteArray("\xff\xfe", 2), "", "OpenRouter rejected the request (400)."},
      {401, R"({"error":{"message":"key sk-or-v1-12345678 is revoked"}})", "sk-or-v1-12345678",
       "OpenRouter rejected the request (401). The key may be wrong or expired. key [redacted] is revoked"},
      {401, "key abcdefg", "abcdefg", "OpenRouter rejected the request (401). The key may be wrong or expired. key abcdefg"},
  };
  for (const Case& c : cases) EXPECT_EQ(OpenRouterClient::failureMessage(c.status, c.body, c.key), c.sentence) << c.status;
}

TEST(OpenRouterTexts, HistoryBudgetKeepsWholeTurnsOnly) {
  const auto roles = [](const QJsonArray& messages) {
    QStringList out;
    for (const QJsonValue& m : messages) out << m.toObject().value("role").toString();
    return out;
  };
  ChatHistory twelve;
  // Each turn holds about 100 characters, so twelve stay far below the 6000-character budget and
  // only the limit of eight turns cuts. Turns 4 to 11 remain, which makes "4q" the oldest question
  // sent.
  for (int i = 0; i < 12; ++i) twelve << std::pair{QString::number(i) + QString(49, u'q'), QString(50, u'a')};
  const QJsonArray eight = OpenRouterClient::messages("now", twelve, {});
  ASSERT_EQ(eight.size(), 1 + 16 + 1);
  EXPECT_TRUE(eight[1].toObject().value("content").toString().startsWith("4q"));
  EXPECT_EQ(eight[0].toObject().value("content").toString(), "Answer directly and briefly. Use short paragraphs.");
  EXPECT_EQ(eight.last().toObject().value("content").toString(), "now");

  // The newest turn counts 6000 + 1 characters and does not fit. The small older turn is not taken
  // in its place, since that would leave a gap in the conversation.
  EXPECT_EQ(roles(OpenRouterClient::messages("q", {{"old", "x"}, {QString(6000, u'n'), "y"}}, {})),
            QStringList({"system", "user"}));
  // 5999 + 1 is exactly 6000 and still fits; the older turn's single character would make 6001.
  EXPECT_EQ(roles(OpenRouterClient::messages("q", {{"o", ""}, {QString(5999, u'n'), "y"}}, {})),
            QStringList({"system", "user", "assistant", "user"}));
}

TEST(OpenRouterTexts, ImagesTravelAsDataAddresses) {
  const QString folder = TestEnvironment::makeFolder("images");
  const QString readable = TestEnvironment::writeFile(folder + "/b.png", "png");
  // The missing file is skipped without spoiling the request, so the content holds the text and
  // one image.
  const QJsonArray messages = OpenRouterClient::messages("look", {}, {folder + "/missing.gif", readable});
  const QJsonArray content = messages.last().toObject().value("content").toArray();
  ASSERT_EQ(content.size(), 2);
  EXPECT_EQ(content[0].toObject(), (QJsonObject{{"type", "text"}, {"text", "look"}}));
  EXPECT_EQ(content[1].toObject().value("image_url").toObject().value("url").toString(), "data:image/png;base64,cG5n");

  QFile big(folder + "/huge.jpg");
  ASSERT_TRUE(big.open(QIODevice::WriteOnly));
  // One byte past the cap is the smallest size refused; resizing reaches it without writing 20 MB
  // from memory.
  ASSERT_TRUE(big.resize(OpenRouterClient::kImageCap + 1));
  big.close();
  QString problem;
  OpenRouterClient::messages("look", {}, {big.fileName()}, &problem);
  EXPECT_EQ(problem, "The image huge.jpg is larger than 20 MB, too large to send to OpenRouter.");
  // When an image is refused, the description is the problem's sentence instead of a body.
  EXPECT_EQ(OpenRouterClient::describeBody("look", {}, "m/x", {big.fileName()}), problem);
}

TEST(OpenRouterTexts, DescribedBodyIsSortedWithSlashesAndShortRuns) {
  const QString folder = TestEnvironment::makeFolder("images");
  // 300 bytes encode to 300 / 3 * 4 = 400 base64 characters, the count expected below after the
  // first twelve.
  const QString image = TestEnvironment::writeFile(folder + "/c.webp", QByteArray(300, 'x'));
  const QString body = OpenRouterClient::describeBody("hi", {}, "", {image});
  EXPECT_TRUE(body.startsWith(R"({"messages":[{"content":"Answer directly)")) << body.toStdString();
  EXPECT_TRUE(body.contains(R"("url":"data:image/webp;base64,eHh4eHh4eHh4…(400 base64 characters)")) << body.toStdString();
  // The empty model argument comes out as a full model id, and its slash is not escaped.
  EXPECT_TRUE(body.endsWith(R"("model":"openai/gpt-5.6-luna","stream":true})")) << body.toStdString();
}

TEST(OpenRouterTexts, ModelOrders) {
  QList<OpenRouterModel> byId{{"b/x", "1"}, {"A/y", "2"}, {"a/z", "3"}, {"b/x", "4"}};
  OpenRouterClient::sortById(byId);
  // Entries with equal ids keep their incoming order: "1" stays before "4".
  EXPECT_EQ(byId, (QList<OpenRouterModel>{{"A/y", "2"}, {"a/z", "3"}, {"b/x", "1"}, {"b/x", "4"}}));

  using OpenRouterAccount::parseModels;
  EXPECT_FALSE(parseModels(200, R"({"data":[]})"));
  EXPECT_FALSE(parseModels(200, R"({"data":[{"id":"a"},1]})"));
  EXPECT_FALSE(parseModels(500, R"({"data":[{"id":"a"}]})"));
  EXPECT_FALSE(parseModels(std::nullopt, R"({"data":[{"id":"a"}]})"));
  // Entries without a usable id are dropped, and a list left with none counts as a failure, not as
  // an empty list.
  EXPECT_FALSE(parseModels(200, R"({"data":[{"name":"no id"},{"id":""}]})"));
  EXPECT_EQ(parseModels(200, R"({"data":[{"id":"z/1","name":"Zeta"},{"id":"a/2","name":""},{"name":"x"},{"id":"b/3","name":"alpha"}]})"),
            (QList<OpenRouterModel>{{"a/2", "a/2"}, {"b/3", "alpha"}, {"z/1", "Zeta"}}));

  QJsonArray fixture;
  for (const OpenRouterModel& m : OpenRouterAccount::FakeOpenRouter::fixtureModels())
    fixture.append(QJsonObject{{"id", m.id}, {"name", m.name}});
  const auto sorted = parseModels(200, QJsonDocument(QJsonObject{{"data", fixture}}).toJson());
  ASSERT_TRUE(sorted);
  EXPECT_EQ(sorted->first().name, "Anthropic: Claude Stand-in Haiku");
  QStringList names;
  for (const OpenRouterModel& m : *sorted) names << m.name;
  // Names sort as text, not by number: Model 1 is followed by Model 10 to 19, which makes eleven
  // entries, so Model 2 is the twelfth.
  const qsizetype one = names.indexOf("Stand-in: Model 1");
  EXPECT_EQ(names.mid(one, 12).last(), "Stand-in: Model 2");
  EXPECT_EQ(names[one + 1], "Stand-in: Model 10");
}

TEST(OpenRouterTexts, KeyCheckByStatus) {
  using OpenRouterAccount::KeyCheck;
  // Only 200 proves the key and only 401, 403 and 404 condemn it. Every other row, even 201, says
  // nothing about the key and counts as unreachable, so a busy or failing server does not make a
  // good key look refused.
  const std::pair<std::optional<int>, KeyCheck> cases[] = {
      {std::nullopt, KeyCheck::unreachable}, {200, KeyCheck::works},       {401, KeyCheck::refused},
      {403, KeyCheck::refused},              {404, KeyCheck::refused},     {408, KeyCheck::unreachable},
      {429, KeyCheck::unreachable},          {500, KeyCheck::unreachable}, {503, KeyCheck::unreachable},
      {201, KeyCheck::unreachable},          {302, KeyCheck::unreachable},
  };
  for (const auto& [status, check] : cases) EXPECT_EQ(OpenRouterAccount::keyCheck(status), check) << status.value_or(-1);
}
