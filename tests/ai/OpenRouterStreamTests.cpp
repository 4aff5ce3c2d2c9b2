// The OpenRouter client against a loopback server inside the test: streamed answers, failures,
// stalls and cancels, the one-shot completion and the model list. The control switch is on, so
// the client reaches only the server named by BREVANE_OPENROUTER_URL, and the key comes from the
// stand-in store.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTimer>
#include <mutex>

#include "ai/APIKeyStore.h"
#include "ai/AnswerLimit.h"
#include "ai/OpenRouterClient.h"
#include "foundation/Defaults.h"
#include "foundation/SerialQueue.h"
#include "support/LocalHttpServer.h"
#include "support/TestEnvironment.h"
#include "support/TraceCapture.h"

namespace {
const QString kKey = QStringLiteral("sk-or-v1-streamtest");

// A failure's sentence is kept as the last piece; whether setting up may mend it, beside.
struct Answer {
  std::mutex lock;
  QStringList pieces;
  std::optional<bool> setupMayHelp;  // set once a failure came
  int finishes = 0;
  QStringList snapshot() {
    std::lock_guard guard(lock);
    return pieces;
  }
  int finished() {
    std::lock_guard guard(lock);
    return finishes;
  }
};

QByteArray event(const QString& text) {
  const QJsonObject o{{"choices", QJsonArray{QJsonObject{{"delta", QJsonObject{{"content", text}}}}}}};
  return "data: " + QJsonDocument(o).toJson(QJsonDocument::Compact) + "\n\n";
}

void head(QTcpSocket* socket, int status, const QByteArray& type = "text/event-stream") {
  socket->write("HTTP/1.1 " + QByteArray::number(status) + " Scripted\r\nContent-Type: " + type +
                "\r\nConnection: close\r\n\r\n");
}

class OpenRouterStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qputenv("BREVANE_CONTROL", "1");
    TestEnvironment::useStoreSuffix(".unit");
    qputenv("BREVANE_OPENROUTER_URL", server_.url("/api/v1/").toUtf8());
    APIKeyStore::shared().useStandIn(0);
    ASSERT_EQ(APIKeyStore::shared().save(kKey), 0);
    OpenRouterClient::shared().setIdleTimeoutForTesting(60000);
    OpenRouterClient::shared().setContentTimeoutForTesting(OpenRouterClient::kContentTimeoutMs);
  }
  void TearDown() override {
    OpenRouterClient::shared().cancel();
    APIKeyStore::shared().useStandIn(std::nullopt);
    qunsetenv("BREVANE_OPENROUTER_URL");
    TestEnvironment::clearStoreSuffix();
    qunsetenv("BREVANE_CONTROL");
  }
  std::shared_ptr<Answer> ask(const QString& question = "hi", const QString& model = {}) {
    auto answer = std::make_shared<Answer>();
    OpenRouterClient::shared().ask(
        question, {}, model, {}, DeliveryQueues::serial(queue_),
        [answer](const QString& piece) {
          std::lock_guard guard(answer->lock);
          answer->pieces << piece;
        },
        [answer](const AIFailure& failure) {
          std::lock_guard guard(answer->lock);
          answer->pieces << failure.sentence;
          answer->setupMayHelp = failure.setupMayHelp;
        },
        [answer] {
          std::lock_guard guard(answer->lock);
          ++answer->finishes;
        });
    return answer;
  }
  // Turns the loopback server until the answer has ended (a safety bound, not a measure).
  QStringList ended(const std::shared_ptr<Answer>& answer) {
    EXPECT_TRUE(pumpUntil([&] { return answer->finished() > 0; }, 30000));
    queue_.flush();
    EXPECT_EQ(answer->finished(), 1);
    return answer->snapshot();
  }
  LocalHttpServer server_;
  SerialQueue queue_{"test.openrouter"};
};
}  // namespace

TEST_F(OpenRouterStreamTest, AnswersArriveAsTheBytesDo) {
  server_.respond = [](QTcpSocket* socket, const LocalHttpServer::Request&) {
    head(socket, 200);
    socket->write(": warming up\n\n" + event("A") + event("B") + event("C"));
    const QByteArray euro = event(QStringLiteral("\u20ac!"));
    const qsizetype cut = euro.indexOf("\xe2\x82") + 1;  // inside the three bytes of the euro sign
    socket->write(euro.left(cut));
    socket->flush();
    QTimer::singleShot(200, socket, [socket, euro, cut] {
      socket->write(euro.mid(cut) + "data: [DONE]\n\n");
      socket->disconnectFromHost();
    });
  };
  const QStringList pieces = ended(ask("question", "anthropic/claude-x"));
  EXPECT_EQ(pieces.join(QString()), QStringLiteral("ABC\u20ac!"));
  EXPECT_EQ(pieces.first(), "ABC");  // three events in one write make one piece
  ASSERT_EQ(server_.requests().size(), 1);
  const LocalHttpServer::Request& request = server_.requests().first();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/api/v1/chat/completions");
  EXPECT_EQ(request.headers.value("authorization"), "Bearer " + kKey.toUtf8());
  EXPECT_EQ(request.headers.value("accept"), "text/event-stream");
  const QJsonObject body = QJsonDocument::fromJson(request.body).object();
  EXPECT_EQ(body.value("model").toString(), "anthropic/claude-x");
  EXPECT_TRUE(body.value("stream").toBool());
  EXPECT_EQ(body.value("messages").toArray().last().toObject().value("content").toString(), "question");
}

