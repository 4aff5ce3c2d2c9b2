// The settings window: sections and their keys, the remembered section, window sizing, the
// General pane's recorder and its refusals, the Assistant pane's rebuild and model field, the
// About pane, focus and the reports.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolBar>
#include <QToolButton>

#include "chat/ConversationSettingsView.h"
#include "clipboard/ClipboardSettingsView.h"
#include "foundation/BrevaneSettings.h"
#include "foundation/Defaults.h"
#include "settings/ImportPane.h"
#include "ui/KeyboardButton.h"
#include "ui/SettingsLabel.h"
#include "settings/SettingsWindow.h"
#include "settings/SnippetsPane.h"
#include "settings/TypingExpansionSettingsView.h"
#include "frontapp/WorkingApplication.h"
#include "platform/x11/KeyboardWatch.h"
#include "snippets/TextActionSettings.h"
#include "snippets/TypingExpander.h"
#include "snippets/SnippetStore.h"
#include "ui/HotKeyRecorderView.h"
#include "ui/SettingsPaneHelper.h"

namespace {
using Section = BrevaneSettings::Section;

// Some changes reach the window on a later turn of the event loop, such as the rebuilt assistant
// pane. Several passes let work queued by earlier work run as well.
void drainEvents() {
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// The events go straight to the given widget, whatever has the focus. A widget that ignores them
// passes them up to its parents, which the Escape checks depend on.
void press(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QKeyEvent down(QEvent::KeyPress, key, modifiers);
  QApplication::sendEvent(target, &down);
  QKeyEvent up(QEvent::KeyRelease, key, modifiers);
  QApplication::sendEvent(target, &up);
}

// Report lines have the form "name: value", so "title: General" asked for "title" gives "General";
// the 2 skips the colon and the space. A missing line gives a marker that differs from a line with
// an empty value.
QString line(const QStringList& lines, const QString& name) {
  for (const QString& l : lines)
    if (l.startsWith(name + QStringLiteral(": "))) return l.mid(name.size() + 2);
  return QStringLiteral("<absent>");
}

// Searches children at every depth for an exact title and returns the first match, or null, which
// callers check before they click.
template <typename T>
T* findButton(QWidget* root, const QString& title) {
  for (T* button : root->findChildren<T*>())
    if (button->text() == title) return button;
  return nullptr;
}

// Gives each test empty stored settings and at most one controller, which is made on demand. The
// settings are shared by the process, so they are reset on both sides of a test.
class SettingsWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { BrevaneSettings::shared().defaults().resetForTesting(); }
  void TearDown() override {
    // The controller goes first: stored changes reach live controls, so resetting the settings
    // under an open window would set it to work again.
    controller.reset();
    drainEvents();
    BrevaneSettings::shared().defaults().resetForTesting();
  }
  // Calling this again after the window was closed presents the same controller, which is how
  // reopening is tested. The events are drained so that callers see the settled window.
  SettingsWindowController& open() {
    if (!controller) controller = std::make_unique<SettingsWindowController>();
    controller->present();
    drainEvents();
    return *controller;
  }
  // Null until open() or a test makes one. Some tests build it themselves to look at a window that
  // was not presented.
  std::unique_ptr<SettingsWindowController> controller;
};

TEST_F(SettingsWindowTest, FirstOpeningShowsGeneralAtLeastTheMinimumWidth) {
  SettingsWindowController& settings = open();
  const QStringList report = settings.report();
  EXPECT_EQ(line(report, QStringLiteral("window")), QStringLiteral("open"));
  EXPECT_EQ(line(report, QStringLiteral("title")), QStringLiteral("General"));
  EXPECT_EQ(line(report, QStringLiteral("sections")),
            QStringLiteral("General, Snippets, Assistant, Privacy, Shortcuts, Import, Updates, About"));
  // The default shortcut shows without anything stored, and the recorder that holds it has the
  // first focus.
  EXPECT_EQ(line(report, QStringLiteral("recorder")), QStringLiteral("opt+space"));
  EXPECT_EQ(line(report, QStringLiteral("firstResponder")), QStringLiteral("shortcut recorder (opt+space)"));
  EXPECT_EQ(line(report, QStringLiteral("saveButtons")), QStringLiteral("none"));
  EXPECT_GE(settings.container()->width(), 540);
  // Nothing stored: every appearance and action checkbox on, diagnostics off.
  for (const auto& box : {settings.menuBarCheckbox, settings.dockCheckbox, settings.animateIconsCheckbox,
                          settings.closeAfterCheckbox})
    EXPECT_TRUE(box && box->isChecked());
}

// The stored name is the identifier, not the title: "imports" opens Import. An unknown or empty
// name falls back to General.
TEST_F(SettingsWindowTest, TheStoredSectionIsWhereTheWindowOpens) {
  const struct {
    const char* stored;
    const char* title;
  } cases[] = {{"updates", "Updates"}, {"imports", "Import"}, {"nonsense", "General"}, {"", "General"}};
  for (const auto& c : cases) {
    BrevaneSettings::shared().defaults().set(QStringLiteral("settingsSection"), QString::fromLatin1(c.stored));
    // The title is right before the window is presented, so the section is read during
    // construction and has to be stored beforehand.
    controller = std::make_unique<SettingsWindowController>();
    EXPECT_EQ(controller->window()->windowTitle(), QString::fromLatin1(c.title)) << c.stored;
    controller.reset();
  }
}

TEST_F(SettingsWindowTest, SectionKeysAndCloseKeys) {
  SettingsWindowController& settings = open();
  SettingsWindow* window = settings.window();
  // The rows run in order on one window, so each title also depends on the rows above it. The
  // handled value tells whether the window took the key or left it to others.
  const struct {
    uint32_t keyCode;
    uint32_t modifiers;
    const char* characters;
    bool handled;
    const char* titleAfter;
  } cases[] = {
      {20, HotKeySpec::command, "3", true, "Assistant"},
      {25, HotKeySpec::command, "9", true, "Assistant"},  // taken, changes nothing
      {19, HotKeySpec::command | HotKeySpec::shift, "2", false, "Assistant"},
      {18, HotKeySpec::option, "1", false, "Assistant"},
      {28, HotKeySpec::command, "8", true, "About"},
      {18, HotKeySpec::command, "1", true, "General"},
      {0, HotKeySpec::command, "a", false, "General"},
  };
  // With command, the digit picks a section by its place: 3 is Assistant and 8 is About. There is
  // no ninth section, so 9 is taken but the title stays. Adding shift, or holding option instead,
  // leaves the key unhandled.
  for (const auto& c : cases) {
    EXPECT_EQ(window->performKeyEquivalent(c.keyCode, c.modifiers, QString::fromLatin1(c.characters)), c.handled)
        << c.characters;
    EXPECT_EQ(window->windowTitle(), QString::fromLatin1(c.titleAfter)) << c.characters;
  }
  // Closing keeps the window object alive, which the comparison after reopening relies on.
  EXPECT_TRUE(window->performKeyEquivalent(13, HotKeySpec::command, QStringLiteral("w")));
  EXPECT_FALSE(settings.isOpen());

  // Reopened, the same window and pane come back; Escape that no control takes closes it.
  open();
  EXPECT_EQ(window, settings.window());
  // The key is sent to the container, which has no use for it, so it travels up to the window.
  press(settings.container(), Qt::Key_Escape);
  EXPECT_FALSE(settings.isOpen());
}

TEST_F(SettingsWindowTest, EscapeWhileRecordingOnlyCancelsTheRecording) {
  SettingsWindowController& settings = open();
  ASSERT_TRUE(settings.recorder);
  // The recorder has to use up the first Escape itself. If it passed the key on while recording,
  // the window would close and the user would lose the pane instead of just the recording.
  press(settings.recorder, Qt::Key_Space);
  EXPECT_TRUE(settings.recorder->isRecording);
  press(settings.recorder, Qt::Key_Escape);
  EXPECT_FALSE(settings.recorder->isRecording);
  EXPECT_TRUE(settings.isOpen());
}

// "Escape cancels" is true only while a shortcut is being recorded: the prompt shows then alone.
TEST_F(SettingsWindowTest, TheRecordingPromptShowsOnlyWhileRecording) {
  SettingsWindowController& settings = open();
  ASSERT_TRUE(settings.recorder);
  ASSERT_TRUE(settings.recorderPrompt);
  EXPECT_EQ(settings.recorderPrompt->text(), QStringLiteral("Press the combination you want. Escape cancels."));
  // isHidden tells whether the label itself was hidden, so the answer does not depend on the
  // window around it being on screen.
  const auto shown = [&] { return !settings.recorderPrompt->isHidden(); };
  EXPECT_FALSE(shown());
  press(settings.recorder, Qt::Key_Space);
  EXPECT_TRUE(shown());
  press(settings.recorder, Qt::Key_Escape);
  EXPECT_FALSE(shown());
  // Return starts a recording just as Space does.
  press(settings.recorder, Qt::Key_Return);
  EXPECT_TRUE(shown());
  // A complete combination ends the recording, and the prompt has to go with it, not just on
  // Escape.
  press(settings.recorder, Qt::Key_J, Qt::MetaModifier | Qt::AltModifier);
  EXPECT_FALSE(settings.recorder->isRecording);
  EXPECT_FALSE(shown());
}

TEST_F(SettingsWindowTest, ToolbarItemsCarryTheirKeysAndIdentifiers) {
  SettingsWindowController& settings = open();
  auto* toolbar = settings.window()->findChild<QToolBar*>();
  ASSERT_TRUE(toolbar);
  const QList<QAction*> actions = toolbar->actions();
  ASSERT_EQ(actions.size(), 8);
  // Positions count from 0, so item 5 is the sixth section and its tip names Ctrl+6. Its object
  // name is the identifier under which the section is stored.
  EXPECT_EQ(actions[5]->objectName(), QStringLiteral("imports"));
  EXPECT_EQ(actions[5]->text(), QStringLiteral("Import"));
  EXPECT_EQ(actions[5]->toolTip(), QStringLiteral("Import  Ctrl+6"));
  // Picking a toolbar item shows its section and remembers it.
  actions[3]->trigger();
  EXPECT_EQ(settings.window()->windowTitle(), QStringLiteral("Privacy"));
  EXPECT_EQ(BrevaneSettings::shared().section(), Section::privacy);
}

TEST_F(SettingsWindowTest, ARefusedShortcutIsShownInRedAndRestoreDefaultClearsIt) {
  SettingsWindowController& settings = open();
  const QString refusal = QStringLiteral("Another application already uses that shortcut. Pick a different one.");
  // The hook below reads this variable by reference, so the test can change what is refused
  // without installing a new hook.
  std::optional<HotKeySpec> refuse;
  QList<HotKeySpec> applied;
  // The hook's answer decides the outcome: a sentence means refused and is shown to the user, an
  // empty optional means accepted. Accepted shortcuts are collected, so the test can tell what
  // really took effect.
  settings.applyHotKey = [&](const HotKeySpec& spec) -> std::optional<QString> {
    if (refuse && spec == *refuse) return refusal;
    applied << spec;
    return std::nullopt;
  };
  // This equals what the next two presses record: K with Meta as command and Shift as shift.
  refuse = HotKeySpec{40, HotKeySpec::command | HotKeySpec::shift};
  press(settings.recorder, Qt::Key_Space);
  press(settings.recorder, Qt::Key_K, Qt::MetaModifier | Qt::ShiftModifier);
  EXPECT_EQ(line(settings.report(), QStringLiteral("hotkeyMessage")), refusal);
  // A refused shortcut must not stay in the recorder, which goes back to the one in force, and
  // nothing has been applied.
  EXPECT_EQ(line(settings.report(), QStringLiteral("recorder")), QStringLiteral("opt+space"));
  EXPECT_TRUE(applied.isEmpty());

  auto* restore = findButton<KeyboardButton>(settings.container(), QStringLiteral("Restore Default"));
  ASSERT_TRUE(restore);
  // Restoring sends the default through the same hook, so it is applied like a recorded shortcut,
  // and success removes the old refusal from the report.
  restore->click();
  EXPECT_EQ(line(settings.report(), QStringLiteral("hotkeyMessage")), QStringLiteral("<absent>"));
  EXPECT_EQ(line(settings.report(), QStringLiteral("recorder")), QStringLiteral("opt+space"));
  ASSERT_EQ(applied.size(), 1);
  EXPECT_EQ(applied.first(), HotKeySpec::optionSpace());

  // An accepted shortcut is shown; the stored setting then refreshes the recorder.
  refuse.reset();
  // With nothing refused, the new combination stays in the recorder. Its text puts opt before cmd,
  // whichever way the modifiers are named in the press.
  press(settings.recorder, Qt::Key_Space);
  press(settings.recorder, Qt::Key_J, Qt::MetaModifier | Qt::AltModifier);
  EXPECT_EQ(line(settings.report(), QStringLiteral("recorder")), QStringLiteral("opt+cmd+j"));
}

TEST_F(SettingsWindowTest, AShortPaneShrinksTheWindowKeepingItsTopLeftCorner) {
  SettingsWindowController& settings = open();
  settings.show(Section::privacy);
  // The geometry leaves out the window frame, so the corner compared is that of the content.
  // Privacy is the longer pane and is shown first, so the change to Updates has to shrink the
  // window.
  const QRect tall = settings.window()->geometry();
  settings.show(Section::updates);
  const QRect shortWindow = settings.window()->geometry();
  EXPECT_LT(shortWindow.height(), tall.height());
  // Resizing must keep this corner still, or the window would jump about as the user moves between
  // sections.
  EXPECT_EQ(shortWindow.topLeft(), tall.topLeft());
}

TEST_F(SettingsWindowTest, ChoosingAnotherAssistantRebuildsThePaneOnALaterTurn) {
  SettingsWindowController& settings = open();
  settings.show(Section::assistant);
  ASSERT_TRUE(settings.modelField);
  // With nothing stored, the pane starts with an assistant that has both a model field and the
  // command line note.
  EXPECT_EQ(line(settings.openRouterReport(), QStringLiteral("commandLineNote")), QStringLiteral("shown"));

  // The order matters: the first two choices remove the model row, and the last has to bring it
  // back.
  const struct {
    const char* raw;
    bool modelRow;
  } cases[] = {{"claude", false}, {"apiKey", false}, {"codex", true}};
  for (const auto& c : cases) {
    settings.assistantPopUp->selectRepresented(QString::fromLatin1(c.raw));
    // The pop-up that holds the choice is part of the pane being replaced, so the rebuild waits
    // for a later turn and the events are drained before anything is checked.
    settings.pickAssistant();
    drainEvents();
    EXPECT_EQ(line(settings.openRouterReport(), QStringLiteral("assistant")), QString::fromLatin1(c.raw));
    // The pointer is null while the pane has no model row, so code that uses it must look again
    // after a change of assistant.
    EXPECT_EQ(settings.modelField != nullptr, c.modelRow) << c.raw;
    EXPECT_EQ(settings.shownAssistant, AssistantKind::fromRaw(QString::fromLatin1(c.raw)));
  }
}

TEST_F(SettingsWindowTest, ABlankModelStoresNothingAndRestoresTheStoredOne) {
  SettingsWindowController& settings = open();
  settings.show(Section::assistant);
  // The first case stores "gpt-x" after trimming the spaces and the tab. The other two are blank
  // once trimmed, so they leave that value stored and put it back into the field; they depend on
  // the first having run.
  const struct {
    const char* typed;
    const char* stored;
  } cases[] = {{"  gpt-x\t", "gpt-x"}, {" \t ", "gpt-x"}, {"", "gpt-x"}};
  for (const auto& c : cases) {
    settings.modelField->setText(QString::fromLatin1(c.typed));
    settings.commitModel();
    EXPECT_EQ(BrevaneSettings::shared().defaults().stringValue(QStringLiteral("codexModel")), QString::fromLatin1(c.stored));
    EXPECT_EQ(settings.modelField->text(), QString::fromLatin1(c.stored)) << c.typed;
  }
}

TEST_F(SettingsWindowTest, TheAboutPaneCountsTheIndexAndReturnCloses) {
  SettingsWindowController& settings = open();
  // A count of 0 and a missing hook read the same, as indexing still under way. Thousands are
  // grouped: 12345 becomes "12,345".
  const struct {
    qint64 count;
    bool hook;
    const char* text;
  } cases[] = {{12345, true, "12,345 files indexed"}, {0, true, "Indexing\u2026"}, {0, false, "Indexing\u2026"}};
  for (const auto& c : cases) {
    // The function refers to the current case, so it is good for this round only. The last case
    // installs an empty one, which leaves nothing pointing at the finished loop.
    settings.indexedFileCount = c.hook ? std::function<qint64()>([&c] { return c.count; }) : nullptr;
    settings.show(Section::about);
    // The label is looked up again after each show, since showing a section may replace the
    // widgets of the pane.
    auto* index = settings.container()->findChild<QLabel*>(QStringLiteral("indexLabel"));
    ASSERT_TRUE(index);
    EXPECT_EQ(index->text(), QString::fromUtf8(c.text));
  }
  EXPECT_EQ(line(settings.report(), QStringLiteral("firstResponder")), QStringLiteral("button 'Close'"));
  EXPECT_TRUE(settings.window()->performKeyEquivalent(36, 0, QStringLiteral(" ")));
  EXPECT_FALSE(settings.isOpen());
}

TEST_F(SettingsWindowTest, FocusWalksEveryControlOfThePaneInOrder) {
  SettingsWindowController& settings = open();
  // The recorder has the focus at the start, so the walk begins with the control after it and
  // lists the recorder last.
  const QStringList expected{
      QStringLiteral("button 'Restore Default'"),
      QStringLiteral("button 'Show Brevane in the tray'"),
      QStringLiteral("button 'Show Brevane in the taskbar'"),
      QStringLiteral("button 'Animate icons'"),
      QStringLiteral("button 'Close Brevane after running an action'"),
      QStringLiteral("button 'Start Brevane when I log in'"),
      QStringLiteral("shortcut recorder (opt+space)"),
  };
  EXPECT_EQ(line(settings.report(), QStringLiteral("focusable")), QString::number(expected.size()));
  QStringList walked;
  // Seven steps for seven controls make one full circle. A control that was skipped or visited
  // twice would shift the rest of the list.
  for (int i = 0; i < expected.size(); ++i) walked << settings.focusNext();
  EXPECT_EQ(walked, expected);
}

TEST_F(SettingsWindowTest, TheLoginNoteExplainsACopyThatCannotStartAtLogin) {
  SettingsWindowController& settings = open();
  ASSERT_TRUE(settings.loginNote);
  // The copy under test does not count as installed, so the note is there from the start and says
  // why.
  EXPECT_FALSE(settings.loginNote->isHidden());
  EXPECT_TRUE(settings.loginNote->text().contains(QStringLiteral("cannot start it at login")));

  // An installed copy follows the desktop's autostart state; the sentence of a change is shown.
  bool enabled = false;
  // The three functions stand in for the desktop's autostart: whether this copy can use it, its
  // present state, and the change itself, which returns the sentence to show.
  settings.loginItem.installed = [] { return true; };
  settings.loginItem.enabled = [&enabled] { return enabled; };
  settings.loginItem.set = [&enabled](bool on) {
    enabled = on;
    return QStringLiteral("Brevane will start when you log in.");
  };
  // The section is shown again so that it asks the new functions; now nothing needs explaining and
  // the note is hidden.
  settings.show(Section::general);
  EXPECT_TRUE(settings.loginNote->isHidden());
  EXPECT_FALSE(settings.loginCheckbox->isChecked());
  // The click has to reach the set function, which turns the variable on. The box then agrees with
  // that state, and the returned sentence brings the note back.
  settings.loginCheckbox->click();
  EXPECT_TRUE(enabled);
  EXPECT_TRUE(settings.loginCheckbox->isChecked());
  EXPECT_EQ(settings.loginNote->text(), QStringLiteral("Brevane will start when you log in."));
  EXPECT_FALSE(settings.loginNote->isHidden());
}

TEST_F(SettingsWindowTest, ChangesMadeElsewhereReachTheControlsOnScreen) {
  SettingsWindowController& settings = open();
  BrevaneSettings::shared().setShowMenuBarIcon(false);
  // This writes the stored text directly instead of using the recorder, so the recorder can learn
  // of it only by following the stored settings.
  BrevaneSettings::shared().defaults().set(QStringLiteral("hotkey"), QStringLiteral("ctrl+opt+k"));
  BrevaneSettings::shared().setAnimateIcons(false);
  // The controls are checked after the queued work has run, without the section being shown again.
  drainEvents();
  EXPECT_FALSE(settings.menuBarCheckbox->isChecked());
  EXPECT_FALSE(settings.animateIconsCheckbox->isChecked());
  EXPECT_EQ(settings.recorder->currentSpec.spec(), QStringLiteral("ctrl+opt+k"));
}

TEST_F(SettingsWindowTest, AClosedWindowStillReports) {
  // The controller is built but not presented. The report must work in that state too, with the
  // window line first and the full list of sections.
  controller = std::make_unique<SettingsWindowController>();
  const QStringList report = controller->report();
  EXPECT_EQ(report.first(), QStringLiteral("window: closed"));
  EXPECT_EQ(line(report, QStringLiteral("sections")),
            QStringLiteral("General, Snippets, Assistant, Privacy, Shortcuts, Import, Updates, About"));
}
}  // namespace

