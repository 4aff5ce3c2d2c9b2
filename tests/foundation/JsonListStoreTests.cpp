// The list stores' file, read and written a record at a time, and their bound: a change that
// would carry the file past it is refused when it is asked for, and what is written always loads.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <future>

#include "foundation/JsonListStore.h"
#include "foundation/JsonListText.h"
#include "support/TestEnvironment.h"
#include "support/WaitFor.h"

namespace {
QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What Qt's JSON writer makes of one string, quotes included.
QByteArray qtString(const QString& text) {
  const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
  return array.mid(1, array.size() - 2);
}

TEST(JsonListText, StringsAreWrittenAsQtsWriterWritesThem) {
  const QList<QString> cases{
      QString(),
      QStringLiteral("plain"),
      QStringLiteral("quote \" backslash \\ slash /"),
      QStringLiteral("\b\f\n\r\t"),
      QString(QChar(0x01)) + QChar(0x1f) + QChar(0x7f),
      QStringLiteral("caf\u00e9 \u20ac \u2028 \ufeff \ufffe \ufdd0"),
      QStringLiteral("\U0001F600 astral"),
      QString(QChar(0xd800)) + u'a',         // a high half alone
      QString(u'a') + QChar(0xdc00),         // a low half alone
      QString(QChar(0xdbff)),                // a high half at the end
      QString(QChar(0xdc00)) + QChar(0xd800),  // halves in the wrong order
  };
  for (const QString& text : cases) {
    EXPECT_EQ(JsonListText::string(text), qtString(text)) << text.toStdString();
    EXPECT_EQ(JsonListText::stringSize(text), qtString(text).size());
  }
  // Random text over the whole of UTF-16, surrogate halves and controls included.
  QRandomGenerator random(44);
  for (int round = 0; round < 2000; ++round) {
    QString text;
    const int length = int(random.bounded(12));
    for (int i = 0; i < length; ++i) {
      const quint32 pick = random.bounded(4);
      const char16_t unit = pick == 0   ? char16_t(random.bounded(0x80))
                            : pick == 1 ? char16_t(0xd800 + random.bounded(0x800))
                                        : char16_t(random.bounded(0x10000));
      text += QChar(unit);
    }
    ASSERT_EQ(JsonListText::string(text), qtString(text)) << round;
  }
  // Long text that is mostly plain letters, which is taken sixteen units at a time: anything else
  // at every place in such a run, and pairs of halves across the end of one.
  const QList<QString> others{QStringLiteral("\n"), QStringLiteral("\""), QStringLiteral("\\"), QString(QChar(0x7f)),
                              QString(QChar(0x1f)), QStringLiteral("\u00e9"), QStringLiteral("\u20ac"),
                              QStringLiteral("\U0001F600"), QString(QChar(0xd800)), QString(QChar(0xdc00))};
  for (const QString& other : others) {
    for (int at = 0; at < 40; ++at) {
      const QString text = QString(at, u'a') + other + QString(40 - at, u'b');
      ASSERT_EQ(JsonListText::string(text), qtString(text)) << at;
      ASSERT_EQ(JsonListText::stringSize(text), qtString(text).size()) << at;
    }
  }
  for (int round = 0; round < 500; ++round) {
    QString text;
    const int length = int(random.bounded(200));
    for (int i = 0; i < length; ++i) {
      const quint32 pick = random.bounded(40);
      text += pick == 0   ? QChar(char16_t(random.bounded(0x80)))
              : pick == 1 ? QChar(char16_t(0xd800 + random.bounded(0x800)))
              : pick == 2 ? QChar(char16_t(random.bounded(0x10000)))
                          : QChar(char16_t(0x20 + random.bounded(0x5f)));
    }
    ASSERT_EQ(JsonListText::string(text), qtString(text)) << round;
    ASSERT_EQ(JsonListText::stringSize(text), qtString(text).size()) << round;
  }
}

struct ListCase {
  const char* name;
  QByteArray text;
  bool reads;
  int elements;
};

// Every text is handed over in pieces of every size from one byte to the whole: where the pieces
// fall never changes what is read.
TEST(JsonListText, AListReadInPiecesIsReadAsAWholeIs) {
  const ListCase cases[] = {
      {"empty list", "[]", true, 0},
      {"white space everywhere", " \n[ {\"a\" : 1} ,\t{\"b\":[1,2]}\r\n] \n", true, 2},
      {"brackets and commas in strings", R"([{"a":"],[{\"}"},{"b":"\\"},"x,y"])", true, 3},
      {"nested lists", "[[1,[2,3]],{\"a\":{\"b\":[{}]}}]", true, 2},
      {"scalars", "[1,\"two\",true,null]", true, 4},
      {"not a list", R"({"a":1})", false, 0},
      {"nothing", "", false, 0},
      {"white space only", "  \n ", false, 0},
      {"trailing comma", "[{\"a\":1},]", false, 1},
      {"leading comma", "[,{\"a\":1}]", false, 0},
      {"two commas", "[{\"a\":1},,{}]", false, 1},
      {"unclosed list", "[{\"a\":1}", false, 0},
      {"unclosed object", "[{\"a\":1", false, 0},
      {"unclosed string", "[\"abc]", false, 0},
      {"stray brace", "[{\"a\":1}}]", false, 0},
      {"text after the list", "[{}] x", false, 1},
      {"second list", "[][]", false, 0},
      {"bad element", "[{\"a\":tru}]", false, 0},
      {"garbage after an element", "[{} x,{}]", false, 0},
      {"missing value", "[{\"a\":}]", false, 0},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    const QJsonDocument whole = QJsonDocument::fromJson(c.text);
    EXPECT_EQ(c.reads, whole.isArray()) << "the table agrees with Qt's reader";
    for (qsizetype pieceBytes = 1; pieceBytes <= std::max<qsizetype>(1, c.text.size()); ++pieceBytes) {
      QJsonArray got;
      JsonListText::Reader reader([&](const QJsonValue& value, qsizetype index) {
        EXPECT_EQ(index, got.size());
        got.append(value);
        return true;
      });
      bool read = true;
      for (qsizetype at = 0; read && at < c.text.size(); at += pieceBytes)
        read = reader.take(QByteArrayView(c.text).sliced(at, std::min<qsizetype>(pieceBytes, c.text.size() - at)));
      read = read && reader.take({});
      ASSERT_EQ(read, c.reads) << "pieces of " << pieceBytes << ": " << reader.error().toStdString();
      EXPECT_EQ(got.size(), c.elements);
      if (read) EXPECT_EQ(got, whole.array());
      else EXPECT_FALSE(reader.error().isEmpty());
    }
  }
}

