// The saved conversations file: lenient reading, damaged files, ordering, and finding
// conversations again by their words.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <atomic>
#include <random>

#include "chat/ConversationStore.h"
#include "foundation/Characters.h"
#include "foundation/JsonListText.h"
#include "foundation/Notifications.h"
#include "foundation/PrivateStore.h"
#include "support/ConversationShapes.h"
#include "support/TestEnvironment.h"
#include "support/WaitFor.h"

namespace {
QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QDateTime at(const char* iso) { return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate); }

SavedConversation conversation(const QString& id, const QString& question, const QString& answer) {
  SavedConversation c;
  c.id = id;
  c.title = ConversationStore::titleFrom(question);
  c.assistant = QStringLiteral("claude");
  c.turns << SavedTurn{question, answer, {}};
  return c;
}

struct Fixture {
  QString folder = TestEnvironment::makeFolder(QStringLiteral("conversations"));
  QString file = folder + QStringLiteral("/conversations.json");
  void write(const QByteArray& bytes) const { TestEnvironment::writeFile(file, bytes); }
  QStringList asideFiles() const {
    return QDir(folder).entryList({QStringLiteral("conversations.json.bad-*")}, QDir::Files | QDir::Hidden);
  }
};
}  // namespace

TEST(ConversationStore, TitlesAreOneLineOfAtMostSeventyCharacters) {
  const QString seventy(70, u'a');
  EXPECT_EQ(ConversationStore::titleFrom(seventy), seventy);
  EXPECT_EQ(ConversationStore::titleFrom(seventy + u'b'), seventy + QStringLiteral("\u2026"));
  EXPECT_EQ(ConversationStore::titleFrom(QStringLiteral("  two\nlines \n")), QStringLiteral("two lines"));
}

TEST(ConversationStore, MissingMembersTakeTheirDefaults) {
  const auto decoded = ConversationStore::decode(
      R"([{"id":"A","turns":[{"question":"What is shown?","attachments":[{"name":"Clipboard"}]}],"updated":12}])");
  ASSERT_TRUE(decoded.has_value());
  ASSERT_EQ(decoded->size(), 1);
  const SavedConversation& c = decoded->first();
  EXPECT_EQ(c.title, QStringLiteral("What is shown?"));
  EXPECT_EQ(c.updated.toSecsSinceEpoch(), 0);  // a number is no date: the epoch
  EXPECT_EQ(c.created, c.updated);
  EXPECT_TRUE(c.assistant.isEmpty());
  EXPECT_EQ(c.turns[0].attachments[0], (SavedAttachment{QStringLiteral("text"), QStringLiteral("file"),
                                                         QStringLiteral("Clipboard"), QString(), false}));
  const auto noID = ConversationStore::decode(R"([{"title":null}])");
  ASSERT_TRUE(noID.has_value());
  EXPECT_EQ(noID->first().id.size(), 36);
  EXPECT_TRUE(noID->first().title.isEmpty());
}

TEST(ConversationStore, WrongTypesMakeTheFileUnreadable) {
  for (const char* bytes : {R"([{"title":3}])", R"([{"turns":{}}])", R"({"id":"A"})", "not json",
                            R"([{"turns":[{"attachments":[{"truncated":"yes"}]}]}])"})
    EXPECT_FALSE(ConversationStore::decode(bytes).has_value()) << bytes;
}

