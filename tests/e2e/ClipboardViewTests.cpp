// The clipboard view driven through the control channel: its shortcut, its keys, scopes and
// actions over filled entries, the rows and preview it reports and the picture it draws.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "support/ControlClient.h"

namespace {
// The lines of a reply that start with one of the prefixes, in order, one text.
QString linesStarting(const QString& reply, const QStringList& prefixes) {
  QStringList out;
  for (const QString& line : reply.split(u'\n'))
    for (const QString& prefix : prefixes)
      if (line.startsWith(prefix)) {
        out << line;
        // One match is enough. Without leaving the inner loop, a line that starts with two of the
        // prefixes would be listed twice.
        break;
      }
  return out.join(u'\n');
}

// Prefixes are compared from the first character of a line, so the two blanks before clipRow
// belong to the prefix, and "clipboardScope" picks up the clipboardScopes line as well.
const QStringList kViewLines{"clipboardView:", "clipboardScope", "clipboardNaming", "clipboardEmpty", "  clipRow[",
                             "preview: ", "previewFact: Content"};
}  // namespace

// The steps run in one application and build on each other. The reserved and the unreadable
// shortcut come after "none" and before a plain query, which shows that a refusal leaves the
// stored state as it was.
TEST(ClipboardView, ShortcutStates) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  const struct {
    const char* command;
    const char* reply;
  } steps[] = {
      {"clipview shortcut",
       "clipboardShortcut: shift+cmd+v\nclipboardShortcutSource: default\nclipboardShortcutRegistered: false"},
      {"clipview shortcut none",
       "clipboardShortcut: none\nclipboardShortcutSource: removed\nclipboardShortcutRegistered: false"},
      {"clipview shortcut opt+space", "refused: Alt+Space already opens Brevane. Pick a different one."},
      {"clipview shortcut bogus", "not a shortcut: bogus"},
      {"clipview shortcut", "clipboardShortcut: none\nclipboardShortcutSource: removed\nclipboardShortcutRegistered: false"},
      {"clipview shortcut ctrl+shift+v",
       "clipboardShortcut: ctrl+shift+v\nclipboardShortcutSource: chosen\nclipboardShortcutRegistered: false"},
  };
  for (const auto& step : steps) EXPECT_EQ(app.send(step.command), step.reply) << step.command;
}