// A list of flat records read past its damage keeps every record it can read, whatever pieces
// the text comes in: reading starts again at the next record's opening.
TEST(JsonListText, DamageIsPassedOverInPiecesAsInAWhole) {
  struct DamageCase {
    const char* name;
    QByteArray text;
    QStringList kept;
    bool passedOver;
  } cases[] = {
      {"sound", R"([{"id":"A","t":"{x}"},{"id":"B"}])", {"A", "B"}, false},
      {"a quote lost", R"([{"id":"A"},{"id":"B,"t":"x"},{"id":"C"}])", {"A", "C"}, true},
      {"a quote lost before an opening with white space", "[{\"id\":\"A\"},{\"id\":\"B,\"t\":\"x\"},{\n \"id\":\"C\"}]",
       {"A", "C"}, true},
      {"a stray brace", R"([{"id":"A"}},{"id":"B"}])", {"A", "B"}, true},
      {"two records run together", R"([{"id":"A"}{"id":"B"},{"id":"C"}])", {"A", "B", "C"}, true},
      {"a record refused", R"([{"id":"A"},{"id":"X"},{"id":"B"}])", {"A", "B"}, true},
      {"text between records", R"([{"id":"A"},x],{"id":"B"}])", {"A", "B"}, true},
      {"cut inside a record", R"([{"id":"A"},{"id":"B")", {"A"}, true},
      {"cut after a record", R"([{"id":"A"},)", {"A"}, true},
      {"cut before its end", R"([{"id":"A"})", {"A"}, true},
      {"the opening lost", R"({"id":"A"},{"id":"B"}])", {"A", "B"}, true},
      {"not a list", R"({})", {}, true},
      {"nothing", "", {}, true},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (qsizetype pieceBytes = 1; pieceBytes <= std::max<qsizetype>(1, c.text.size()); ++pieceBytes) {
      QStringList kept;
      JsonListText::Reader reader(
          [&](const QJsonValue& value, qsizetype) {
            const QString id = value.toObject().value("id").toString();
            if (id.isEmpty() || id == "X") return false;
            kept << id;
            return true;
          },
          JsonListText::Reader::Damage::isPassedOver);
      for (qsizetype at = 0; at < c.text.size(); at += pieceBytes)
        EXPECT_TRUE(reader.take(QByteArrayView(c.text).sliced(at, std::min<qsizetype>(pieceBytes, c.text.size() - at))));
      EXPECT_TRUE(reader.take({}));
      EXPECT_EQ(kept, c.kept) << "pieces of " << pieceBytes;
      EXPECT_EQ(reader.passedOver(), c.passedOver) << "pieces of " << pieceBytes;
    }
  }
}

