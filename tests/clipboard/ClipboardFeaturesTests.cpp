// Text recognition, collections, the screenshot watcher and the short relative times.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>
#include <QTimeZone>
#include <mutex>

#include "clipboard/ClipboardCollections.h"
#include "clipboard/ClipboardHistory.h"
#include "clipboard/ClipboardImages.h"
#include "clipboard/ClipboardTextRecognizer.h"
#include "clipboard/ScreenshotWatcher.h"
#include "control/TestImages.h"
#include "foundation/MainThread.h"
#include "foundation/PrivateStore.h"
#include "foundation/RelativeTime.h"
#include "platform/files/TextRecognition.h"
#include "platform/x11/Pasteboard.h"
#include "support/TestEnvironment.h"

namespace {
using Item = ClipboardHistory::Item;

// Members are built in this order and destroyed in reverse: the history takes its paths from the
// folder and keeps to the board, so both must come before it.
struct Store {
  QString folder = TestEnvironment::makeFolder(QStringLiteral("clipfeatures"));
  std::unique_ptr<Pasteboard> board = Pasteboards::makePrivate(QStringLiteral("features"));
  ClipboardHistory history{folder + "/clipboard.json", folder + "/clipboard-settings.json", *board};

  // Writes, has the history notice the change, then waits for the capture, so the new entry is at
  // the front when its id is read. The content must be something the history records; otherwise
  // the front entry is an older one or absent.
  QString copy(const QList<std::pair<QString, QByteArray>>& content) {
    board->write(content);
    history.poll();
    history.flushCaptures();
    return history.item(0)->id;
  }
};

QImage picture(const QString& text) {
  QImage image;
  image.loadFromData(*TestImages::textPNG(text));
  return image;
}
}  // namespace

TEST(TextRecognition, ReadsTheWordsOfADrawnCard) {
  struct Case {
    QString drawn;
    QString expected;
  } cases[] = {{"Invoice 4471", "Invoice 4471"}, {"Quarterly report", "Quarterly report"}};
  for (const Case& c : cases) {
    const TextRecognition::Outcome outcome = TextRecognition::recognize(picture(c.drawn));
    EXPECT_TRUE(outcome.error.isEmpty()) << outcome.error.toStdString();
    // The whole list is compared, so a stray extra line fails as much as a misread word.
    EXPECT_EQ(outcome.lines, QStringList{c.expected});
  }
  EXPECT_TRUE(TextRecognition::recognize(QImage()).lines.isEmpty());
  QImage blank(400, 200, QImage::Format_RGB32);
  // A new QImage holds uninitialised pixels, so it is blank only after the fill.
  blank.fill(Qt::white);
  EXPECT_EQ(TextRecognition::recognize(blank).lines, QStringList());
  // A picture far larger than the recogniser takes is scaled down first, not refused.
  QImage huge(9000, 300, QImage::Format_RGB32);
  huge.fill(Qt::white);
  EXPECT_TRUE(TextRecognition::recognize(huge).error.isEmpty());
}

TEST(ClipboardTextRecognizer, StoresTextOnceAndSkipsWhatItCannotRead) {
  Store s;
  // The return type is spelled out because a lambda would otherwise deduce a value and try to copy
  // the history.
  ClipboardTextRecognizer recognizer([&s]() -> ClipboardHistory& { return s.history; });
  const QString png = PasteboardType::mime(PasteboardType::png);
  const QString image = s.copy({{png, *TestImages::textPNG("Receipt 2024")}});
  const QString text = s.copy({{Pasteboard::kText, "plain"}});
  recognizer.enqueue(image);
  recognizer.enqueue(image);  // waiting already: one recognition
  recognizer.enqueue(text);
  recognizer.enqueue("gone");
  recognizer.flush();
  // Four requests make three finished: the repeated image is merged, while the text entry and the
  // unknown id count as done although there is nothing to read in them.
  EXPECT_EQ(recognizer.finished(), 3);
  EXPECT_EQ(recognizer.pendingCount(), 0);
  EXPECT_EQ(s.history.item(image)->recognizedText, "Receipt 2024");
  EXPECT_FALSE(s.history.item(text)->recognizedText);
  // The flush waits on this thread, yet the recognition itself must have run on another.
  EXPECT_FALSE(recognizer.everRanOnMainThread());
  // The picture is found by its words.
  EXPECT_EQ(s.history.search("receipt", 4).size(), 1);

  // An entry whose picture is gone everywhere keeps waiting; an unreadable one gets the empty text.
  const QString missing = s.copy({{png, *TestImages::seededPNG(3, 8, 8)}});
  // The file goes before the entry is queued, so the recogniser cannot have read it already.
  QFile::remove(ClipboardImages::path(*s.history.item(missing)->imageFile));
  const QString broken = s.copy({{png, QByteArray("\x89PNG broken")}});
  recognizer.enqueue(missing);
  recognizer.enqueue(broken);
  recognizer.flush();
  EXPECT_FALSE(s.history.item(missing)->recognizedText);
  // An empty text is a stored result, unlike the unset one above, which leaves the entry open to
  // another try.
  EXPECT_EQ(s.history.item(broken)->recognizedText, "");
}

