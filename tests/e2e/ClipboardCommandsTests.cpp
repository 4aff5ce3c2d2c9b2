// The clipboard history driven through the control channel: what is recorded, listed, searched,
// stored and recognised, and that a killed program always finds a readable history again.
#include <gtest/gtest.h>

#include <signal.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QThread>
#include <atomic>
#include <thread>

#include "support/ControlClient.h"
#include "support/TestEnvironment.h"

namespace {
// Each test starts the program through its own `ControlClient`, sends it text commands and
// compares the replies, mostly character by character. State builds up inside a test: counts,
// indexes and the list's contents depend on the commands before them, so lines can't be reordered
// or dropped freely. Where a change arrives later than the reply that caused it, `waitFor` is used
// with a condition instead of a single `send`. The last test reuses one data folder over many
// program runs. The string below is the limits part of the list's header before any setting is
// changed, with two spaces between its fields.
const QString kLimits = QStringLiteral("maxItems: 500  maxAgeDays: 30  maxBytes: 268435456");

// Asks for zero rows, so the reply is just the header; splitting "count: 3  visible: 0 …" at
// single spaces gives "3" as field 1.
QString count(ControlClient& app) { return app.send("clipboard list 0").section(u' ', 1, 1); }
}  // namespace

TEST(ClipboardCommands, FillListAndFamilyLines) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  EXPECT_EQ(app.send("clipboard fill 3"), "count: 3");
  // The newest entry has index 0, so the third filler entry is listed first.
  EXPECT_EQ(app.send("clipboard list"),
            "count: 3  visible: 3  " + kLimits +
                "\n[0] text  pin=no  sha=-  Filler entry 3 of 3 for a long history"
                "\n[1] text  pin=no  sha=-  Filler entry 2 of 3 for a long history"
                "\n[2] text  pin=no  sha=-  Filler entry 1 of 3 for a long history");
  // Zero and negative row counts both show no rows, yet the header still gives the full count.
  EXPECT_EQ(app.send("clipboard list 0"), "count: 3  visible: 0  " + kLimits);
  EXPECT_EQ(app.send("clipboard list -4"), "count: 3  visible: 0  " + kLimits);
  EXPECT_EQ(app.send("clipboard pin 1"), "pinned [1] pin=yes  Filler entry 2 of 3 for a long history");
  EXPECT_EQ(app.send("clipboard unpin 1"), "unpinned [1] pin=no  Filler entry 2 of 3 for a long history");
  // With three entries the valid indexes are 0 to 2, so 3 is the first one out of range.
  EXPECT_EQ(app.send("clipboard pin 3"), "no entry at index 3");
  EXPECT_EQ(app.send("clipboard pin two"), "usage: clipboard pin <index>");
  EXPECT_EQ(app.send("clipboard fill 0"), "usage: clipboard fill <count>");
  EXPECT_EQ(app.send("clipboard source"), "source: none");
  EXPECT_EQ(app.send("clipboard source front"), "source: front");
  EXPECT_TRUE(app.send("clipboard").startsWith("clipboard commands: put <text>, put-rich <text>"));
  EXPECT_EQ(app.send("clipboard put"), "usage: clipboard put <text>");
  EXPECT_EQ(app.send("clipboard put-image-size 0x5"), "usage: clipboard put-image-size <width>x<height>");
  EXPECT_EQ(app.send("clipboard put-text-file /etc/passwd"), "usage: clipboard put-text-file <" + app.root() + "/tmp/…>");
  const QString store = app.send("clipboard store");
  EXPECT_TRUE(store.endsWith("clipboard" + app.suffix() + ".json\npermissions: 600")) << store.toStdString();
  // The one entry pinned above was unpinned again, so this clears a history without pins.
  EXPECT_EQ(app.send("clipboard clear"), "cleared");
  EXPECT_EQ(count(app), "0");
}