namespace {
TEST_F(SettingsWindowTest, TheImportPaneStartsOnlyTheChosenImporter) {
  SettingsWindowController& settings = open();
  settings.show(Section::imports);
  auto* raycast = findButton<KeyboardButton>(settings.container(), QStringLiteral("Import from Raycast\u2026"));
  ASSERT_TRUE(raycast);
  EXPECT_FALSE(raycast->isEnabled()) << "without an importer there is nothing to start";

  QStringList started;
  // The chooser is one function shared by the process, and importers are told apart by the name
  // passed to it.
  ImportPane::chooser() = [&started](const QString& source) { started << source; };
  // The pane is shown again so that its buttons take notice of the chooser; both become enabled
  // and can take the focus.
  settings.show(Section::imports);
  EXPECT_EQ(line(settings.report(), QStringLiteral("firstResponder")), QStringLiteral("button 'Import from Raycast\u2026'"));
  EXPECT_EQ(line(settings.report(), QStringLiteral("focusable")), QStringLiteral("2"));
  findButton<KeyboardButton>(settings.container(), QStringLiteral("Import from Alfred\u2026"))->click();
  findButton<KeyboardButton>(settings.container(), QStringLiteral("Import from Raycast\u2026"))->click();
  // Each button passes its own source and starts nothing else, and the order is that of the
  // clicks.
  EXPECT_EQ(started, (QStringList{QStringLiteral("alfred"), QStringLiteral("raycast")}));
  // The function refers to a local list, so it has to be removed before the test ends.
  ImportPane::chooser() = nullptr;
}
}  // namespace

