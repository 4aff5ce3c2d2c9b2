// The settings window driven through the control channel: opening and closing, the sections,
// key equivalents, focus, the main shortcut's refusals shown under the recorder, and pictures of
// every pane in both appearances.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QRegularExpression>

#include "support/ControlClient.h"

namespace {
// Returns the value of the first line that begins with the name, a colon and a space. The match is
// at the line's very start, so an indented line does not count. For "title: Privacy" the name has
// 5 characters, so the cut is at 7 and leaves "Privacy".
QString lineOf(const QString& reply, const QString& name) {
  for (const QString& line : reply.split(u'\n'))
    if (line.startsWith(name + QStringLiteral(": "))) return line.mid(name.size() + 2);
  // A missing line gets a marker of its own, so a test can tell it from a line whose value is
  // empty.
  return QStringLiteral("<absent>");
}

TEST(SettingsWindowControl, WindowCommandsNeedTheWindow) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  // These must be sent before the first "settings open": once the window has been opened and
  // closed again, the appearance command is accepted, as the end of this test shows.
  const char* closedReplies[] = {"settings image /tmp/never.png", "settings appearance dark", "settings key cmd+1",
                                 "settings focus next"};
  for (const char* command : closedReplies) EXPECT_EQ(app.send(command), "settings window is closed") << command;

  const QString opened = app.send("settings open");
  // The reply goes on after these nine lines. A shorter reply would give a shorter list, so the
  // size is asserted before anything is indexed.
  const QStringList head = opened.split(u'\n').mid(0, 9);
  ASSERT_EQ(head.size(), 9);
  EXPECT_EQ(head[0], "window: open");
  EXPECT_EQ(head[1], "sections: General, Snippets, Assistant, Privacy, Shortcuts, Import, Updates, About");
  EXPECT_EQ(head[2], "toolbarItems: General, Snippets, Assistant, Privacy, Shortcuts, Import, Updates, About");
  EXPECT_EQ(head[3], "title: General");
  EXPECT_EQ(head[4], "saveButtons: none");
  EXPECT_EQ(head[5], "focusable: 10");
  EXPECT_EQ(head[6], "firstResponder: shortcut recorder (opt+space)");
  // The window's top depends on the screen it opens on, so just the form of the number is checked,
  // a minus sign included.
  EXPECT_TRUE(head[7].contains(QRegularExpression(QStringLiteral("^windowTop: -?\\d+$")))) << head[7].toStdString();
  EXPECT_EQ(head[8], "recorder: opt+space");

  // Closing keeps the controller: the window reports closed and its keys are refused again.
  EXPECT_TRUE(app.send("settings close").startsWith("window: closed\nsections: General,"));
  EXPECT_EQ(app.send("settings key cmd+1"), "settings window is closed");
  EXPECT_EQ(app.send("settings appearance sepia"), "appearance: sepia") << "a closed window can still change";
  // The bare command reports "system" and does not echo the name sent just before it.
  EXPECT_EQ(app.send("settings appearance"), "appearance: system");
}

TEST(SettingsWindowControl, KeyEquivalentsAndFocus) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  app.send("settings open");
  // The rows share one window and depend on their order, since each title is what the keys so far
  // have left. There are eight sections, so Cmd+9 counts as handled but the title stays Assistant,
  // and the ignored Shift+Cmd+2 leaves it there too.
  const struct {
    const char* command;
    const char* verdict;
    const char* title;
  } keys[] = {
      {"settings key cmd+3", "handled \u23183", "Assistant"},
      {"settings key cmd+9", "handled \u23189", "Assistant"},
      {"settings key shift+cmd+2", "ignored \u21e7\u23182", "Assistant"},
      {"settings key cmd+4", "handled \u23184", "Privacy"},
      {"settings key cmd+1", "handled \u23181", "General"},
  };
  for (const auto& k : keys) {
    const QString reply = app.send(k.command);
    EXPECT_EQ(reply.section(u'\n', 0, 0), QString::fromUtf8(k.verdict)) << k.command;
    EXPECT_EQ(lineOf(reply, QStringLiteral("title")), QString::fromUtf8(k.title)) << k.command;
  }
  // Text that cannot be read as a combination gets a reply different from "ignored", which is for
  // a readable one that nothing takes.
  EXPECT_EQ(app.send("settings key nonsense"), "not a shortcut: nonsense");

  // The walk needs the General pane, which the last key above brought back. It starts from the
  // recorder, so the recorder comes last: ten steps for the ten focusable controls, and the focus
  // is round again.
  const QStringList walk{
      "button 'Restore Default'",
      "button 'Show Brevane in the tray'",
      "button 'Show Brevane in the taskbar'",
      "button 'Animate icons'",
      "button 'Close Brevane after running an action'",
      "shortcut recorder (shift+cmd+v)",
      "button 'Clear'",
      "button 'Add new screenshots to the clipboard history'",
      "button 'Start Brevane when I log in'",
      "shortcut recorder (opt+space)",
  };
  for (const QString& expected : walk) EXPECT_EQ(app.send("settings focus next"), expected);
  EXPECT_EQ(app.send("settings focus somewhere"), "usage: settings focus next");

  // A change made through the channel shows in the window at once.
  app.send("settings set showInDock false");
  app.send("settings section general");
  EXPECT_EQ(app.send("settings focus next"), "button 'Restore Default'");

  // The first two lines of one reply show both that the key was taken and that the window closed
  // on it.
  const QString closed = app.send("settings key cmd+w");
  EXPECT_EQ(closed.section(u'\n', 0, 1), "handled \u2318W\nwindow: closed");
}

