#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>
#include <QUrl>
#include <limits>
#include <future>
#include <thread>
#include <vector>

#include "clipboard/ClipboardHistory.h"
#include "clipboard/ClipboardImages.h"
#include "control/TestImages.h"
#include "foundation/PrivateStore.h"
#include "foundation/TextFolding.h"
#include "platform/x11/Pasteboard.h"
#include "support/TestEnvironment.h"
#include "support/WaitFor.h"

namespace {
using Item = ClipboardHistory::Item;
using Kind = ClipboardHistory::Kind;
constexpr qint64 kDayMs = 86400000;
const qint64 kNow = QDateTime(QDate(2024, 5, 1), QTime(12, 0), QTimeZone::utc()).toMSecsSinceEpoch();

Item textItem(const QString& text, qint64 ageMs = 0, bool pinned = false) {
  Item item;
  item.id = text;
  item.text = text;
  item.copiedAt = QDateTime::fromMSecsSinceEpoch(kNow - ageMs, QTimeZone::utc());
  item.pinned = pinned;
  return item;
}

QStringList ids(const QList<Item>& items) {
  QStringList out;
  for (const Item& item : items) out << item.id;
  return out;
}

// A history over its own files and a private pasteboard, with the image folder emptied.
struct HistoryFixture {
  QString folder = TestEnvironment::makeFolder(QStringLiteral("clip"));
  std::unique_ptr<Pasteboard> board = Pasteboards::makePrivate(QStringLiteral("test"));
  std::unique_ptr<ClipboardHistory> history = make();