TEST(ConversationStore, WritesEveryMemberAndReadsItBack) {
  SavedConversation c = conversation(QStringLiteral("A"), QStringLiteral("q \"quoted\""), QStringLiteral("a\nb"));
  c.created = at("2026-03-01T09:15:00Z");
  c.updated = at("2026-03-01T09:16:40Z");
  c.turns[0].attachments << SavedAttachment{QStringLiteral("text"), QStringLiteral("clipboard"), QStringLiteral("Clipboard"),
                                            QStringLiteral("Total: 12"), false};
  const QByteArray bytes = ConversationStore::encode({c});
  EXPECT_TRUE(bytes.startsWith(R"([{"id":"A","title":"q \"quoted\"","created":"2026-03-01T09:15:00Z","updated":"2026-03-01T09:16:40Z","assistant":"claude","model":"","turns":[)"))
      << bytes.constData();
  const auto back = ConversationStore::decode(bytes);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->first(), c);
  // A long conversation's turns, read on several threads at once, come back whole and in order.
  SavedConversation longer = c;
  for (int k = 0; k < 400; ++k)
    longer.turns << SavedTurn{QStringLiteral("question %1").arg(k), QString(1000 + k, QChar(u'a' + k % 26)), c.turns[0].attachments};
  const auto longBack = ConversationStore::decode(ConversationStore::encode({longer}));
  ASSERT_TRUE(longBack.has_value());
  EXPECT_EQ(longBack->first(), longer);
}

TEST(ConversationStore, ADamagedFileIsMovedAsideAndNeverOverwritten) {
  Fixture f;
  f.write(R"([{"title":3}])");
  ConversationStore store(f.file);
  EXPECT_TRUE(store.all().isEmpty());
  EXPECT_EQ(f.asideFiles().size(), 1);
  store.save(conversation(QStringLiteral("A"), QStringLiteral("q"), QStringLiteral("a")));
  store.flush();
  EXPECT_EQ(store.all().size(), 1);
  EXPECT_FALSE(store.loadFailed());
  EXPECT_TRUE(QFile::exists(f.file));
}

TEST(ConversationStore, SavingKeepsThePlaceAndPutsTheConversationFirst) {
  Fixture f;
  ConversationStore store(f.file);
  SavedConversation a = conversation(QStringLiteral("A"), QStringLiteral("first"), {});
  SavedConversation b = conversation(QStringLiteral("B"), QStringLiteral("second"), {});
  a.updated = b.updated = at("2020-01-01T00:00:00Z");
  store.save(a);
  store.save(b);
  a.turns[0].answer = QStringLiteral("later");
  QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
  store.save(a);
  store.flush();
  const QList<SavedConversation> all = store.all();
  ASSERT_EQ(all.size(), 2);
  EXPECT_GE(all[0].updated, before);  // stamped when saved, whatever was handed in
  const auto onDisk = ConversationStore::decode(readAll(f.file));
  ASSERT_TRUE(onDisk.has_value());
  EXPECT_EQ(onDisk->at(0).id, QStringLiteral("A"));  // the file keeps the stored order
  EXPECT_EQ(onDisk->at(0).turns[0].answer, QStringLiteral("later"));
  EXPECT_FALSE(store.deleteConversation(QStringLiteral("nope")));
  EXPECT_TRUE(store.deleteConversation(QStringLiteral("B")));
  EXPECT_EQ(store.all().size(), 1);
}

// A save that would carry the file past its bound gives up the conversations left alone longest,
// at the moment of the save: the file on disk always loads, and the user hears of it once.
TEST(ConversationStore, AFullStoreGivesUpItsOldestConversationsWhenOneIsSaved) {
  Fixture f;
  PrivateStore::takeUnsavedNotices();
  const QString answer(400, u'x');
  // Stored in the order A, B, C; B was left alone longest, then C, then A.
  QList<SavedConversation> stored;
  for (const auto& [id, day] : {std::pair{"A", "2020-01-03T00:00:00Z"}, std::pair{"B", "2020-01-01T00:00:00Z"},
                                std::pair{"C", "2020-01-02T00:00:00Z"}}) {
    SavedConversation c = conversation(QString::fromLatin1(id), QStringLiteral("q"), answer);
    c.created = c.updated = at(day);
    stored << c;
  }
  f.write(ConversationStore::encode(stored));
  const qint64 one = ConversationStore::encode({stored[0]}).size() - 2;
  // Room for three such conversations and a little more.
  const qint64 bound = 3 * one + 20;
  ConversationStore store(f.file, bound);
  const auto ids = [&] {
    QStringList out;
    for (const SavedConversation& c : store.all()) out << c.id;
    std::sort(out.begin(), out.end());
    return out;
  };
  store.save(conversation(QStringLiteral("D"), QStringLiteral("q"), answer));
  EXPECT_EQ(ids(), (QStringList{"A", "C", "D"}));
  // A longer one gives up as many as it needs, oldest first.
  store.save(conversation(QStringLiteral("E"), QStringLiteral("q"), answer + answer));
  EXPECT_EQ(ids(), (QStringList{"D", "E"}));
  store.flush();
  EXPECT_LE(QFileInfo(f.file).size(), bound);
  ConversationStore again(f.file, bound);
  EXPECT_EQ(again.all().size(), 2);
  EXPECT_TRUE(f.asideFiles().isEmpty());
  const QString size = PrivateStore::sizeText(bound);
  EXPECT_EQ(PrivateStore::takeUnsavedNotices(),
            QStringList{"Brevane keeps at most " + size +
                        " of saved conversations, so it removed the oldest to make room for new ones; delete "
                        "conversations you no longer need in the settings to keep more of the others."});

  // One that passes the bound alone is not saved further, and nothing is given up for it.
  SavedConversation d = *store.conversation(QStringLiteral("D"));
  d.turns << SavedTurn{QStringLiteral("more"), QString(4 * 400, u'y'), {}};
  store.save(d);
  EXPECT_EQ(store.conversation(QStringLiteral("D"))->turns.size(), 1);
  EXPECT_EQ(ids(), (QStringList{"D", "E"}));
  EXPECT_EQ(PrivateStore::takeUnsavedNotices(),
            QStringList{"This conversation has grown past " + size +
                        ", more than Brevane keeps of all saved conversations, so what follows in it is not saved; "
                        "start a new conversation to go on saving."});
  store.save(d);
  EXPECT_TRUE(PrivateStore::takeUnsavedNotices().isEmpty()) << "told once";
}

// A conversation saved turn after turn, as the engine saves it (once with the question, once with
// the answer, every earlier turn shared with the stored one), costs each turn what the turn holds,
// however long the conversation has grown: what is encoded to measure the saves and to write the
// file stays within a small multiple of the turn. The file still takes exactly what the store
// counts, so a bound is kept to the byte.
TEST(ConversationStore, ATurnCostsWhatItHoldsNotTheWholeConversation) {
  Fixture f;
  ConversationStore store(f.file);
  SavedConversation c = conversation(QStringLiteral("A"), QStringLiteral("first question"), QStringLiteral("first answer"));
  c.turns[0].attachments << SavedAttachment{QStringLiteral("text"), QStringLiteral("clipboard"), QStringLiteral("Clipboard"),
                                            QStringLiteral("Total: 12"), false};
  c.created = at("2026-03-01T09:15:00Z");
  store.save(c);
  store.flush();
  // Answers of a few thousand characters with line ends, quotes and accents, as Markdown has.
  const QString answer = QString(QStringLiteral("A line of the answer, \"quoted\" and caf\u00e9.\n")).repeated(24);
  const qint64 turnBytes = JsonListText::stringSize(answer) + 200;
  for (int k = 1; k <= 150; ++k) {
    c.turns << SavedTurn{QStringLiteral("question %1").arg(k), QString(), {}};
    const qint64 before = JsonListText::bytesMeasured();
    store.save(c);
    store.flush();
    c.turns.last().answer = answer + QString::number(k);
    store.save(c);
    store.flush();
    const qint64 spent = JsonListText::bytesMeasured() - before;
    ASSERT_LE(spent, 6 * turnBytes) << "turn " << k << " of a conversation of " << store.bytes() << " bytes";
  }
  // A turn changed in the middle, a turn taken away, the title changed: each measured as changed.
  c.turns[100].answer = QStringLiteral("shorter");
  c.turns.removeAt(7);
  c.title = QStringLiteral("Another \"title\"");
  c.turns[0].attachments[0].truncated = true;
  store.save(c);
  store.flush();
  EXPECT_EQ(QFileInfo(f.file).size(), store.bytes());
  ConversationStore again(f.file);
  const std::optional<SavedConversation> read = again.conversation(QStringLiteral("A"));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->turns, c.turns);
  EXPECT_EQ(read->title, c.title);
  EXPECT_EQ(again.bytes(), store.bytes());
}

