// The item-shortcut file: what a partial or newer file loads as, the key order written, a damaged
// file kept, and changes that touch only the first of two entries sharing an identifier.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include "foundation/PrivateStore.h"
#include "frontapp/ItemShortcutStore.h"
#include "support/TestEnvironment.h"

namespace {
// Checks how ItemShortcutStore turns a JSON file into a list of shortcuts and back, mostly by
// comparing exact bytes. A test that needs an existing file writes it before building the store.
// Changes are seen at once through all() and item(), but the file is read back only after flush().
// A file that can't be opened reads as empty bytes. The decode cases at the end skip the disk and
// pass JSON text straight to the parser.
QByteArray contents(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class ItemShortcutStoreTest : public ::testing::Test {
 protected:
  // Only the path is set here and no file is written, so a test that writes none starts the store
  // without one.
  void SetUp() override {
    folder = TestEnvironment::makeFolder(QStringLiteral("item-shortcuts"));
    file = folder + QStringLiteral("/item-shortcuts.json");
  }
  // Flushes first, because a change need not have reached the disk when add, update or remove
  // returns.
  QByteArray written(ItemShortcutStore& store) {
    store.flush();
    return contents(file);
  }
  QString folder;
  QString file;
};

TEST_F(ItemShortcutStoreTest, TheFirstAdditionCreatesTheFileWithTheKeysInOrder) {
  ItemShortcutStore store(file);
  EXPECT_FALSE(store.item(QStringLiteral("A")));
  store.add({"A", "ctrl+opt+r", "file", "/home/me/report \"final\".pdf", "Report"});
  // The whole text is compared, so this fixes the key order, the absence of spaces and of a final
  // newline, and the escaping of quotes inside a path.
  EXPECT_EQ(written(store),
            R"([{"id":"A","hotkey":"ctrl+opt+r","kind":"file","target":"/home/me/report \"final\".pdf","title":"Report"}])");
  // Only the owner may read and write the file.
  EXPECT_EQ(PrivateStore::permissions(file), "600");
}

TEST_F(ItemShortcutStoreTest, MissingKeysLoadEmptyAndAMissingIdentifierIsMadeAndKept) {
  // One entry covers three cases: no id, a null title, and a key the store doesn't know.
  TestEnvironment::writeFile(file, R"([{"hotkey":"ctrl+opt+f","kind":"file","target":"/f","extra":1,"title":null}])");
  ItemShortcutStore store(file);
  const QList<ItemShortcut> items = store.all();
  ASSERT_EQ(items.size(), 1);
  EXPECT_EQ(items[0].title, "");
  // Upper-case hexadecimal in groups of 8-4-4-4-12; a lower-case identifier would fail.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$")).match(items[0].id).hasMatch())
      << items[0].id.toStdString();
  EXPECT_EQ(store.all()[0].id, items[0].id);  // made once, at the load
  // The made identifier has to work as a handle for update, and must then be in the file so that
  // the next load finds the same one.
  ASSERT_TRUE(store.update(items[0].id, QStringLiteral("ctrl+opt+g")));
  EXPECT_TRUE(written(store).contains(("\"id\":\"" + items[0].id + "\"").toUtf8()));
}

TEST_F(ItemShortcutStoreTest, AKindFromANewerVersionSurvivesASave) {
  TestEnvironment::writeFile(file, R"([{"id":"N","hotkey":"ctrl+opt+n","kind":"workflow","target":"w","title":"W"},)"
                                   R"({"id":"F","hotkey":"ctrl+opt+f","kind":"file","target":"/f","title":"F"}])");
  ItemShortcutStore store(file);
  // Removing F forces the list to be written again, which is when an entry of unknown kind could
  // be lost. N must come back with its kind text unchanged.
  ASSERT_TRUE(store.remove(QStringLiteral("F")));
  EXPECT_EQ(written(store), R"([{"id":"N","hotkey":"ctrl+opt+n","kind":"workflow","target":"w","title":"W"}])");
  // The kind stays plain text in the entry, and turning it into a known kind is a separate step
  // that can give nothing. The match is exact, so "File" is refused as well.
  EXPECT_FALSE(ItemShortcutKinds::fromRaw(QStringLiteral("workflow")));
  EXPECT_FALSE(ItemShortcutKinds::fromRaw(QStringLiteral("File")));
}

