// What a keystroke finds in the clipboard history. Long entries (past the part a keystroke looks
// at) are generated in several shapes and sizes and searched with a set of queries: such an entry
// is found only when each word of the query stands in that part, never because its letters turn up
// in order somewhere; short entries keep the fuzzy match.
#include <gtest/gtest.h>

#include <QRandomGenerator>

#include "clipboard/ClipboardHistory.h"
#include "foundation/Characters.h"
#include "foundation/SearchBenchmarkState.h"
#include "foundation/TextFolding.h"
#include "platform/x11/Pasteboard.h"
#include "support/TestEnvironment.h"

namespace {
using Item = ClipboardHistory::Item;
constexpr int kLooked = 240;  // the characters of an entry a keystroke looks at

// Text of about `size` characters in a shape, made by repeating a line with varying words.
QString shaped(const QString& shape, int size, quint32 seed) {
  QRandomGenerator random(seed);
  const QStringList words{"the", "bank", "report", "call", "meeting", "quick", "brown", "fox", "over", "lazy",
                          "dog", "invoice", "summary", "draft", "noted", "caf\u00e9", "na\u00efve", "data"};
  const auto word = [&] { return words[random.bounded(int(words.size()))]; };
  QString text;
  while (text.size() < size) {
    if (shape == u"code")
      text += QStringLiteral("static int %1_%2(const Gadget& g, Entry* e) { return g.sendAs(e->%3) + deletedAgain(%4); }\n")
                  .arg(word(), QString::number(random.bounded(1000)), word(), word());
    else if (shape == u"prose")
      text += word() + u' ' + word() + u' ' + word() + QStringLiteral(", ") + word() + u' ' + word() + QStringLiteral(". ");
    else if (shape == u"blob")
      for (int i = 0; i < 64; ++i) text += QChar(u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[random.bounded(64)]);
    else if (shape == u"json")
      text += QStringLiteral("{\"%1\": \"%2\", \"id\": %3},").arg(word(), word(), QString::number(random.bounded(99999)));
    else if (shape == u"log")
      text += QStringLiteral("2026-12-%1T10:%2:00Z INFO %3 sent as %4 to the agent\n")
                  .arg(random.bounded(10, 28)).arg(random.bounded(10, 59)).arg(word(), word());
    else  // the same word over and over: a long entry that does hold it
      text += QStringLiteral("agenda ");
  }
  return text.left(size);
}

Item item(const QString& id, const QString& text, bool pinned = false) {
  Item made;
  made.id = id;
  made.text = text;
  made.pinned = pinned;
  made.copiedAt = QDateTime::currentDateTimeUtc();
  return made;
}

// The entries the rows stand for.
QStringList ids(const QList<SearchResult>& rows) {
  QStringList out;
  for (const SearchResult& r : rows) out << r.id.mid(QStringLiteral("clip:").size());
  return out;
}

// A history holding exactly the items given.
struct History {
  std::unique_ptr<Pasteboard> board = Pasteboards::makePrivate(QStringLiteral("search"));
  QString folder = TestEnvironment::makeFolder(QStringLiteral("clip-search"));
  ClipboardHistory history{folder + "/clipboard.json", folder + "/clipboard-settings.json", *board};
  explicit History(const QList<Item>& items) {
    SearchBenchmark::setRunning(true);
    history.installForBenchmark(items);
    SearchBenchmark::setRunning(false);
  }
};
}  // namespace