// Saving a conversation as it is stored already (a route chosen again, a reopened one) neither
// writes the file nor tells anyone, and does not make it the newest.
TEST(ConversationStore, ASaveThatChangesNothingWritesNothing) {
  Fixture f;
  SavedConversation a = conversation(QStringLiteral("A"), QStringLiteral("q"), QStringLiteral("a"));
  a.created = a.updated = at("2020-01-01T00:00:00Z");
  f.write(ConversationStore::encode({a}));
  const auto inode = [&] {
    struct stat st{};
    return ::stat(QFile::encodeName(f.file).constData(), &st) == 0 ? st.st_ino : ino_t(0);
  };
  const ino_t before = inode();
  ConversationStore store(f.file);
  QCoreApplication::processEvents();  // what earlier tests' stores told is not counted
  int told = 0;
  const int token = Notifications::shared().observe(ConversationStore::didChange, [&](const QVariant&) { ++told; });
  store.save(a);
  store.flush();
  QCoreApplication::processEvents();
  EXPECT_EQ(inode(), before) << "the file was not replaced";
  EXPECT_EQ(told, 0);
  EXPECT_EQ(store.conversation(QStringLiteral("A"))->updated, at("2020-01-01T00:00:00Z"));
  // A change is written and told.
  a.model = QStringLiteral("other");
  store.save(a);
  store.flush();
  EXPECT_NE(inode(), before);
  EXPECT_TRUE(waitFor([&] { return told == 1; }));
  Notifications::shared().remove(token);
}

