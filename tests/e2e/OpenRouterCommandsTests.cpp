#include <gtest/gtest.h>

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include "support/ControlClient.h"
#include "support/LocalHttpServer.h"
#include "support/TestEnvironment.h"

namespace {
QString lineOf(const QString& report, const QString& start) {
  for (const QString& line : report.split(u'\n'))
    if (line.startsWith(start)) return line;
  return {};
}
}  // namespace

TEST(OpenRouterCommands, TheKeyFamilyOnTheStandInStore) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  EXPECT_EQ(app.send("settings openrouter keychain ok"), "keychain: stand-in answering 0");
  EXPECT_EQ(app.send("key status"), "key: absent, model: openai/gpt-5.6-luna");
  EXPECT_EQ(app.send("key set    "), "usage: key set <value>");
  EXPECT_EQ(app.send("key set  sk-or-v1-abcdefgh "), "key stored");
  EXPECT_EQ(app.send("key status"), "key: present, readable: yes, ending: efgh, model: openai/gpt-5.6-luna");
  EXPECT_EQ(app.send("key model"), "model: openai/gpt-5.6-luna");
  EXPECT_EQ(app.send("key model google/gemini-3.8-flash"), "model: google/gemini-3.8-flash");
  // Under the channel the service is reached only at a loopback test endpoint.
  EXPECT_EQ(app.send("key models"), "models unavailable: OpenRouter is not reached under the test channel.");
  EXPECT_EQ(app.send("assistant apiKey"), "assistant is now OpenRouter API Key");
  EXPECT_EQ(app.send("key ask hi"), "answer: OpenRouter is not reached under the test channel.");
  EXPECT_EQ(app.send("key clear"), "key cleared");
  EXPECT_EQ(app.send("key status"), "key: absent, model: google/gemini-3.8-flash");
  EXPECT_EQ(app.send("key ask hi"), "answer: No OpenRouter key is stored. Add one in settings to use this path.");

  EXPECT_EQ(app.send("settings openrouter keychain locked"), "keychain: stand-in answering -25308");
  EXPECT_EQ(app.send("key set sk-or-v1-abcdefgh"), "key not stored");
  EXPECT_EQ(app.send("settings openrouter keychain error abc"),
            "usage: settings openrouter keychain real|ok|locked|error <status>|fail add|update <status>");
  EXPECT_EQ(app.send("settings openrouter keychain fail add"),
            "usage: settings openrouter keychain real|ok|locked|error <status>|fail add|update <status>");
  EXPECT_EQ(app.send("settings openrouter keychain fail delete -5"), "refused: needs the stand-in, and add or update");
  EXPECT_EQ(app.send("settings openrouter keychain fail update -25293"),
            "keychain: stand-in failing every update with -25293");
  EXPECT_EQ(app.send("settings openrouter keychain real"), "keychain: real");
}

