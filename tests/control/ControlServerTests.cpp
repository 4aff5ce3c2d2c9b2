// The control channel's server in this process, with time limits a test can outwait or outlast:
// when a command is whole, what one cut short gets, and who waits for whom.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFile>
#include <QStringList>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "control/ControlServer.h"
#include "support/ControlClient.h"
#include "support/TestEnvironment.h"
#include "support/WaitFor.h"

namespace {
using namespace std::chrono_literals;

void sendAll(int fd, const QByteArray& bytes) {
  qsizetype sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += n;
  }
}

// Whether the server has let the connection go (its side is closed), without waiting.
bool letGo(int fd) {
  char byte = 0;
  return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

class ControlServerTest : public ::testing::Test {
 protected:
  // A server whose handler notes each command and answers "ran: <command>".
  void listen(ControlServer::Limits limits) {
    server = std::make_unique<ControlServer>(limits);
    path = TestEnvironment::makeFolder(QStringLiteral("ctl")) + QStringLiteral("/control.sock");
    ASSERT_EQ(server->listen(path, [this](const QString& command) { return handle(command); }), std::nullopt);
  }
  void TearDown() override {
    if (server) server->stop();
  }

  QString handle(const QString& command) {
    {
      std::lock_guard guard(lock);
      ran << command;
    }
    if (during) during(command);
    if (answeringLater.contains(command))
      return ControlServer::answerLater([&](const ControlServer::Answer& answer) { answers << answer; });
    return QStringLiteral("ran: ") + command;
  }
  QStringList commandsRun() {
    std::lock_guard guard(lock);
    return ran;
  }

  // Runs a client on its own thread while this one, the main thread, runs the handler.
  QByteArray client(const std::function<QByteArray(int fd)>& talk) {
    std::atomic<bool> done{false};
    QByteArray reply;
    std::thread other([&] {
      const int fd = ControlClient::connectRaw(path);
      reply = fd < 0 ? QByteArray("<no connection>") : talk(fd);
      // A reply is whole only when the server has ended the connection.
      if (fd >= 0 && !letGo(fd)) reply += "<still open>";
      if (fd >= 0) ::close(fd);
      done = true;
    });
    waitFor([&] { return done.load(); }, 60000);
    other.join();
    return reply;
  }

  std::unique_ptr<ControlServer> server;
  QString path;
  std::mutex lock;
  QStringList ran;
  std::function<void(const QString&)> during;
  // Commands that answer later, and their answers still to be given (main thread).
  QStringList answeringLater;
  QList<ControlServer::Answer> answers;
};
}  // namespace