  HistoryFixture() { PrivateStore::remove(ClipboardImages::folder()); }
  std::unique_ptr<ClipboardHistory> make(qint64 minFileBytes = ClipboardHistory::kMaxFileBytes) {
    auto made = std::make_unique<ClipboardHistory>(folder + "/clipboard.json", folder + "/clipboard-settings.json", *board,
                                                   minFileBytes);
    made->sourceAppForTesting = QString();
    return made;
  }
  // A loaded history whose file holds at most `bound`, kept to `maxBytes`, with nothing told yet.
  void startBounded(qint64 bound, qint64 maxBytes) {
    PrivateStore::takeUnsavedNotices();
    history = make(bound);
    history->load();
    history->flushCaptures();
    history->setLimits({500, 30, maxBytes});
  }
  // Puts content on the pasteboard and lets the history record it.
  void copy(const QList<std::pair<QString, QByteArray>>& items) {
    board->write(items);
    history->poll();
    history->flushCaptures();
  }
  QStringList titles() const {
    QStringList out;
    for (const Item& item : history->items()) out << item.displayTitle();
    return out;
  }
  QByteArray stored() {
    history->flush();
    QFile f(folder + "/clipboard.json");
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
};
}  // namespace

TEST(ClipboardHistory, TrimKeepsProtectedEntriesAndTheNewest) {
  struct Case {
    const char* name;
    QList<Item> items;
    ClipboardHistory::Limits limits;
    QStringList expected;
  };
  Item collected = textItem("C", 40 * kDayMs);
  collected.collectionIDs = {"work"};
  const QString big(300, u'x');
  const Case cases[] = {
      {"exactly thirty days old stays, a second more goes",
       {textItem("A", 30 * kDayMs), textItem("B", 30 * kDayMs + 1000)}, {}, {"A"}},
      {"pinned and collected survive age", {textItem("P", 90 * kDayMs, true), collected, textItem("D", 90 * kDayMs)},
       {}, {"P", "C"}},
      {"age rule off below one day", {textItem("A", 900 * kDayMs)}, {500, 0, 268435456}, {"A"}},
      {"count skips protected entries",
       {textItem("A"), textItem("B", 0, true), textItem("C"), textItem("D")}, {2, 30, 268435456}, {"A", "B", "C"}},
      {"bytes drop the oldest unprotected first", {textItem("new"), textItem("mid"), textItem("old")}, {500, 30, 7},
       {"new", "mid"}},
      {"the newest stays however large", {textItem(big), textItem("b"), textItem("c", 0, true)}, {500, 30, 10},
       {big, "c"}},
  };
  for (const Case& c : cases) {
    QList<Item> items = c.items;
    ClipboardHistory::trim(items, c.limits, kNow);
    EXPECT_EQ(ids(items), c.expected) << c.name;
  }
}

TEST(ClipboardHistory, DamagedFilesFailWhole) {
  const QString good = R"({"id":"A","text":"t","copiedAt":1.5,"sourceApp":""})";
  struct Case {
    QString json;
    bool decodes;
  } cases[] = {
      {"[" + good + "]", true},
      {R"([{"id":"A","kind":"image","text":"Image","copiedAt":0,"sourceApp":"x","pinned":true,"imageBytes":3}])", true},
      {R"([{"id":"A","kind":"clip","text":"t","copiedAt":1,"sourceApp":""}])", false},  // unknown kind
      {R"([{"kind":"text","text":"t","copiedAt":1,"sourceApp":""}])", false},           // no id
      {R"([{"id":"A","text":"t","sourceApp":""}])", false},                             // no time
      {R"([{"id":"A","text":"t","copiedAt":1,"sourceApp":"","pinned":"yes"}])", false},  // wrong type
      {R"([{"id":"A","text":"t","copiedAt":1,"sourceApp":"","imageBytes":1.5}])", false},
      {R"([{"id":"A","text":"t","copiedAt":1,"sourceApp":"","data":"@@@"}])", false},    // not Base64
      {"[" + good + ",7]", false},                                                      // one bad entry
      {"{}", false},
      {"not json", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ClipboardHistory::decode(c.json.toUtf8()).has_value(), c.decodes) << c.json.toStdString();

  const auto item = ClipboardHistory::decode(("[" + good + "]").toUtf8())->first();
  EXPECT_EQ(item.kind, Kind::text);
  EXPECT_FALSE(item.pinned);
  EXPECT_TRUE(item.filePaths.isEmpty());
  EXPECT_TRUE(item.collectionIDs.isEmpty());
  EXPECT_EQ(item.copiedAt.toMSecsSinceEpoch(), 978307201500LL);
}

TEST(ClipboardHistory, StoredImageNamesAreOnlyDigests) {
  const QString digest(64, u'a');
  struct Case {
    QString name;
    bool kept;
  } cases[] = {
      {digest + ".png", true},
      {digest + ".img", true},
      {"../../.ssh/id_rsa", false},
      {digest + ".png/../x", false},
      {QString(64, u'A') + ".png", false},
      {QString(63, u'a') + ".png", false},
      {digest + ".exe", false},
  };
  for (const Case& c : cases) {
    const QString json =
        R"([{"id":"A","kind":"image","text":"Image","copiedAt":0,"sourceApp":"","imageFile":")" + c.name + R"("}])";
    const auto items = ClipboardHistory::decode(json.toUtf8());
    ASSERT_TRUE(items) << c.name.toStdString();
    EXPECT_EQ(items->first().imageFile.has_value(), c.kept) << c.name.toStdString();
  }
}

TEST(ClipboardHistory, TitlesAndSizes) {
  Item files;
  files.kind = Kind::files;
  files.filePaths = {"/home/x/Report.pdf"};
  Item three = files;
  three.filePaths = {"/a", "/b", "/c"};
  Item none = files;
  none.filePaths = {};
  const QString ninety(90, u'x');
  struct Case {
    Item item;
    QString title;
  } cases[] = {
      {textItem(ninety + "y"), ninety + QChar(0x2026)},
      {textItem(ninety), ninety},
      {textItem("  a\nb  "), "a b"},
      {files, "Report.pdf"},
      {three, "3 files"},
      {none, "0 files"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.item.displayTitle(), c.title);

  EXPECT_EQ(textItem(QStringLiteral("héllo")).byteSize(), 6);
  Item image = textItem("Image");
  image.kind = Kind::image;
  image.imageBytes = 100;
  image.data = QByteArray(7, 'x');  // the stored count wins over inline bytes
  image.recognizedText = QStringLiteral("é");
  EXPECT_EQ(image.byteSize(), 5 + 100 + 2);
}

TEST(ClipboardImages, DigestNamesAndTypes) {
  EXPECT_EQ(ClipboardImages::digest({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(ClipboardImages::digest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  struct Case {
    std::optional<QString> type;
    QString extension;
  } cases[] = {{"public.png", "png"}, {"public.jpeg", "jpg"}, {"public.tiff", "tiff"}, {"PUBLIC.PNG", "img"},
               {"org.webmproject.webp", "img"}, {std::nullopt, "img"}};
  for (const Case& c : cases) EXPECT_EQ(ClipboardImages::fileExtension(c.type), c.extension);
  struct Back {
    QString extension;
    std::optional<QString> type;
  } back[] = {{"JPG", "public.jpeg"}, {"jpeg", "public.jpeg"}, {"tif", "public.tiff"}, {"img", std::nullopt},
              {"webp", std::nullopt}, {"", std::nullopt}};
  for (const Back& b : back) EXPECT_EQ(ClipboardImages::pasteboardType(b.extension), b.type) << b.extension.toStdString();
  EXPECT_EQ(ClipboardImages::pixelSize(*TestImages::seededPNG(1, 3, 2)), QSize(3, 2));
  EXPECT_FALSE(ClipboardImages::pixelSize("not a picture"));
}

TEST(ClipboardHistory, SearchIgnoresAccentsAndRanksPinnedFirst) {
  HistoryFixture f;
  f.history->sourceAppForTesting = QStringLiteral("Notes");
  for (const char* text : {"Café crème", "tea", "cafeteria", "misc"}) f.copy({{Pasteboard::kText, text}});
  f.history->setPinned(true, 3);  // "cafe" matches "Café crème" and "cafeteria" alike at the start
  const auto rows = f.history->search(TextFolding::foldedBytes(u"cafe"), 4);
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[0].title, "Café crème");  // pinned: 0.8 against 0.55
  EXPECT_EQ(rows[1].title, "cafeteria");
  EXPECT_TRUE(rows[0].subtitle.startsWith("Clipboard  \u00B7  Pinned  \u00B7  Notes  \u00B7  "));
  EXPECT_EQ(rows[0].kind, ResultKind::clipboard);
  EXPECT_EQ(rows[0].icon, ResultIcon::appNamed("Notes", "doc.on.clipboard"));
  EXPECT_TRUE(f.history->search(TextFolding::foldedBytes(u"cafe"), 0).isEmpty());
  EXPECT_TRUE(f.history->search({}, 4).isEmpty());
  // A match only past the 240th character is not found.
  f.copy({{Pasteboard::kText, QByteArray(240, 'a') + " zebra"}});
  EXPECT_TRUE(f.history->search("zebra", 4).isEmpty());
  EXPECT_EQ(f.history->recent(50).size(), 5);
}

TEST(ClipboardHistory, CaptureChoosesOneKindAndSkipsConcealedContent) {
  const QString uri = PasteboardType::mime(PasteboardType::fileURL);
  const QString png = PasteboardType::mime(PasteboardType::png);
  const QByteArray picture = *TestImages::seededPNG(1, 4, 4);
  struct Case {
    const char* name;
    QList<std::pair<QString, QByteArray>> content;
    std::optional<QString> title;  // none: nothing recorded
  } cases[] = {
      {"files win over text", {{uri, "file:///tmp/a.txt\r\n"}, {Pasteboard::kText, "a"}}, "a.txt"},
      {"no file URL falls through to text", {{uri, "https://example.org\r\n"}, {Pasteboard::kText, "web"}}, "web"},
      {"blank text is text", {{Pasteboard::kText, "   "}}, ""},
      {"nothing readable", {{"application/x-unknown", "?"}}, std::nullopt},
      {"empty text with an image is the image", {{Pasteboard::kText, ""}, {png, picture}}, "Image 4\u00D74"},
      {"concealed", {{Pasteboard::kText, "hunter2"}, {PasteboardType::concealed, QByteArray(1, 0)}}, std::nullopt},
      {"one-time code", {{Pasteboard::kText, "123456"}, {PasteboardType::autoGenerated, ""}}, std::nullopt},
      {"password manager", {{Pasteboard::kText, "s3cret"}, {PasteboardType::passwordManagerHint, "secret"}}, std::nullopt},
      {"borrowed by the program", {{Pasteboard::kText, "typed"}, PasteboardType::borrowedMarkers().first()}, std::nullopt},
      {"text of exactly the limit", {{Pasteboard::kText, QByteArray(200000, 'x')}}, QString(90, u'x') + QChar(0x2026)},
      {"one character more, even with an image", {{Pasteboard::kText, QByteArray(200001, 'x')}, {png, picture}}, std::nullopt},
  };
  for (const Case& c : cases) {
    HistoryFixture f;
    f.copy(c.content);
    EXPECT_EQ(f.titles(), c.title ? QStringList{*c.title} : QStringList()) << c.name;
  }
}

TEST(ClipboardHistory, RecopiesMoveToTheFrontAndKeepTheirPin) {
  HistoryFixture f;
  f.copy({{Pasteboard::kText, "hello"}});
  f.history->setPinned(true, 0);
  const QString first = f.history->item(0)->id;
  f.copy({{Pasteboard::kText, "other"}});
  f.copy({{Pasteboard::kText, "hello"}});
  ASSERT_EQ(f.history->count(), 2);
  EXPECT_NE(f.history->item(0)->id, first);
  EXPECT_TRUE(f.history->item(0)->pinned);
  // Rich text keeps RTF over HTML; copying it out declares the rich type first.
  f.copy({{"text/html", "<b>x</b>"}, {"text/rtf", "{\\rtf1 x}"}, {Pasteboard::kText, "rich"}});
  EXPECT_EQ(f.history->item(0)->richType, PasteboardType::rtf);
  f.history->copyOut(*f.history->item(0));
  EXPECT_EQ(f.board->types(), QStringList({"text/rtf", Pasteboard::kText}));
  // What is on the pasteboard when the history starts is never recorded.
  HistoryFixture g;
  g.board->setString("before");
  auto late = g.make();
  late->poll();
  late->flushCaptures();
  EXPECT_EQ(late->count(), 0);
}

// A started history hears of a change when it happens, without being asked to look; once it has
// gone, a change reaches nobody.
TEST(ClipboardHistory, ChangesAreRecordedAsTheyHappen) {
  HistoryFixture f;
  f.history->start();
  f.board->setString("heard");
  EXPECT_TRUE(waitFor([&] {
    f.history->flushCaptures();
    return f.history->count() == 1;
  }));
  f.history.reset();
  f.board->setString("after");
  QCoreApplication::processEvents();
}

TEST(ClipboardHistory, ImagesShareOneFileUntilNoEntryNamesIt) {
  HistoryFixture f;
  const QString png = PasteboardType::mime(PasteboardType::png);
  const QByteArray picture = *TestImages::seededPNG(7, 1920, 1080);
  f.copy({{png, picture}});
  const QString name = *f.history->item(0)->imageFile;
  EXPECT_EQ(name, ClipboardImages::digest(picture) + ".png");
  EXPECT_EQ(f.titles(), QStringList({"Image 1,920\u00D71,080"}));
  EXPECT_EQ(PrivateStore::permissions(ClipboardImages::folder()), "700");
  EXPECT_EQ(PrivateStore::permissions(ClipboardImages::path(name)), "600");
  EXPECT_FALSE(f.history->item(0)->data);

  // The same picture again replaces the entry and reuses the file; a deleted file is written again.
  QFile::remove(ClipboardImages::path(name));
  f.copy({{png, picture}});
  EXPECT_EQ(f.history->count(), 1);
  EXPECT_TRUE(QFileInfo::exists(ClipboardImages::path(name)));

  // Two entries naming one file (as a stored list may have them): removing one keeps the file,
  // removing the other deletes it once the list is written.
  f.history->flush();
  f.history.reset();
  auto shared = f.make();
  const QString entry = R"({"id":"%1","kind":"image","text":"Image","copiedAt":0,"sourceApp":"","imageFile":"%2"})";
  TestEnvironment::writeFile(f.folder + "/clipboard.json",
                             ("[" + entry.arg("one", name) + "," + entry.arg("two", name) + "]").toUtf8());
  // Old entries: the age rule is off for them.
  TestEnvironment::writeFile(f.folder + "/clipboard-settings.json", ClipboardHistory::encodeLimits({500, 0, 268435456}));
  shared->load();
  shared->flushCaptures();
  ASSERT_EQ(shared->count(), 2);
  shared->remove("one");
  shared->flush();
  EXPECT_TRUE(QFileInfo::exists(ClipboardImages::path(name)));
  shared->remove("two");
  shared->flush();
  EXPECT_FALSE(QFileInfo::exists(ClipboardImages::path(name)));
}

TEST(ClipboardHistory, TheFileAlwaysEndsWithTheNewestList) {
  HistoryFixture f;
  f.history->load();
  f.history->flushCaptures();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        Item item = textItem(QStringLiteral("t%1-%2").arg(t).arg(i));
        item.id = ClipboardHistory::newID();
        item.copiedAt = QDateTime::currentDateTimeUtc();
        f.history->record(item);
        f.history->update(item.id, [](Item& entry) { entry.pinned = !entry.pinned; });
      }
    });
  for (auto& thread : threads) thread.join();
  f.history->flushCaptures();
  ASSERT_EQ(f.history->count(), 200);
  f.history->setPinned(false, 0);
  const auto onDisk = ClipboardHistory::decode(f.stored());
  ASSERT_TRUE(onDisk);
  EXPECT_EQ(ids(*onDisk), ids(f.history->items()));
  EXPECT_EQ(PrivateStore::permissions(f.folder + "/clipboard.json"), "600");
}

TEST(ClipboardHistory, ADamagedFileIsMovedAsideAndItsImagesKept) {
  HistoryFixture f;
  QDir().mkpath(ClipboardImages::folder());
  const QString image = ClipboardImages::folder() + "/" + QString(64, u'b') + ".png";
  TestEnvironment::writeFile(image, "bytes");
  TestEnvironment::writeFile(f.folder + "/clipboard.json", R"([{"id":"A","kind":"image","text":"x"}])");
  f.history->load();
  f.history->flushCaptures();
  f.history->flush();
  EXPECT_EQ(f.history->count(), 0);
  EXPECT_TRUE(QFileInfo::exists(image));
  EXPECT_EQ(QDir(f.folder).entryList({"clipboard.json.bad-*"}).size(), 1);
  // A sound start clears files no entry names.
  auto again = f.make();
  again->load();
  again->flushCaptures();
  EXPECT_FALSE(QFileInfo::exists(image));
}

TEST(ClipboardHistory, LimitsPersistAndApplyAtOnce) {
  HistoryFixture f;
  EXPECT_EQ(f.history->limits(), ClipboardHistory::Limits({500, 30, 268435456}));
  for (const char* text : {"a", "b", "c"}) f.copy({{Pasteboard::kText, text}});
  f.history->setLimits({2, 30, 268435456});
  EXPECT_EQ(f.titles(), QStringList({"c", "b"}));
  f.history->flush();
  auto again = f.make();
  again->load();
  EXPECT_EQ(again->limits().maxItems, 2);
  EXPECT_FALSE(ClipboardHistory::decodeLimits(R"({"maxItems":1,"maxAgeDays":2})"));
  EXPECT_FALSE(ClipboardHistory::decodeLimits(R"({"maxItems":1,"maxAgeDays":2,"maxBytes":"3"})"));
}

// The file as the JSON writer wrote it before it was written an entry at a time: its keys in the
// writer's own order, numbers and Base64 as it writes them.
QJsonObject writtenByQt(const Item& item) {
  QJsonObject o;
  o.insert("id", item.id);
  o.insert("kind", toString(item.kind));
  o.insert("text", item.text);
  if (item.data) o.insert("data", QString::fromLatin1(item.data->toBase64()));
  if (item.dataType) o.insert("dataType", *item.dataType);
  if (item.richData) o.insert("richData", QString::fromLatin1(item.richData->toBase64()));
  if (item.richType) o.insert("richType", *item.richType);
  o.insert("filePaths", QJsonArray::fromStringList(item.filePaths));
  o.insert("copiedAt", double(item.copiedAt.toMSecsSinceEpoch() - 978307200000LL) / 1000.0);
  o.insert("sourceApp", item.sourceApp);
  o.insert("pinned", item.pinned);
  if (item.imageFile) o.insert("imageFile", *item.imageFile);
  if (item.imageDigest) o.insert("imageDigest", *item.imageDigest);
  if (item.imageBytes) o.insert("imageBytes", double(*item.imageBytes));
  if (item.pixelWidth) o.insert("pixelWidth", double(*item.pixelWidth));
  if (item.pixelHeight) o.insert("pixelHeight", double(*item.pixelHeight));
  if (item.recognizedText) o.insert("recognizedText", *item.recognizedText);
  o.insert("collectionIDs", QJsonArray::fromStringList(item.collectionIDs));
  return o;
}

// The file written an entry at a time holds what the JSON writer wrote, so the loader of earlier
// versions reads it as it read its own; a file that writer wrote reads back the same; and what an
// entry is measured to take is what it takes in the file, to the byte.
TEST(ClipboardHistory, TheFileReadsAndWritesAsTheJsonWriterWroteIt) {
  Item text = textItem(QStringLiteral("quote \" backslash \\ \u0001\u001f\n\t caf\u00e9 \u20ac \U0001F600"));
  text.copiedAt = QDateTime::fromMSecsSinceEpoch(kNow + 123, QTimeZone::utc());
  text.richData = QByteArray("{\\rtf1 \x01\xff}");
  text.richType = PasteboardType::rtf;
  text.pinned = true;
  text.collectionIDs = {"work", "home"};
  text.sourceApp = QStringLiteral("Mousepad");
  Item image = textItem(QStringLiteral("Image 4\u00D74"));
  image.kind = Kind::image;
  image.data = QByteArray("\x89PNG\r\n\x1a\n", 8);
  image.dataType = PasteboardType::png;
  image.imageFile = QString(64, u'c') + ".png";
  image.imageDigest = QString(64, u'c');
  image.imageBytes = 123456789012LL;
  image.pixelWidth = 4;
  image.pixelHeight = 4;
  image.recognizedText = QStringLiteral("recognised\r\n");
  Item files = textItem(QStringLiteral("/a b/\u00e9\n/c"));
  files.kind = Kind::files;
  files.filePaths = {"/a b/\u00e9", "/c"};
  Item lone = textItem(QString(QChar(0xd800)) + "x" + QChar(0xdc00));
  lone.copiedAt = QDateTime::fromMSecsSinceEpoch(978307200000LL - 1, QTimeZone::utc());
  const QList<Item> items{text, image, files, lone, textItem(QString())};

  const QByteArray written = ClipboardHistory::encode(items);
  QJsonArray expected;
  for (const Item& item : items) {
    expected.append(writtenByQt(item));
    QByteArray one = QJsonDocument(writtenByQt(item)).toJson(QJsonDocument::Compact);
    EXPECT_EQ(item.measured().stored, one.size()) << item.id.toStdString();
  }
  QJsonParseError error{};
  EXPECT_EQ(QJsonDocument::fromJson(written, &error).array(), expected) << error.errorString().toStdString();
  const QByteArray byQt = QJsonDocument(expected).toJson(QJsonDocument::Compact);
  EXPECT_EQ(written.size(), byQt.size());
  for (const QByteArray& file : {written, byQt}) {
    const auto read = ClipboardHistory::decode(file);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), items.size());
    for (qsizetype i = 0; i < items.size(); ++i) {
      EXPECT_EQ(writtenByQt(read->at(i)), expected[i].toObject()) << i;
      EXPECT_EQ(read->at(i).copiedAt, items[i].copiedAt) << i;
    }
  }
}

// Entries of control characters take six bytes a character in the file. They are counted so: the
// history trims them by what they take there, keeps the file within what its next start reads,
// and when entries it may not remove fill that, refuses the copy as it is made and says so once;
// the file then always loads whole.
TEST(ClipboardHistory, EntriesOfControlCharactersStayWithinWhatTheLoadReads) {
  HistoryFixture f;
  const qint64 bound = 96 * 1024;
  f.startBounded(bound, bound / 2);
  ASSERT_EQ(f.history->fileBound(), bound);
  // Two thousand characters of which each but the number takes six bytes in the file.
  const auto controls = [](int n) { return QString(2000, QChar(0x01)) + QString::number(n); };
  const auto withinBound = [&](const char* when) {
    const QByteArray stored = f.stored();
    EXPECT_LE(stored.size(), bound) << when;
    EXPECT_EQ(stored.size(), f.history->fileBytes()) << when;
  };
  for (int n = 0; n < 40; ++n) {
    f.copy({{Pasteboard::kText, controls(n).toUtf8()}});
    withinBound("copying");
  }
  const int unpinned = f.history->count();
  EXPECT_GE(unpinned, 2);
  EXPECT_LE(unpinned * 6 * 2000, bound / 2) << "counted by what the file holds";
  EXPECT_TRUE(PrivateStore::takeUnsavedNotices().isEmpty()) << "trimming by the limits is said nowhere";

  // Pinned entries fill the file: a copy past it is refused, told once, and nothing changes.
  for (int n = 100; n < 108; ++n) {
    f.copy({{Pasteboard::kText, controls(n).toUtf8()}});
    f.history->setPinned(true, 0);
  }
  withinBound("pinning");
  const QList<Item> full = f.history->items();
  QStringList told;
  for (int n = 200; n < 203; ++n) {
    f.copy({{Pasteboard::kText, controls(n).toUtf8()}});
    told << PrivateStore::takeUnsavedNotices();
    withinBound("refusing");
  }
  EXPECT_EQ(ids(f.history->items()), ids(full));
  EXPECT_EQ(told, QStringList{"Brevane keeps at most 98304 bytes of clipboard history, and the entries that are pinned or "
                              "in a collection fill it, so new copies are not kept; unpin entries or take them out of "
                              "collections to make room."});
  // Making room lets copies in again.
  f.history->setPinned(false, 0);
  f.copy({{Pasteboard::kText, controls(300).toUtf8()}});
  EXPECT_EQ(f.history->item(0)->text, controls(300));
  withinBound("after unpinning");

  // The next start reads all of it, and sets nothing aside.
  f.history->flush();
  auto again = f.make(bound);
  again->load();
  again->flushCaptures();
  EXPECT_FALSE(again->loadFailed());
  EXPECT_EQ(ids(again->items()), ids(f.history->items()));
  EXPECT_TRUE(QDir(f.folder).entryList({"clipboard.json.bad-*"}).isEmpty());
}

// Many small entries: each takes more in the file than its text counts (its identifier, time and
// the like), so under limits that would keep them all the oldest give way to the file's bound as
// copies come, said once; limits of any size are read safely.
TEST(ClipboardHistory, ManySmallEntriesGiveWayToWhatTheLoadReads) {
  HistoryFixture f;
  const qint64 bound = 16 * 1024;
  f.startBounded(bound, 1024);
  for (int n = 0; n < 300; ++n) {
    f.copy({{Pasteboard::kText, QByteArray::number(n)}});
    ASSERT_LE(f.stored().size(), bound) << n;
  }
  EXPECT_LT(f.history->count(), 300);
  EXPECT_EQ(f.history->item(0)->text, "299") << "the newest are kept";
  EXPECT_EQ(PrivateStore::takeUnsavedNotices(),
            QStringList{"Brevane keeps at most 16384 bytes of clipboard history, so it removed the oldest entries, "
                        "sooner than your history limits would, to make room for new ones."});
  f.history->setLimits({500, 30, std::numeric_limits<qint64>::max()});
  EXPECT_EQ(f.history->fileBound(), ClipboardHistory::kMaxFileBytes) << "what this run's load read";
  f.history->flush();
  auto again = f.make(bound);
  again->load();
  EXPECT_EQ(again->count(), f.history->count());
}

// A files entry copied back out of the history offers every form the panel's Copy File offers,
// the marks GNOME's and KDE's file managers paste from among them.
TEST(ClipboardHistory, FilesCopiedBackOutOfferWhatCopyFileOffers) {
  HistoryFixture f;
  const QList<QStringList> lists{{"/home/u/Report.pdf"}, {"/home/u/a b/\u00e9t\u00e9.txt", "/home/u/two"}};
  for (const QStringList& paths : lists) {
    // As a file manager copies them, then something else over them.
    QByteArray uris, copied = "copy";
    for (const QString& path : paths) {
      uris += QUrl::fromLocalFile(path).toEncoded() + "\r\n";
      copied += "\n" + QUrl::fromLocalFile(path).toEncoded();
    }
    f.copy({{"text/uri-list", uris}, {"x-special/gnome-copied-files", copied}});
    f.copy({{Pasteboard::kText, "in between"}});
    ASSERT_EQ(f.history->item(1)->filePaths, paths);
    f.history->copyOut(*f.history->item(1));

    auto copyFile = Pasteboards::makePrivate(QStringLiteral("copy file"));
    copyFile->setFiles(paths);
    ASSERT_TRUE(copyFile->types().contains("x-special/gnome-copied-files"));
    EXPECT_EQ(f.board->types(), copyFile->types());
    for (const QString& type : copyFile->types()) EXPECT_EQ(f.board->data(type), copyFile->data(type)) << type.toStdString();
  }
}

// A damaged or cut entry costs only itself: the history keeps every entry it can read, moves the
// file as it was aside byte for byte, keeps the images the lost part may name, says so once, and
// writes the entries it kept, which the next start reads whole.
TEST(ClipboardHistory, ADamagedEntryCostsOnlyItself) {
  const auto entry = [](const char* id) {
    Item item = textItem(QString::fromLatin1(id));
    item.text = QStringLiteral("text of %1, with {braces} and \"quotes\"").arg(id);
    item.copiedAt = QDateTime::currentDateTimeUtc();
    return ClipboardHistory::encode({item}).sliced(1).chopped(1);
  };
  const QByteArray a = entry("A"), b = entry("B"), z = entry("C");
  const QByteArray lostQuote = QByteArray(b).replace("\"B\",", "\"B,");
  const QByteArray garbled = b.left(30) + "}\x01\xff{[" + b.mid(40);
  const QByteArray notAnEntry = R"({"id":"X","kind":"clip","text":"t","copiedAt":1,"sourceApp":""})";
  // An entry written into another's text with its quotes unescaped: the other is damaged, and the
  // entry inside it is part of that damage.
  const QByteArray planted = QByteArray(b).replace(
      "text of B", R"(see {"id":"P","kind":"text","text":"planted","copiedAt":1,"sourceApp":"","pinned":true} here)");
  const QByteArray secondA = QByteArray(a).replace("text of A", "another text").replace("\"pinned\":false", "\"pinned\":true");
  struct Case {
    const char* name;
    QByteArray file;
    QStringList kept;
  } cases[] = {
      {"an entry that is no entry", "[" + a + "," + notAnEntry + "," + z + "]", {"A", "C"}},
      {"a quote lost", "[" + a + "," + lostQuote + "," + z + "]", {"A", "C"}},
      {"bytes garbled", "[" + a + "," + garbled + "," + z + "]", {"A", "C"}},
      {"two entries run together", "[" + a + "," + b + z + "]", {"A", "B", "C"}},
      {"a value that is no entry", "[" + a + ",7," + z + "]", {"A", "C"}},
      {"an entry planted in the text of a damaged one", "[" + a + "," + planted + "," + z + "]", {"A", "C"}},
      {"an identifier taken twice", "[" + a + "," + b + "," + secondA + "," + z + "]", {"A", "B", "C"}},
      {"cut inside the last entry", "[" + a + "," + b + "," + z.left(z.size() / 2), {"A", "B"}},
      {"cut after an entry", "[" + a + "," + b, {"A", "B"}},
      {"the opening lost", a + "," + b + "]", {"A", "B"}},
      {"text after the list", "[" + a + "," + b + "]]x", {"A", "B"}},
      {"one entry left", "[" + a + ",", {"A"}},
      {"nothing left", "[7," + lostQuote.left(20), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HistoryFixture f;
    PrivateStore::takeUnsavedNotices();
    QDir().mkpath(ClipboardImages::folder());
    const QString image = ClipboardImages::folder() + "/" + QString(64, u'b') + ".png";
    TestEnvironment::writeFile(image, "bytes");
    TestEnvironment::writeFile(f.folder + "/clipboard.json", c.file);
    f.history->load();
    f.history->flushCaptures();
    EXPECT_EQ(ids(f.history->items()), c.kept);
    EXPECT_TRUE(QFileInfo::exists(image)) << "what could not be read may name it";
    const QStringList aside = QDir(f.folder).entryList({"clipboard.json.bad-*"});
    ASSERT_EQ(aside.size(), 1);
    QFile kept(f.folder + "/" + aside.first());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), c.file);
    const QString told =
        c.kept.isEmpty()
            ? QStringLiteral("Brevane could not read the clipboard history and moved the file as it was to %1.")
                  .arg(kept.fileName())
            : QStringLiteral("Brevane could not read part of the clipboard history. It kept the %1 it could read and "
                             "moved the file as it was to %2.")
                  .arg(c.kept.size() == 1 ? QStringLiteral("1 entry") : QStringLiteral("%1 entries").arg(c.kept.size()),
                       kept.fileName());
    EXPECT_EQ(PrivateStore::takeUnsavedNotices(), QStringList{told});

    EXPECT_EQ(ClipboardHistory::decode(f.stored()).value_or(QList<Item>()).size(), c.kept.size());
    auto again = f.make();
    again->load();
    again->flushCaptures();
    EXPECT_EQ(ids(again->items()), c.kept);
    EXPECT_EQ(QDir(f.folder).entryList({"clipboard.json.bad-*"}).size(), 1);
    EXPECT_TRUE(PrivateStore::takeUnsavedNotices().isEmpty());
  }
}

