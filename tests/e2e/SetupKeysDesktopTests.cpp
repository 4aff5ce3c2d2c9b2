// The setup and settings windows on a real display with a window manager, worked from the
// keyboard as a user does: Tab to a button of the file steps and Return does what that button
// says (never the step's blue button), a Return pressed just as the window moves on by itself
// presses nothing on the next step, and on a checkbox Space sets it while Return presses the
// step's blue button; the setup window moves while its background is dragged, and a quick click
// leaves it where it is. In the settings window Ctrl+1 to Ctrl+8 switch sections from whichever
// pane is shown, whatever control of it has the focus, and Ctrl+W closes it.
#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <QDeadlineTimer>
#include <QPoint>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <cstdlib>
#include <string>

#include "support/ControlClient.h"
#include "support/OpenboxDesktop.h"
#include "support/TestEnvironment.h"

namespace {
class SetupKeysDesktopTest : public OpenboxDesktopTest {
 protected:
  void SetUp() override {
    OpenboxDesktopTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    app = std::make_unique<ControlClient>(ControlClient::Options::onDisplay(server->display()));
    ASSERT_TRUE(app->started());
  }

  void TearDown() override {
    app.reset();
    OpenboxDesktopTest::TearDown();
  }

  // A key as a person presses it: down and up 12 ms apart.
  void key(const QString& name) {
    xdotool({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("12"), name});
    QThread::msleep(60);
  }

  // The window opened on a step, in front and with the keyboard.
  void openOn(const QString& step) {
    ASSERT_TRUE(app->send("setup show " + step).contains("\nstep: " + step + "\n"));
    const QString window = TestEnvironment::waitForWindow(environment, QStringLiteral("Welcome to Brevane"), 15000);
    ASSERT_FALSE(window.isEmpty()) << "the setup window never showed";
    xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
    ASSERT_TRUE(!app->waitFor("setup focus", [](const QString&) { return true; }).isEmpty());
  }

  // Tab until the button has the focus, as a user walks the window.
  bool tabTo(const QString& title) {
    const QString wanted = "button '" + title + "'";
    for (int i = 0; i < 16; ++i) {
      if (app->send("setup focus") == wanted) return true;
      key(QStringLiteral("Tab"));
    }
    return app->send("setup focus") == wanted;
  }

  QString stepAfterReturn(const QString& title) {
    EXPECT_TRUE(tabTo(title)) << title.toStdString() << " never had the focus";
    key(QStringLiteral("Return"));
    QThread::msleep(400);
    return step();
  }

  QString step() {
    const auto match = QRegularExpression(QStringLiteral("\nstep: (\\w+)\n")).match(app->send("setup snapshot"));
    return match.hasMatch() ? match.captured(1) : QString();
  }

  // The titles of the step's buttons, in the order the snapshot lists them.
  QStringList buttons() {
    const QString snapshot = app->send("setup snapshot");
    QStringList titles;
    const QString line = snapshot.section(QStringLiteral("buttons: "), 1);
    for (const auto& m : QRegularExpression(QStringLiteral("\\[([^\\],]+)")).globalMatch(line)) titles << m.captured(1);
    return titles;
  }