namespace {
// A new snippet's trigger comes from its name. One that begins another snippet's trigger, or that
// another's begins, can never expand beside it as the two are typed (the shorter expands as soon
// as its last character is typed): the editor says so as the name is typed, and again once the
// snippet is added.
TEST_F(SettingsWindowTest, TheSnippetEditorSaysWhenATriggerCanNeverExpandBesideAnother) {
  SettingsWindowController& settings = open();
  settings.show(Section::snippets);
  // The fields and the message belong to the snippets pane, so the general helper is narrowed to
  // it; another pane here would give null and stop the test.
  auto* pane = dynamic_cast<SnippetsPane*>(settings.paneHelper());
  ASSERT_TRUE(pane);
  // The part that the clash sentences share. The silent cases look for it alone, so that other
  // messages may still be shown.
  const QString clash = QStringLiteral("can never both expand as they are typed");
  // The existing trigger is ;sig. "Sign-off" loses its hyphen and capital and becomes ;signoff,
  // which begins with ;sig. "Si" is the reverse, with the new trigger the shorter one, and "SIG"
  // gives the same trigger. "Sg" shares a first letter, but neither trigger begins the other.
  const struct {
    const char* name;
    const char* said;  // nullptr: nothing is said
  } cases[] = {
      {"Sign-off", "This snippet and Email signature can never both expand as they are typed: ;signoff begins with ;sig, "
                   "which expands as soon as it is typed, so ;signoff never can."},
      {"Si", "This snippet and Email signature can never both expand as they are typed: ;sig begins with ;si, which "
             "expands as soon as it is typed, so ;sig never can."},
      {"SIG", "This snippet and Email signature can never both expand as they are typed: ;sig is the trigger of both, "
              "and only one of them can expand as it is typed."},
      {"Note", nullptr},
      {"Sg", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Setting the text is enough to bring the message up to date; nothing is saved in these
    // rounds.
    pane->nameField()->setText(QString::fromUtf8(c.name));
    if (c.said) EXPECT_TRUE(pane->message()->text().contains(QString::fromUtf8(c.said))) << pane->message()->text().toStdString();
    else EXPECT_FALSE(pane->message()->text().contains(clash)) << pane->message()->text().toStdString();
  }

  pane->nameField()->setText(QStringLiteral("Sign-off"));
  pane->bodyField()->setText(QStringLiteral("Best regards, Ada"));
  // Saving empties the name field, yet the warning must remain. It now calls the snippet by its
  // name, because it is no longer the one in the editor.
  pane->saveSnippet();
  EXPECT_TRUE(pane->nameField()->text().isEmpty());
  EXPECT_TRUE(pane->message()->text().contains(
      QStringLiteral("Sign-off and Email signature can never both expand as they are typed: ;signoff begins with ;sig, "
                     "which expands as soon as it is typed, so ;signoff never can.")))
      << pane->message()->text().toStdString();
  // The store is shared with later tests, so the added snippet is taken out again. Its trigger is
  // stored without the semicolon that the sentences show.
  for (const Snippet& s : SnippetStore::shared().items())
    if (s.trigger == u"signoff") SnippetStore::shared().remove(s.id);
}

// A shortcut recorded in the editor is said of the snippet it will belong to: a new one, or the
// one being edited, which may have it already.
TEST_F(SettingsWindowTest, TheShortcutSentenceNamesTheSnippetItBelongsTo) {
  // The steps need the default Email signature without a shortcut, whatever earlier tests left in
  // the store.
  SnippetStore::shared().resetToDefaults();
  SettingsWindowController& settings = open();
  settings.show(Section::snippets);
  auto* pane = dynamic_cast<SnippetsPane*>(settings.paneHelper());
  ASSERT_TRUE(pane);
  // The row in the table is the place of the snippet in the store, so it can be found by name; -1
  // means it is not there.
  const auto rowOf = [](const QString& name) {
    const QList<Snippet> snippets = SnippetStore::shared().items();
    for (int r = 0; r < snippets.size(); ++r)
      if (snippets[r].name == name) return r;
    return -1;
  };
  const int signature = rowOf(QStringLiteral("Email signature"));
  ASSERT_GE(signature, 0);
  const HotKeySpec shortcut = *HotKeySpec::parse(QStringLiteral("ctrl+opt+w"));
  // The steps build on one another: the third saves the shortcut that was captured for the snippet
  // selected in the second, so they cannot be reordered.
  const struct {
    const char* step;
    std::function<void()> act;
    const char* said;
  } steps[] = {
      {"a new snippet", [&] { pane->newSnippet(); }, "New snippets will use Ctrl+Alt+W."},
      {"an existing snippet without one", [&] { pane->table()->selectRow(signature); },
       "Email signature will use Ctrl+Alt+W once it is saved."},
      {"that snippet once saved", [&] {
         // Saving makes the shortcut belong to the snippet, and selecting the row again loads it
         // from the store. The same capture is then something it has, not something it will have.
         pane->saveSnippet();
         pane->table()->selectRow(signature);
       },
       "Email signature has the shortcut Ctrl+Alt+W."},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.step);
    step.act();
    // Calling the callback directly takes the place of a finished recording, so no key presses are
    // needed.
    ASSERT_FALSE(pane->recorder()->onCapture(shortcut));
    const QString message = pane->message()->text();
    EXPECT_TRUE(message.startsWith(QString::fromUtf8(step.said))) << message.toStdString();
    // Checking how the message starts would let a second sentence repeat the shortcut, so its
    // mentions are counted too.
    EXPECT_EQ(message.count(QStringLiteral("Ctrl+Alt+W")), 1) << message.toStdString();
  }
  // The saved shortcut must not stay in the shared store, where later tests would find it.
  SnippetStore::shared().resetToDefaults();
}

// The listener comes up by itself once the desktop's accessibility is on; the status line under
// "While typing:" says so then, not only when the pane is next built.
TEST_F(SettingsWindowTest, TheTypingStatusFollowsTheListenerAsItComesUp) {
  // A desktop whose accessibility is off until the test turns it on.
  class Watch : public KeyboardWatch {
   public:
    // What the desktop answers about permission; the test changes it through the pointer it keeps.
    bool accessible = false;
    bool listening = false;
    bool permitted() override { return accessible; }
    void requestPermission() override {}
    // Notes that listening began and reports success. The handler is dropped, so no typed key
    // reaches the expander from here.
    bool start(Handler) override { return listening = true; }
    void stop() override { listening = false; }
    bool isListening() const override { return listening; }
    bool secureInput() override { return false; }
  };
  auto owned = std::make_unique<Watch>();
  Watch* watch = owned.get();
  KeyboardWatch::setSharedForTesting(std::move(owned));
  WorkingApplication::shared().hasRequestedPermission = true;
  TypingExpander& expander = TypingExpander::shared();
  expander.resetForTesting();
  expander.setEnabled(true);

  // Built while accessibility is still off and kept to the end, so a new status can come only from
  // the view following the expander.
  TypingExpansionSettingsView view;
  // Picks the status out of the view's description with the same "name: value" lookup as the
  // window reports.
  const auto status = [&] {
    const QStringList lines = view.describe().split(u'\n');
    return line(lines, QStringLiteral("settingsStatus"));
  };
  EXPECT_EQ(status(), QStringLiteral("Not listening yet: waiting for the desktop's accessibility to come on."));
  watch->accessible = true;
  // What the expander's next try does once the desktop has said yes.
  expander.start(true);
  // Starting the expander does not touch the view directly; the status is read after the queued
  // work has run.
  drainEvents();
  EXPECT_EQ(status(), QStringLiteral("On. Triggers expand in every app except password fields."));
  expander.setEnabled(false);
  drainEvents();
  // The status line is still there but empty. Were it missing, the lookup would give its marker
  // and this would fail.
  EXPECT_EQ(status(), QString());

  expander.resetForTesting();
  TextActionSettings::setCurrent(TextActionSettings{});
  KeyboardWatch::setSharedForTesting(nullptr);
  WorkingApplication::shared().resetForTesting();
}

TEST_F(SettingsWindowTest, APaneBuiltInTheDarkAppearanceHasDarkTextColours) {
  SettingsWindowController& settings = open();
  for (const std::optional<bool> dark : {std::optional<bool>(true), std::optional<bool>(false)}) {
    // The appearance is set before the section is shown, so this covers colours chosen while the
    // pane is built; a switch under a shown pane is tested separately.
    settings.setAppearance(dark);
    settings.show(Section::privacy);
    drainEvents();
    const QList<SettingsLabel*> labels = settings.container()->findChildren<SettingsLabel*>();
    ASSERT_FALSE(labels.isEmpty());
    for (SettingsLabel* label : labels) {
      // Lightness runs from 0 to 1 and the two must differ by more than 0.3. Text at 0.9 on a
      // ground of 0.15 passes; text at 0.4 on the same ground differs by 0.25 and fails.
      const qreal text = label->palette().color(QPalette::WindowText).lightnessF();
      const qreal ground = settings.window()->palette().color(QPalette::Window).lightnessF();
      EXPECT_GT(std::abs(text - ground), 0.3) << label->text().left(30).toStdString() << (*dark ? " dark" : " light");
    }
  }
}
}  // namespace

