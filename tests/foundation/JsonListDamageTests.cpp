// Reading a list of records past its damage costs what the text holds, whatever the damage: every
// byte is looked at a bounded number of times, so a file of many megabytes of damage is read as
// fast as a sound one. What was passed over stays passed over: no record is made out of the
// inside of a damaged one.
#include <gtest/gtest.h>

#include <QJsonObject>
#include <QRandomGenerator>
#include <functional>

#include "foundation/JsonListText.h"

namespace {
// A sound record, as the stores write them.
QByteArray record(const QString& id) {
  return R"({"id":")" + id.toUtf8() + R"(","kind":"text","text":"text of )" + id.toUtf8() +
         R"( with {braces}, [brackets] and \"quotes\"","copiedAt":1,"sourceApp":"","pinned":false})";
}

// One kind of damage, made `bytes` long (about) from a seed.
struct Shape {
  const char* name;
  std::function<QByteArray(qsizetype bytes, QRandomGenerator& random)> make;
};

QByteArray repeated(const QByteArray& unit, qsizetype bytes) {
  QByteArray out;
  out.reserve(bytes + unit.size());
  while (out.size() < bytes) out += unit;
  return out;
}

QByteArray soup(const QByteArray& alphabet, qsizetype bytes, QRandomGenerator& random) {
  QByteArray out(bytes, Qt::Uninitialized);
  for (char& c : out) c = alphabet[int(random.bounded(quint32(alphabet.size())))];
  return out;
}

