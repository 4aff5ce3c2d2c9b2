/*
 * Sends text commands to the program through a control client and compares the replies: snapshots
 * of the panel's state, reports of what was drawn, and exported pictures. The fixture starts a
 * client for each test, with its own folder of applications to find and another folder for
 * pictures. Tests that look at the panel send "show" first, then type or change mode, and wait for
 * a line of the snapshot before they compare the rest. The replies are matched as exact text, so a
 * changed word, space or line order in the program's reports fails here.
 */
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QThread>

#include "support/ControlClient.h"
#include "support/TestEnvironment.h"

namespace {
// The snapshot once it holds `marker`.
QString snapshotContaining(ControlClient& app, const QString& marker) {
  // The predicate sees the whole snapshot, so a marker with a newline at each end matches one
  // complete line: "\nturns: 1\n" is not met by "turns: 12".
  return app.waitFor("snapshot", [&](const QString& snap) { return snap.contains(marker); });
}

// The newline before and the comma after pin the number: for 4 the marker is "\nrows: 4, ", which
// "rows: 40, " does not contain.
QString snapshotWithRows(ControlClient& app, int rows) {
  return snapshotContaining(app, QStringLiteral("\nrows: %1, ").arg(rows));
}

QString lineStarting(const QString& text, const QString& prefix) {
  for (const QString& line : text.split(u'\n'))
    if (line.startsWith(prefix)) return line;
  // An empty string stands for a missing line, so a comparison with the expected line fails
  // instead of reading out of range.
  return {};
}

class PanelView : public ::testing::Test {
 protected:
  void SetUp() override {
    const QString apps = TestEnvironment::makeFolder("panel-apps");
    // Names whose first letters begin no emoji name, so the rows are these applications alone.
    TestEnvironment::writeDesktopEntry(apps, "zorbit.desktop", "Zorbit");
    TestEnvironment::writeDesktopEntry(apps, "maps.desktop", "Zorbax Maps");
    TestEnvironment::writeDesktopEntry(apps, "guard.desktop", "Zorbguard");
    ControlClient::Options options;
    // Set before the client is constructed, because the constructor takes the options; the desktop
    // entries are written before that too, so they exist when the program starts.
    options.extraEnvironment.insert("XDG_DATA_DIRS", apps);
    app = std::make_unique<ControlClient>(options);
    // A fatal failure in SetUp makes GoogleTest skip the test's body, so the tests use the client
    // without checking it again.
    ASSERT_TRUE(app->started());
    folder = TestEnvironment::makeFolder("panel-pictures");
  }
  std::unique_ptr<ControlClient> app;
  QString folder;
};

// Compared as a whole line: the order of the hints, the two spaces after each key, the five
// between hints and the closing quote all count.
const QString kFooter = QStringLiteral(
    "footer: 'Enter  Open     Ctrl+Enter  Show in Folder     Ctrl+C  Copy File     Ctrl+Shift+C  Copy Path     Ctrl+Alt+C  Copy Name     Tab  Next mode     →  All Actions'");
}  // namespace

TEST_F(PanelView, BareFieldSnapshot) {
  EXPECT_TRUE(app->send("show").startsWith("mode: search\n"));
  // The panel opens at 60 points; the view's height arrives with the engine's first publication.
  const QString snap = snapshotContaining(*app, "\npanelHeight: 64\n");
  const QStringList lines = snap.split(u'\n');
  // Guards the fixed positions read below: indexes 0 to 10 are compared as a block and 11 is the
  // height, so a line added among them shifts the rest and fails the test.
  ASSERT_GE(lines.size(), 17) << snap.toStdString();
  EXPECT_EQ(lines.mid(0, 11), (QStringList{"mode: search", "panelMode: everything", "modeIcon: everything", "orbShown: false",
                                           "orbState: listening", "orbAnimating: false", "orbPaused: false",
                                           "animateIcons: true", "reduceMotion: false", "field: ''",
                                           "placeholder: 'Search files, apps, clipboard, or ask anything'"}));
  EXPECT_EQ(lines[11], "panelHeight: 64") << "the bare field";
  EXPECT_TRUE(lines.contains("panelVisible: true"));
  // Only the form is checked, a whole number without a sign, not its value.
  EXPECT_TRUE(lineStarting(snap, "fieldFromScreenTop: ").contains(QRegularExpression("^fieldFromScreenTop: \\d+$")));
  EXPECT_TRUE(snap.endsWith("thinking: false\ncaretAtEnd: true\nrows: 0, selected: 0")) << snap.toStdString();
  EXPECT_EQ(app->send("drawn"), "") << "no rows drawn";
  EXPECT_EQ(app->send("action Open"), "nothing is highlighted");
}