// One long session whose steps depend on their order: three entries are put, the colour one is
// pinned and filed in a collection, a naming is started and cancelled, and a row is deleted. Row
// numbers further down hold only while the steps above them stay as they are.
TEST(ClipboardView, KeysScopesAndActionsOverFilledEntries) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  EXPECT_EQ(app.send("clipview key space"), "space typed");
  // Newer entries are listed first, so "hello world", put last, becomes row 0 and "#ff0000", put
  // first, becomes row 2.
  for (const char* text : {"#ff0000", "https://www.example.com/a/b?q=1", "hello world"}) app.send(QString("clipboard put ") + text);
  EXPECT_EQ(linesStarting(app.send("clipview open"), kViewLines),
            (QStringList{"clipboardView: open  explicit: true  filter: ''", "clipboardScope: All",
                         "clipboardScopes: All | Pinned", "  clipRow[0] Ctrl+1  text  hello world  |  11 characters  ·  Just now",
                         "  clipRow[1] Ctrl+2  link  example.com  |  /a/b?q=1  ·  Just now",
                         "  clipRow[2] Ctrl+3  colour  #ff0000  |  Color  ·  Just now", "preview: text hello world",
                         "previewFact: Content: 11 characters, 2 words"}.join(u'\n')));
  // Opening again never closes the view; an unknown scope leaves it open.
  EXPECT_EQ(app.send("clipview open Nowhere"), "no scope called Nowhere");
  // Three rows are numbered 0 to 2, so 3 is the first number out of range. The refusal repeats the
  // argument, which is why it ends in a blank when none is given.
  EXPECT_EQ(app.send("clipview select 3"), "no row 3");
  EXPECT_EQ(app.send("clipview select -1"), "no row -1");
  EXPECT_EQ(app.send("clipview select"), "no row ");
  // An argument that is no row number is looked up in the entries' text: "ff00" occurs in
  // "#ff0000", which is row 2.
  EXPECT_EQ(app.send("clipview select ff00"), "selected 2");
  const QString colour = app.send("drawn");
  EXPECT_EQ(colour, "clipboardCount: 3 items\npreviewPicture: none");
  EXPECT_EQ(app.send("clipview actions"),
            "actions: Copy, Copy as Plain Text, Preview, Pin, Delete from History, Add to Collection/New Collection…");
  EXPECT_EQ(app.send("clipview key cmd+p"), "ok");
  // Pinning acts on the selected row and does not move it: the colour is still row 2, now with
  // Pinned ahead of its other facts.
  EXPECT_EQ(linesStarting(app.send("snapshot"), {"  clipRow[2]", "previewFact: Hex", "previewFact: RGB", "previewFact: Pinned"}),
            (QStringList{"  clipRow[2] Ctrl+3  colour  #ff0000  |  Pinned  ·  Color  ·  Just now", "previewFact: Hex: #FF0000",
                         "previewFact: RGB: rgb(255, 0, 0)", "previewFact: Pinned: Kept past every limit"}.join(u'\n')));

  EXPECT_EQ(app.send("clipview new-collection Receipts"), "collection: Receipts");
  EXPECT_EQ(app.send("clipview action Add to Collection/Receipts"), "ran Add to Collection/Receipts: added to Receipts");
  EXPECT_EQ(app.send("clipview action Fly"), "no action called Fly");
  // Scope names match in any case. The rows are numbered afresh inside the scope, so the entry
  // that was row 2 under All is row 0 with Ctrl+1 here.
  EXPECT_EQ(linesStarting(app.send("clipview scope RECEIPTS"), {"clipboardScope", "  clipRow["}),
            (QStringList{"clipboardScope: Receipts", "clipboardScopes: All | Pinned | Receipts",
                         "  clipRow[0] Ctrl+1  colour  #ff0000  |  Pinned  ·  Color  ·  Just now"}.join(u'\n')));
  EXPECT_EQ(app.send("clipview actions"),
            "actions: Copy, Copy as Plain Text, Preview, Unpin, Remove from “Receipts”, Delete from History, "
            "Add to Collection/New Collection…");
  // Scopes wrap around at both ends.
  EXPECT_EQ(app.send("clipview key cmd+]"), "ok");
  EXPECT_TRUE(app.send("snapshot").contains("\nclipboardScope: All\n"));
  EXPECT_EQ(app.send("clipview key cmd+["), "ok");
  EXPECT_TRUE(app.send("snapshot").contains("\nclipboardScope: Receipts\n"));
  EXPECT_EQ(app.send("clipview key cmd+["), "ok");
  // An ordinary step back. The order is All, Pinned, Receipts, so the two steps before this one
  // crossed the ends and this one does not.
  EXPECT_TRUE(app.send("snapshot").contains("\nclipboardScope: Pinned\n"));

  // Naming a collection: only the naming row, and the Command keys are not the browser's.
  app.send("clipview scope all");
  // The action starts the naming and creates nothing yet: the scopes line below still ends at
  // Receipts.
  EXPECT_EQ(app.send("clipview action Add to Collection/New Collection…"),
            "ran Add to Collection/New Collection…: naming a new collection");
  EXPECT_EQ(linesStarting(app.send("snapshot"), kViewLines),
            (QStringList{"clipboardView: open  explicit: true  filter: ''", "clipboardScope: All",
                         "clipboardScopes: All | Pinned | Receipts", "clipboardNaming: yes",
                         "  clipRow[0]     hint  Type a name for the new collection  |  Escape cancels",
                         "preview: new collection "}.join(u'\n')));
  EXPECT_EQ(app.send("drawn"), "clipboardCount: \npreviewPicture: none");
  EXPECT_EQ(app.send("clipview key cmd+p"), "not handled");
  // Escape undoes one level at a time. Here it drops the naming and the view stays open; the
  // Escape at the end of the test leaves the view.
  EXPECT_EQ(app.send("clipview key escape"), "naming cancelled");
  EXPECT_TRUE(app.send("snapshot").contains("clipboardView: open  explicit: true  filter: ''\n"));

  // Deleting the selected row selects the one that took its place; keys by number.
  EXPECT_EQ(app.send("clipview select 0"), "selected 0");
  EXPECT_EQ(app.send("clipview key cmd+delete"), "ok");
  EXPECT_TRUE(app.send("snapshot").contains("rows: 2, selected: 0"));
  // Three kinds of answer: cmd+0 is a known key without a use in this view, cmd+x is not known to
  // the command at all, and cmd+3 is accepted though two rows are left, without changing rows or
  // selection.
  EXPECT_EQ(app.send("clipview key cmd+0"), "not in the clipboard view");
  EXPECT_EQ(app.send("clipview key cmd+x"), "unknown key: cmd+x");
  EXPECT_EQ(app.send("clipview key cmd+3"), "ok");
  EXPECT_TRUE(app.send("snapshot").contains("rows: 2, selected: 0"));
  EXPECT_EQ(app.send("clipview key escape"), "back to everything");
  EXPECT_EQ(app.send("clipview action Copy"), "no clipboard entry is highlighted");
}