TEST(SettingsWindowControl, ARefusedMainShortcutShowsUnderTheRecorder) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  app.send("settings open");
  EXPECT_EQ(app.send("hotkey occupy ctrl+opt+k"), "occupied ctrl+opt+k");
  const QString refused = app.send("settings set hotkey ctrl+opt+k");
  ASSERT_TRUE(refused.startsWith("refused ctrl+opt+k: ")) << refused.toStdString();
  // The sentence is cut from the reply and not spelled out here, so the test holds the window to
  // the same wording as the channel, whatever that wording is.
  const QString sentence = refused.section(u'\n', 0, 0).mid(QStringLiteral("refused ctrl+opt+k: ").size());
  QString snapshot = app.send("settings snapshot");
  EXPECT_EQ(lineOf(snapshot, QStringLiteral("hotkeyMessage")), sentence);
  // A refusal leaves the recorder on the shortcut that was in force before.
  EXPECT_EQ(lineOf(snapshot, QStringLiteral("recorder")), QStringLiteral("opt+space"));

  // An accepted shortcut, set by another command while the window is open, removes the message
  // line altogether and reaches both the recorder and the stored setting.
  EXPECT_TRUE(app.send("hotkey set ctrl+opt+j").startsWith("hotkey: ctrl+opt+j\n"));
  snapshot = app.send("settings snapshot");
  EXPECT_EQ(lineOf(snapshot, QStringLiteral("hotkeyMessage")), QStringLiteral("<absent>"));
  EXPECT_EQ(lineOf(snapshot, QStringLiteral("recorder")), QStringLiteral("ctrl+opt+j"));
  EXPECT_EQ(lineOf(snapshot, QStringLiteral("hotkey")), QStringLiteral("ctrl+opt+j"));
}

TEST(SettingsWindowControl, APictureOfEverySectionInBothAppearances) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  app.send("settings open");
  const QString folder = app.home() + QStringLiteral("/pictures");
  // The folder has to exist first: the image command reports a failure for a path in a missing
  // folder, as the last check here shows.
  QDir().mkpath(folder);
  // These are the names the section command takes, which are not quite the titles: the pane titled
  // Import is "imports".
  const char* sections[] = {"general", "snippets", "assistant", "privacy", "shortcuts", "imports", "updates", "about"};
  for (const char* section : sections) {
    EXPECT_EQ(lineOf(app.send(QStringLiteral("settings section ") + section), QStringLiteral("section")),
              QString::fromLatin1(section));
    double lightness[2] = {0, 0};
    // The counter is both the choice of appearance and the index into lightness: 0 is light, 1 is
    // dark.
    for (int dark = 0; dark < 2; ++dark) {
      EXPECT_EQ(app.send(dark ? "settings appearance dark" : "settings appearance light"),
                dark ? "appearance: dark" : "appearance: light");
      const QString path = folder + u'/' + QString::fromLatin1(section) + (dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png"));
      const QString reply = app.send(QStringLiteral("settings image ") + path);
      const QRegularExpressionMatch m =
          QRegularExpression(QStringLiteral("^wrote (.+) \\((\\d+)x(\\d+)\\)$")).match(reply);
      ASSERT_TRUE(m.hasMatch()) << reply.toStdString();
      EXPECT_EQ(m.captured(1), path);
      // The picture is read back from disk, so the reply's claim to have written it is not taken
      // on its own.
      const QImage picture(path);
      ASSERT_FALSE(picture.isNull()) << section;
      EXPECT_GE(m.captured(2).toInt(), 540) << section;
      EXPECT_EQ(picture.width() / picture.devicePixelRatio(), m.captured(2).toInt());
      // The background is the window's own, so a dark picture is dark all over its corner.
      lightness[dark] = picture.pixelColor(2, 2).lightnessF();
    }
    // The two bounds lie far apart, so a pane that ignored the switch would have the same
    // lightness twice and fail at least one of them; a middle grey of 0.5 fails both.
    EXPECT_GT(lightness[0], 0.7) << section;
    EXPECT_LT(lightness[1], 0.3) << section;
  }
  EXPECT_TRUE(app.send("settings image /nonexistent-folder/x.png").startsWith("could not write: "));
}
}  // namespace