// A copy is compared with the history without composing the accents of any entry's text again:
// the texts composed for a copy are as many beside a long history as beside a short one, and a
// text whose accents are composed another way is still the same copy.
TEST(ClipboardHistory, ACopyComposesNoEntrysText) {
  const QString greek = QStringLiteral("\u03ba\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1 \u03ba\u03cc\u03c3\u03bc\u03b5 ");
  for (const int entries : {10, 400}) {
    SCOPED_TRACE(entries);
    HistoryFixture f;
    QList<Item> items;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int n = 0; n < entries; ++n) {
      items << textItem(greek.repeated(20) + QString::number(n));
      items.last().copiedAt = now.addSecs(-n);
    }
    TestEnvironment::writeFile(f.folder + "/clipboard.json", ClipboardHistory::encode(items));
    f.history->load();
    f.history->flushCaptures();
    ASSERT_EQ(f.history->count(), entries);

    qint64 before = ClipboardHistory::textsComposed();
    f.copy({{Pasteboard::kText, (greek + "new").toUtf8()}});
    EXPECT_EQ(ClipboardHistory::textsComposed() - before, 1) << "the copy's own text";
    // Entry 0 once more, its accent written apart from its letter: it moves to the front.
    before = ClipboardHistory::textsComposed();
    f.copy({{Pasteboard::kText, (greek.repeated(20).replace(u'\u03ad', QStringLiteral("\u03b5\u0301")) + "0").toUtf8()}});
    EXPECT_EQ(ClipboardHistory::textsComposed() - before, 3) << "the copy's text, then both of the pair that hash alike";
    EXPECT_EQ(f.history->count(), entries + 1);
    EXPECT_EQ(f.history->item(0)->text.normalized(QString::NormalizationForm_C), greek.repeated(20) + "0");
  }
}