// Judges the exported file by its pixels as well as by what the application reports about it.
TEST(ClipboardView, ImageExportShowsThePreview) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  app.send("clipview put-text-image Receipt 42");
  app.send("clipview open");
  const QString path = folder.path() + "/clipboard.png";
  EXPECT_EQ(app.send("image " + path), "wrote " + path + " (720x564)");
  // The 900×260 picture is scaled with its proportions kept: at a width of 359, 260 × 359 / 900 is
  // 103.7, drawn as 104.
  EXPECT_EQ(app.send("drawn"), "clipboardCount: 1 item\npreviewPicture: 359x104");
  const QImage picture(path);
  // Fatal on purpose: the loop below reads up to x 699 and y 419, which must lie inside the
  // picture.
  ASSERT_EQ(picture.size(), QSize(720, 564));
  // The preview's stage: the drawn card has its blue band and dark text, far from the glass.
  int dark = 0, blue = 0;
  for (int y = 120; y < 420; ++y)
    for (int x = 320; x < 700; ++x) {
      const QColor c = picture.pixelColor(x, y);
      // Lightness runs from 0 to 255, so below 60 means nearly black. The limit on red keeps white
      // and light grey, where blue is high too, out of the blue count.
      if (c.lightness() < 60) ++dark;
      if (c.blue() > 200 && c.red() < 90) ++blue;
    }
  EXPECT_GT(dark, 200);
  EXPECT_GT(blue, 2000);
  const QString reply = app.send("snapshot");
  EXPECT_TRUE(reply.contains("\n  clipRow[0] Ctrl+1  image  Image 900×260  |  900×260  ·  Just now\n")) << reply.toStdString();
  EXPECT_TRUE(reply.contains("\npreviewImage: loaded\n")) << reply.toStdString();
}

// The long text is put last, so it is row 0 and the one that "pin 0" pins. In the pattern, [^|]*
// cannot run past the subtitle's closing bar, so the ellipsis and the age must both be in the
// subtitle.
TEST(ClipboardView, RowsShortenOnlyWhatDoesNotFitAndNeverTheAge) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  app.send("clipboard put Short one");
  app.send("clipboard put " + QString(12, u'x') + " a long first line that cannot fit in the list column at all");
  app.send("clipboard pin 0");
  app.send("clipview open");
  const QStringList rows = app.send("drawn cliprows").split(u'\n');
  // Fatal, because both rows are read by index below.
  ASSERT_EQ(rows.size(), 2) << rows.join(u'\n').toStdString();
  // The pinned long entry: its facts do not fit, and the age is drawn whole at their end while
  // the facts before it give way.
  EXPECT_TRUE(rows[0].contains(QRegularExpression("subtitle: Pinned  \u00b7  [^|]*\u2026  \u00b7  Just now  \\|")))
      << rows[0].toStdString();
  EXPECT_TRUE(rows[0].contains("titleWhole: false")) << "a title too long for the column is shortened";
  // A short entry is drawn whole, facts and all.
  EXPECT_TRUE(rows[1].startsWith("clipRow[1] title: Short one  |  subtitle: 9 characters  \u00b7  Just now  |  "
                                 "titleWhole: true"))
      << rows[1].toStdString();
}