TEST(ConversationStore, ExcerptsDropMarksAndShowWhereTheWordIs) {
  struct Row {
    QString text, word, excerpt;
  };
  const QList<Row> rows = {
      {QStringLiteral("Use **bold** and `code` here"), QStringLiteral("code"), QStringLiteral("Use bold and code here")},
      {QStringLiteral("nothing"), QStringLiteral("absent"), QString()},
      {QString(50, u'x') + QStringLiteral(" target") + QString(50, u'y'), QStringLiteral("TARGET"),
       QStringLiteral("\u2026") + QString(29, u'x') + QStringLiteral(" target") + QString(40, u'y') + QStringLiteral("\u2026")},
      // Deep in a long answer, between marks.
      {QStringLiteral("word ").repeated(2000) + QStringLiteral("**target**") + QStringLiteral(" more").repeated(2000),
       QStringLiteral("TARGET"),
       QStringLiteral("\u2026") + QStringLiteral("word ").repeated(6) + QStringLiteral("target") +
           QStringLiteral(" more").repeated(8) + QStringLiteral("\u2026")},
      {QStringLiteral("Target ") + QStringLiteral("word ").repeated(3000), QStringLiteral("target"),
       QStringLiteral("Target") + QStringLiteral(" word").repeated(8) + QStringLiteral("\u2026")},
      {QStringLiteral("use snake_case here"), QStringLiteral("snake_case"), QString()},
      // Half a surrogate pair alone, anywhere in the text, is read as the replacement character.
      {QStringLiteral("Use **bold** and `code` here ") + QChar(0xD800), QStringLiteral("code"),
       QStringLiteral("Use bold and code here \uFFFD")},
  };
  for (const Row& r : rows) EXPECT_EQ(ConversationStore::excerpt(r.text, r.word), r.excerpt) << r.text.toStdString();
}

TEST(ConversationStore, FindsConversationsByEveryWordNewestFirst) {
  Fixture f;
  ConversationStore store(f.file);
  for (int i = 0; i < 4; ++i)
    store.save(conversation(QStringLiteral("C%1").arg(i), QStringLiteral("about rust %1").arg(i), QStringLiteral("borrow checker")));
  SavedConversation titled = conversation(QStringLiteral("T"), QStringLiteral("asked"), QStringLiteral("nothing here"));
  titled.title = QStringLiteral("Renamed by hand");
  store.save(titled);
  EXPECT_TRUE(store.results(QStringLiteral(" ru "), 3).isEmpty());
  const QList<SearchResult> found = store.results(QStringLiteral("Rust borrow"), 3);
  ASSERT_EQ(found.size(), 3);
  EXPECT_TRUE(found[0].id.startsWith(QStringLiteral("conversation:C")));
  EXPECT_TRUE(found[0].subtitle.endsWith(QStringLiteral(" borrow checker"))) << found[0].subtitle.toStdString();
  EXPECT_EQ(store.results(QStringLiteral("chat"), 3).size(), 5);  // the listing ignores the limit
  EXPECT_EQ(store.results(QStringLiteral("cha"), 3).size(), 0);   // a word, not the listing
  const QList<SearchResult> byTitle = store.results(QStringLiteral("renamed"), 3);
  ASSERT_EQ(byTitle.size(), 1);
  EXPECT_TRUE(byTitle[0].subtitle.endsWith(QStringLiteral("  \u00B7  "))) << byTitle[0].subtitle.toStdString();
}