TEST_F(ControlServerTest, ACommandIsWholeAtItsLineFeedOrWhereTheClientStopsSending) {
  listen({});
  const QByteArray tooLong = "type " + QByteArray(ControlServer::kMaxCommandBytes, 'x');
  const struct Case {
    const char* name;
    QList<QByteArray> pieces;
    bool endSending;              // the client closes its sending side after the pieces
    std::optional<QString> runs;  // the command the handler gets; none: it runs nothing
    QByteArray reply;
  } cases[] = {
      {"a line feed, the connection left open", {"help\n"}, false, "help", "ran: help\n"},
      {"no line feed, the sending side closed", {"help"}, true, "help", "ran: help\n"},
      {"blanks and a carriage return around it", {"  assistant claude \r\n"}, false, "assistant claude", "ran: assistant claude\n"},
      {"in two pieces", {"assistant cl", "aude\n"}, false, "assistant claude", "ran: assistant claude\n"},
      {"in two pieces, the second unended", {"assistant cl", "aude"}, true, "assistant claude", "ran: assistant claude\n"},
      {"only the first line", {"first\nsecond\n"}, false, "first", "ran: first\n"},
      {"a lone line feed", {"\n"}, false, "", "ran: \n"},
      {"too long and unended", {tooLong}, true, std::nullopt, "command too long\n"},
      {"nothing, then the sending side closed", {}, true, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const qsizetype before = commandsRun().size();
    const QByteArray reply = client([&](int fd) {
      for (const QByteArray& piece : c.pieces) {
        sendAll(fd, piece);
        std::this_thread::sleep_for(20ms);
      }
      if (c.endSending) ::shutdown(fd, SHUT_WR);
      return ControlClient::readToEnd(fd);
    });
    EXPECT_EQ(reply, c.reply);
    const QStringList run = commandsRun().mid(before);
    EXPECT_EQ(run, c.runs ? QStringList{*c.runs} : QStringList{});
  }
}

TEST_F(ControlServerTest, ACommandCutShortByTheTimeLimitRunsNothing) {
  listen({.commandMilliseconds = 300});
  // The rest of the command is sent only once the reply has come: it can only be the refusal.
  const QByteArray reply = client([](int fd) {
    sendAll(fd, "quicklink delete g");
    const QByteArray answer = ControlClient::readToEnd(fd);
    sendAll(fd, "h\n");
    return answer;
  });
  EXPECT_EQ(reply, (ControlServer::kIncomplete + u'\n').toUtf8());
  // A client that says nothing at all is let go without a word.
  EXPECT_EQ(client([](int fd) { return ControlClient::readToEnd(fd); }), QByteArray());
  EXPECT_EQ(commandsRun(), QStringList());
  // The next command is heard as usual.
  EXPECT_EQ(client([](int fd) {
              sendAll(fd, "quicklink list\n");
              return ControlClient::readToEnd(fd);
            }),
            "ran: quicklink list\n");
}

TEST_F(ControlServerTest, AHandlerPastItsTimeGivesAnEmptyReplyAndTheNextCommandItsOwn) {
  listen({.replySeconds = 1});
  // The first handler returns only once its client has had the empty reply, so that reply came
  // without it; its late answer goes nowhere.
  std::atomic<bool> answered{false};
  during = [&](const QString& command) {
    if (command == u"slow") waitFor([&] { return answered.load(); }, 30000);
  };
  std::thread slow([&] {
    const int fd = ControlClient::connectRaw(path);
    sendAll(fd, "slow\n");
    EXPECT_EQ(ControlClient::readToEnd(fd), "\n");
    ::close(fd);
    answered = true;
  });
  ASSERT_TRUE(waitFor([&] { return answered.load(); }, 30000));
  slow.join();
  EXPECT_EQ(client([](int fd) {
              sendAll(fd, "next\n");
              return ControlClient::readToEnd(fd);
            }),
            "ran: next\n");
  EXPECT_EQ(commandsRun(), QStringList({"slow", "next"}));
}

// A command that waits for another program answers later: the commands after it run and are
// answered meanwhile, its own reply goes out when its answer comes, and one whose answer never
// comes has an empty reply once its time is up.
TEST_F(ControlServerTest, ACommandThatAnswersLaterLetsTheNextOnesRunMeanwhile) {
  listen({.replySeconds = 2});
  answeringLater = {QStringLiteral("later"), QStringLiteral("never")};
  const auto awaiting = [this](const QByteArray& command, QByteArray& reply, std::atomic<bool>& done) {
    return std::thread([this, command, &reply, &done] {
      const int fd = ControlClient::connectRaw(path);
      sendAll(fd, command);
      reply = ControlClient::readToEnd(fd);
      ::close(fd);
      done = true;
    });
  };
  QByteArray laterReply, neverReply;
  std::atomic<bool> laterDone{false}, neverDone{false};
  std::thread later = awaiting("later\n", laterReply, laterDone);
  ASSERT_TRUE(waitFor([&] { return answers.size() == 1; }, 30000));
  EXPECT_EQ(client([](int fd) {
              sendAll(fd, "next\n");
              return ControlClient::readToEnd(fd);
            }),
            "ran: next\n");
  EXPECT_FALSE(laterDone.load()) << "the reply went out before its answer came";
  answers.first()(QStringLiteral("answered at last"));
  ASSERT_TRUE(waitFor([&] { return laterDone.load(); }, 30000));
  later.join();
  EXPECT_EQ(laterReply, "answered at last\n");

  std::thread never = awaiting("never\n", neverReply, neverDone);
  ASSERT_TRUE(waitFor([&] { return neverDone.load(); }, 30000));
  never.join();
  EXPECT_EQ(neverReply, "\n");
  EXPECT_EQ(client([](int fd) {
              sendAll(fd, "after\n");
              return ControlClient::readToEnd(fd);
            }),
            "ran: after\n");
  EXPECT_EQ(commandsRun(), QStringList({"later", "next", "never", "after"}));
}

TEST_F(ControlServerTest, SilentConnectionsGiveWayToAClientThatAsks) {
  // A silent connection could hold its place for ten minutes: a client heard at all was heard
  // because the silent ones made room, not because their time ran out.
  listen({.commandMilliseconds = 600000});
  // More silent connections than the server serves at once (32) and its listen backlog holds,
  // made one after another and held open.
  constexpr int kSilent = 40;
  std::atomic<int> made{0};
  std::vector<int> silent(kSilent, -1);
  std::thread crowd([&] {
    for (int i = 0; i < kSilent; ++i) {
      silent[size_t(i)] = ControlClient::connectRaw(path);
      if (silent[size_t(i)] < 0) break;
      ++made;
    }
  });
  // Every place is taken, and the backlog full, once 36 connects have gone through.
  ASSERT_TRUE(waitFor([&] { return made.load() >= 36; }, 30000));
  EXPECT_EQ(client([](int fd) {
              sendAll(fd, "assistant codex\n");
              return ControlClient::readToEnd(fd);
            }),
            "ran: assistant codex\n");
  crowd.join();
  ASSERT_EQ(made.load(), kSilent);
  // The oldest gave way, and only as many as the newcomers needed: the newest still hold theirs.
  EXPECT_TRUE(letGo(silent.front()));
  EXPECT_FALSE(letGo(silent.back()));
  for (int fd : silent) ::close(fd);
}

TEST_F(ControlServerTest, HalfLinesGiveWayToClientsThatAsk) {
  // A half line could hold its place for ten minutes: clients heard at all were heard because the
  // half lines made room, not because their time ran out.
  listen({.commandMilliseconds = 600000});
  // More half lines than the server serves at once (32), each held open, and each the first half
  // of a command that does harm if cut short.
  constexpr int kHalf = 40;
  std::atomic<int> made{0};
  std::vector<int> half(kHalf, -1);
  std::thread crowd([&] {
    for (int i = 0; i < kHalf; ++i) {
      half[size_t(i)] = ControlClient::connectRaw(path);
      if (half[size_t(i)] < 0) break;
      sendAll(half[size_t(i)], "quicklink delete g");
      ++made;
    }
  });
  // Every place is taken once 32 have gone through.
  ASSERT_TRUE(waitFor([&] { return made.load() >= 32; }, 30000));
  // Many clients after them, one after another, each heard while the half lines stay open.
  constexpr int kAsking = 100;
  int heard = 0;
  for (int i = 0; i < kAsking; ++i) {
    const QByteArray command = "quicklink list " + QByteArray::number(i);
    const QByteArray reply = client([&](int fd) {
      sendAll(fd, command + "\n");
      return ControlClient::readToEnd(fd, 5000);
    });
    if (reply != "ran: " + command + "\n") break;
    ++heard;
  }
  // Otherwise the crowd may wait to connect while the places stay taken: stopping lets it go.
  if (heard < kAsking) server->stop();
  crowd.join();
  ASSERT_EQ(heard, kAsking);
  ASSERT_EQ(made.load(), kHalf);
  // The oldest half lines gave way without running: their rest comes too late to make them whole.
  // Those still held are whole once their rest comes, and run as what they then say.
  // Let go, or reset where the server dropped what it had not read.
  const auto gone = [](int fd) {
    char byte = 0;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  };
  EXPECT_TRUE(gone(half.front()));
  int held = 0;
  for (int fd : half) {
    held += !gone(fd);
    sendAll(fd, "h\n");
    ::close(fd);
  }
  EXPECT_EQ(client([](int fd) {
              sendAll(fd, "last\n");
              return ControlClient::readToEnd(fd);
            }),
            "ran: last\n");
  EXPECT_EQ(commandsRun().count(QStringLiteral("quicklink delete gh")), held);
  EXPECT_EQ(commandsRun().count(QStringLiteral("quicklink delete g")), 0);
}

TEST_F(ControlServerTest, ACommandWhoseClientDiedBeforeItWasWholeRunsNothing) {
  listen({});
  // A client that closes its whole connection in the middle of a command (as a killed one does),
  // with and without pieces before it; then one that only ends its sending side, and is heard.
  const QList<QList<QByteArray>> cut = {{"quicklink delete g"}, {"quicklink ", "delete g"}};
  for (const QList<QByteArray>& pieces : cut) {
    const int fd = ControlClient::connectRaw(path);
    ASSERT_GE(fd, 0);
    for (const QByteArray& piece : pieces) {
      sendAll(fd, piece);
      std::this_thread::sleep_for(20ms);
    }
    ::close(fd);
  }
  // The next command is answered only after the server has seen both connections end.
  EXPECT_EQ(client([](int fd) {
              sendAll(fd, "quicklink delete g");
              ::shutdown(fd, SHUT_WR);
              return ControlClient::readToEnd(fd);
            }),
            "ran: quicklink delete g\n");
  EXPECT_EQ(commandsRun(), QStringList({"quicklink delete g"}));
}

TEST_F(ControlServerTest, ClientsThatGoAwayWhileTheirAnswersAreAwaitedGiveTheirPlacesBack) {
  // An answer that never comes would hold a place for ten minutes: a client heard at all was
  // heard because the ones that went away made room, not because their time ran out.
  listen({.replySeconds = 600});
  answeringLater = {QStringLiteral("attach")};
  // More clients than the server serves at once (32), each asking for an answer that waits and
  // going away before it comes.
  constexpr int kAbandoned = 50;
  std::thread crowd([this] {
    for (int i = 0; i < kAbandoned; ++i) {
      const int fd = ControlClient::connectRaw(path);
      if (fd < 0) return;
      sendAll(fd, "attach\n");
      ::close(fd);
    }
  });
  const bool everyOneRan = waitFor([&] { return answers.size() == kAbandoned; }, 60000);
  // Otherwise the crowd waits to connect while the places stay taken: stopping lets it go.
  if (!everyOneRan) server->stop();
  crowd.join();
  ASSERT_TRUE(everyOneRan) << answers.size() << " of the " << kAbandoned << " commands ran";
  EXPECT_EQ(client([](int fd) {
              sendAll(fd, "next\n");
              return ControlClient::readToEnd(fd);
            }),
            "ran: next\n");
  EXPECT_EQ(commandsRun().count(QStringLiteral("attach")), kAbandoned);
}
