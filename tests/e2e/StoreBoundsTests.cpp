// Stores grown large through the channel: what a store writes loads again after a restart, with
// nothing set aside, and a store that would pass its bound says so at the change. Saving a large
// store holds little beyond the store itself.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "support/ControlClient.h"
#include "support/TestEnvironment.h"

namespace {
// The most a store file could hold before a store stated its own bound.
constexpr qint64 kOldLimit = 64 * 1024 * 1024;

QString lineOf(const QString& reply, const QString& start) {
  for (const QString& line : reply.split(u'\n'))
    if (line.startsWith(start)) return line;
  return {};
}

QStringList setAside(const QString& folder) { return QDir(folder).entryList({"*.bad-*"}, QDir::Files); }

// Words of an ordinary answer, `bytes` of them.
QByteArray words(qsizetype bytes, int seed) {
  static const QByteArray text = "the quick brown fox jumps over the lazy dog while seven wizards quietly box ";
  QByteArray out;
  out.reserve(bytes);
  for (qsizetype at = seed % text.size(); out.size() < bytes; at = 0) out += text.mid(at, bytes - out.size());
  return out;
}

// A conversations file of `count` conversations of one turn each, `bytes` long in all.
QByteArray conversations(int count, qint64 bytes) {
  const auto record = [](int i, const QByteArray& answer) {
    const QByteArray n = QByteArray::number(i);
    return "{\"id\":\"C" + n + "\",\"title\":\"Question " + n +
           "\",\"created\":\"2025-01-01T00:00:00Z\",\"updated\":\"2025-01-01T00:00:00Z\",\"assistant\":\"claude\","
           "\"model\":\"\",\"turns\":[{\"question\":\"Question " + n + "\",\"answer\":\"" + answer +
           "\",\"attachments\":[]}]}";
  };
  const qsizetype around = record(count, {}).size() + 1;
  const qsizetype answer = bytes / count - around;
  QByteArray out;
  out.reserve(bytes + count);
  out += '[';
  for (int i = 0; i < count; ++i) {
    if (i) out += ',';
    out += record(i, words(answer, i));
  }
  return out + ']';
}

// Asks a question in the panel and waits until its answer has come in whole.
void askInPanel(ControlClient& app, const QString& question) {
  app.send("show");
  app.send("type ?" + question);
  app.rowsOnceShown("Ask ");
  app.send("key return");
  app.waitFor("snapshot", [](const QString& s) { return s.contains("\nthinking: false\n"); }, 60000);
}

// The same run's folders and store, started again.
ControlClient::Options again(const ControlClient& app) {
  ControlClient::Options options;
  options.root = app.root();
  options.suffix = app.suffix();
  return options;
}

// A figure from /proc/<pid>/status, in kilobytes.
qint64 statusKB(qint64 pid, const char* name) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith(name)) return line.mid(qstrlen(name)).trimmed().split(' ').first().toLongLong();
  return -1;
}
}  // namespace

// 1,060 saved conversations just within what a store file could once hold, then one more long
// answer: the file passes that old limit, and after a restart every conversation is still there.
TEST(StoreBounds, ConversationsPastTheOldLimitAreAllThereAfterARestart) {
  ControlClient::Options options;
  options.prepare = [](const QString&, const QString& data) {
    const QString suffix = QFileInfo(data).fileName().mid(7);
    TestEnvironment::writeFile(data + "/conversations" + suffix + ".json", conversations(1060, kOldLimit - 200 * 1024));
  };
  QString file;
  {
    ControlClient app(options);
    ASSERT_TRUE(app.started());
    file = app.dataFolder() + "/conversations" + app.suffix() + ".json";
    EXPECT_TRUE(app.send("chat saved").startsWith("count: 1060\n"));
    app.send("fake-assistant on");
    app.send("fake-assistant delay 0");
    const QString answer = TestEnvironment::writeFile(app.root() + "/tmp/long-answer.txt", words(400 * 1024, 3));
    ASSERT_EQ(app.send("fake-assistant reply-file " + answer), "testAssistant: on, mode: fixed, delay: 0ms");
    askInPanel(app, "one more question");
    const QString saved = app.send("chat saved");
    EXPECT_TRUE(saved.startsWith("count: 1061\n")) << lineOf(saved, "count").toStdString();
    EXPECT_GT(QFileInfo(file).size(), kOldLimit);
    // Within the store's bound: nothing is given up.
    EXPECT_FALSE(app.send("snapshot").contains("Brevane keeps at most"));
    ASSERT_TRUE(app.quit());
    options = again(app);
  }
  options.prepare = nullptr;
  ControlClient restarted(options);
  ASSERT_TRUE(restarted.started());
  const QString saved = restarted.send("chat saved");
  EXPECT_TRUE(saved.startsWith("count: 1061\n")) << lineOf(saved, "count").toStdString();
  EXPECT_EQ(lineOf(saved, "loadFailed: "), "loadFailed: false");
  EXPECT_TRUE(lineOf(saved, "[").contains("] one more question  turns=1")) << lineOf(saved, "[").toStdString();
  EXPECT_EQ(setAside(restarted.dataFolder()), QStringList());
}