TEST_F(OpenRouterStreamTest, FailuresAreOneSentence) {
  struct Case {
    int status;
    QByteArray body;
    QString sentence;
    bool setupMayHelp = false;  // only a refused key is mended in the settings
  };
  const Case cases[] = {
      {401, R"({"error":{"message":"No auth credentials found"}})",
       "OpenRouter rejected the request (401). The key may be wrong or expired. No auth credentials found", true},
      {403, R"({"error":{"message":"Key sk-or-v1-streamtest is disabled"}})",
       "OpenRouter rejected the request (403). The key may be wrong or expired. Key [redacted] is disabled", true},
      {429, "slow down", "OpenRouter rejected the request (429). slow down"},
      {500, "", "OpenRouter rejected the request (500)."},
      {302, "", "OpenRouter rejected the request (302)."},
      {200, ": nothing but comments\n\n", "No answer came back from OpenRouter."},
  };
  TraceCapture trace;
  for (const Case& c : cases) {
    server_.respond = [c](QTcpSocket* socket, const LocalHttpServer::Request&) {
      socket->write("HTTP/1.1 " + QByteArray::number(c.status) + " Scripted\r\nLocation: http://127.0.0.1:1/elsewhere\r\n" +
                    "Content-Length: " + QByteArray::number(c.body.size()) + "\r\nConnection: close\r\n\r\n" + c.body);
      socket->disconnectFromHost();
    };
    const auto answer = ask();
    EXPECT_EQ(ended(answer), QStringList({c.sentence})) << c.status;
    EXPECT_EQ(answer->setupMayHelp, std::optional(c.setupMayHelp)) << c.status;
  }
  // The redirect was not followed: one request per case.
  EXPECT_EQ(server_.requests().size(), qsizetype(std::size(cases)));
  // Every failure was logged, and neither the key nor the Authorization header ever was.
  const QString logged = trace.lines().join(u'\n');
  EXPECT_TRUE(logged.contains("openrouter: OpenRouter rejected the request (403)")) << logged.toStdString();
  EXPECT_FALSE(logged.contains(kKey) || logged.contains("Bearer")) << logged.toStdString();
}

TEST_F(OpenRouterStreamTest, AStalledAnswerIsGivenUpAfterItsIdleTime) {
  OpenRouterClient::shared().setIdleTimeoutForTesting(400);
  server_.respond = [](QTcpSocket* socket, const LocalHttpServer::Request&) {
    head(socket, 200);
    socket->write(event("partial"));
    socket->flush();  // and then nothing more
  };
  const QStringList pieces = ended(ask());
  ASSERT_EQ(pieces.size(), 2);
  EXPECT_EQ(pieces[0], "partial");
  EXPECT_TRUE(pieces[1].startsWith("Could not reach OpenRouter: ")) << pieces[1].toStdString();
}

// The service keeps a waiting connection alive with comment lines, which the idle limit counts as
// traffic: only text keeps an answer going.
TEST_F(OpenRouterStreamTest, AnAnswerWithoutTextIsEndedThoughCommentsKeepComing) {
  EXPECT_EQ(OpenRouterClient::noTextSentence(OpenRouterClient::kContentTimeoutMs),
            "The answer was stopped because OpenRouter sent no text for 120 seconds.");
  OpenRouterClient::shared().setIdleTimeoutForTesting(1000);
  OpenRouterClient::shared().setContentTimeoutForTesting(2000);
  // Comments every 100 ms; text, when there is any, at the times given.
  const auto serve = [this](QList<int> textAtMs, int endAtMs) {
    auto connection = std::make_shared<QPointer<QTcpSocket>>();
    server_.respond = [connection, textAtMs, endAtMs](QTcpSocket* socket, const LocalHttpServer::Request&) {
      *connection = socket;
      head(socket, 200);
      auto* comments = new QTimer(socket);
      QObject::connect(comments, &QTimer::timeout, socket, [socket] {
        if (socket->state() == QAbstractSocket::ConnectedState) socket->write(": OPENROUTER PROCESSING\n\n");
      });
      comments->start(100);
      for (qsizetype i = 0; i < textAtMs.size(); ++i)
        QTimer::singleShot(textAtMs[i], socket, [socket, i] { socket->write(event(QString(QChar(char16_t(u'a' + i))))); });
      if (endAtMs > 0)
        QTimer::singleShot(endAtMs, socket, [socket] {
          socket->write("data: [DONE]\n\n");
          socket->disconnectFromHost();
        });
    };
    return connection;
  };

  auto connection = serve({}, 0);
  EXPECT_EQ(ended(ask()), QStringList({"The answer was stopped because OpenRouter sent no text for 2 seconds."}));
  // The request was ended from this side.
  EXPECT_TRUE(pumpUntil([&] { return !*connection || (*connection)->state() != QAbstractSocket::ConnectedState; }, 10000));

  // Text that stops coming ends the answer the same way, after what came.
  serve({200, 700}, 0);
  EXPECT_EQ(ended(ask()),
            QStringList({"a", "b", "The answer was stopped because OpenRouter sent no text for 2 seconds."}));

  // Each piece of text starts the time again, so an answer longer than it ends as it should.
  serve({500, 1000, 1500, 2000, 2500}, 3000);
  EXPECT_EQ(ended(ask()).join(QString()), "abcde");
}

