// The first-run setup window driven through the control channel: a fresh launch opens it by
// itself, the five steps are walked by pressing their buttons, the recorded folder choice feeds
// the file search, pictures of every step are written in both appearances, and the next launch
// does not open the window again.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QThread>

#include "foundation/PrivateStore.h"
#include "support/ControlClient.h"
#include "support/TestEnvironment.h"

namespace {

// An index root with the three protected folders, one document in Documents, and a folder of
// its own for the assistants' sign-in files.
struct Fixture {
  // Both folders are set up before the constructor's body runs, which writes its files below root.
  QString root = TestEnvironment::makeFolder(QStringLiteral("setup-fixture"));
  QString aiHome = TestEnvironment::makeFolder(QStringLiteral("setup-ai-home"));

  // Each protected folder gets one file. Their content does not matter here, as the search below
  // looks for a file by its name.
  Fixture() {
    for (const char* path : {"Documents/quarterly-forecast.txt", "Desktop/todo.txt", "Downloads/setup.bin"})
      TestEnvironment::writeFile(root + "/" + path, "x");
  }

  // Each call builds a new set of options, so a test can add to its own copy, as the relaunch test
  // does, without changing the fixture.
  ControlClient::Options options() const {
    ControlClient::Options o;
    o.extraEnvironment.insert(QStringLiteral("BREVANE_INDEX_ROOT"), root);
    // The three protected folders are passed as one list separated by colons, all inside the
    // fixture's root and not in the real home folder.
    o.extraEnvironment.insert(QStringLiteral("BREVANE_PROTECTED_ROOTS"),
                              root + "/Documents:" + root + "/Desktop:" + root + "/Downloads");
    // With this off, the welcome step says that Super+Space is free and offers a button to use it.
    o.extraEnvironment.insert(QStringLiteral("BREVANE_SPOTLIGHT_SHORTCUT"), QStringLiteral("off"));
    // Sign-in files are looked for here, so the assistant step does not depend on who is signed in
    // on the computer running the test.
    o.extraEnvironment.insert(QStringLiteral("BREVANE_AI_HOME"), aiHome);
    return o;
  }
};

// A local assistant tool the runner finds inside the run's home.
void installTool(const ControlClient& app, const QString& name) {
  // The script does nothing but succeed; it stands in for the assistant's program so that the
  // assistant step finds one.
  const QString path = TestEnvironment::writeFile(app.home() + "/.local/bin/" + name, "#!/bin/sh\nexit 0\n");
  // Writing the file takes no mode, so the owner's execute permission is added separately to make
  // it a runnable program.
  QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Builds an expected reply with one list element for each line. Neighbouring literals with no
// comma between them are a single element, which is how a long paragraph stays one line.
QString join(const QStringList& lines) { return lines.join(u'\n'); }

TEST(SetupWindowControl, AFreshLaunchWalksTheFiveStepsAndTheChoiceFeedsFileSearch) {
  const Fixture fixture;
  ControlClient app(fixture.options());
  ASSERT_TRUE(app.started());
  // The tool and its sign-in file are in place before the assistant step is shown. An empty
  // auth.json is enough for "Signed in". Claude gets neither, so the same step reports it as not
  // installed.
  installTool(app, QStringLiteral("codex"));
  TestEnvironment::writeFile(fixture.aiHome + "/.codex/auth.json", "");

  // The second line tells how this launch began and stays the same after the window closes; the
  // third tells how the window is now.
  EXPECT_EQ(app.send("setup state"),
            "setup complete: no\nsetup window: opened by itself at this launch\nwindow: open");
  // With no step named, the window stays on the step it shows. Five steps share four dots, because
  // the files and folders steps both have the second one.
  EXPECT_EQ(app.send("setup show"),
            join({"setup: open", "step: welcome", "dot: 1 of 4", "text:", "  Welcome to Brevane",
                  "  Brevane finds apps, files and anything you copied, and answers questions with an assistant you "
                  "already use. Setup takes a minute, and nothing on this computer is asked for until you click for it.",
                  "  Open Brevane with", "  shortcut: Alt+Space",
                  "  The desktop's shortcut is off, so Super+Space is free for Brevane. Click the shortcut to record a "
                  "different one.",
                  "buttons: [Use Super+Space] [Continue]"}));
  EXPECT_EQ(app.send("setup fill sk-or-1"), "no key field on this step");
  // Button names match in either case, and the reply gives the title as the window has it.
  EXPECT_EQ(app.send("setup press CONTINUE"), "pressed Continue");

  EXPECT_EQ(app.send("setup snapshot"),
            join({"setup: open", "step: files", "dot: 2 of 4", "text:", "  Search your files",
                  "  Your apps and home folder are already searchable. Linux has no per-folder permission, so Brevane "
                  "reads nothing in Documents, Desktop, Downloads or on external drives until you choose here.",
                  "  Full Disk Access",
                  "  Recommended. Linux has no per-folder permission: this click lets Brevane search every folder you "
                  "can open. There is no password to type, and this window moves on by itself.",
                  "  Choose folders",
                  "  Brevane asks for Documents, Desktop and Downloads one at a time, each after a click.", "  Not now",
                  "  Apps, clipboard history, snippets and everything else still work. Settings, Privacy has Run Setup "
                  "Again for later.",
                  "buttons: [Allow Full Disk Access] [Choose Folders Instead] [Skip for Now]"}));
  // From here the folders are answered in the order the step offers them. Skipping the middle one
  // lets the later checks tell an allowed folder from a skipped one.
  EXPECT_EQ(app.send("setup press choose folders instead"), "pressed Choose Folders Instead");
  EXPECT_EQ(app.send("setup press ask for documents"), "pressed Ask for Documents");
  EXPECT_EQ(app.send("setup press skip desktop"), "pressed Skip Desktop");
  // An answered folder's button is gone, so pressing it a second time finds nothing, and the reply
  // repeats the name as it was sent.
  EXPECT_EQ(app.send("setup press Skip Desktop"), "no button named Skip Desktop");
  EXPECT_EQ(app.send("setup press ask for downloads"), "pressed Ask for Downloads");
  EXPECT_EQ(app.send("setup snapshot"),
            join({"setup: open", "step: folders", "dot: 2 of 4", "text:", "  Choose folders",
                  "  Linux has no per-folder permission, so Brevane asks you instead: one folder at a time, and only "
                  "when you click.",
                  "  Documents: allowed", "  Desktop: skipped", "  Downloads: allowed",
                  "  Every folder has been asked about.", "buttons: [Back] [Continue]"}));
  EXPECT_EQ(app.send("setup press continue"), "pressed Continue");

  const QString ai = app.send("setup snapshot");
  // The signed-in assistant is already selected, so its button is disabled, and so is the button
  // of the one not installed. Continue is offered without a key.
  EXPECT_EQ(ai, join({"setup: open", "step: ai", "dot: 3 of 4", "text:", "  Connect an assistant",
                      "  Brevane answers questions with an assistant you already use. Codex and Claude Code run on this "
                      "computer with your own sign-in and send your questions to OpenAI or Anthropic. An OpenRouter key "
                      "sends the key and your questions to openrouter.ai.",
                      "  ChatGPT through Codex", "  Signed in. Answers use your ChatGPT plan.",
                      "  Claude through Claude Code", "  Claude Code is not installed on this computer.",
                      "  OpenRouter key",
                      "  Paste a key to pay OpenRouter for each question. It is kept in your secret store.",
                      "  field: empty",
                      "buttons: [Selected, disabled] [Use Claude, disabled] [Save Key] [Get a key at openrouter.ai/keys] "
                      "[Skip for Now] [Continue]"}));
  // A key is never shown; text that cannot be a key is refused before anything is asked.
  EXPECT_EQ(app.send("setup fill   not-a-key  "), "key field filled");
  EXPECT_TRUE(app.send("setup snapshot").contains("\n  field: filled\n"));
  EXPECT_EQ(app.send("setup press save key"), "pressed Save Key");
  // The refusal also empties the field that was filled a moment ago, and the step stays where it
  // is.
  EXPECT_TRUE(app.send("setup snapshot")
                  .contains("\n  That does not look like an OpenRouter key. They begin with sk-.\n  field: empty\n"));
  EXPECT_EQ(app.send("setup press continue"), "pressed Continue");

  const QString done = app.send("setup snapshot");
  // This step sums up the earlier ones: Documents and Downloads were allowed, Desktop was skipped,
  // and Codex was signed in. The shortcut is still Alt+Space because the welcome step's offer was
  // not pressed.
  EXPECT_EQ(done, join({"setup: open", "step: done", "dot: 4 of 4", "text:", "  Brevane is ready",
                        "  Press Alt+Space from any app.",
                        "  Files: Documents, Downloads searched. Other protected folders are not.",
                        "Assistant: ChatGPT through Codex.", "  [x] Open Brevane when you log in",
                        "  [x] Send anonymous usage counts",
                        "  This copy is not installed, so the desktop cannot start it at login. Usage counts never "
                        "include what you type or find, and Settings, Privacy shows exactly what is sent.",
                        "buttons: [Close]"}));
  // A checkbox is pressed by its label, as a button is. The press changes the box at once, but the
  // setting itself is read after Close.
  EXPECT_EQ(app.send("setup press send anonymous usage counts"), "pressed Send anonymous usage counts");
  EXPECT_TRUE(app.send("setup snapshot").contains("\n  [ ] Send anonymous usage counts\n"));
  EXPECT_EQ(app.send("setup press close"), "pressed Close");
  EXPECT_EQ(app.send("setup state"), "setup complete: yes\nsetup window: opened by itself at this launch\nwindow: closed");
  EXPECT_EQ(app.send("usage status"), "off") << "Close applies the usage checkbox";

  const QString files = app.send("setup files");
  EXPECT_TRUE(files.startsWith("choice: folders\nallowed folders: documents downloads\nfull disk access: off\n"))
      << files.toStdString();
  // The two requests stand on neighbouring lines, which also shows that the skipped Desktop was
  // not asked for between them.
  EXPECT_TRUE(files.contains("\nintents:\n  would ask for Documents at " + fixture.root + "/Documents\n  would ask for "
                             "Downloads at " + fixture.root + "/Downloads"))
      << files.toStdString();

  // The recorded choice opens Documents to the file search.
  app.send("show");
  ASSERT_TRUE(app.send("modes set files").startsWith("panelMode: files\n"));
  QStringList rows;
  QElapsedTimer timer;
  timer.start();
  // The index may not hold the file yet, so the query is sent again each round. The loop ends at a
  // match or after 20 seconds, and the checks after it tell which.
  while (timer.elapsed() < 20000 && !rows.join(u'\n').contains("quarterly-forecast.txt")) {
    app.send("type quarterly");
    QThread::msleep(100);
    rows = ControlClient::rowsOf(app.send("snapshot"));
  }
  // Asserted, because first() must not be called on an empty list.
  ASSERT_FALSE(rows.isEmpty());
  EXPECT_TRUE(rows.first().startsWith("quarterly-forecast.txt  |  ")) << rows.join(u'\n').toStdString();
}

TEST(SetupWindowControl, FullDiskAccessMovesOnByItselfOnceGranted) {
  const Fixture fixture;
  ControlClient app(fixture.options());
  ASSERT_TRUE(app.started());
  EXPECT_TRUE(app.send("setup show files").startsWith("setup: open\nstep: files\ndot: 2 of 4\n"));
  EXPECT_EQ(app.send("setup press allow full disk access"), "pressed Allow Full Disk Access");
  const QString waiting = app.send("setup snapshot");
  EXPECT_TRUE(waiting.contains("\n  Waiting for Full Disk Access\n  Brevane records your choice itself; there is nothing "
                               "to switch on in the desktop's settings. This window moves on by itself.\n"))
      << waiting.toStdString();
  // While the grant is awaited, the first button asks again and the other two ways on stay open.
  EXPECT_TRUE(waiting.endsWith("buttons: [Allow Again] [Choose Folders Instead] [Skip for Now]"));
  // Choosing folders ends the waiting: back on the files step the first card is offered again.
  app.send("setup press choose folders instead");
  app.send("setup press back");
  EXPECT_TRUE(app.send("setup snapshot").endsWith("buttons: [Allow Full Disk Access] [Choose Folders Instead] [Skip for Now]"));

  // The press is needed again, since going to the folders step ended the first wait.
  app.send("setup press allow full disk access");
  EXPECT_EQ(app.send("setup grant-full-disk"), "full disk access simulated");
  // The window moves on in its own time after the grant, so the test waits for the step and then
  // checks the reply it got.
  const QString moved = app.waitFor("setup snapshot", [](const QString& s) { return s.contains("\nstep: ai\n"); });
  EXPECT_TRUE(moved.contains("\nstep: ai\n")) << moved.toStdString();
  const QString files = app.send("setup files");
  EXPECT_TRUE(files.startsWith("choice: fullDisk\n")) << files.toStdString();
  EXPECT_TRUE(files.contains("\n  would open x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles"));
  // Once granted, the files step offers exactly one button.
  EXPECT_TRUE(app.send("setup show files").endsWith("  Full Disk Access is on. Brevane can search every folder.\nbuttons: [Continue]"));
}

TEST(SetupWindowControl, RepliesWhenTheWindowIsNotUp) {
  const Fixture fixture;
  ControlClient app(fixture.options());
  ASSERT_TRUE(app.started());
  // An unknown step name is not an error: the window is shown on the welcome step.
  EXPECT_TRUE(app.send("setup show nonsense").startsWith("setup: open\nstep: welcome\n"));
  EXPECT_TRUE(app.send("setup show ai").startsWith("setup: open\nstep: ai\ndot: 3 of 4\n"));
  EXPECT_EQ(app.send("setup press nothing here"), "no button named nothing here");
  const QString missing = app.send("setup image /no/such/folder/setup.png");
  EXPECT_TRUE(missing.startsWith("could not write: ")) << missing.toStdString();
  // The window is closed on the assistant step, which the last check of this test expects to find
  // remembered.
  EXPECT_EQ(app.send("setup close"), "closed");
  // Closing on the assistant step records completion without applying the last step's choices.
  EXPECT_EQ(app.send("setup state"), "setup complete: yes\nsetup window: opened by itself at this launch\nwindow: closed");
  for (const char* command : {"setup press continue", "setup fill sk-or-1", "setup image /tmp/never.png"})
    EXPECT_EQ(app.send(command), "setup is not open") << command;
  EXPECT_EQ(app.send("setup appearance dark"), "appearance: dark") << "a closed window can still change";
  // As in the settings window, the bare command reports "system" although "dark" was sent just
  // before.
  EXPECT_EQ(app.send("setup appearance"), "appearance: system");
  // A closed window still reports the step it was on, unlike one that has not been opened in this
  // launch, whose step is "none".
  EXPECT_TRUE(app.send("setup snapshot").startsWith("setup: closed\nstep: ai\n"));
}

TEST(SetupWindowControl, PicturesOfEveryStepInBothAppearances) {
  const Fixture fixture;
  ControlClient app(fixture.options());
  ASSERT_TRUE(app.started());
  const QString folder = TestEnvironment::makeFolder(QStringLiteral("setup-pictures"));
  for (const char* appearance : {"light", "dark"}) {
    ASSERT_EQ(app.send(QStringLiteral("setup appearance ") + appearance), QStringLiteral("appearance: ") + appearance);
    // Each step is shown directly, with no buttons pressed on the way, so the pictures do not
    // depend on choices made in earlier steps.
    for (const char* step : {"welcome", "files", "folders", "ai", "done"}) {
      app.send(QStringLiteral("setup show ") + step);
      const QString path = folder + "/" + step + "-" + appearance + ".png";
      EXPECT_EQ(app.send("setup image " + path),
                "wrote " + path + " (640x520, glass and buttons drawn as an approximation)");
      const QImage picture(path);
      // A picture that failed to load has no size and stops the test here, before the copy below
      // takes an area that must lie inside 640x520.
      ASSERT_EQ(picture.size(), QSize(640, 520)) << path.toStdString();
      // The panel's text is drawn: the panel is not one flat colour.
      const QImage panel = picture.copy(50, 270, 300, 40).convertToFormat(QImage::Format_RGB32);
      // Counts the different colours in an area of 300x40 pixels. A flat panel would give 1; the
      // soft edges of drawn text give many shades, so more than 20 are expected.
      QSet<QRgb> colours;
      for (int y = 0; y < panel.height(); ++y)
        for (int x = 0; x < panel.width(); ++x) colours.insert(panel.pixel(x, y));
      EXPECT_GT(colours.size(), 20) << path.toStdString();
    }
  }
}

TEST(SetupWindowControl, TheNextLaunchDoesNotOpenItAgain) {
  const Fixture fixture;
  ControlClient::Options options = fixture.options();
  const QString shared = TestEnvironment::makeFolder(QStringLiteral("setup-relaunch"));
  // Both launches get the same temporary folder and the same store suffix, so the second starts
  // from what the first recorded.
  options.extraEnvironment.insert(QStringLiteral("TMPDIR"), shared + "/tmp");
  options.extraEnvironment.insert(QStringLiteral("BREVANE_STORE_SUFFIX"), QStringLiteral("-relaunch"));
  // The folder is made before the first launch, whose TMPDIR already points to it.
  QDir().mkpath(shared + "/tmp");
  {
    // The inner scope ends the first run before the second begins, so the two do not use the
    // shared folder at the same time. Closing the window on its first step is enough to record
    // setup as complete.
    ControlClient first(options);
    ASSERT_TRUE(first.started());
    EXPECT_EQ(first.send("setup close"), "closed");
    first.quit();
  }
  ControlClient second(options);
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.send("setup state"),
            "setup complete: yes\nsetup window: not opened by itself at this launch\nwindow: closed");
  EXPECT_EQ(second.send("setup snapshot"), "setup: closed\nstep: none");
  EXPECT_EQ(second.send("setup press continue"), "setup is not open");
  // The appearance is refused here, though it is accepted once the window has been opened and
  // closed in the same launch.
  EXPECT_EQ(second.send("setup appearance light"), "setup is not open");
  // The menu opens setup again from its first step, even though it is already complete.
  const QString chose = second.send("setup menu");
  EXPECT_EQ(chose, "chose Run Setup Again\u2026");
  EXPECT_TRUE(second.send("setup snapshot").startsWith("setup: open\nstep: welcome\n"));
  EXPECT_EQ(second.send("setup close"), "closed");
  // Opening the window by hand and closing it changes neither the record of completion nor the
  // line about how this launch began.
  EXPECT_EQ(second.send("setup state"),
            "setup complete: yes\nsetup window: not opened by itself at this launch\nwindow: closed");
}

}  // namespace