  std::unique_ptr<ControlClient> app;
};

TEST_F(SetupKeysDesktopTest, EachButtonOfTheFileStepsDoesWhatItsTitleSays) {
  // "Search your files": each card's button, reached with Tab.
  openOn(QStringLiteral("files"));
  EXPECT_EQ(stepAfterReturn(QStringLiteral("Choose Folders Instead")), "folders");
  EXPECT_TRUE(app->send("setup files").contains("full disk access: off")) << "nothing was granted";

  EXPECT_EQ(stepAfterReturn(QStringLiteral("Back")), "files");

  openOn(QStringLiteral("files"));
  EXPECT_EQ(stepAfterReturn(QStringLiteral("Skip for Now")), "ai");
  EXPECT_TRUE(app->send("setup files").startsWith("choice: skipped\n"));

  openOn(QStringLiteral("files"));
  EXPECT_EQ(stepAfterReturn(QStringLiteral("Allow Full Disk Access")), "files");
  EXPECT_TRUE(app->send("setup snapshot").contains("Waiting for Full Disk Access")) << "the grant is asked for";

  // "Choose folders": skip the first folder, ask for the next, skip the rest, then Continue.
  openOn(QStringLiteral("folders"));
  QStringList titles = buttons();
  ASSERT_GE(titles.size(), 3) << titles.join(u',').toStdString();
  const QString firstSkip = titles.at(1);
  ASSERT_TRUE(firstSkip.startsWith("Skip ")) << firstSkip.toStdString();
  const QString skipped = firstSkip.mid(5);
  EXPECT_EQ(stepAfterReturn(firstSkip), "folders");
  EXPECT_TRUE(app->send("setup snapshot").contains(skipped + ": skipped")) << skipped.toStdString();
  QString asked;
  titles = buttons();
  if (titles.size() >= 3 && titles.at(2).startsWith("Ask for ")) {
    asked = titles.at(2).mid(8);
    EXPECT_EQ(stepAfterReturn(titles.at(2)), "folders");
    EXPECT_TRUE(app->send("setup snapshot").contains(asked + ": allowed")) << asked.toStdString();
  }
  for (titles = buttons(); titles.size() >= 2 && titles.at(1).startsWith("Skip "); titles = buttons())
    ASSERT_EQ(stepAfterReturn(titles.at(1)), "folders");
  EXPECT_EQ(buttons(), (QStringList{"Back", "Continue"}));
  EXPECT_EQ(stepAfterReturn(QStringLiteral("Continue")), "ai");
  const QString files = app->send("setup files");
  EXPECT_TRUE(files.startsWith("choice: folders\n")) << files.toStdString();
  EXPECT_FALSE(files.contains(skipped.toLower()));
}

TEST_F(SetupKeysDesktopTest, AReturnMeantForTheStepThatMovedOnPressesNothingOnTheNext) {
  openOn(QStringLiteral("files"));
  ASSERT_EQ(stepAfterReturn(QStringLiteral("Allow Full Disk Access")), "files");
  // The grant arrives; the window says so and moves on to the assistant by itself.
  ASSERT_EQ(app->send("setup grant-full-disk"), "full disk access simulated");
  QDeadlineTimer deadline(10000);
  while (step() != u"ai" && !deadline.hasExpired()) QThread::msleep(30);
  ASSERT_EQ(step(), "ai");
  // The user, who saw "Continue" on the files step, presses Return just now.
  key(QStringLiteral("Return"));
  QThread::msleep(1500);
  EXPECT_EQ(step(), "ai") << "the assistant step was skipped";
  // A Return pressed for the new step, later, works as usual.
  EXPECT_EQ(stepAfterReturn(QStringLiteral("Skip for Now")), "done");
}

TEST_F(SetupKeysDesktopTest, OnACheckboxSpaceSetsItAndReturnPressesTheBlueButton) {
  ASSERT_EQ(app->send("usage status"), "on");
  openOn(QStringLiteral("done"));
  const QString box = QStringLiteral("Send anonymous usage counts");
  ASSERT_TRUE(tabTo(box)) << box.toStdString() << " never had the focus";
  const auto boxIsOn = [&] { return app->send("setup snapshot").contains("[x] " + box); };
  const bool before = boxIsOn();
  key(QStringLiteral("space"));
  const auto changed = [&](const QString& s) { return s.contains("[x] " + box) != before; };
  EXPECT_TRUE(changed(app->waitFor("setup snapshot", changed))) << "Space sets the checkbox";
  key(QStringLiteral("space"));
  key(QStringLiteral("space"));
  const bool chosen = boxIsOn();
  EXPECT_NE(chosen, before);
  // Return: "Close", with the choice as the user left it.
  key(QStringLiteral("Return"));
  const auto closed = [](const QString& s) { return s.endsWith("window: closed"); };
  EXPECT_TRUE(closed(app->waitFor("setup state", closed))) << "Return on the checkbox left the window open";
  EXPECT_EQ(app->send("usage status").toStdString(), chosen ? "on" : "off") << "Return changed the checkbox";
}

TEST_F(SetupKeysDesktopTest, TheWindowMovesOnlyWhileItsBackgroundIsDragged) {
  openOn(QStringLiteral("welcome"));
  const QString window = TestEnvironment::visibleWindow(environment, QStringLiteral("Welcome to Brevane"));
  const auto place = [&] {
    int x = 0, y = 0;
    for (const QString& line : xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window}).split(u'\n')) {
      if (line.startsWith(u"X=")) x = line.mid(2).toInt();
      if (line.startsWith(u"Y=")) y = line.mid(2).toInt();
    }
    return QPoint(x, y);
  };
  const auto text = [](const QPoint& p) { return std::to_string(p.x()) + "," + std::to_string(p.y()); };
  const QPoint before = place();
  // The landscape above the orb, clear of every control.
  xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QStringLiteral("40"), QStringLiteral("24")});
  QThread::msleep(150);
  // Down and up at once, faster than a window manager takes a move in.
  xdotool({QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("mouseup"), QStringLiteral("1")});
  QThread::msleep(300);
  for (int step = 1; step <= 5; ++step) {
    xdotool({QStringLiteral("mousemove_relative"), QStringLiteral("--"), QStringLiteral("30"), QStringLiteral("20")});
    QThread::msleep(60);
  }
  QThread::msleep(500);
  EXPECT_EQ(text(place()), text(before)) << "the window follows the pointer with no button held";

  // A drag moves it by as much as the pointer went.
  xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QStringLiteral("40"), QStringLiteral("24")});
  QThread::msleep(150);
  xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
  for (int step = 1; step <= 6; ++step) {
    xdotool({QStringLiteral("mousemove_relative"), QStringLiteral("--"), QStringLiteral("20"), QStringLiteral("10")});
    QThread::msleep(60);
  }
  xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
  QDeadlineTimer settled(5000);
  while (place() != before + QPoint(120, 60) && !settled.hasExpired()) QThread::msleep(100);
  EXPECT_EQ(text(place()), text(before + QPoint(120, 60)));
  // Afterwards the pointer moves alone.
  const QPoint dropped = place();
  xdotool({QStringLiteral("mousemove_relative"), QStringLiteral("--"), QStringLiteral("50"), QStringLiteral("50")});
  QThread::msleep(500);
  EXPECT_EQ(text(place()), text(dropped));
}

