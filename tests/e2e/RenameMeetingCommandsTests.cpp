// Batch renaming and calendar meetings through the control channel: real files renamed and put
// back, and the meetings of a simulated calendar offered in the panel and joined (recorded).
#include <gtest/gtest.h>

#include <QFile>

#include "support/ControlClient.h"
#include "support/TestEnvironment.h"

namespace {
QByteArray contents(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
}  // namespace

// Covers the name rules first, then real renames on disk; undo is asked after both successes and
// refusals, as its count shows what was recorded.
TEST(RenameCommands, RenamesRefusesAndUndoes) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  const QString folder = TestEnvironment::makeFolder(QStringLiteral("scans"));
  // Each file holds its own name as its text, so its contents tell which file it was after a
  // rename.
  for (const char* name : {"scan1.pdf", "scan2.pdf", "notes.txt", "photo.png", ".hidden.md"})
    TestEnvironment::writeFile(folder + u'/' + QString::fromUtf8(name), name);
  TestEnvironment::writeFile(folder + QStringLiteral("/Receipt.pdf"), "already here");

  EXPECT_EQ(app.send("rename"), "rename sanitise | candidates | apply | undo | parse");
  // The picture and the hidden file are left out, and capitals sort before small letters.
  EXPECT_EQ(app.send("rename candidates " + folder), "Receipt.pdf\nnotes.txt\nscan1.pdf\nscan2.pdf");
  EXPECT_EQ(app.send("rename candidates " + folder + "/none"), "no readable files");
  // The original's extension is kept, so "report.PDF" ends in ".pdf".
  EXPECT_EQ(app.send("rename sanitise report.PDF|scan.pdf"), "safe: report.pdf");
  // The leading dots and the slash are dropped, so a proposed name cannot lead out of the folder.
  EXPECT_EQ(app.send("rename sanitise ../etc|scan.pdf"), "safe: etc.pdf");
  EXPECT_EQ(app.send("rename sanitise ...|scan.pdf"), "rejected");
  EXPECT_EQ(app.send("rename sanitise a|b|c"), "rename sanitise <proposed>|<original>");
  // The backslash and n are sent as two characters, which keeps the command on one line. Results
  // come in order of number; the second 1 loses to the first, and 9 is out of range.
  EXPECT_EQ(app.send("rename parse 3: Third\\n1: First\\n1) ignored\\n9: too far"), "1=First, 3=Third");
  EXPECT_EQ(app.send("rename parse no numbers"), "nothing parsed");
  EXPECT_EQ(app.send("rename apply " + folder + "/scan1.pdf"), "rename apply <path>|<proposed name>");

  EXPECT_EQ(app.send("rename apply " + folder + "/scan1.pdf|Invoice March"), "renamed: scan1.pdf -> Invoice March.pdf");
  EXPECT_EQ(contents(folder + "/Invoice March.pdf"), "scan1.pdf");
  EXPECT_EQ(app.send("rename undo"), "restored 1");
  EXPECT_EQ(contents(folder + "/scan1.pdf"), "scan1.pdf");
  // Undoing uses up the record, so a second undo finds nothing.
  EXPECT_EQ(app.send("rename undo"), "restored 0");

  // The extension is added before the clash is looked for: "Receipt" becomes "Receipt.pdf", which
  // exists and must keep its contents.
  EXPECT_EQ(app.send("rename apply " + folder + "/scan2.pdf|Receipt"),
            "skipped: scan2.pdf because a file called Receipt.pdf is already there");
  EXPECT_EQ(contents(folder + "/Receipt.pdf"), "already here");
  EXPECT_EQ(app.send("rename apply " + folder + "/scan2.pdf|scan2"), "skipped: scan2.pdf because already named that");
  // Skipped renames leave nothing to undo.
  EXPECT_EQ(app.send("rename undo"), "restored 0");
}

TEST(MeetingCommands, ASimulatedCalendarServesTheRowsAndTheJoin) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  EXPECT_EQ(app.send("meeting"), "meeting access | link | count | results");
  EXPECT_EQ(app.send("meeting access"), "not yet asked");
  // Until access has been asked for, a calendar search offers a row that leads to it.
  EXPECT_EQ(app.send("meeting results ca"), "Join a meeting from your calendar");
  EXPECT_EQ(app.send("meeting count"), "upcoming: 0");
  // The full stop that ends the sentence is not part of the address, but the query is.
  EXPECT_EQ(app.send("meeting link Dial in: https://us02web.zoom.us/j/1?pwd=x."), "link: https://us02web.zoom.us/j/1?pwd=x");
  // The host must be zoom.us or end in ".zoom.us"; sharing the last letters is not enough.
  EXPECT_EQ(app.send("meeting link see https://notzoom.us/j/1"), "no meeting link");

  EXPECT_EQ(app.send("meeting simulate-access granted"), "access: granted");
  // The address in the third field belongs to no meeting service, so the one inside the text of
  // the fourth is used for joining.
  EXPECT_TRUE(app.send("meeting simulate-event 30|Standup|https://example.org/room|Zoom: https://zoom.us/j/42|")
                  .startsWith("added: Standup at "));
  app.send("meeting simulate-event 90|Lunch|Canteen||");
  app.send("meeting simulate-event 10|Conference|||https://zoom.us/j/7|all-day");
  app.send("meeting simulate-event 60|Review|||javascript:alert(1)");
  // Four events were added; the all-day one does not count.
  EXPECT_EQ(app.send("meeting count"), "upcoming: 3");
  // Rows follow the events' first field, 30, 60, 90, not the order of adding. Lunch has no link
  // and is offered without "Join".
  EXPECT_EQ(app.send("meeting results meeting tomorrow"), "Join Standup\nJoin Review\nLunch");
  // "ca" brought up the calendar row earlier, but "calc" is a different word and must not.
  EXPECT_EQ(app.send("meeting results calc"), "nothing offered");

  app.send("show");
  app.send("type join");
  const QStringList rows = app.rowsOnceShown("Join Standup");
  ASSERT_FALSE(rows.isEmpty());
  EXPECT_EQ(app.send("key return"), "ok");
  // The first row is the chosen one, and its address is recorded instead of opened.
  EXPECT_EQ(app.send("opened"), "would open https://zoom.us/j/42");
}

// A meeting service's own address (not a web page) is joined through its handler too.
TEST(MeetingCommands, AnAppLinkIsJoinedThroughItsHandler) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  app.send("meeting simulate-access granted");
  app.send("meeting simulate-event 30|Planning|||zoommtg://zoom.us/join?confno=7");
  app.send("show");
  app.send("type join");
  ASSERT_FALSE(app.rowsOnceShown("Join Planning").isEmpty());
  EXPECT_EQ(app.send("key return"), "ok");
  // The address reaches the handler unchanged, with its own scheme and query.
  EXPECT_EQ(app.send("opened"), "would open zoommtg://zoom.us/join?confno=7");
}