TEST(JsonListText, AListIsWrittenAPieceAtATime) {
  const QList<QByteArray> records{"{\"a\":1}", QByteArray(3000, 'x'), "{}", "{\"b\":2}"};
  const auto append = [&](qsizetype i, QByteArray& out) { out += records[i]; };
  for (const qsizetype count : {0, 1, 4}) {
    SCOPED_TRACE(count);
    const auto next = JsonListText::pieces(count, append, 100);
    QByteArray whole;
    QByteArray piece;
    int pieces = 0;
    while (next(piece)) {
      // At most one record beyond the size asked for.
      EXPECT_LE(piece.size(), 100 + 3000 + 2);
      whole += piece;
      ++pieces;
    }
    EXPECT_FALSE(next(piece)) << "and nothing after the end";
    QByteArray expected = "[";
    for (qsizetype i = 0; i < count; ++i) expected += (i ? "," : "") + records[i];
    EXPECT_EQ(whole, expected + "]");
    if (count == 4) {
      EXPECT_EQ(pieces, 2);
    }
  }
}

// ---- The store ----

struct Note {
  QString id;
  QString text;
  bool operator==(const Note&) const = default;
};

JsonListStore<Note>::Format noteFormat(qint64 bound) {
  JsonListStore<Note>::Format format;
  format.logName = QStringLiteral("notes");
  format.queueName = QStringLiteral("brevane.notes.io");
  format.bound = bound;
  format.decode = [](const QJsonValue& value, qsizetype index, QString* error) -> std::optional<Note> {
    const QJsonObject o = value.toObject();
    if (!value.isObject() || !o.value("id").isString() || !o.value("text").isString()) {
      *error = QStringLiteral("element %1 is no note").arg(index);
      return std::nullopt;
    }
    return Note{o.value("id").toString(), o.value("text").toString()};
  };
  format.encode = [](const Note& note, QByteArray& out) {
    out += "{\"id\":" + JsonListText::string(note.id) + ",\"text\":" + JsonListText::string(note.text) + "}";
  };
  return format;
}

// The bytes a note of `text` takes in the file, with the id "n0".
qint64 noteBytes(const QString& text) { return 19 + JsonListText::stringSize(text); }

class NoteStore : public ::testing::Test {
 protected:
  QString folder = TestEnvironment::makeFolder(QStringLiteral("notes"));
  QString file = folder + QStringLiteral("/notes.json");
  QStringList setAside() const { return QDir(folder).entryList({QStringLiteral("notes.json.bad-*")}, QDir::Files); }
  // Reads the file as a new run would.
  QList<Note> reread(qint64 bound) {
    JsonListStore<Note> again(file, noteFormat(bound));
    return again.items();
  }
};