TEST_F(SetupKeysDesktopTest, TheSettingsSectionKeysWorkFromEveryPaneAndCtrlWCloses) {
  const QStringList titles{"General", "Snippets", "Assistant", "Privacy", "Shortcuts", "Import", "Updates", "About"};
  const auto title = [&] { return app->send("settings snapshot").section(QStringLiteral("\ntitle: "), 1).section(u'\n', 0, 0); };
  const auto titleOnceShown = [&](const QString& wanted) {
    QDeadlineTimer deadline(5000);
    QString shown;
    while ((shown = title()) != wanted && !deadline.hasExpired()) QThread::msleep(50);
    return shown;
  };
  app->send("settings open");
  QString window;
  QDeadlineTimer deadline(15000);
  while ((window = TestEnvironment::visibleWindow(environment, QStringLiteral("General"), 400)).isEmpty() &&
         !deadline.hasExpired())
    QThread::msleep(100);
  ASSERT_FALSE(window.isEmpty()) << "the settings window never showed";
  xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
  ASSERT_EQ(titleOnceShown(QStringLiteral("General")), "General");

  // Each pane to the next, with the pane's first control focused as it shows.
  for (int from = 0; from < titles.size(); ++from) {
    const int to = (from + 1) % titles.size();
    key(QStringLiteral("ctrl+%1").arg(to + 1));
    EXPECT_EQ(titleOnceShown(titles[to]).toStdString(), titles[to].toStdString())
        << "Ctrl+" << to + 1 << " from " << titles[from].toStdString();
  }
  // From the Assistant pane, whose pop-up menu has the focus, to every other one.
  for (int to = 0; to < titles.size(); ++to) {
    if (titles[to] == u"Assistant") continue;
    key(QStringLiteral("ctrl+3"));
    ASSERT_EQ(titleOnceShown(QStringLiteral("Assistant")), "Assistant");
    EXPECT_TRUE(app->send("settings snapshot").contains("\nfirstResponder: popup '")) << "the pop-up menu has the focus";
    key(QStringLiteral("ctrl+%1").arg(to + 1));
    EXPECT_EQ(titleOnceShown(titles[to]).toStdString(), titles[to].toStdString())
        << "Ctrl+" << to + 1 << " from the Assistant pane";
  }
  key(QStringLiteral("ctrl+w"));
  const auto closed = [](const QString& s) { return s.startsWith("window: closed"); };
  EXPECT_TRUE(closed(app->waitFor("settings snapshot", closed)));
}