namespace {
// A pasteboard whose content, once read on the capture queue, holds that queue until `letGo`: a
// capture taken before the history starts keeps its load waiting behind it.
class HeldPasteboard : public Pasteboard {
 public:
  QString name() const override { return QStringLiteral("held"); }
  qint64 changeCount() const override { return 0; }
  QStringList types() const override { return {}; }
  QByteArray data(const QString&) const override { return {}; }
  void write(const QList<std::pair<QString, QByteArray>>&) override {}
  void clearContents() override {}
  bool isGeneral() const override { return false; }
  std::shared_ptr<PasteboardReading> reading(Moment) const override { return std::make_shared<Reading>(released_); }
  void letGo() { let_.set_value(); }

 private:
  struct Reading : PasteboardReading {
    explicit Reading(std::shared_future<void> released) : released(std::move(released)) {}
    QStringList types() override {
      released.wait();
      return {};
    }
    Bounded data(const QString&, qint64) override { return {}; }
    std::shared_future<void> released;
  };
  std::promise<void> let_;
  std::shared_future<void> released_ = let_.get_future().share();
};
}  // namespace

// The history is read off the thread that starts it: until the list is in, that thread finds the
// history empty without waiting, a change asked meanwhile waits for the list it changes, and those
// who asked to be told hear once it is in.
TEST(ClipboardHistory, StartingReadsTheFileOffTheThreadThatStarts) {
  const QString folder = TestEnvironment::makeFolder(QStringLiteral("clip"));
  QList<Item> stored{textItem("A"), textItem("B"), textItem("C")};
  for (Item& item : stored) item.copiedAt = QDateTime::currentDateTimeUtc();
  TestEnvironment::writeFile(folder + "/clipboard.json", ClipboardHistory::encode(stored));
  HeldPasteboard board;
  ClipboardHistory history(folder + "/clipboard.json", folder + "/clipboard-settings.json", board);
  history.capture(board);
  history.start();
  EXPECT_FALSE(history.isLoaded());
  EXPECT_EQ(history.count(), 0);
  EXPECT_TRUE(history.recent(10).isEmpty());
  bool told = false;
  history.whenLoaded([&told] { told = true; });
  auto removed = std::async(std::launch::async, [&history] { return history.remove("B"); });
  EXPECT_EQ(removed.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout) << "a change waits for the list";
  EXPECT_FALSE(told);
  board.letGo();
  EXPECT_TRUE(removed.get());
  EXPECT_TRUE(waitFor([&] { return told; }));
  EXPECT_TRUE(history.isLoaded());
  EXPECT_EQ(ids(history.items()), (QStringList{"A", "C"}));
}