TEST(ClipboardCommands, PutRecordsOnceAndConcealedNever) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  // Concealed text reaches the pasteboard, as the pasteboard reply below shows, but adds no entry.
  // It goes first, while the expected count is still a plain 0.
  EXPECT_EQ(app.send("clipboard put-concealed hunter2"), "put concealed: hunter2");
  EXPECT_EQ(count(app), "0");
  EXPECT_EQ(app.send("clipboard pasteboard"),
            "pasteboard types: org.nspasteboard.ConcealedType public.utf8-plain-text\npasteboard string: hunter2");
  EXPECT_EQ(app.send("clipboard put hello"), "put text: hello");
  // The same text put twice in a row leaves one entry, hence the count of 1.
  EXPECT_EQ(app.send("clipboard put hello"), "put text: hello");
  EXPECT_EQ(count(app), "1");
  // One space ends the command word and the other two belong to the text, so the reply and the
  // entry keep them.
  EXPECT_EQ(app.send("clipboard put   x"), "put text:   x");
  EXPECT_EQ(app.send("clipboard put-rich Bold words"), "put rich text: Bold words");
  EXPECT_EQ(app.send("clipboard copy-out 0"),
            "copy-out types: public.rtf public.utf8-plain-text\ncopy-out string: Bold words");
  EXPECT_EQ(app.send("clipboard put-files /tmp/a.txt   /tmp/b.txt"), "put files: 2");
  // The four entries are "hello", the text with leading spaces, the rich text and the files. The
  // run of spaces between the two paths did not make a third file.
  EXPECT_EQ(app.send("clipboard list 1"), "count: 4  visible: 1  " + kLimits + "\n[0] files  pin=no  sha=-  2 files");
  // The files put back as plain text are a copy of text like any other, and the history keeps it
  // once it hears of the change.
  EXPECT_EQ(app.send("clipboard paste-plain 0"), "paste-plain types: public.utf8-plain-text\npaste-plain string: /tmp/a.txt /tmp/b.txt");
  EXPECT_EQ(app.waitFor(QStringLiteral("clipboard list 1"), [](const QString& r) { return r.startsWith(u"count: 5"); }),
            "count: 5  visible: 1  " + kLimits + "\n[0] text  pin=no  sha=-  /tmp/a.txt /tmp/b.txt");

  EXPECT_EQ(app.send(QStringLiteral("clipboard put Café crème")), QStringLiteral("put text: Café crème"));
  const QString found = app.send("clipboard search cafe");
  // The pattern is anchored at both ends of the whole reply, so a second match would fail it. The
  // search finds "Café" from "cafe", ignoring case and accent.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^matches: 1\nclip:[0-9A-F-]{36}  Café crème$")).match(found).hasMatch())
      << found.toStdString();
  EXPECT_EQ(app.send("clipboard search zzz"), "matches: 0");
}

TEST(ClipboardCommands, ImagesShareOneFileAndLimitsTrim) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  const QString first = app.send("clipboard put-image");
  // Both commands yield the same digest, so the list below holds one image entry and the folder
  // one file.
  EXPECT_EQ(app.send("clipboard put-image 257"), first);
  EXPECT_TRUE(first.startsWith("put image sha: "));
  // The prefix "put image sha: " is 15 characters long; what follows is the digest, which also
  // names the picture's file.
  const QString sha = first.mid(15);
  EXPECT_EQ(app.send("clipboard list"), "count: 1  visible: 1  " + kLimits + "\n[0] image  pin=no  sha=" + sha + "  Image 64×48");
  const QString images = app.send("clipview images");
  EXPECT_TRUE(images.contains("folderPermissions: 700\nimageFiles: 1\n")) << images.toStdString();
  EXPECT_TRUE(images.contains("  Image 64×48  file: " + sha + ".png  mode: 600  inline: no  kept: no"))
      << images.toStdString();

  // These make four entries with the picture as the oldest, so a limit of 2 drops the picture and
  // "one".
  for (const char* text : {"one", "two", "three"}) app.send(QStringLiteral("clipboard put ") + text);
  EXPECT_EQ(app.send("clipboard config maxItems 0"), "usage: clipboard config [maxItems|maxAgeDays|maxBytes <number>]");
  EXPECT_EQ(app.send("clipboard config maxBytes -1"), "usage: clipboard config [maxItems|maxAgeDays|maxBytes <number>]");
  EXPECT_EQ(app.send("clipboard config colour 3"), "unknown setting: colour");
  EXPECT_EQ(app.send("clipboard config maxItems"), "usage: clipboard config [maxItems|maxAgeDays|maxBytes <number>]");
  EXPECT_EQ(app.send("clipboard config maxItems 2"), "maxItems: 2  maxAgeDays: 30  maxBytes: 268435456");
  EXPECT_EQ(app.send("clipboard list"), "count: 2  visible: 2  maxItems: 2  maxAgeDays: 30  maxBytes: 268435456"
                                        "\n[0] text  pin=no  sha=-  three\n[1] text  pin=no  sha=-  two");
  // The trimmed picture's file goes once no entry names it.
  EXPECT_TRUE(app.send("clipview images").contains("imageFiles: 0\n"));
}

TEST(ClipboardCommands, TextInPicturesIsRecognisedAndFound) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  const QString put = app.send("clipview put-text-image Invoice 4471");
  EXPECT_TRUE(put.startsWith("put text image sha: "));
  EXPECT_EQ(app.send("clipview put-text-image Invoice 4471"), put);
  // The second copy of the picture may still be waiting its turn when the first's words are known.
  const QString ocr = app.waitFor(
      "clipview ocr", [](const QString& r) { return r.contains("text: Invoice 4471") && r.startsWith("waiting: 0  "); }, 60000);
  EXPECT_TRUE(ocr.startsWith("waiting: 0  finished: ")) << ocr.toStdString();
  EXPECT_TRUE(ocr.contains("recognisedOnMainThread: no\n[0] Image 900×260  text: Invoice 4471")) << ocr.toStdString();
  // The row's title is only "Image 900×260", so this match comes from the recognised words, again
  // without regard to case. Two puts of the same picture give one match.
  const QString found = app.send("clipboard search invoice");
  EXPECT_TRUE(found.startsWith("matches: 1\nclip:")) << found.toStdString();
  EXPECT_TRUE(found.endsWith("  Image 900×260"));
}