// Another program on the display that holds combinations as global shortcuts (passive grabs on
// the root window), counts the presses that reach it, and tries to take the whole keyboard.
class ShortcutHolder {
 public:
  explicit ShortcutHolder(const QString& display) {
    connection_ = xcb_connect(display.toLatin1().constData(), nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    root_ = screen->root;
    window_ = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, root_, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    xcb_map_window(connection_, window_);
    symbols_ = xcb_key_symbols_alloc(connection_);
    sync();
  }
  ~ShortcutHolder() {
    xcb_key_symbols_free(symbols_);
    xcb_disconnect(connection_);
  }

  // Whether the combination is now held here (a window manager may hold it already).
  bool hold(xcb_keysym_t sym, uint16_t modifiers) {
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols_, sym);
    const xcb_keycode_t code = codes ? codes[0] : 0;
    std::free(codes);
    xcb_generic_error_t* error = xcb_request_check(
        connection_, xcb_grab_key_checked(connection_, 1, root_, modifiers, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    std::free(error);
    return code && !error;
  }
  // The presses of held combinations that have reached this program.
  int presses() {
    sync();
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
      if ((event->response_type & 0x7f) == XCB_KEY_PRESS) ++presses_;
      std::free(event);
    }
    return presses_;
  }
  xcb_window_t window() const { return window_; }
  // Whether this program could take the whole keyboard now (it gives it back at once).
  bool couldTakeTheKeyboard() {
    xcb_grab_keyboard_reply_t* reply = xcb_grab_keyboard_reply(
        connection_, xcb_grab_keyboard(connection_, 0, window_, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
        nullptr);
    const bool taken = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
    std::free(reply);
    if (taken) xcb_ungrab_keyboard(connection_, XCB_CURRENT_TIME);
    sync();
    return taken;
  }

 private:
  void sync() { std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }

  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0, window_ = 0;
  xcb_key_symbols_t* symbols_ = nullptr;
  int presses_ = 0;
};

// While the shortcut recorder records it has the whole keyboard: a combination another program
// holds as its global shortcut (or the window manager does, as Alt+Tab) comes to the recorder,
// which takes it, and never to the program that holds it. However recording ends (a combination
// taken, Escape, the focus going elsewhere, the window closing) the keyboard is free again.
TEST_F(SetupKeysDesktopTest, TheShortcutRecorderHasTheKeyboardWhileItRecords) {
  ShortcutHolder holder(server->display());
  constexpr uint16_t kControl = XCB_MOD_MASK_CONTROL, kAlt = XCB_MOD_MASK_1, kShift = XCB_MOD_MASK_SHIFT,
                     kSuper = XCB_MOD_MASK_4;
  const struct {
    xcb_keysym_t sym;
    uint16_t modifiers;
    QString keys;      // as xdotool presses them
    QString recorded;  // as the settings store it
  } combinations[] = {
      {'k', kControl | kAlt, QStringLiteral("ctrl+alt+k"), QStringLiteral("ctrl+opt+k")},
      {0xffc2 /* F5 */, kControl | kShift, QStringLiteral("ctrl+shift+F5"), QStringLiteral("ctrl+shift+f5")},
      {'e', kSuper, QStringLiteral("super+e"), QStringLiteral("cmd+e")},
      {0xff09 /* Tab */, kAlt, QStringLiteral("alt+Tab"), QStringLiteral("opt+tab")},
      {0x20, kControl | kAlt | kShift, QStringLiteral("ctrl+alt+shift+space"), QStringLiteral("ctrl+opt+shift+space")},
  };
  int held = 0;
  for (const auto& c : combinations) held += holder.hold(c.sym, c.modifiers);
  ASSERT_GE(held, 3) << "the test could hold too few of its combinations";

  app->send("settings open");
  const QString window = TestEnvironment::waitForWindow(environment, QStringLiteral("General"), 15000);
  ASSERT_FALSE(window.isEmpty()) << "the settings window never showed";
  const auto snapshot = [&] { return app->send("settings snapshot"); };
  const auto recording = [&] {
    return app->waitFor("settings snapshot", [](const QString& s) { return s.contains("\nrecorder: recording"); }, 5000)
        .contains("\nrecorder: recording");
  };
  // The recorder, the General pane's first control, records from Space on.
  const auto startRecording = [&] {
    xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
    app->waitFor("settings snapshot", [](const QString& s) { return s.contains("\nfirstResponder: shortcut recorder"); });
    key(QStringLiteral("space"));
    return recording();
  };
  for (const auto& c : combinations) {
    SCOPED_TRACE(c.keys.toStdString());
    ASSERT_TRUE(startRecording()) << snapshot().toStdString();
    EXPECT_FALSE(holder.couldTakeTheKeyboard()) << "the recorder does not hold the keyboard";
    key(c.keys);
    const QString shown =
        app->waitFor("settings snapshot", [&](const QString& s) { return s.contains("\nrecorder: " + c.recorded + "\n"); });
    EXPECT_TRUE(shown.contains("\nrecorder: " + c.recorded + "\n")) << shown.toStdString();
    EXPECT_TRUE(holder.couldTakeTheKeyboard()) << "the keyboard stayed with the recorder";
  }
  EXPECT_EQ(holder.presses(), 0) << "a combination reached the program that holds it";

  // Every other way recording ends gives the keyboard back too.
  const struct {
    const char* name;
    std::function<void()> end;
  } endings[] = {
      {"Escape", [&] { key(QStringLiteral("Escape")); }},
      {"the focus going to another window",
       [&] { xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(holder.window())}); }},
      {"the window closing", [&] { app->send("settings close"); }},
  };
  for (const auto& ending : endings) {
    SCOPED_TRACE(ending.name);
    if (app->send("settings snapshot").startsWith("window: closed")) app->send("settings open");
    ASSERT_TRUE(startRecording()) << snapshot().toStdString();
    EXPECT_FALSE(holder.couldTakeTheKeyboard());
    ending.end();
    EXPECT_TRUE(app->waitFor("settings snapshot", [](const QString& s) { return !s.contains("\nrecorder: recording"); })
                    .size() > 0);
    QDeadlineTimer freed(5000);
    while (!holder.couldTakeTheKeyboard() && !freed.hasExpired()) QThread::msleep(50);
    EXPECT_TRUE(holder.couldTakeTheKeyboard()) << "the keyboard stayed with the recorder";
  }
}
}  // namespace