// A query reads only the conversations its words may be in: the filters made when the store is
// read turn most of them away, so a word in no conversation reads none, and a word found reads
// little more than the conversations it is found in. A turn saved later is taken in by the filter
// at the next query. What is found stays what the words say: every word, in the title, a question
// or an answer of any turn, whatever its case, newest first.
TEST(ConversationStore, AQueryReadsOnlyTheConversationsItsWordsMayBeIn) {
  Fixture f;
  QList<SavedConversation> saved;
  std::mt19937 random(3);
  for (int i = 0; i < 40; ++i) {
    SavedConversation c = conversation(QStringLiteral("C%1").arg(i), QStringLiteral("Question %1 about Rust").arg(100 + i),
                                       QStringLiteral("An answer with Cr\u00e8me br\u00fbl\u00e9e, number %1. ").arg(100 + i) +
                                           ConversationShapes::text(random, ConversationShapes::Shape::prose, 3000));
    c.turns << SavedTurn{QStringLiteral("More"), QStringLiteral("The borrow checker at the \u00c9COLE"), {}};
    c.created = c.updated = at("2026-01-01T00:00:00Z").addSecs(i);
    saved << c;
  }
  f.write(ConversationStore::encode(saved));
  const qint64 one = ConversationStore::encode({saved[0]}).size();
  ConversationStore store(f.file);
  store.prepareSearch();
  ASSERT_TRUE(waitFor([&] { return store.searchPrepared(); }));

  const auto found = [&](const QString& query) {
    QStringList ids;
    for (const SearchResult& row : store.results(query, 3)) ids << row.id.mid(QStringLiteral("conversation:").size());
    return ids;
  };
  struct Row {
    QString query;
    QStringList ids;
  };
  const QList<Row> rows{
      {QStringLiteral("rust"), {QStringLiteral("C39"), QStringLiteral("C38"), QStringLiteral("C37")}},
      {QStringLiteral("\u00e9cole 112"), {QStringLiteral("C12")}},
      {QStringLiteral("CR\u00c8ME BR\u00dbL\u00c9E, NUMBER 107"), {QStringLiteral("C7")}},
      {QStringLiteral("question 105 about"), {QStringLiteral("C5")}},
      {QStringLiteral("rust checker"), {QStringLiteral("C39"), QStringLiteral("C38"), QStringLiteral("C37")}},
      {QStringLiteral("rustchecker"), {}},
      {QStringLiteral("zebra"), {}},
  };
  for (int round = 0; round < 3; ++round) {
    for (const Row& r : rows) {
      const qint64 before = store.bytesLowered();
      EXPECT_EQ(found(r.query), r.ids) << r.query.toStdString();
      // A word of a few characters passes the filters of some conversations that lack it (one
      // group of three bytes is all "112" has), each read once at most; a longer word in none
      // reads none.
      const qint64 read = store.bytesLowered() - before;
      EXPECT_LE(read, 40 * one) << r.query.toStdString();
      if (r.query.size() > 4 && r.ids.isEmpty()) {
        EXPECT_EQ(read, 0) << r.query.toStdString();
      }
    }
  }

  SavedConversation grown = saved[5];
  grown.turns << SavedTurn{QStringLiteral("A Zebra?"), QStringLiteral("Striped."), {}};
  store.save(grown);
  EXPECT_EQ(found(QStringLiteral("zebra")), QStringList{QStringLiteral("C5")});
  ASSERT_TRUE(store.deleteConversation(QStringLiteral("C5")));
  const qint64 before = store.bytesLowered();
  EXPECT_EQ(found(QStringLiteral("zebra")), QStringList());
  EXPECT_EQ(store.bytesLowered(), before) << "a word in no conversation reads none";
  EXPECT_EQ(found(QStringLiteral("question 105 about")), QStringList());
  store.flush();
}