TEST_F(NoteStore, ChangesThatWouldPassTheBoundAreRefusedAndTheFileAlwaysLoads) {
  // Room for exactly three notes of ten letters.
  const QString ten(10, u'a');
  const qint64 bound = JsonListText::listSize(3 * noteBytes(ten), 3);
  JsonListStore<Note> store(file, noteFormat(bound));
  for (const char* id : {"n0", "n1", "n2"}) EXPECT_EQ(store.append({id, ten}), StoreChange::changed);
  EXPECT_EQ(store.bytes(), bound);
  EXPECT_EQ(store.append({"n3", QString()}), StoreChange::tooLarge);
  EXPECT_EQ(store.update("n1", [](Note& n) { n.text += u'b'; }), StoreChange::tooLarge);
  EXPECT_EQ(store.edit([](QList<Note>& notes) { return notes << Note{"n3", ""}, true; }), StoreChange::tooLarge);
  EXPECT_EQ(store.replace({{"n0", QString(100, u'a')}}), StoreChange::tooLarge);
  EXPECT_EQ(store.items().size(), 3) << "nothing changed";
  // Changes that keep within it are taken.
  EXPECT_EQ(store.update("n1", [](Note& n) { n.text.chop(1); }), StoreChange::changed);
  EXPECT_EQ(store.update("n1", [](Note& n) { n.text += u'c'; }), StoreChange::changed);
  EXPECT_EQ(store.update("nobody", [](Note& n) { n.text.clear(); }), StoreChange::unchanged);
  store.flush();
  EXPECT_EQ(QFileInfo(file).size(), bound);
  EXPECT_EQ(reread(bound), store.items());
  EXPECT_EQ(store.lastSave(), StoreSave::written);
}

TEST_F(NoteStore, RemoveAndMoveFindTheRecordByItsIdentifier) {
  JsonListStore<Note> store(file, noteFormat(1024));
  for (const char* id : {"a", "b", "c", "b"}) store.append({id, id});
  EXPECT_TRUE(store.move("c", 0));
  EXPECT_FALSE(store.move("c", 4));
  EXPECT_FALSE(store.move("c", -1));
  EXPECT_FALSE(store.move("nobody", 0));
  EXPECT_TRUE(store.remove("b"));  // the first of the two
  EXPECT_FALSE(store.remove("nobody"));
  EXPECT_EQ(store.find("b"), (Note{"b", "b"}));
  EXPECT_EQ(store.items(), (QList<Note>{{"c", "c"}, {"a", "a"}, {"b", "b"}}));
  // What each record takes followed it: removing everything leaves an empty list's two bytes.
  EXPECT_EQ(store.bytes(), JsonListText::listSize(noteBytes("c") * 3 - 3, 3));
  for (const char* id : {"a", "b", "c"}) EXPECT_TRUE(store.remove(id));
  EXPECT_EQ(store.bytes(), 2);
  store.flush();
  EXPECT_EQ(readFile(file), "[]");
}

