// Large stores at the start: the program serves the channel and the panel while they are read off
// the main thread, and what they hold comes in whole once they are in, without being asked twice.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFileInfo>
#include <QString>

#include "support/ControlClient.h"
#include "support/TestEnvironment.h"

namespace {
// About `bytes` of Greek text with spaces: two bytes a letter in the file, and no fast path of
// ASCII text to take.
QByteArray greek(qsizetype bytes) {
  const QByteArray unit = QStringLiteral("αβγδεζηθικ λμνξοπρστυ ").toUtf8();
  QByteArray out;
  out.reserve(bytes + unit.size());
  while (out.size() < bytes) out += unit;
  return out;
}

// A list of `count` records made by `record` from their number, then `last`.
QByteArray list(int count, const std::function<QByteArray(int)>& record, const QByteArray& last) {
  QByteArray out = "[";
  for (int i = 0; i < count; ++i) out += record(i) + ',';
  return out + last + ']';
}

QString storeIn(const QString& dataFolder, const QString& name) {
  return dataFolder + u'/' + name + QFileInfo(dataFolder).fileName().mid(7) + QStringLiteral(".json");
}
}  // namespace

// Tens of megabytes of snippets and clipboard history: the panel is asked for a snippet that
// stands last in its store as soon as the program answers, and its row comes once the store is
// in; the channel's lists, asked meanwhile, give every record.
TEST(StoreStart, WhatALargeStoreHoldsComesOnceItIsIn) {
  const int kRecords = 200;
  const QByteArray text = greek(200'000);
  ControlClient::Options options;
  options.prepare = [&](const QString&, const QString& data) {
    TestEnvironment::writeFile(
        storeIn(data, QStringLiteral("snippets")),
        list(
            kRecords,
            [&](int i) {
              return R"({"id":"S)" + QByteArray::number(i) + R"(","name":"Note )" + QByteArray::number(i) +
                     R"(","trigger":"n)" + QByteArray::number(i) + R"(","body":")" + text + R"("})";
            },
            R"({"id":"Z","name":"Zebra Tail Note","trigger":"zebratail","body":"the last one"})"));
    TestEnvironment::writeFile(
        storeIn(data, QStringLiteral("clipboard")),
        list(
            kRecords,
            [&](int i) {
              return R"({"id":"C)" + QByteArray::number(i) + R"(","kind":"text","text":")" + text +
                     R"(","filePaths":[],"copiedAt":)" + QByteArray::number(800'000'000 + i) +
                     R"(,"sourceApp":"","pinned":true,"collectionIDs":[]})";
            },
            R"({"id":"CZ","kind":"text","text":"the last copy","filePaths":[],"copiedAt":900000000,)"
            R"("sourceApp":"","pinned":true,"collectionIDs":[]})"));
  };
  ControlClient app(options);
  ASSERT_TRUE(app.started());
  app.send("show");
  EXPECT_EQ(app.send("type zebra tail"), "typed");
  const QStringList rows = app.rowsOnceShown("Zebra Tail Note", 60000);
  EXPECT_FALSE(rows.filter("Zebra Tail Note").isEmpty()) << rows.join(u'\n').toStdString();
  const QStringList snippets = app.send("snippet list", 60000).split(u'\n');
  EXPECT_EQ(snippets.size(), kRecords + 1);
  EXPECT_TRUE(snippets.last().contains("Zebra Tail Note")) << snippets.last().toStdString();
  EXPECT_TRUE(app.send("clipboard list 0", 60000).startsWith(QStringLiteral("count: %1 ").arg(kRecords + 1)));
}