TEST(OpenRouterCommands, TheKeySectionSavesThroughTheStandInService) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  EXPECT_EQ(app.send("settings openrouter fake log"), "no calls");
  EXPECT_EQ(app.send("settings openrouter keychain ok"), "keychain: stand-in answering 0");
  // Not the OpenRouter assistant: the rows are not there and nothing is saved.
  EXPECT_TRUE(app.send("settings openrouter save").startsWith("the OpenRouter rows are not showing\nsection: assistant\n"));
  app.send("assistant apiKey");
  EXPECT_EQ(app.send("settings openrouter fake accept sk-or-v1-goodkey"), "stand-in accepts that key");
  EXPECT_EQ(app.send("settings openrouter fake offline"), "stand-in offline: true");
  EXPECT_EQ(app.send("settings openrouter fake offline off"), "stand-in offline: false");

  // Show the section afresh (the assistant changed while it was showing).
  app.send("settings section general");
  const QString state = app.send("settings openrouter state");
  EXPECT_EQ(lineOf(state, "keyField: "), "keyField: empty, placeholder 'Paste or type your key'");
  EXPECT_EQ(lineOf(state, "keyStatus: "), "keyStatus: No key saved yet.");
  EXPECT_EQ(lineOf(state, "removeKey: "), "removeKey: hidden");
  EXPECT_EQ(lineOf(state, "link: "), "link: Get a key at openrouter.ai/keys");

  const QString typed = app.send("settings openrouter type sk-or-v1-goodkey");
  EXPECT_EQ(lineOf(typed, "keyField: "), "keyField: 16 characters, placeholder 'Paste or type your key'");
  EXPECT_EQ(lineOf(typed, "saveKey: "), "saveKey: enabled");
  const QString saving = app.send("settings openrouter save");
  EXPECT_EQ(lineOf(saving, "checking: "), "checking: yes");
  EXPECT_EQ(lineOf(saving, "keyStatus: "), "keyStatus: Checking the key with OpenRouter\u2026");
  const QString saved = app.waitFor("settings openrouter state", [](const QString& r) { return r.contains("checking: no"); });
  EXPECT_EQ(lineOf(saved, "keyStatus: "), "keyStatus: Saved in your secret store. Key works.");
  EXPECT_EQ(lineOf(saved, "keyField: "), "keyField: empty, placeholder 'sk-or-\u2026dkey'");
  EXPECT_EQ(lineOf(saved, "removeKey: "), "removeKey: shown");
  EXPECT_EQ(app.send("key status"), "key: present, readable: yes, ending: dkey, model: openai/gpt-5.6-luna");

  // A refused key stays in the field and is not stored.
  app.send("settings openrouter type sk-or-v1-unknown");
  app.send("settings openrouter save");
  const QString refused = app.waitFor("settings openrouter state", [](const QString& r) { return r.contains("checking: no"); });
  EXPECT_EQ(lineOf(refused, "keyStatus: "), "keyStatus: OpenRouter did not accept this key.");
  EXPECT_EQ(lineOf(refused, "keyField: "), "keyField: 16 characters, placeholder 'sk-or-\u2026dkey'");
  app.send("settings openrouter type abc");
  EXPECT_EQ(lineOf(app.send("settings openrouter save"), "keyStatus: "),
            "keyStatus: That does not look like an OpenRouter key. They begin with sk-.");

  // The model chooser over the stand-in's list.
  const QString loaded = app.waitFor("settings openrouter state", [](const QString& r) { return r.contains("models: loaded"); });
  EXPECT_EQ(lineOf(loaded, "model: "), "model: openai/gpt-5.6-luna, shown as 'OpenAI: GPT-5.6 Luna'");
  EXPECT_EQ(lineOf(app.send("settings openrouter search goo"), "models: "),
            "models: loaded, 40 in all, 2 listed: Google: Gemini Stand-in Flash | Google: Gemini Stand-in Pro");
  const QString chosen = app.send("settings openrouter model Google: Gemini Stand-in Pro");
  EXPECT_EQ(lineOf(chosen, "model: "), "model: google/gemini-standin-pro, shown as 'Google: Gemini Stand-in Pro'");
  EXPECT_EQ(lineOf(chosen, "modelNote: "),
            "modelNote: Uses google/gemini-standin-pro. Type to search the list, or type a model id.");
  EXPECT_EQ(app.send("key model"), "model: google/gemini-standin-pro");
  EXPECT_EQ(app.send("settings openrouter fake log"), "GET models without key\nGET key with key\nGET key with key");
  EXPECT_EQ(app.send("settings openrouter remove").contains("keyStatus: Key removed from your secret store."), true);
  EXPECT_EQ(app.send("settings openrouter frobnicate"),
            "settings openrouter commands: state, type <text>, save, remove, model <name or id>, search <text>, fake "
            "accept <key>|offline on|off|models fail|ok|log, keychain real|ok|locked|error <status>|fail add|update "
            "<status>");
}