const QList<Shape>& shapes() {
  static const QList<Shape> made{
      {"records that never close", [](qsizetype n, QRandomGenerator&) { return repeated(R"({"a)", n); }},
      {"openings after commas", [](qsizetype n, QRandomGenerator&) { return repeated(R"(,{"a)", n); }},
      {"openings after brackets", [](qsizetype n, QRandomGenerator&) { return repeated(R"([{ "a)", n); }},
      {"openings spread by white space", [](qsizetype n, QRandomGenerator&) { return repeated("{\n \t", n); }},
      {"a string that never closes",
       [](qsizetype n, QRandomGenerator&) { return R"({"id":"D","text":")" + repeated("abc {x} ", n); }},
      {"strings that open and close", [](qsizetype n, QRandomGenerator&) { return repeated(R"("a",)", n); }},
      {"lists nested deep", [](qsizetype n, QRandomGenerator&) { return R"({"id":"D","x":)" + repeated("[", n); }},
      {"objects nested deep", [](qsizetype n, QRandomGenerator&) { return repeated(R"({"a":)", n); }},
      {"closings astray", [](qsizetype n, QRandomGenerator&) { return repeated("}]", n); }},
      {"quotes astray", [](qsizetype n, QRandomGenerator&) { return repeated("\"", n); }},
      {"backslashes astray", [](qsizetype n, QRandomGenerator&) { return R"({"id":"D","text":")" + repeated("\\", n); }},
      {"records inside a string",
       [](qsizetype n, QRandomGenerator&) {
         return R"({"id":"D","text":")" + repeated(R"(see {"id":"E","pinned":true} and )", n);
       }},
      {"records whose quotes were lost",
       [](qsizetype n, QRandomGenerator&) { return repeated(R"({"id":"L,"text":"t"},)", n); }},
      {"binary", [](qsizetype n, QRandomGenerator& random) {
         QByteArray out(n, Qt::Uninitialized);
         for (char& c : out) c = char(random.bounded(256));
         return out;
       }},
      {"zeros", [](qsizetype n, QRandomGenerator&) { return QByteArray(n, '\0'); }},
      {"the signs of JSON mixed",
       [](qsizetype n, QRandomGenerator& random) { return soup(R"({}[]",:\ a)", n, random); }},
      {"the signs of JSON mixed with white space",
       [](qsizetype n, QRandomGenerator& random) { return soup("{}[]\",:\\ \na1", n, random); }},
      {"one huge record", [](qsizetype n, QRandomGenerator&) {
         return R"({"id":"H","text":")" + repeated("huge text ", n) + R"(","copiedAt":1})";
       }},
  };
  return made;
}

// Reads `text` past its damage in pieces of `pieceBytes`; the ids of the records read and the
// work it took.
struct Reading {
  QStringList ids;
  qint64 work = 0;
};
Reading readPastDamage(const QByteArray& text, qsizetype pieceBytes) {
  Reading out;
  JsonListText::Reader reader(
      [&](const QJsonValue& value, qsizetype) {
        const QString id = value.toObject().value("id").toString();
        if (!id.startsWith(u'G')) return false;
        out.ids << id;
        return true;
      },
      JsonListText::Reader::Damage::isPassedOver);
  for (qsizetype at = 0; at < text.size(); at += pieceBytes)
    reader.take(QByteArrayView(text).sliced(at, std::min(pieceBytes, text.size() - at)));
  reader.take({});
  out.work = reader.work();
  return out;
}

// Every shape of damage, at sizes that double, between sound records and at the end of the
// text: the work stays within a few looks at each byte, and every sound record is kept.
TEST(JsonListDamage, ReadingPastAnyDamageIsLinear) {
  const QByteArray before = "[" + record("G1") + "," + record("G2") + ",";
  const QByteArray after = "," + record("G3") + "," + record("G4") + "]";
  for (const Shape& shape : shapes()) {
    SCOPED_TRACE(shape.name);
    for (qsizetype bytes = 1024; bytes <= 1024 * 1024; bytes *= 4) {
      SCOPED_TRACE(bytes);
      QRandomGenerator random{quint32(bytes)};
      const QByteArray damage = shape.make(bytes, random);
      for (const bool atTheEnd : {false, true}) {
        const QByteArray text = atTheEnd ? before + damage : before + damage + after;
        const Reading read = readPastDamage(text, 64 * 1024 + 7);
        // Each byte is looked at once as it passes, and once more when its record is decoded.
        ASSERT_LE(read.work, 3 * text.size()) << (atTheEnd ? "at the end" : "between records");
        QStringList expected{"G1", "G2"};
        if (!atTheEnd) expected << "G3" << "G4";
        EXPECT_EQ(read.ids, expected) << (atTheEnd ? "at the end" : "between records");
      }
    }
  }
}

// A record written inside the text of a damaged one is part of that damage, wherever in the text
// it stands: it is never read as a record of its own, and no record is read twice.
TEST(JsonListDamage, WhatIsPassedOverStaysPassedOver) {
  const QByteArray inner = R"({"id":"Ginner","kind":"text","text":"planted","copiedAt":1,"sourceApp":"","pinned":true})";
  const QByteArray good = record("G1");
  const QByteArray next = record("G2");
  struct Case {
    const char* name;
    QByteArray damaged;
  } cases[] = {
      {"in the middle of the text", R"({"id":"Gouter","text":"see )" + inner + R"( here","copiedAt":1})"},
      {"at the start of the text", R"({"id":"Gouter","text":")" + inner + R"( here","copiedAt":1})"},
      {"at the end of the text", R"({"id":"Gouter","text":"see )" + inner + R"(","copiedAt":1})"},
      {"as the whole text", R"({"id":"Gouter","text":")" + inner + R"(","copiedAt":1})"},
      {"after a line break", R"({"id":"Gouter","text":"see
)" + inner + R"(
here","copiedAt":1})"},
      {"twice", R"({"id":"Gouter","text":"see )" + inner + " and " + inner + R"( here","copiedAt":1})"},
      {"in a text cut short", R"({"id":"Gouter","text":"see )" + inner + " and more"},
      {"in a key", R"({"id":"Gouter",")" + inner + R"(":1})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool atTheEnd : {false, true}) {
      const QByteArray text = "[" + good + "," + c.damaged + (atTheEnd ? QByteArray() : "," + next + "]");
      for (const qsizetype pieceBytes : {qsizetype(1), qsizetype(7), text.size()}) {
        const Reading read = readPastDamage(text, pieceBytes);
        const QStringList expected = atTheEnd ? QStringList{"G1"} : QStringList{"G1", "G2"};
        EXPECT_EQ(read.ids, expected) << "pieces of " << pieceBytes;
      }
    }
  }
}
}  // namespace