// Lower-casing the stored text, as finding conversations does a piece at a time, gives the text
// lower-cased as the program lower-cases it: for every code point, and for texts of every shape.
TEST(ConversationStore, TheStoredTextLowerCasedIsTheTextLowerCased) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const QString text = QString::fromUcs4(&c, 1);
    ASSERT_EQ(ConversationStore::loweredForFinding(text), ConversationStore::formForFinding(text)) << "U+" << std::hex << quint32(c);
  }
  std::mt19937 random(11);
  for (const ConversationShapes::Shape shape : ConversationShapes::kShapes) {
    for (const qsizetype length : {1, 10, 1000, 200000}) {
      const QString text = ConversationShapes::text(random, shape, length);
      EXPECT_EQ(ConversationStore::loweredForFinding(text), ConversationStore::formForFinding(text));
    }
  }
  // Half a surrogate pair alone is the replacement character, as a text lower-cased has it.
  const QString half = QString(QChar(0xDC00)) + QStringLiteral("X") + QChar(0xD800);
  EXPECT_EQ(ConversationStore::loweredForFinding(half), QByteArray("\xEF\xBF\xBDx\xEF\xBF\xBD"));
  EXPECT_EQ(ConversationStore::formForFinding(half), QByteArray("\xEF\xBF\xBDx\xEF\xBF\xBD"));
}

namespace {
// What the words find, as the plain reading of every conversation finds it: the title and every
// question and answer lower-cased, each word a part of them, newest first, at most `limit`.
// Each found is given as its id and the excerpt of its row: around the longest word, in every
// question and answer joined by line feeds.
QStringList plainlyFound(const QList<SavedConversation>& newestFirst, const QString& query, int limit) {
  const QStringList words = query.trimmed().toLower().split(
      QRegularExpression(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption), Qt::SkipEmptyParts);
  QString key;
  for (const QString& w : words)
    if (Characters::count(w) > Characters::count(key)) key = w;
  QStringList found;
  for (const SavedConversation& c : newestFirst) {
    QStringList parts;
    for (const SavedTurn& t : c.turns) parts << t.question << t.answer;
    const QString text = (c.title + u'\n' + parts.join(u'\n')).toLower();
    if (std::all_of(words.begin(), words.end(), [&](const QString& w) { return text.contains(w); }))
      found << c.id + u' ' + ConversationStore::excerpt(parts.join(u'\n'), key);
    if (found.size() >= limit) break;
  }
  return found;
}

// Words as a person types them: pieces of what the conversations hold in any case, of what one
// turn holds beside another, and what none holds.
QStringList queriesFor(const QList<SavedConversation>& conversations, std::mt19937& random, int count) {
  QStringList queries;
  while (queries.size() < count) {
    const SavedConversation& c = conversations[random() % conversations.size()];
    const SavedTurn& t = c.turns[random() % c.turns.size()];
    const QString& source = random() % 3 ? t.answer : t.attachments.isEmpty() ? t.question : t.attachments[0].text;
    if (source.size() < 8) continue;
    const qsizetype at = random() % (source.size() - 6);
    QString piece = source.mid(at, 3 + random() % 5);
    if (random() % 2) piece = piece.toUpper();
    if (piece.trimmed().size() < 3) continue;
    QString query;
    switch (random() % 4) {
      case 0: query = piece; break;
      case 1: query = piece + u' ' + ConversationShapes::word(random); break;
      case 2: query = piece + QStringLiteral("qqzx"); break;
      default: query = ConversationShapes::word(random) + u' ' + c.title.left(4); break;
    }
    // Half a surrogate pair is nothing a person types.
    if (std::none_of(query.begin(), query.end(), [](QChar ch) { return ch.isSurrogate(); })) queries << query;
  }
  return queries;
}
}  // namespace