TEST_F(PanelView, RowsFooterDrawnRowsAndActions) {
  app->send("show");
  app->send("type zor");
  const QString snap = snapshotWithRows(*app, 4);
  EXPECT_TRUE(snap.contains("\nfield: 'zor'\n"));
  EXPECT_TRUE(snap.contains("\npanelHeight: 344\n")) << "64 + 4 × 56 + 16 + 40 for the footer\n" << snap.toStdString();
  EXPECT_EQ(lineStarting(snap, "footer: "), kFooter);
  EXPECT_TRUE(snap.contains("\nrows: 4, selected: 0\n  > Zorbit  |  "));

  const QStringList drawn = app->send("drawn rows").split(u'\n');
  ASSERT_EQ(drawn.size(), 4);
  // The index is a single digit, enough for the four rows asserted above. The last three groups
  // are horizontal positions, compared as numbers below.
  const QRegularExpression shape(
      "^drawnRow\\[(\\d)\\] title: (.+)  \\|  subtitle: (.*)  \\|  titleEnd: (\\d+)  \\|  subtitleEnd: (\\d+)  \\|  pillStart: (\\d+)$");
  for (int i = 0; i < drawn.size(); ++i) {
    // For a pill that starts at 600, the subtitle has to end at exactly 588, while the title may
    // end anywhere below 600.
    const auto m = shape.match(drawn[i]);
    ASSERT_TRUE(m.hasMatch()) << drawn[i].toStdString();
    EXPECT_EQ(m.captured(1).toInt(), i);
    EXPECT_LT(m.captured(4).toInt(), m.captured(6).toInt()) << "the title stops before the pill";
    EXPECT_EQ(m.captured(5).toInt() + 12, m.captured(6).toInt()) << "12 points between the text and the pill";
  }
  EXPECT_TRUE(drawn[0].startsWith("drawnRow[0] title: Zorbit  |  "));
  // Without a subject, "drawn" gives the same report as "drawn rows".
  EXPECT_EQ(app->send("drawn"), drawn.join(u'\n'));

  // Right arrow at the end of the query opens the menu beside the row.
  EXPECT_EQ(app->send("key right"), "ok");
  const QString withMenu = app->send("snapshot");
  EXPECT_TRUE(withMenu.contains("\nactions: Open, Show in Folder, Copy File, Copy Path, Copy Name, Assign Shortcut\n"))
      << withMenu.toStdString();
  EXPECT_TRUE(withMenu.contains("\nactionsBesideRow: true\n"));
  EXPECT_TRUE(withMenu.endsWith("\nactionsRow: 0"));

  // Action names are matched with their case, so the lower-case name is refused. This comes before
  // the accepted one, which dismisses the panel.
  EXPECT_EQ(app->send("action copy path"), "no action called copy path");
  EXPECT_EQ(app->send("action Copy Path"), "ran Copy Path, panel dismissed");
}

TEST_F(PanelView, DrawnFamilyValues) {
  // The panel is not shown in this test: these values are reported without it.
  EXPECT_EQ(app->send("drawn glass"),
            "panelCornerRadius: 26.0\nrowCornerRadius: 14.0\nstageCornerRadius: 8.0\npillCornerRadius: 7.0\n"
            "tintDark: 16,18,22,0.52 to 16,18,22,0.70\ntintLight: 246,249,252,0.46 to 246,249,252,0.62\n"
            "rimDark: 255,255,255,0.45 to 255,255,255,0.18\nrimLight: 255,255,255,0.95 to 255,255,255,0.55\n"
            "rimAngle: -50.0");
  EXPECT_EQ(app->send("drawn motion"), "modeFade: 0.08");
  EXPECT_EQ(app->send("drawn makers"),
            "openai: logo-chatgpt\nanthropic: logo-claude\ngoogle: mark-gemini\nmeta: mark-meta\nmistral: mark-mistral\n"
            "xai: lettermark-xai\ndeepseek: mark-deepseek\nqwen: mark-qwen\nopenrouter: logo-openrouter");
  // A subject that is not known is answered with the list of those that are.
  EXPECT_EQ(app->send("drawn colours"), "drawn rows | cliprows | glass | motion | makers | notice");
}

