/*
 * Checks the steps of a batch rename: reading numbered lines from a reply, cleaning each proposed
 * name, moving the files with apply() and moving them back with undoLast(). The first two are
 * checked by tables, the others on real files in a test folder. BatchRename keeps the last batch
 * and a test hook between calls, so the fixture undoes any leftover batch before a test and clears
 * the hook after it.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "answers/BatchRename.h"
#include "support/TestEnvironment.h"

namespace {
// An unreadable file looks like an empty one, so every body compared below holds some text.
QByteArray contents(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct SanitiseCase {
  QString proposed;
  QString current;
  std::optional<QString> expected;
  friend void PrintTo(const SanitiseCase& c, std::ostream* os) { *os << '"' << c.proposed.toStdString() << '"'; }
};

class Sanitise : public ::testing::TestWithParam<SanitiseCase> {};

TEST_P(Sanitise, CleansToOneSafeNameKeepingTheExtension) {
  EXPECT_EQ(BatchRename::sanitise(GetParam().proposed, GetParam().current), GetParam().expected);
}


// The extension comes from the current name with its own case: report.PDF for scan.pdf gives
// report.pdf, while a different one stays part of the name, as in report.txt.pdf. Slashes, leading
// dots, enclosing quotes and : * ? < > | are removed, and a proposal with nothing left gives
// nullopt, not a bare extension.
INSTANTIATE_TEST_SUITE_P(
    Names, Sanitise,
    ::testing::Values(
        SanitiseCase{"report.PDF", "scan.pdf", "report.pdf"},
        SanitiseCase{"report.txt", "scan.pdf", "report.txt.pdf"},
        SanitiseCase{"../etc", "scan.pdf", "etc.pdf"},
        SanitiseCase{"...", "scan.pdf", std::nullopt},
        SanitiseCase{"  \"Invoice March\"  ", "scan.pdf", "Invoice March.pdf"},
        SanitiseCase{"'`Quoted`'", "a.md", "Quoted.md"},
        SanitiseCase{"a:b*c?d<e>f|g\\h", "x.txt", "abcdefgh.txt"},
        SanitiseCase{"one   three", "x.txt", "one  three.txt"},  // one pass: three spaces become two
        SanitiseCase{"No extension", "README", "No extension"},
        // Controls and bidirectional overrides from an answer never reach the disk.
        SanitiseCase{"inv\u202Efdp.exe", "scan.pdf", "invfdp.exe.pdf"},
        SanitiseCase{"a\u0007b\u0085c\u007fd\u2066e\u2069", "scan.pdf", "abcde.pdf"},
        SanitiseCase{"report.pdf\u200F", "scan.pdf", "report.pdf"},
        SanitiseCase{"\u202E", "scan.pdf", std::nullopt},
        // Eighty characters, then the blanks at the cut go.
        SanitiseCase{QString(100, u'a'), "scan.pdf", QString(80, u'a') + ".pdf"},
        SanitiseCase{QString(79, u'x') + QStringLiteral("  tail"), "scan.pdf", QString(79, u'x') + ".pdf"}));

TEST(SanitiseBytes, ANameOfWideCharactersIsCutTo255BytesAndKeepsItsExtension) {
  const QString wide = QString::fromUtf8("\U0001D49C").repeated(100);  // four bytes each
  const std::optional<QString> safe = BatchRename::sanitise(wide, QStringLiteral("scan.pdf"));
  ASSERT_TRUE(safe);
  EXPECT_LE(safe->toUtf8().size(), 255);
  EXPECT_TRUE(safe->endsWith(QStringLiteral(".pdf")));
  // 62 characters take 248 bytes and .pdf four more, 252 in all; a 63rd would make 256. They are
  // 124 UTF-16 units, so the limit of eighty characters can't be counting units.
  EXPECT_EQ(*safe, QString::fromUtf8("\U0001D49C").repeated(62) + QStringLiteral(".pdf"));
  // A long extension leaves the name less room, never a cut character.
  const QString ext = QString(200, u'e');
  const std::optional<QString> tight = BatchRename::sanitise(QString::fromUtf8("\u00e9").repeated(80), QStringLiteral("a.") + ext);
  ASSERT_TRUE(tight);
  EXPECT_LE(tight->toUtf8().size(), 255);
  // The dot and extension take 201 bytes, which leaves 54, or 27 characters of two bytes.
  EXPECT_EQ(*tight, QString::fromUtf8("\u00e9").repeated(27) + u'.' + ext);
}

struct ParseCase {
  QString reply;
  int count;
  QMap<int, QString> expected;
  friend void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.reply.left(20).toStdString(); }
};

class Parse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(Parse, ReadsNumberColonNameLines) {
  EXPECT_EQ(BatchRename::parse(GetParam().reply, GetParam().count), GetParam().expected);
}

// Numbers outside 1 to count are dropped, so 4 goes when count is 3, and the later of two lines
// for 2 wins. Leading colons are skipped, but "5: x: y" keeps its second colon as part of the
// name. A blank name is no proposal, a lone carriage return ends a line, and a number too big for
// an int is dropped, not wrapped.
INSTANTIATE_TEST_SUITE_P(
    Replies, Parse,
    ::testing::Values(
        ParseCase{"1: Invoice March\n4: Too far\n2:Receipt\n2: Receipt final\n0: zero\nx: bad", 3,
                  {{1, "Invoice March"}, {2, "Receipt final"}}},
        ParseCase{"1. Full stop\n2) Parenthesis\n3:\n4:   \n", 5, {}},
        ParseCase{"::3: after colons\r\n+2:\tsigned\r5: x: y", 5, {{3, "after colons"}, {2, "signed"}, {5, "x: y"}}},
        ParseCase{"99999999999999999999: huge\n-1: negative\n 1 : spaced ", 5, {{1, "spaced"}}}));

class BatchRenameFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = TestEnvironment::makeFolder(QStringLiteral("rename"));
    BatchRename::undoLast();  // no batch of another test is left to undo
  }
  // The hook is global: left set, it would put a file in the way of later renames.
  void TearDown() override { BatchRename::beforeMoveForTesting = nullptr; }
  QString at(const QString& name) const { return folder + u'/' + name; }
  QString make(const QString& name, const QByteArray& body = "x") { return TestEnvironment::writeFile(at(name), body); }
  BatchRename::Proposal proposal(const QString& name, const QString& proposed) const {
    return {at(name), name, proposed, false, std::nullopt};
  }
  QString folder;
};

TEST_F(BatchRenameFiles, CandidatesAreVisibleDocumentsInTextOrder) {
  for (const char* name : {"a.pdf", "B.md", "c.PNG", ".hidden.pdf", "notes.txt"}) make(QString::fromUtf8(name));
  // Capitals sort before small letters, so B.md leads. The limit of 1 below must return it too, so
  // the list has to be sorted before it is cut.
  EXPECT_EQ(BatchRename::candidates(folder, 40), QStringList({at("B.md"), at("a.pdf"), at("notes.txt")}));
  EXPECT_EQ(BatchRename::candidates(folder, 1), QStringList({at("B.md")}));
  EXPECT_TRUE(BatchRename::candidates(at("missing"), 40).isEmpty());
}

TEST_F(BatchRenameFiles, ABatchIsUndoneLastFirstAndOnlyOnce) {
  make("1.pdf", "one");
  make("2.pdf", "two");
  make("3.pdf", "three");
  const BatchRename::Outcome outcome = BatchRename::apply(
      {proposal("1.pdf", "Invoice"), proposal("2.pdf", "Receipt.PDF"), proposal("3.pdf", "Letter")});
  using Pair = std::pair<QString, QString>;
  EXPECT_EQ(outcome.changed, (QList<Pair>{{"1.pdf", "Invoice.pdf"}, {"2.pdf", "Receipt.pdf"}, {"3.pdf", "Letter.pdf"}}));
  EXPECT_TRUE(outcome.skipped.isEmpty());
  EXPECT_EQ(contents(at("Receipt.pdf")), "two");
  EXPECT_EQ(BatchRename::undoLast(), 3);
  EXPECT_EQ(contents(at("2.pdf")), "two");
  EXPECT_FALSE(QFile::exists(at("Receipt.pdf")));
  EXPECT_EQ(BatchRename::undoLast(), 0);
}

TEST_F(BatchRenameFiles, UndoLeavesANewFileAtTheOldNameAlone) {
  make("old.pdf", "mine");
  BatchRename::apply({proposal("old.pdf", "New")});
  make("old.pdf", "someone else's");
  // Moving New.pdf back would overwrite the new file, so undo leaves it where it is and counts
  // nothing.
  EXPECT_EQ(BatchRename::undoLast(), 0);
  EXPECT_EQ(contents(at("old.pdf")), "someone else's");
  EXPECT_EQ(contents(at("New.pdf")), "mine");
}

TEST_F(BatchRenameFiles, SkipsSayWhyAndChangeNothing) {
  make("same.pdf");
  make("taken.pdf", "first");
  make("other.pdf", "second");
  QDir().mkpath(at("folder.pdf"));
  // other.pdf comes twice since each proposal is judged on its own, and skipped keeps their order.
  // The proposal "same" matches the current name only once .pdf is added.
  const BatchRename::Outcome outcome = BatchRename::apply({proposal("same.pdf", "same"), proposal("other.pdf", "taken"),
                                                          proposal("other.pdf", "..."), proposal("folder.pdf", "Box")});
  using Pair = std::pair<QString, QString>;
  EXPECT_TRUE(outcome.changed.isEmpty());
  EXPECT_EQ(outcome.skipped, (QList<Pair>{{"same.pdf", "already named that"},
                                          {"other.pdf", "a file called taken.pdf is already there"},
                                          {"other.pdf", "the proposed name was empty once cleaned up"},
                                          {"folder.pdf", "only files are renamed, and this is a folder or a link"}}));
  EXPECT_EQ(contents(at("taken.pdf")), "first");
  EXPECT_EQ(BatchRename::undoLast(), 0);
}

TEST_F(BatchRenameFiles, AFileThatAppearsBetweenTheCheckAndTheRenameSurvives) {
  make("scan.pdf", "scan");
  // apply() calls this after it has found the target free and before the move, so the file written
  // here arrives in the gap. The earlier check can't catch it; the move itself must refuse an
  // existing target.
  BatchRename::beforeMoveForTesting = [](const QString& target) { TestEnvironment::writeFile(target, "arrived first"); };
  const BatchRename::Outcome outcome = BatchRename::apply({proposal("scan.pdf", "Invoice")});
  EXPECT_TRUE(outcome.changed.isEmpty());
  ASSERT_EQ(outcome.skipped.size(), 1);
  EXPECT_EQ(outcome.skipped[0].second, "a file called Invoice.pdf is already there");
  EXPECT_EQ(contents(at("Invoice.pdf")), "arrived first");
  EXPECT_EQ(contents(at("scan.pdf")), "scan");
}

}  // namespace