TEST_F(OpenRouterStreamTest, ALineBeyondTheCapEndsTheAnswer) {
  server_.respond = [](QTcpSocket* socket, const LocalHttpServer::Request&) {
    head(socket, 200);
    socket->write(event("before") + "data: " + QByteArray(OpenRouterClient::kLineCap + 10, 'x'));
    socket->flush();
  };
  EXPECT_EQ(ended(ask()),
            QStringList({"before", "OpenRouter sent a line of more than 1 MB, so the answer stops here."}));
}

TEST_F(OpenRouterStreamTest, ACancelledAnswerSaysNothingMore) {
  QPointer<QTcpSocket> held;
  server_.respond = [&held](QTcpSocket* socket, const LocalHttpServer::Request&) {
    head(socket, 200);
    socket->write(event("first"));
    socket->flush();
    held = socket;
  };
  auto answer = ask();
  ASSERT_TRUE(pumpUntil([&] { return !answer->snapshot().isEmpty(); }, 30000));
  OpenRouterClient::shared().cancel();
  if (held) {
    held->write(event("second"));
    held->disconnectFromHost();
  }
  // A later question answers normally; the first gets neither more text nor its end.
  server_.respond = [](QTcpSocket* socket, const LocalHttpServer::Request&) {
    head(socket, 200);
    socket->write(event("next"));
    socket->disconnectFromHost();
  };
  EXPECT_EQ(ended(ask()), QStringList({"next"}));
  EXPECT_EQ(answer->snapshot(), QStringList({"first"}));
  EXPECT_EQ(answer->finished(), 0);
}

TEST_F(OpenRouterStreamTest, WithoutAKeyOrATestEndpointNothingIsSent) {
  APIKeyStore::shared().clear();
  EXPECT_EQ(ended(ask()), QStringList({OpenRouterClient::noKeySentence}));
  ASSERT_EQ(APIKeyStore::shared().save(kKey), 0);
  qputenv("BREVANE_OPENROUTER_URL", "https://openrouter.ai/api/v1/");
  EXPECT_EQ(ended(ask()), QStringList({"OpenRouter is not reached under the test channel."}));
  EXPECT_TRUE(server_.requests().isEmpty());
}

TEST_F(OpenRouterStreamTest, OneShotCompletionAndModelList) {
  server_.respond = [](QTcpSocket* socket, const LocalHttpServer::Request& request) {
    QByteArray body;
    int status = 200;
    if (request.path.endsWith("/models")) {
      body = R"({"data":[{"id":"z/b","name":"Zed"},{"id":"A/c"},{"name":"no id"},{"id":"a/a","name":"First"}]})";
    } else if (request.body.contains("empty please")) {
      body = R"({"choices":[]})";
    } else {
      body = R"({"choices":[{"message":{"content":"{\"terms\":[]}"}}]})";
    }
    socket->write("HTTP/1.1 " + QByteArray::number(status) + " OK\r\nContent-Length: " + QByteArray::number(body.size()) +
                  "\r\nConnection: close\r\n\r\n" + body);
    socket->disconnectFromHost();
  };
  std::optional<std::optional<QString>> completed;
  OpenRouterClient::shared().complete("system", "user", [&](std::optional<QString> text) { completed = text; });
  ASSERT_TRUE(pumpUntil([&] { return completed.has_value(); }));
  EXPECT_EQ(*completed, QString(R"({"terms":[]})"));
  const QJsonObject sent = QJsonDocument::fromJson(server_.requests().last().body).object();
  EXPECT_FALSE(sent.contains("stream"));
  EXPECT_EQ(sent.value("messages").toArray().first().toObject(), (QJsonObject{{"role", "system"}, {"content", "system"}}));

  completed.reset();
  OpenRouterClient::shared().complete("system", "empty please", [&](std::optional<QString> text) { completed = text; });
  ASSERT_TRUE(pumpUntil([&] { return completed.has_value(); }));
  EXPECT_FALSE(*completed);

  std::mutex lock;
  std::optional<QList<OpenRouterModel>> models;
  bool done = false;
  OpenRouterClient::shared().availableModels(DeliveryQueues::serial(queue_),
                                             [&](std::optional<QList<OpenRouterModel>> list, std::optional<QString>) {
                                               std::lock_guard guard(lock);
                                               models = list;
                                               done = true;
                                             });
  ASSERT_TRUE(pumpUntil([&] {
    std::lock_guard guard(lock);
    return done;
  }));
  EXPECT_EQ(models, (QList<OpenRouterModel>{{"A/c", "A/c"}, {"a/a", "First"}, {"z/b", "Zed"}}));
  EXPECT_EQ(server_.requests().last().method, "GET");
  EXPECT_EQ(server_.requests().last().headers.value("authorization"), "Bearer " + kKey.toUtf8());
}