// Five large snippet exports, each within the importer's limit: what the snippets can hold is
// imported, the rest is refused at the import with a sentence, and after a restart every snippet
// the imports reported is there. Each preview says beforehand what the bound will refuse.
TEST(StoreBounds, LargeSnippetImportsAreKeptOrRefusedAtTheImport) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  const QString folder = TestEnvironment::makeFolder("exports");
  int added = 0;
  QString last;
  for (int file = 0; file < 5; ++file) {
    QByteArray json = "[";
    for (int i = 0; i < 140; ++i) {
      // Of one length, so that no keyword begins another (such a pair could never both expand).
      const QByteArray n = QByteArray::number(file) + "x" + QByteArray::number(i).rightJustified(3, '0');
      if (i) json += ',';
      json += "{\"name\":\"Snippet " + n + "\",\"keyword\":\"k" + n + "\",\"text\":\"" + words(100 * 1024, i) + "\"}";
    }
    const QString path = TestEnvironment::writeFile(folder + QStringLiteral("/export%1.json").arg(file), json + "]");
    ASSERT_GT(QFileInfo(path).size(), 14 * 1000 * 1000);
    const QString preview = app.send("import preview raycast " + path, 120000);
    ASSERT_TRUE(preview.startsWith("source: Raycast\nfiles: "));
    last = app.send("import run", 120000);
    const int now = lineOf(last, "snippetsAdded: ").mid(15).toInt();
    EXPECT_EQ(lineOf(preview, "add: "), QStringLiteral("add: %1").arg(now)) << file;
    EXPECT_EQ(lineOf(preview, "cannot: "), QStringLiteral("cannot: %1").arg(140 - now)) << file;
    EXPECT_EQ(preview.count("Cannot be brought across: there is no room for it, as Brevane keeps at most 64 MB of snippets"),
              140 - now)
        << file;
    added += now;
  }
  EXPECT_GT(added, 4 * 140) << "four exports fit whole";
  EXPECT_LT(added, 5 * 140);
  EXPECT_TRUE(lineOf(last, "imported: ")
                  .endsWith(QStringLiteral("%1 snippets were not imported, because Brevane keeps at most 64 MB of "
                                           "snippets. Delete snippets you no longer need, or import a smaller file, "
                                           "and try again.")
                                .arg(5 * 140 - added)))
      << last.toStdString();
  const qsizetype listed = app.send("snippet list").split(u'\n').size();
  EXPECT_EQ(listed, 4 + added);
  ASSERT_TRUE(app.quit());

  ControlClient restarted(again(app));
  ASSERT_TRUE(restarted.started());
  EXPECT_EQ(restarted.send("snippet list").split(u'\n').size(), listed);
  EXPECT_EQ(setAside(restarted.dataFolder()), QStringList());
}