namespace {
// The desktop can switch while a pane shows: every text of the pane, the feature groups' own
// included, must read in the new appearance without the pane being built again.
TEST_F(SettingsWindowTest, EveryTextOfAShownPaneReadsAfterTheAppearanceSwitches) {
  // The feature groups are installed before the window opens, so that the sections shown below can
  // include their views and their texts are checked as well.
  SettingsPlugins::installGroup(SettingsPlugins::Group::conversations, [] { return new ConversationSettingsView; });
  SettingsPlugins::installGroup(SettingsPlugins::Group::clipboard, [] { return new ClipboardSettingsView; });
  SettingsWindowController& settings = open();
  for (const Section section : {Section::general, Section::assistant, Section::privacy, Section::snippets}) {
    for (const bool dark : {true, false}) {
      // The section is built in the opposite appearance first, so that the call after it is a real
      // switch in both rounds.
      settings.setAppearance(!dark);
      settings.show(section);
      drainEvents();
      // No section is shown after this, so labels that took their colours once at construction
      // would keep the old ones and fail.
      settings.setAppearance(dark);
      drainEvents();
      const qreal ground = settings.window()->palette().color(QPalette::Window).lightnessF();
      for (QLabel* label : settings.container()->findChildren<QLabel*>()) {
        // Hidden and empty labels have nothing to read. Visibility is asked relative to the
        // window, so it does not matter whether the window itself is on screen.
        if (label->text().isEmpty() || !label->isVisibleTo(settings.window())) continue;
        const qreal text = label->palette().color(QPalette::WindowText).lightnessF();
        EXPECT_GT(std::abs(text - ground), 0.3)
            << label->text().left(30).toStdString() << (dark ? " after turning dark" : " after turning light");
      }
    }
  }
  // The groups are shared by the process, so they are removed again and later tests get the
  // sections without them.
  SettingsPlugins::installGroup(SettingsPlugins::Group::conversations, nullptr);
  SettingsPlugins::installGroup(SettingsPlugins::Group::clipboard, nullptr);
}

// Every text the pane shows, in one string.
QString paneTexts(SettingsWindowController& settings) {
  // Labels are collected at every depth, hidden ones included, so a phrase missing here is missing
  // from the labels of the pane altogether.
  QStringList texts;
  for (QLabel* label : settings.container()->findChildren<QLabel*>()) texts << label->text();
  return texts.join(u'\n');
}

TEST_F(SettingsWindowTest, PrivacyNamesAnUpdateCheckOnlyForACopyThatMakesOne) {
  SettingsWindowController& settings = open();
  // No value means that this copy makes no check, and the pane must not mention one. Otherwise the
  // host is named, with false giving once a day and true once an hour.
  const struct {
    std::optional<SettingsWindowController::UpdateCheck> check;
    const char* line;
  } cases[] = {
      {std::nullopt, nullptr},
      {SettingsWindowController::UpdateCheck{QStringLiteral("updates.example.org"), false},
       "\u2022 A check for updates at updates.example.org once a day"},
      {SettingsWindowController::UpdateCheck{QStringLiteral("updates.example.org"), true},
       "\u2022 A check for updates at updates.example.org once an hour"},
  };
  for (const auto& c : cases) {
    // The hook refers to the current case and is replaced in the next round. The section is shown
    // afterwards, so that its text is made from the new answer.
    settings.updateCheck = [&c] { return c.check; };
    settings.show(Section::privacy);
    const QString texts = paneTexts(settings);
    // The introduction stays in all three cases; the update line alone comes and goes.
    EXPECT_TRUE(texts.contains(QStringLiteral("Only these leave this computer:")));
    if (c.line) EXPECT_TRUE(texts.contains(QString::fromUtf8(c.line))) << c.line;
    else EXPECT_FALSE(texts.contains(QStringLiteral("check for updates"))) << "this copy never checks for updates";
  }
}
}  // namespace