TEST_F(PanelView, ImageExport) {
  app->send("show");
  app->send("type zor");
  // The picture takes the panel's height at that moment, so the rows have to be in before the
  // export: 344 is the height with four of them.
  snapshotWithRows(*app, 4);
  const QString plain = folder + "/panel.png";
  EXPECT_EQ(app->send("image " + plain), "wrote " + plain + " (720x344)");
  const QImage picture(plain);
  EXPECT_EQ(picture.size(), QSize(720, 344));

  const QString missing = folder + "/nothing-here.png";
  const QString refused = folder + "/refused.png";
  EXPECT_EQ(app->send("image " + refused + " over " + missing), "could not read " + missing);
  // A backdrop that cannot be read stops the export before a file is left at the target path.
  EXPECT_FALSE(QFile::exists(refused));

  // Deliberately unlike the panel in size: the result is 880x514, which is 720 + 160 by 344 + 170,
  // so it follows the panel and not the 300x200 backdrop.
  QImage backdrop(300, 200, QImage::Format_RGB32);
  backdrop.fill(QColor(40, 120, 200));
  const QString backdropPath = folder + "/backdrop.png";
  ASSERT_TRUE(backdrop.save(backdropPath));
  const QString over = folder + "/over.png";
  EXPECT_EQ(app->send("image " + over + " over " + backdropPath), "wrote " + over + " (880x514)");
  EXPECT_EQ(QImage(over).size(), QSize(880, 514));
}

TEST_F(PanelView, AskModeShowsTheOrbAndItsMotion) {
  app->send("show");
  const QString ask = app->send("modes set ask");
  EXPECT_TRUE(ask.startsWith("panelMode: ask\nmodeIcon: thinking orb\norbShown: true\norbState: listening\norbAnimating: true\n"
                             "orbPaused: false\nanimateIcons: true\nreduceMotion: false"))
      << ask.toStdString();
  // Reduced motion pauses the orb but leaves it shown, and animateIcons keeps its own value. The
  // whole reply is compared here, whereas the one above is checked only at its start.
  EXPECT_EQ(app->send("modes reduce-motion on"),
            "panelMode: ask\nmodeIcon: thinking orb\norbShown: true\norbState: listening\norbAnimating: false\n"
            "orbPaused: true\nanimateIcons: true\nreduceMotion: true");
  const QString snap = snapshotContaining(*app, "\nfooter: ");
  EXPECT_EQ(lineStarting(snap, "footer: "), "footer: 'Enter  Ask     Ctrl+O  Attach     Ctrl+M  Model     Tab  Next mode     Esc  Everything'");
  EXPECT_EQ(lineStarting(snap, "placeholder: "), "placeholder: 'Ask anything'");
  const QString picture = folder + "/ask.png";
  // Only the width is fixed; the height in Ask mode is left open.
  EXPECT_TRUE(app->send("image " + picture).startsWith("wrote " + picture + " (720x"));
  EXPECT_FALSE(QImage(picture).isNull());
}

TEST_F(PanelView, ConversationSnapshot) {
  app->send("show");
  app->send("modes set ask");
  app->send("type what is a launcher");
  EXPECT_EQ(app->send("key return"), "ok");
  const QString snap = snapshotContaining(*app, "\nturns: 1\n");
  const QStringList lines = snap.split(u'\n');
  EXPECT_EQ(lines.first(), "mode: conversation");
  EXPECT_EQ(lineStarting(snap, "placeholder: "), "placeholder: 'Ask a follow-up'");
  EXPECT_EQ(lineStarting(snap, "footer: "),
            "footer: 'Enter  Send     Ctrl+C  Copy answer     Ctrl+O  Attach     Ctrl+M  Model     Esc  Back to search'");
  // indexOf gives -1 when the line is absent, which the next assertion stops before it is used as
  // an index. The size check then makes the two lines after it, question and answer, readable.
  const qsizetype turns = lines.indexOf("turns: 1");
  ASSERT_GT(turns, 0);
  ASSERT_GT(lines.size(), turns + 2);
  EXPECT_EQ(lines[turns + 1], "  [0] Q: what is a launcher");
  // Only the label of the answer is checked, so the test does not depend on what the answer says.
  EXPECT_TRUE(lines[turns + 2].startsWith("  [0] A: ")) << lines[turns + 2].toStdString();
  EXPECT_FALSE(snap.contains("\nrows: ")) << "a conversation lists turns, not rows";
}