// Conversations of every shape, read from the file and saved turn after turn: whatever a query
// holds, the rows are those a plain reading of every conversation gives, with the same excerpts,
// in turns short and long.
TEST(ConversationStore, FindsWhatThePlainReadingFindsInConversationsOfEveryShape) {
  for (const quint32 seed : {1u, 2u, 3u, 4u}) {
    Fixture f;
    QList<SavedConversation> saved =
        seed == 4 ? ConversationShapes::make(30, 12, 20, seed) : ConversationShapes::make(30, 4, 400 * seed, seed);
    f.write(ConversationStore::encode(saved.mid(0, 20)));
    ConversationStore store(f.file);
    store.prepareSearch();
    // The rest is saved while the file may still be read, a turn at a time as the engine does.
    for (qsizetype i = 20; i < saved.size(); ++i) {
      SavedConversation growing = saved[i];
      growing.turns.clear();
      for (const SavedTurn& t : saved[i].turns) {
        growing.turns << SavedTurn{t.question, QString(), t.attachments};
        store.save(growing);
        growing.turns.last().answer = t.answer;
        store.save(growing);
      }
    }
    store.flush();
    const QList<SavedConversation> newestFirst = store.all();
    ASSERT_EQ(newestFirst.size(), saved.size());
    std::mt19937 random(seed);
    for (const QString& query : queriesFor(saved, random, 150)) {
      QStringList ids;
      for (const SearchResult& row : store.results(query, 3))
        ids << row.id.mid(QStringLiteral("conversation:").size()) + u' ' + row.subtitle.section(QStringLiteral("  \u00B7  "), 2);
      const QString q = query.trimmed().toLower();
      if (Characters::count(q) < 3 || QStringLiteral("conversations").startsWith(q) || QStringLiteral("chats").startsWith(q))
        continue;
      EXPECT_EQ(ids.join(u'\n').toStdString(), plainlyFound(newestFirst, query, 3).join(u'\n').toStdString())
          << query.toStdString();
    }
  }
}

// A row's excerpt reads a conversation's turns only as far as its word and a little past it: a
// word in an early turn costs the same however long the conversation has grown, whatever its
// turns hold, and a word further on costs what comes before it.
TEST(ConversationStore, AnExcerptReadsAConversationOnlyAsFarAsItsWord) {
  for (const ConversationShapes::Shape shape : ConversationShapes::kShapes) {
    for (const int turns : {4, 64, 1024}) {
      Fixture f;
      std::mt19937 random(turns);
      SavedConversation c = conversation(QStringLiteral("LONG"), QStringLiteral("first"), QString());
      c.turns.clear();
      for (int t = 0; t < turns; ++t)
        c.turns << SavedTurn{ConversationShapes::text(random, shape, 80), ConversationShapes::text(random, shape, 2000), {}};
      const int where = turns / 4;
      c.turns[0].answer += QStringLiteral(" zqxearly ");
      c.turns[where].question.prepend(QStringLiteral("zqxlater "));
      f.write(ConversationStore::encode({c}));
      ConversationStore store(f.file);
      store.flush();
      const qint64 turnBytes = ConversationStore::encode({c}).size() / turns;
      for (const auto& [word, before] : {std::pair{QStringLiteral("zqxearly"), 0}, std::pair{QStringLiteral("zqxlater"), where}}) {
        const qint64 decoded = store.bytesDecoded();
        const QList<SearchResult> rows = store.results(word, 3);
        ASSERT_EQ(rows.size(), 1) << word.toStdString();
        EXPECT_TRUE(rows[0].subtitle.contains(word)) << rows[0].subtitle.toStdString();
        EXPECT_LE(store.bytesDecoded() - decoded, (before + 2) * turnBytes * 2)
            << word.toStdString() << " in a conversation of " << turns << " turns of shape " << int(shape);
      }
    }
  }
}