TEST_F(ItemShortcutStoreTest, ADamagedFileIsKeptByteForByteAndTheRunGoesOn) {
  // The object and the array are never closed, so nothing can be parsed, not even entry A.
  const QByteArray damaged = R"([{"id":"A","hotkey":"ctrl+opt+a","kind":"file")";
  TestEnvironment::writeFile(file, damaged);
  ItemShortcutStore store(file);
  store.add({"B", "ctrl+opt+b", "folder", "/b", "B"});
  store.add({"C", "ctrl+opt+c", "folder", "/c", "C"});
  EXPECT_TRUE(store.update(QStringLiteral("B"), QStringLiteral("ctrl+opt+x")));
  EXPECT_TRUE(store.remove(QStringLiteral("C")));
  // The list began empty: A isn't salvaged, and B and C behave as in a new store.
  EXPECT_EQ(store.all(), (QList<ItemShortcut>{{"B", "ctrl+opt+x", "folder", "/b", "B"}}));
  store.flush();
  // Looked for after the flush, so the new list has had its chance to be written. Four changes
  // must still leave exactly one file set aside.
  const QStringList aside = QDir(folder).entryList({QStringLiteral("item-shortcuts.json.bad-*")}, QDir::Files);
  ASSERT_EQ(aside.size(), 1);
  EXPECT_EQ(contents(folder + u'/' + aside[0]), damaged);
}

TEST_F(ItemShortcutStoreTest, ChangesTouchOnlyTheFirstOfTwoSharingAnIdentifier) {
  TestEnvironment::writeFile(file, R"([{"id":"D","hotkey":"ctrl+opt+1","kind":"file","target":"/1","title":"One"},)"
                                   R"({"id":"D","hotkey":"ctrl+opt+2","kind":"file","target":"/2","title":"Two"}])");
  ItemShortcutStore store(file);
  ASSERT_TRUE(store.update(QStringLiteral("D"), QStringLiteral("ctrl+opt+9")));
  EXPECT_EQ(store.all()[0].hotkey, "ctrl+opt+9");
  EXPECT_EQ(store.all()[1].hotkey, "ctrl+opt+2");
  // Removes "One", the entry just updated, so a lookup of the same identifier now reaches "Two".
  ASSERT_TRUE(store.remove(QStringLiteral("D")));
  ASSERT_EQ(store.all().size(), 1);
  EXPECT_EQ(store.all()[0].title, "Two");
  EXPECT_EQ(store.item(QStringLiteral("D"))->title, "Two");
  // Nothing to change: nothing written.
  store.flush();
  // Taken after a flush, so that the earlier update and removal can't show up later as a
  // difference.
  const QByteArray before = contents(file);
  EXPECT_FALSE(store.update(QStringLiteral("none"), QStringLiteral("ctrl+opt+3")));
  EXPECT_FALSE(store.remove(QStringLiteral("none")));
  EXPECT_EQ(written(store), before);
}

TEST_F(ItemShortcutStoreTest, ATargetIsFoundByKindAndTargetWhateverItsTitle) {
  ItemShortcutStore store(file);
  store.add({"A", "ctrl+opt+a", "folder", "/p", "Old Name"});
  // The title differs and the entry is still found; below, the title agrees but the kind doesn't,
  // and nothing is found.
  EXPECT_EQ(store.item(ItemShortcutTarget{ItemShortcutKind::folder, "/p", "New Name"})->id, "A");
  EXPECT_FALSE(store.item(ItemShortcutTarget{ItemShortcutKind::file, "/p", "Old Name"}));
}

struct DecodeCase {
  const char* json;
  bool decodes;
};

class ItemShortcutDecode : public ::testing::TestWithParam<DecodeCase> {};

// Null values, missing keys and unknown keys pass. A top level that isn't an array, an element
// that isn't an object, or a known key holding something other than text fails the whole file. So
// 7 under "other" decodes, while 7 under "title" doesn't.
TEST_P(ItemShortcutDecode, FailsTheWholeFileOnlyForAWrongShape) {
  QString error;
  const auto items = ItemShortcutStore::decode(QByteArray(GetParam().json), &error);
  EXPECT_EQ(items.has_value(), GetParam().decodes) << error.toStdString();
  // The error text is checked only on failure; a success promises nothing about it.
  if (!GetParam().decodes) {
    EXPECT_FALSE(error.isEmpty());
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, ItemShortcutDecode,
                         ::testing::Values(DecodeCase{"[]", true},
                                           DecodeCase{R"([{"id":null,"hotkey":null,"kind":null,"target":null,"title":null}])", true},
                                           DecodeCase{R"([{"id":"A","other":7}])", true},
                                           DecodeCase{R"({"id":"A"})", false},
                                           DecodeCase{R"([{"id":"A","title":7}])", false},
                                           DecodeCase{R"([{"id":"A","hotkey":["x"]}])", false},
                                           DecodeCase{R"([{"id":true}])", false},
                                           DecodeCase{R"(["A"])", false},
                                           DecodeCase{"not json", false}));
}  // namespace