namespace {
// The loopback service on a thread of its own: the control client holds the test's thread while
// the program talks to the service.
class ServiceThread {
 public:
  explicit ServiceThread(std::function<void(QTcpSocket*, const LocalHttpServer::Request&)> respond) {
    thread_.start();
    context_.moveToThread(&thread_);
    QMetaObject::invokeMethod(
        &context_,
        [this, respond] {
          server_ = new LocalHttpServer;
          server_->respond = respond;
        },
        Qt::BlockingQueuedConnection);
  }
  ~ServiceThread() {
    QMetaObject::invokeMethod(&context_, [this] { delete server_; }, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
  }
  QString url(const QString& path) const { return server_->url(path); }
  QList<LocalHttpServer::Request> requests() {
    QList<LocalHttpServer::Request> out;
    QMetaObject::invokeMethod(&context_, [&] { out = server_->requests(); }, Qt::BlockingQueuedConnection);
    return out;
  }

 private:
  QThread thread_;
  QObject context_;
  LocalHttpServer* server_ = nullptr;
};

void reply(QTcpSocket* socket, const QByteArray& type, const QByteArray& body) {
  socket->write("HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " + QByteArray::number(body.size()) +
                "\r\nConnection: close\r\n\r\n" + body);
  socket->disconnectFromHost();
}

// The program with OpenRouter reached at the loopback service, a key stored, and a question typed
// into the panel's ask row: Return asks it. False when a step failed.
bool readyToAsk(ControlClient& app) {
  if (!app.started()) return false;
  app.send("settings openrouter keychain ok");
  if (app.send("key set sk-or-v1-endtoendkey") != "key stored") return false;
  if (app.send("assistant apiKey") != "assistant is now OpenRouter API Key") return false;
  app.send("show");
  app.send("type ?tell me everything");
  return !app.rowsOnceShown("Ask GPT").isEmpty();
}
ControlClient::Options reaching(const ServiceThread& service) {
  ControlClient::Options options;
  options.extraEnvironment.insert("BREVANE_OPENROUTER_URL", service.url("/api/v1/"));
  return options;
}
QString snapshotOnceAnswered(ControlClient& app) {
  return app.waitFor("snapshot", [](const QString& s) { return s.contains("  [0] A: ") && s.contains("\nthinking: false\n"); },
                     60000);
}

void installTool(const ControlClient& app, const QString& name) {
  const QString path = TestEnvironment::writeFile(app.home() + "/.local/bin/" + name, "#!/bin/sh\nexit 0\n");
  QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}
}  // namespace

// The real client inside the real program, against a loopback service: the question streams into
// the conversation, the model list arrives sorted by id, and the ask row names the route.
TEST(OpenRouterCommands, AnswersStreamFromTheServiceIntoTheConversation) {
  ServiceThread service([](QTcpSocket* socket, const LocalHttpServer::Request& request) {
    if (request.path.endsWith("/models"))
      return reply(socket, "application/json", R"({"data":[{"id":"b/two","name":"Two"},{"id":"a/one"}]})");
    reply(socket, "text/event-stream",
          "data: {\"choices\":[{\"delta\":{\"content\":\"Bigger than \"}}]}\n\n"
          ": a comment\n\n"
          "data: {\"choices\":[{\"delta\":{\"content\":\"you think.\"}}]}\n\ndata: [DONE]\n\n");
  });
  ControlClient::Options options;
  options.extraEnvironment.insert("BREVANE_OPENROUTER_URL", service.url("/api/v1/"));
  ControlClient app(options);
  ASSERT_TRUE(app.started());

  // A local tool's route first: the row names the plan and the model.
  installTool(app, "codex");
  EXPECT_EQ(app.send("assistant codex"), "assistant is now ChatGPT through Codex");
  app.send("show");
  app.send("type ?how big is the moon");
  QStringList rows = app.rowsOnceShown("Ask ");
  ASSERT_FALSE(rows.isEmpty());
  EXPECT_TRUE(rows[0].startsWith("Ask ChatGPT: how big is the moon  |  Answered here with your ChatGPT plan \u00b7 gpt-5.6-luna"))
      << rows[0].toStdString();

  app.send("settings openrouter keychain ok");
  EXPECT_EQ(app.send("key set sk-or-v1-endtoendkey"), "key stored");
  EXPECT_EQ(app.send("assistant apiKey"), "assistant is now OpenRouter API Key");
  EXPECT_EQ(app.send("key models"), "a/one\nb/two");
  EXPECT_EQ(app.send("key ask hi"), "answer: Bigger than you think.");

  app.send("hide");
  app.send("show");
  app.send("type ?how big is the moon");
  rows = app.rowsOnceShown("Ask GPT");
  ASSERT_FALSE(rows.isEmpty());
  EXPECT_TRUE(rows[0].startsWith("Ask GPT-5.6 Luna: how big is the moon  |  Answered here with your OpenRouter key"))
      << rows[0].toStdString();
  EXPECT_EQ(app.send("key return"), "ok");
  const QString done = app.waitFor("snapshot", [](const QString& s) {
    return s.contains("  [0] A: ") && s.contains("\nthinking: false\n");
  });
  EXPECT_EQ(lineOf(done, "  [0] A: "), "  [0] A: Bigger than you think.") << done.toStdString();

  QList<LocalHttpServer::Request> questions;
  for (const LocalHttpServer::Request& r : service.requests()) {
    EXPECT_EQ(r.headers.value("authorization"), "Bearer sk-or-v1-endtoendkey") << r.path.toStdString();
    if (r.method == u"POST") questions << r;
  }
  ASSERT_EQ(questions.size(), 2);
  EXPECT_EQ(questions[0].path, "/api/v1/chat/completions");
  const QJsonObject body = QJsonDocument::fromJson(questions[1].body).object();
  EXPECT_EQ(body.value("model").toString(), "openai/gpt-5.6-luna");
  EXPECT_EQ(body.value("messages").toArray().last().toObject().value("content").toString(), "how big is the moon");
  // Nothing of the key reached a file of the data folder.
  QDirIterator files(app.dataFolder(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (files.hasNext()) {
    QFile f(files.next());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << f.fileName().toStdString();
    EXPECT_FALSE(f.readAll().contains("endtoendkey")) << f.fileName().toStdString();
  }
}

// A long answer streamed fast: however quickly the pieces come, the transcript is redrawn at most
// once every 50 ms, and the answer stops at its limit with the sentence that says so.
TEST(OpenRouterCommands, AFastLongAnswerIsCutAndRedrawnAtMostEveryFiftyMilliseconds) {
  ServiceThread service([](QTcpSocket* socket, const LocalHttpServer::Request&) {
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n");
    const QJsonObject o{{"choices", QJsonArray{QJsonObject{{"delta", QJsonObject{{"content", QString(4000, u'w') + ' '}}}}}}};
    const QByteArray event = "data: " + QJsonDocument(o).toJson(QJsonDocument::Compact) + "\n\n";
    auto* timer = new QTimer(socket);
    QObject::connect(timer, &QTimer::timeout, socket, [socket, event] {
      if (socket->state() == QAbstractSocket::ConnectedState) socket->write(event);
    });
    timer->start(2);
  });
  ControlClient app(reaching(service));
  ASSERT_TRUE(readyToAsk(app));
  QElapsedTimer clock;
  clock.start();
  ASSERT_EQ(app.send("key return"), "ok");
  const QString done = snapshotOnceAnswered(app);
  const qint64 elapsed = clock.elapsed();
  // The snapshot shows each line feed as " ⏎ ".
  const QString answer = lineOf(done, "  [0] A: ");
  EXPECT_TRUE(answer.endsWith(QString::fromUtf8("www ⏎  ⏎ The answer was cut here because it passed 1 MB of text.")))
      << answer.right(200).toStdString();
  EXPECT_LT(answer.size(), 1100 * 1024);
  const QString updates = lineOf(app.send("chat render"), "updates: ").mid(9);
  ASSERT_FALSE(updates.isEmpty());
  // One redraw per 50 ms at most while it streamed, and a few for the question and the end.
  EXPECT_LE(updates.toLongLong(), elapsed / 50 + 4) << "updates " << updates.toStdString() << " in " << elapsed << " ms";
}

// An answer of a megabyte's kind streamed fast through the real client: one paragraph of nothing but
// syntax that never closes. However long it has grown, no step of the transcript reads much more of
// its Markdown than a step adds.
TEST(OpenRouterCommands, ALongAnswerOfSyntaxIsReadAStepAtATime) {
  QString answer;
  while (answer.size() < 200'000) answer += QString(1000, u'[') + QStringLiteral("*_~`").repeated(250);
  ServiceThread service([answer](QTcpSocket* socket, const LocalHttpServer::Request&) {
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n");
    for (qsizetype at = 0; at < answer.size(); at += 1000) {
      const QJsonObject o{{"choices", QJsonArray{QJsonObject{{"delta", QJsonObject{{"content", answer.mid(at, 1000)}}}}}}};
      socket->write("data: " + QJsonDocument(o).toJson(QJsonDocument::Compact) + "\n\n");
    }
    socket->write("data: [DONE]\n\n");
    socket->disconnectFromHost();
  });
  ControlClient app(reaching(service));
  ASSERT_TRUE(readyToAsk(app));
  ASSERT_EQ(app.send("key return"), "ok");
  const QString done = snapshotOnceAnswered(app);
  EXPECT_EQ(lineOf(done, "  [0] A: ").size(), qsizetype(QStringLiteral("  [0] A: ").size() + answer.size()));
  const QString most = lineOf(app.send("chat render"), "mostReadInOneStep: ").mid(19);
  ASSERT_FALSE(most.isEmpty());
  EXPECT_GT(most.toLongLong(), 0);
  EXPECT_LE(most.toLongLong(), 5 * 4096) << most.toStdString();  // five times the longest step
}