// What the store keeps is bound by its file, for conversations of every shape and size: the
// stored text is the file's, and what finding them keeps beside it, one filter a conversation,
// takes at most a quarter of it.
TEST(ConversationStore, WhatFindingKeepsIsBoundByTheFile) {
  for (const ConversationShapes::Shape shape : ConversationShapes::kShapes) {
    for (const qsizetype length : {100, 3000, 100000}) {
      Fixture f;
      std::mt19937 random(length);
      QList<SavedConversation> saved;
      for (int i = 0; i < 20; ++i) {
        SavedConversation c = conversation(QStringLiteral("C%1").arg(i), ConversationShapes::text(random, shape, 80),
                                           ConversationShapes::text(random, shape, length));
        c.created = c.updated = at("2026-01-01T00:00:00Z").addSecs(i);
        c.turns << SavedTurn{QStringLiteral("more?"), ConversationShapes::text(random, shape, length), {}};
        saved << c;
      }
      const QByteArray file = ConversationStore::encode(saved);
      f.write(file);
      ConversationStore store(f.file);
      store.prepareSearch();
      ASSERT_TRUE(waitFor([&] { return store.searchPrepared(); }, 30000));
      EXPECT_EQ(store.bytes(), file.size());
      EXPECT_LE(store.searchBytes(), file.size() / 4 + 20 * 200)
          << "shape " << int(shape) << ", answers of " << length << " characters";
      // A conversation that grows is kept to the same bound.
      SavedConversation grown = saved[0];
      for (int k = 0; k < 30; ++k) {
        grown.turns << SavedTurn{QStringLiteral("again?"), ConversationStore::titleFrom(grown.turns.last().answer) +
                                                               ConversationShapes::text(random, shape, length), {}};
        store.save(grown);
        store.results(QStringLiteral("zzzq"), 3);
      }
      EXPECT_LE(store.searchBytes(), store.bytes() / 4 + 20 * 200) << "shape " << int(shape);
      store.flush();
    }
  }
}

// A save made while the file is still being read at the start waits with the store, not with
// the caller, and is made once the file is in; a query meanwhile finds nothing without waiting,
// and the store says when it may be asked again.
TEST(ConversationStore, WhatIsSavedWhileTheFileIsReadIsMadeOnceItIsIn) {
  Fixture f;
  QList<SavedConversation> saved = ConversationShapes::make(200, 3, 2000, 5);
  f.write(ConversationStore::encode(saved));
  ConversationStore store(f.file);
  auto told = std::make_shared<std::atomic<int>>(0);
  ConversationStore::whenReady([told] { ++*told; });
  store.prepareSearch();
  const QList<SearchResult> meanwhile = store.results(saved[0].turns[0].answer.left(12), 3);
  SavedConversation asked = conversation(QStringLiteral("NEW"), QStringLiteral("asked at the start"), QString());
  store.save(asked);
  ASSERT_TRUE(store.known(QStringLiteral("NEW")).has_value());
  asked.turns[0].answer = QStringLiteral("and answered");
  store.save(asked);
  EXPECT_EQ(store.known(QStringLiteral("NEW"))->turns[0].answer, QStringLiteral("and answered"));
  store.flush();
  EXPECT_TRUE(store.searchPrepared());
  const auto onDisk = ConversationStore::decode(readAll(f.file));
  ASSERT_TRUE(onDisk.has_value());
  ASSERT_EQ(onDisk->size(), saved.size() + 1);
  EXPECT_EQ(onDisk->last().turns[0].answer, QStringLiteral("and answered"));
  // A query that found nothing for want of the file is told of it, to ask again.
  if (meanwhile.isEmpty()) {
    EXPECT_TRUE(waitFor([&] { return *told > 0; }));
  }
  EXPECT_EQ(store.results(QStringLiteral("and answered"), 3).size(), 1);
  ConversationStore::whenReady({});
}

// A store let go while its search is still being prepared at the start: the preparation, which
// reads what the store keeps, ends before any of it goes.
TEST(ConversationStore, AStoreLetGoWhileItsSearchIsPreparedEndsThePreparationFirst) {
  Fixture f;
  QList<SavedConversation> saved;
  for (int i = 0; i < 300; ++i)
    saved << conversation(QStringLiteral("C%1").arg(i), QStringLiteral("Question %1").arg(i),
                          QStringLiteral("An answer of some length. ").repeated(40));
  f.write(ConversationStore::encode(saved));
  for (int round = 0; round < 20; ++round) {
    auto store = std::make_unique<ConversationStore>(f.file);
    store->prepareSearch();
    store.reset();
  }
  ConversationStore after(f.file);
  EXPECT_EQ(after.all().size(), 300);
}