// Creating a collection under a name that differs only in outer spaces, case or accents gives back
// the one that exists, so the five calls to create below leave two collections.
TEST(ClipboardCollections, NamesAreTrimmedAndNeverRepeated) {
  Store s;
  const QString id = s.copy({{Pasteboard::kText, "member"}});
  const QString file = s.folder + "/clipboard-collections.json";
  ClipboardCollections store(file, s.history);
  const auto work = store.create("  Work  ");
  ASSERT_TRUE(work);
  EXPECT_EQ(work->name, "Work");
  EXPECT_EQ(store.create("work")->id, work->id);
  const auto cafe = store.create(QStringLiteral("Café"));
  EXPECT_EQ(store.create("cafe")->id, cafe->id);
  EXPECT_FALSE(store.create(" \n "));
  EXPECT_EQ(store.all().size(), 2);

  EXPECT_FALSE(store.add(id, "no such collection"));
  EXPECT_TRUE(store.add(id, work->id));
  // Adding twice succeeds both times, but the entry lists the collection once.
  EXPECT_TRUE(store.add(id, work->id));
  EXPECT_EQ(s.history.item(id)->collectionIDs, QStringList{work->id});
  // The entry was never in this collection and the call still succeeds: the result does not say
  // whether anything changed. An unknown entry is what makes it fail.
  EXPECT_TRUE(store.remove(id, cafe->id));
  EXPECT_FALSE(store.remove("nobody", work->id));

  // The second store reads the same file, so the first has to finish writing it.
  store.flush();
  ClipboardCollections reread(file, s.history);
  EXPECT_EQ(reread.all(), store.all());
  // Missing keys take their defaults.
  const auto decoded = ClipboardCollections::decode(R"([{"createdAt":3}])");
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->first().name, "Untitled");
  EXPECT_EQ(decoded->first().id.size(), 36);
  // A missing key is filled in, but a key of the wrong type makes the whole list unreadable.
  EXPECT_FALSE(ClipboardCollections::decode(R"([{"name":7}])"));
}