// An earlier version may have written past the bound: the file loads all the same, nothing of it
// is set aside, and only changes that do not make it larger are taken until it is within.
TEST_F(NoteStore, AFileWrittenPastTheBoundLoadsAndOnlyShrinks) {
  const QString ten(10, u'a');
  const qint64 bound = JsonListText::listSize(2 * noteBytes(ten), 2);
  TestEnvironment::writeFile(file, R"([{"id":"n0","text":"aaaaaaaaaa"},{"id":"n1","text":"aaaaaaaaaa"},{"id":"n2","text":"aaaaaaaaaa"}])");
  JsonListStore<Note> store(file, noteFormat(bound));
  EXPECT_EQ(store.items().size(), 3);
  EXPECT_TRUE(setAside().isEmpty());
  EXPECT_EQ(store.append({"n3", QString()}), StoreChange::tooLarge);
  EXPECT_EQ(store.update("n0", [](Note& n) { n.text = QStringLiteral("bbbbbbbbbb"); }), StoreChange::changed);
  EXPECT_TRUE(store.remove("n2"));
  EXPECT_EQ(store.bytes(), bound);
  // Within the bound again, it may grow up to it.
  EXPECT_EQ(store.update("n1", [](Note& n) { n.text.chop(3); }), StoreChange::changed);
  EXPECT_EQ(store.update("n1", [](Note& n) { n.text += QStringLiteral("ccc"); }), StoreChange::changed);
  EXPECT_EQ(store.append({"n2", QString()}), StoreChange::tooLarge);
  store.flush();
  EXPECT_EQ(reread(bound), store.items());

  // Beyond what the store ever reads (twice its bound) the file is neither read, nor set aside,
  // nor written over.
  const QByteArray huge = "[" + QByteArray(2 * bound, ' ') + "]";
  TestEnvironment::writeFile(file, huge);
  JsonListStore<Note> beyond(file, noteFormat(bound));
  EXPECT_TRUE(beyond.loadFailed());
  EXPECT_EQ(beyond.append({"x", "x"}), StoreChange::changed);
  beyond.flush();
  EXPECT_EQ(beyond.lastSave(), StoreSave::keptInMemory);
  EXPECT_EQ(readFile(file), huge);
  EXPECT_TRUE(setAside().isEmpty());
  PrivateStore::load(file, [](const QByteArray&) { return true; }, 4 * bound);  // forget the failed load
  PrivateStore::takeUnsavedNotices();
}

TEST_F(NoteStore, ARunOfChangesEndsWithTheLatestListOnDisk) {
  JsonListStore<Note> store(file, noteFormat(1024 * 1024));
  for (int i = 0; i < 500; ++i) store.append({QString::number(i), QString(i % 7, u'x')});
  for (int i = 0; i < 500; i += 2) store.remove(QString::number(i));
  store.move(QStringLiteral("499"), 0);
  store.flush();
  EXPECT_EQ(reread(1024 * 1024), store.items());
  EXPECT_EQ(QFileInfo(file).size(), store.bytes());
}
}  // namespace

// A store read in the background holds up no thread that only reads it: until its file is in,
// the main thread finds it empty without waiting, another thread waits for the list, and so does a
// change from any thread; the main thread hears once the list is in.
TEST_F(NoteStore, AStoreReadInTheBackgroundHoldsUpNoReaderOfTheMainThread) {
  JsonListStore<Note> writer(file, noteFormat(1 << 20));
  writer.replace({{"a", "first"}, {"b", "second"}});
  writer.flush();
  // Each record waits until the test lets the reading go on.
  std::promise<void> letGo;
  std::shared_future<void> released = letGo.get_future().share();
  JsonListStore<Note>::Format format = noteFormat(1 << 20);
  const auto decode = format.decode;
  format.decode = [decode, released](const QJsonValue& value, qsizetype index, QString* error) {
    released.wait();
    return decode(value, index, error);
  };
  JsonListStore<Note> store(file, format);
  bool told = false;
  store.loadInBackground([&told] { told = true; });
  EXPECT_TRUE(store.items().isEmpty());
  EXPECT_FALSE(store.find("a").has_value());
  EXPECT_FALSE(store.loaded());
  auto fromElsewhere = std::async(std::launch::async, [&store] { return store.items().size(); });
  auto removed = std::async(std::launch::async, [&store] { return store.remove("b"); });
  EXPECT_EQ(removed.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout) << "a change waits for the list";
  EXPECT_FALSE(told);
  letGo.set_value();
  EXPECT_GT(fromElsewhere.get(), 0) << "another thread waited for the list";
  EXPECT_TRUE(removed.get());
  EXPECT_TRUE(waitFor([&] { return told; }));
  EXPECT_EQ(store.items(), (QList<Note>{{"a", "first"}}));
}