TEST(ClipboardSearch, LongEntriesAreFoundByTheWordsTheyBeginWith) {
  const QStringList shapes{"code", "prose", "blob", "json", "log", "repeated"};
  const QStringList queries{"agenda", "agnd",  "save as", "remind me to call the bank", "the bank", "fox",
                            "int",    "cafe",  "x",       "please summarise this document for me", "2026", "sent as"};
  QList<Item> items;
  for (const QString& shape : shapes)
    for (const int size : {20000, 60000, 200000}) items << item(shape + u'-' + QString::number(size), shaped(shape, size, 7));
  const History h(items);

  for (const QString& query : queries) {
    const QByteArray folded = TextFolding::foldedBytes(query);
    const QStringList found = ids(h.history.search(folded, 100));
    for (const Item& entry : items) {
      // What the entry holds where a keystroke looks: each word of the query there, or not found.
      const QByteArray head = TextFolding::foldedBytes(Characters::first(entry.text, kLooked));
      bool holdsEveryWord = true;
      for (const QByteArray& word : folded.split(' '))
        if (!word.isEmpty() && !head.contains(word)) holdsEveryWord = false;
      if (!holdsEveryWord) EXPECT_FALSE(found.contains(entry.id)) << query.toStdString() << " found " << entry.id.toStdString();
    }
    // The same shape at every size: what lies past the first characters never matters.
    for (const QString& shape : shapes) {
      const bool small = found.contains(shape + QStringLiteral("-20000"));
      for (const char* size : {"-60000", "-200000"})
        EXPECT_EQ(found.contains(shape + QString::fromLatin1(size)), small) << query.toStdString() << " " << shape.toStdString();
    }
  }
  // A long entry that does begin with the word is found by it, and only by the word itself.
  EXPECT_TRUE(ids(h.history.search("agenda", 100)).contains("repeated-200000"));
  EXPECT_FALSE(ids(h.history.search("agnd", 100)).contains("repeated-200000"));
  // What a keystroke compares stays the same however long an entry grows.
  for (const int size : {20000, 60000, 200000}) {
    const auto key = ClipboardHistory::makeSearchKey(item("k", shaped("prose", size, 3)));
    EXPECT_EQ(key->folded, ClipboardHistory::makeSearchKey(item("k", shaped("prose", 20000, 3)))->folded);
    EXPECT_TRUE(key->byWords);
  }
}

// The entries of the report: a long source file found for "agenda" and "save as" by letters that
// happen to come in order, and an entry just past the looked-at part beside a short one.
TEST(ClipboardSearch, ALongEntryIsNoLongerFoundByScatteredLetters) {
  const QString source = shaped("code", 36000, 11);
  const QString justLong = QString(u'x').repeated(kLooked - 10) + QStringLiteral(" agenda for monday and more");
  const QString shortText = QStringLiteral("Team agenda for Monday");
  const History h({item("source", source), item("just-long", justLong), item("short", shortText)});
  for (const char* query : {"agenda", "save as", "agnd"}) {
    const QStringList found = ids(h.history.search(TextFolding::foldedBytes(QString::fromLatin1(query)), 4));
    EXPECT_FALSE(found.contains("source")) << query;
  }
  // The short entry keeps the fuzzy match; the long one is found by the word it holds in time.
  EXPECT_EQ(ids(h.history.search("agnd", 4)), QStringList{"short"});
  QStringList byWord = ids(h.history.search("agenda", 4));
  byWord.sort();
  EXPECT_EQ(byWord, QStringList({"just-long", "short"}));
  EXPECT_TRUE(h.history.foundByWords("clip:just-long"));
  EXPECT_TRUE(h.history.foundByWords("clip:source"));
  EXPECT_FALSE(h.history.foundByWords("clip:short"));
  EXPECT_FALSE(h.history.foundByWords("clip:gone"));
  EXPECT_FALSE(h.history.foundByWords("short"));
}

// Entries of every length around the part a keystroke looks at, searched by one word, by several
// and by scattered letters: up to that length the letters in order find an entry, past it only the
// words standing in that part do, wherever the entry ends.
TEST(ClipboardSearch, TheLengthThatMakesAnEntryLongIsThePartAKeystrokeLooksAt) {
  const QString head = QStringLiteral("alpha gamma nd");  // holds the letters a g n d in order
  QList<Item> items;
  const int lengths[] = {int(head.size()) + 1, kLooked - 1, kLooked, kLooked + 1, kLooked + 2, 2 * kLooked, 50 * kLooked};
  for (const int length : lengths) items << item(QString::number(length), (head + QString(u' ').repeated(length)).left(length - 1) + u'x');
  // A word that begins inside the part and ends past it is not in the part.
  items << item("straddling", QString(u'y').repeated(kLooked - 3) + QStringLiteral(" agenda"));
  const History h(items);
  const auto found = [&](const char* query) { return ids(h.history.search(TextFolding::foldedBytes(QString::fromLatin1(query)), 100)); };
  for (const int length : lengths) {
    const QString id = QString::number(length);
    const bool isLong = length > kLooked;
    EXPECT_EQ(found("agnd").contains(id), !isLong) << length;
    EXPECT_EQ(h.history.foundByWords("clip:" + id), isLong) << length;
    for (const char* words : {"gamma", "gamma alpha", "  alpha   gamma nd ", "alp gam"})
      EXPECT_TRUE(found(words).contains(id)) << length << " " << words;
    for (const char* words : {"gamma beta", "alpha x y", "amma gx"})
      if (isLong) EXPECT_FALSE(found(words).contains(id)) << length << " " << words;
  }
  EXPECT_FALSE(found("agenda").contains("straddling"));
  EXPECT_TRUE(found("yyy").contains("straddling"));
}