TEST(ScreenshotWatcher, AddsNewScreenshotsOnly) {
  const QString folder = TestEnvironment::makeFolder(QStringLiteral("shots"));
  const QByteArray png = *TestImages::seededPNG(2, 10, 10);
  // Written before the watcher starts, so it belongs to what is already there and must not be
  // reported, even when it is rewritten later.
  TestEnvironment::writeFile(folder + "/Screenshot old.png", png);
  qputenv("BREVANE_SCREENSHOT_DIR", folder.toUtf8());
  qputenv("BREVANE_CONTROL", "1");  // the variable counts only in a test run
  // The callback may run on another thread, so the list is touched under this lock while the
  // watcher lives.
  std::mutex lock;
  QStringList recorded;
  {
    ScreenshotWatcher watcher([&](const QByteArray&, const QString& type, const QString& name) {
      std::lock_guard guard(lock);
      recorded << name + " " + type;
    });
    watcher.start();
    // A second start must not report a file twice; the exact list at the end would show it.
    watcher.start();
    EXPECT_TRUE(watcher.describe().contains("watching: true"));
    TestEnvironment::writeFile(folder + "/Screenshot old.png", png);  // known already
    TestEnvironment::writeFile(folder + "/Screenshot b.png", png);
    TestEnvironment::writeFile(folder + "/Screenshot a.JPG", *TestImages::seededPNG(2, 4, 4));
    // From here to the link, each file fails one condition: the name's beginning, the image type,
    // not being hidden, and being a regular file.
    TestEnvironment::writeFile(folder + "/Holiday.png", png);
    TestEnvironment::writeFile(folder + "/Screenshot c.pdf", "%PDF");
    TestEnvironment::writeFile(folder + "/.Screenshot d.png", png);
    QFile::link(folder + "/Holiday.png", folder + "/Screenshot link.png");
    TestEnvironment::writeFile(folder + "/Screenshot late.png", "");
    // Gives the watcher time to meet the file while it is still empty.
    QThread::msleep(600);
    TestEnvironment::writeFile(folder + "/Screenshot late.png", png);  // complete on a later read
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
      MainThread::pump(100);
      // Taken after pumping and released at the end of each round. Held across the pump, it would
      // deadlock with a callback delivered on this thread, as the mutex is not recursive.
      std::lock_guard guard(lock);
      if (recorded.size() >= 3) break;
    }
    MainThread::pump(2500);  // the link is retried and then given up
    const QString report = watcher.describe();
    // Sections count from zero, so 2 is the "added" line of the report and 3 the "opened" line.
    // The link must show in the second but not in the first: it was tried and not taken.
    const QString added = report.section(u'\n', 2, 2);
    for (const char* name : {"Screenshot a.JPG", "Screenshot b.png", "Screenshot late.png"})
      EXPECT_TRUE(added.contains(name)) << report.toStdString();
    EXPECT_FALSE(added.contains("link")) << report.toStdString();
    EXPECT_TRUE(report.section(u'\n', 3, 3).contains("Screenshot link.png")) << report.toStdString();
    watcher.stop();
    EXPECT_TRUE(watcher.describe().contains("watching: false"));
  }
  std::lock_guard guard(lock);
  // Files may arrive in any order, so they are sorted before comparing.
  recorded.sort();
  // The type follows the extension, whatever its case: the .JPG file holds bytes from the PNG
  // helper and is still reported as public.jpeg.
  EXPECT_EQ(recorded, QStringList({"Screenshot a.JPG public.jpeg", "Screenshot b.png public.png",
                                   "Screenshot late.png public.png"}));
  // The other variable stays set for the idle watcher, which then has no folder named to it and
  // reports that as its problem. Both are cleared by the end, so later tests in this process do
  // not inherit them.
  qunsetenv("BREVANE_SCREENSHOT_DIR");
  ScreenshotWatcher idle([](const QByteArray&, const QString&, const QString&) {});
  idle.start();
  EXPECT_EQ(idle.describe(), "screenshotFolder: none\nwatching: false\nadded: \nopened: \nproblem: no screenshot folder to watch");
  qunsetenv("BREVANE_CONTROL");
}

// Zero is worded as the future, "in 0 sec.", and negative ages lie ahead. Larger units take over
// as they fill: 1209600 seconds is 14 days, so 2 weeks, and 40000000 is about 463 days, so 1 year.
TEST(RelativeTime, ShortUnits) {
  const QDateTime now(QDate(2024, 5, 1), QTime(12, 0), QTimeZone::utc());
  struct Case {
    qint64 secondsAgo;
    QString text;
  } cases[] = {{0, "in 0 sec."},   {5, "5 sec. ago"},      {60, "1 min. ago"},  {7200, "2 hr. ago"},
               {86400, "1 day ago"}, {172800, "2 days ago"}, {1209600, "2 wk. ago"}, {-30, "in 30 sec."},
               {40000000, "1 yr. ago"}};
  for (const Case& c : cases) EXPECT_EQ(RelativeTime::abbreviated(now.addSecs(-c.secondsAgo), now), c.text);
}