TEST(ClipboardCommands, NewScreenshotsJoinTheHistory) {
  // The program writes test pictures only inside its own temporary folder, so the watched folder lives there.
  ControlClient::Options options;
  options.root = TestEnvironment::makeFolder("run");
  const QString folder = options.root + "/tmp/screenshots";
  // The folder exists before the program starts, and its path goes into the environment the
  // program is started with.
  QDir().mkpath(folder);
  options.extraEnvironment.insert("BREVANE_SCREENSHOT_DIR", folder);
  ControlClient app(options);
  ASSERT_TRUE(app.started());
  EXPECT_EQ(app.send("clipview screenshots on"),
            "screenshotFolder: " + folder + "\nwatching: true\nadded: \nopened: \nsaveScreenshots: true");
  const QString wrote = app.send("clipview write-image " + folder + "/Screenshot-2024-05-01.png quarterly numbers");
  EXPECT_TRUE(wrote.startsWith("wrote image sha: ")) << wrote.toStdString();
  // The picture is written as a plain file and enters the history through the folder watch, so the
  // list is asked until the name appears.
  const QString listed =
      app.waitFor("clipboard list 1", [](const QString& r) { return r.contains("Screenshot-2024-05-01"); });
  // "wrote image sha: " is 17 characters long, which leaves the digest.
  EXPECT_TRUE(listed.endsWith("[0] image  pin=no  sha=" + wrote.mid(17) + "  Screenshot-2024-05-01"))
      << listed.toStdString();
  EXPECT_EQ(app.send("clipview screenshots off"),
            "screenshotFolder: " + folder + "\nwatching: false\nadded: Screenshot-2024-05-01.png\nopened: "
            "Screenshot-2024-05-01.png\nsaveScreenshots: false");
  EXPECT_EQ(app.send("clipview write-image /etc/x.png"), "usage: clipview write-image <" + app.root() + "/tmp/…> [text]");
}

TEST(ClipboardCommands, AKilledProgramAlwaysFindsAReadableHistory) {
  ControlClient first;
  ASSERT_TRUE(first.started());
  const QString root = first.root();
  const QString suffix = first.suffix();
  const QString file = first.dataFolder() + "/clipboard" + suffix + ".json";
  // This run only supplies the root, suffix and file path. It quits before the loop, so no two
  // programs use the same history file at once.
  first.quit();
  ControlClient::Options options;
  options.root = root;
  options.suffix = suffix;
  for (int round = 0; round < 20; ++round) {
    ControlClient app(options);
    ASSERT_TRUE(app.started()) << "round " << round;
    // Every restart reads what the killed run left: the whole list, never a damaged file.
    const QString header = app.send("clipboard list 0");
    ASSERT_TRUE(header.startsWith("count: ")) << header.toStdString();
    EXPECT_TRUE(QDir(first.dataFolder()).entryList({"clipboard*.bad-*"}).isEmpty()) << "round " << round;
    std::atomic<bool> stop{false};
    // The thread uses `app` and `stop` by reference, so it must be joined before the round ends.
    // Put no `ASSERT_` between here and the join: it would return from the test, and destroying a
    // joinable `std::thread` ends the whole test process.
    std::thread burst([&] {
      for (int i = 0; i < 200 && !stop; ++i) app.send(QStringLiteral("clipboard put burst %1 %2").arg(round).arg(i), 5000);
    });
    // The product is taken modulo 400 before 100 is added, so the kill comes at varying moments of
    // the burst: 100 ms in round 0, 470 in round 10, 107 in round 11.
    QThread::msleep(100 + 37 * round % 400);
    ::kill(pid_t(app.process().processId()), SIGKILL);
    // Set after the kill, so the burst lasts until then and doesn't go through its remaining puts
    // against a dead program.
    stop = true;
    burst.join();
    // The file is read only after the process has ended.
    app.process().waitForFinished(5000);
    QFile stored(file);
    if (stored.open(QIODevice::ReadOnly)) {
      const QByteArray bytes = stored.readAll();
      // A list cut off in the middle lacks its closing bracket, and an empty file fails too. The
      // next round's start tests real reading; after the last round this check stands alone.
      EXPECT_TRUE(bytes.startsWith('[') && bytes.endsWith(']')) << "round " << round;
    }
  }
}
