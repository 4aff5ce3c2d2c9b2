// What the program keeps of memory once a use of the panel is over: a long text typed at once, and
// a long conversation left by hiding the panel. Measured as the resident size the system reports.
// Under the sanitizers the allocator keeps freed memory aside on purpose, so only the behaviour is
// checked there, not the sizes.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QThread>

#include "support/ControlClient.h"
#include "support/ConversationShapes.h"
#include "support/TestEnvironment.h"

namespace {
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSizesMeanSomething = false;
#else
constexpr bool kSizesMeanSomething = true;
#endif

// The resident size of a process, in kilobytes.
qint64 residentKilobytes(qint64 pid) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
  return -1;
}

// The resident size once it has stopped changing by more than a megabyte over half a second.
qint64 settledKilobytes(qint64 pid) {
  qint64 last = residentKilobytes(pid);
  for (int i = 0; i < 20; ++i) {
    QThread::msleep(500);
    const qint64 now = residentKilobytes(pid);
    if (std::abs(now - last) < 1024) return now;
    last = now;
  }
  return last;
}

// Words of a few letters, as a long pasted text has them.
QString words(qsizetype length, quint32 seed) {
  QRandomGenerator random(seed);
  QString out;
  while (out.size() < length) {
    for (int i = 1 + random.bounded(8); i > 0; --i) out += QChar(u'a' + random.bounded(26));
    out += u' ';
  }
  return out.left(length);
}

// The answer is whole: the status line empties already at its first piece, while it still comes.
bool answered(const QString& state) { return state.contains(QStringLiteral("\nthinking: false")); }
}  // namespace

// A text of 7,500 characters typed at once, three times over: each keystroke's search is taken in
// before the next keystroke, so no more than a few copies of the text are alive at any moment and
// the program ends about as large as it began.
TEST(ResidentMemory, ALongTextTypedAtOnceLeavesLittleBehind) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  const qint64 pid = app.process().processId();
  app.send(QStringLiteral("show"));
  app.send(QStringLiteral("type warm the search up"));
  app.send(QStringLiteral("type "));
  const qint64 before = settledKilobytes(pid);
  QString last;
  for (quint32 round = 1; round <= (kSizesMeanSomething ? 3 : 1); ++round) {
    last = words(7500, round);
    EXPECT_EQ(app.send(QStringLiteral("type ") + last, 600000), QStringLiteral("typed"));
  }
  const QString snapshot = app.send(QStringLiteral("snapshot"));
  EXPECT_TRUE(snapshot.contains(QStringLiteral("\nfield: '") + last.trimmed())) << "the field holds the last text typed";
  const qint64 after = settledKilobytes(pid);
  if (kSizesMeanSomething) {
    EXPECT_LT(after - before, 20 * 1024) << "before " << before << " kB, after " << after << " kB";
  }
}