// A service that never stops answering: past 1 MB of text the answer ends with the sentence that
// says so, the request is stopped, and nothing more arrives.
TEST_F(OpenRouterStreamTest, AnAnswerEndsAtItsLimitWithASentence) {
  auto connection = std::make_shared<QPointer<QTcpSocket>>();
  server_.respond = [connection](QTcpSocket* socket, const LocalHttpServer::Request&) {
    *connection = socket;
    head(socket, 200);
    auto* timer = new QTimer(socket);
    QObject::connect(timer, &QTimer::timeout, socket, [socket] {
      if (socket->state() != QAbstractSocket::ConnectedState) return;
      // 61 681 UTF-16 units a piece, ending in a character of two: the limit falls between the
      // two halves of the seventeenth piece's last one, which a cut must not split.
      socket->write(event(QString(61679, u'w') + QStringLiteral("\U0001F600")));
    });
    timer->start(5);
  };
  const QString answer = ended(ask()).join(QString());
  EXPECT_TRUE(answer.endsWith(AnswerLimit::cutSentence));
  EXPECT_EQ(answer.size(), AnswerLimit::kCharacters - 1 + AnswerLimit::cutSentence.size());
  EXPECT_EQ(answer.at(AnswerLimit::kCharacters - 2), u'w');
  // The service would go on for ever: the request was ended from this side.
  EXPECT_TRUE(pumpUntil([&] { return !*connection || (*connection)->state() != QAbstractSocket::ConnectedState; }, 10000));
}

// A service that sends without end what is no answer (comments, empty pieces, an error page that
// never ends) is followed no further than the budget of one answer: the answer then ends with the
// sentence that says so, after whatever text came, and the request is stopped.
TEST_F(OpenRouterStreamTest, OutputThatIsNoAnswerEndsAtTheBudget) {
  QByteArray comments;
  while (comments.size() < 256 * 1024) comments += ": OPENROUTER PROCESSING " + QByteArray(4000, '.') + "\n\n";
  // Pieces without text, each with a long member beside it, as a reasoning model may send them.
  QByteArray empties;
  while (empties.size() < 256 * 1024)
    empties += "data: {\"id\":\"" + QByteArray(60000, 'x') + "\",\"choices\":[{\"delta\":{\"content\":\"\"}}]}\n\n";
  const struct {
    const char* name;
    int status;
    QByteArray first;  // sent once before the flood
    QByteArray flood;  // sent again and again
    QStringList before;
  } cases[] = {
      {"comments", 200, {}, comments, {}},
      {"a piece of text, then empty pieces", 200, event("Hi"), empties, {"Hi"}},
      {"an error page without end", 500, {}, QByteArray(256 * 1024, 'e'), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto connection = std::make_shared<QPointer<QTcpSocket>>();
    server_.respond = [connection, c](QTcpSocket* socket, const LocalHttpServer::Request&) {
      *connection = socket;
      head(socket, c.status);
      socket->write(c.first);
      const QByteArray flood = c.flood;
      // More whenever what was written has gone out, for as long as the connection lasts.
      QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [socket, flood] {
        if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < flood.size())
          socket->write(flood);
      });
      socket->write(c.flood);
    };
    QStringList expected = c.before;
    expected << AnswerLimit::outputSentence(QStringLiteral("OpenRouter"));
    EXPECT_EQ(ended(ask()), expected);
    EXPECT_TRUE(pumpUntil([&] { return !*connection || (*connection)->state() != QAbstractSocket::ConnectedState; }, 10000));
  }
}