// One more answer into a 60 MB conversations store: the write holds a piece of the file at a time,
// not the whole list encoded again.
TEST(StoreBounds, SavingALargeStoreHoldsLittleBeyondTheStore) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer keeps freed memory in quarantine, so resident figures say nothing here";
#endif
  constexpr qint64 kStoreBytes = 60 * 1024 * 1024;
  ControlClient::Options options;
  options.prepare = [](const QString&, const QString& data) {
    const QString suffix = QFileInfo(data).fileName().mid(7);
    TestEnvironment::writeFile(data + "/conversations" + suffix + ".json", conversations(1000, kStoreBytes));
  };
  ControlClient app(options);
  ASSERT_TRUE(app.started());
  app.send("fake-assistant on");
  app.send("fake-assistant delay 0");
  app.send("fake-assistant reply A short answer.");
  // The first question loads the store and settles the panel's own memory.
  askInPanel(app, "first question");
  EXPECT_TRUE(app.send("chat saved").startsWith("count: 1001\n"));
  // What finding conversations keeps, each one's text lower-cased once, is made at the start: the
  // peak is measured from when it is all there.
  ASSERT_TRUE(app.waitFor("chat saved", [](const QString& s) { return s.contains("\nsearchPrepared: true\n"); }, 60000)
                  .contains("\nsearchPrepared: true\n"));
  const qint64 pid = app.process().processId();
  {
    QFile refs(QStringLiteral("/proc/%1/clear_refs").arg(pid));
    ASSERT_TRUE(refs.open(QIODevice::WriteOnly));
    refs.write("5");  // the peak starts again from here
  }
  const qint64 before = statusKB(pid, "VmRSS:");
  app.send("hide");
  askInPanel(app, "second question");
  EXPECT_TRUE(app.send("chat saved").startsWith("count: 1002\n"));
  const qint64 peak = statusKB(pid, "VmHWM:");
  ASSERT_GT(before, 0);
  RecordProperty("extraKB", QString::number(peak - before).toStdString());
  EXPECT_LT((peak - before) * 1024, kStoreBytes / 4) << "resident before " << before << " kB, peak " << peak << " kB";
}

// The clipboard history, the largest store: 150 entries of 200,000 characters are read an entry at
// a time, and a copy is written an entry at a time, so neither the start nor a copy holds the
// file, or the list encoded again, beside the entries themselves.
TEST(StoreBounds, ALargeClipboardHistoryLoadsAndTakesACopyWithLittleBeyondItsEntries) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer keeps freed memory in quarantine, so resident figures say nothing here";
#endif
  constexpr int kEntries = 150;
  constexpr qsizetype kCharacters = 200000;
  constexpr qint64 kStoreBytes = kEntries * kCharacters;
  // Seconds since the first moment of 2001, as the file counts time.
  const double now = double(QDateTime::currentSecsSinceEpoch() - 978307200LL);
  ControlClient::Options options;
  options.prepare = [&](const QString&, const QString& data) {
    const QString suffix = QFileInfo(data).fileName().mid(7);
    QByteArray json = "[";
    for (int i = 0; i < kEntries; ++i) {
      const QByteArray text = "Entry " + QByteArray::number(i) + " " + words(kCharacters, i);
      if (i) json += ',';
      json += "{\"id\":\"E" + QByteArray::number(i) + "\",\"kind\":\"text\",\"text\":\"" + text.left(kCharacters) +
              "\",\"filePaths\":[],\"copiedAt\":" + QByteArray::number(now - 60 * i, 'f', 3) +
              ",\"sourceApp\":\"Notes\",\"pinned\":false,\"collectionIDs\":[]}";
    }
    TestEnvironment::writeFile(data + "/clipboard" + suffix + ".json", json + "]");
  };
  ControlClient app(options);
  ASSERT_TRUE(app.started());
  const qint64 pid = app.process().processId();
  ASSERT_TRUE(app.send("clipboard list 0").startsWith(QStringLiteral("count: %1 ").arg(kEntries)));
  app.send("clipboard store");
  const qint64 loaded = statusKB(pid, "VmRSS:");
  const qint64 loadPeak = statusKB(pid, "VmHWM:");
  RecordProperty("loadExtraKB", QString::number(loadPeak - loaded).toStdString());
  EXPECT_LT((loadPeak - loaded) * 1024, kStoreBytes / 4) << "resident " << loaded << " kB, peak " << loadPeak << " kB";

  const QString copy = TestEnvironment::writeFile(app.root() + "/tmp/copy.txt", "A new copy " + words(kCharacters - 11, 5));
  {
    QFile refs(QStringLiteral("/proc/%1/clear_refs").arg(pid));
    ASSERT_TRUE(refs.open(QIODevice::WriteOnly));
    refs.write("5");  // the peak starts again from here
  }
  const qint64 before = statusKB(pid, "VmRSS:");
  EXPECT_EQ(app.send("clipboard put-text-file " + copy), QStringLiteral("put text: %1 characters").arg(kCharacters));
  app.send("clipboard store");
  const qint64 peak = statusKB(pid, "VmHWM:");
  EXPECT_TRUE(app.send("clipboard list 0").startsWith(QStringLiteral("count: %1 ").arg(kEntries + 1)));
  RecordProperty("copyExtraKB", QString::number(peak - before).toStdString());
  EXPECT_LT((peak - before) * 1024, kStoreBytes / 4) << "resident before " << before << " kB, peak " << peak << " kB";
}