// A conversation of a few hundred turns makes the program larger while it is shown; hiding the
// panel lets go of the transcript and gives the freed memory back to the system, so the program
// shrinks again, keeping the saved conversation. What stays grows with the conversation itself:
// the store keeps its text (two bytes a character), and the allocator keeps the pages that the
// freed transcript shares with what lives on. It stays within eight times the conversation's file
// (about six times at 300 and at 1,500 turns of the fake assistant: +13 MB and +60 MB), not within
// a fixed amount.
TEST(ResidentMemory, HidingThePanelGivesBackWhatALongConversationTook) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  const qint64 pid = app.process().processId();
  app.send(QStringLiteral("fake-assistant on"));
  app.send(QStringLiteral("fake-assistant delay 0"));
  app.send(QStringLiteral("show"));
  const qint64 start = settledKilobytes(pid);
  const int turns = kSizesMeanSomething ? 300 : 40;
  app.send(QStringLiteral("type ?question 0"));
  app.send(QStringLiteral("key return"));
  for (int k = 1; k < turns; ++k) {
    ASSERT_TRUE(answered(app.waitFor(QStringLiteral("chat state"), answered, 60000))) << "turn " << k;
    app.send(QStringLiteral("type follow-up question %1, please answer it").arg(k));
    app.send(QStringLiteral("key return"));
  }
  ASSERT_TRUE(answered(app.waitFor(QStringLiteral("chat state"), answered, 60000)));
  const QString saved = app.send(QStringLiteral("chat saved"), 600000);
  EXPECT_TRUE(saved.contains(QStringLiteral("turns=%1").arg(turns)));
  const qint64 fileKilobytes = QFileInfo(saved.section(QStringLiteral("path: "), 1).section(u'\n', 0, 0).section(QStringLiteral(" | "), 0, 0)).size() / 1024;
  const qint64 shown = settledKilobytes(pid);
  EXPECT_EQ(app.send(QStringLiteral("hide")), QStringLiteral("hidden"));
  const qint64 grew = shown - start;
  // Given back a moment after the panel is hidden.
  QDeadlineTimer deadline(15000);
  qint64 hidden = residentKilobytes(pid);
  while (kSizesMeanSomething && shown - hidden < grew / 3 && !deadline.hasExpired()) {
    QThread::msleep(200);
    hidden = residentKilobytes(pid);
  }
  EXPECT_TRUE(app.send(QStringLiteral("snapshot")).contains(QStringLiteral("panelVisible: false")));
  if (kSizesMeanSomething) {
    EXPECT_GT(grew, 10 * 1024) << "the conversation made the program larger";
    EXPECT_GE(shown - hidden, grew / 3) << "start " << start << " kB, shown " << shown << " kB, hidden " << hidden << " kB";
    EXPECT_GT(fileKilobytes, 0);
    EXPECT_LE(hidden - start, 8 * fileKilobytes + 8 * 1024)
        << "start " << start << " kB, hidden " << hidden << " kB, the conversation's file " << fileKilobytes << " kB";
  }
}

// Saved conversations of every shape (prose, code, hashes, base64, CJK text, tables) take little
// more than their file once they are read and can be found, whether the file holds many
// conversations or one very long one. The store keeps the file's own text, finding them keeps one
// filter a conversation of at most a quarter of it, and what reading took beside them goes back
// to the system. Measured against the same start with no conversations, once the search is ready,
// and for the many conversations once a query has been asked of them too.
TEST(ResidentMemory, SavedConversationsTakeLittleMoreThanTheirFile) {
  if (!kSizesMeanSomething) GTEST_SKIP() << "the sanitizer keeps freed memory, so resident figures say nothing here";
  const auto residentWhenReady = [](const QByteArray& file, bool asked) {
    ControlClient::Options options;
    options.prepare = [&](const QString&, const QString& data) {
      const QString suffix = QFileInfo(data).fileName().mid(7);
      TestEnvironment::writeFile(data + "/conversations" + suffix + ".json", file);
    };
    ControlClient app(options);
    if (!app.started()) return qint64(-1);
    app.send(QStringLiteral("show"));
    app.waitFor(QStringLiteral("chat saved-ready"),
                [](const QString& s) { return s.startsWith(QStringLiteral("searchPrepared: true")); }, 600000);
    if (asked) {
      app.send(QStringLiteral("type warm the search up"));
      app.send(QStringLiteral("type "));
    }
    return settledKilobytes(app.process().processId());
  };
  struct Store {
    int conversations;
    int turns;
    bool asked;
  };
  for (const Store& s : {Store{600, 20, true}, Store{1, 12000, false}}) {
    const QByteArray file = ConversationStore::encode(ConversationShapes::make(s.conversations, s.turns, 1500, 23));
    const qint64 empty = residentWhenReady("[]", s.asked);
    const qint64 full = residentWhenReady(file, s.asked);
    ASSERT_GT(empty, 0);
    ASSERT_GT(full, 0);
    EXPECT_LE((full - empty) * 1024, file.size() * 3 / 2)
        << s.conversations << " conversations of " << s.turns << " turns: no conversations " << empty << " kB, "
        << file.size() / 1024 << " kB of them " << full << " kB";
  }
}
