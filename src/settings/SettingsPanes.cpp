// The panes the settings window builds itself: General, Assistant, Privacy and About, the panes
// of sections whose feature is not in this copy, and the refresh of their controls.
#include <QDir>
#include <QGuiApplication>
#include <QIcon>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "foundation/BrevaneLog.h"
#include "foundation/Defaults.h"
#include "foundation/PrivateStore.h"
#include "foundation/Testing.h"
#include "platform/dbus/AtspiBus.h"
#include "platform/x11/Pasteboard.h"
#include "platform/dbus/Workspace.h"
#include "search/FileAccess.h"
#include "ui/KeyboardButton.h"
#include "ui/SettingsLabel.h"
#include "settings/SettingsWindow.h"
#include "ui/Glass.h"
#include "ui/HotKeyRecorderView.h"
#include "ui/ResultIcons.h"
#include "ui/SettingsKit.h"
#include "updates/UsageData.h"

using SettingsKit::caption;
using SettingsKit::grid;
using SettingsKit::pushButton;
using SettingsKit::row;
using SettingsKit::stack;

namespace {
using Section = BrevaneSettings::Section;

const QString kHotKeyKey = QStringLiteral("hotkey");
const QString kDefaultCodexModel = QStringLiteral("gpt-5.6-luna");
const QString kOpenRouterDomain = QStringLiteral("openrouter.ai");


HotKeySpec storedHotKey() {
  // A missing or unreadable text falls back to the built-in combination, so the recorder always
  // has something valid to show.
  return HotKeySpec::parse(BrevaneSettings::shared().defaults().stringValue(kHotKeyKey))
      .value_or(HotKeySpec::optionSpace());
}

Assistant storedAssistant() {
  return AssistantKind::fromRaw(BrevaneSettings::shared().defaults().stringValue(QStringLiteral("assistant")))
      .value_or(Assistant::codex);
}

QString storedCodexModel() {
  const Defaults& d = BrevaneSettings::shared().defaults();
  // Presence decides, not content: the default is returned only while the key is absent, and it is
  // not written back. commitModel() has to allow for this.
  return d.contains(QStringLiteral("codexModel")) ? d.stringValue(QStringLiteral("codexModel")) : kDefaultCodexModel;
}

void setChecked(KeyboardButton* box, bool on) {
  // A null box is accepted because refreshControls() passes the checkboxes of several panes,
  // whichever one is on screen.
  if (box && box->isChecked() != on) box->setChecked(on);
}

// Spaces and tabs, never line breaks, are trimmed from a typed value.
QString trimBlanks(const QString& text) {
  qsizetype start = 0, end = text.size();
  while (start < end && (text[start] == u' ' || text[start] == u'\t')) ++start;
  while (end > start && (text[end - 1] == u' ' || text[end - 1] == u'\t')) --end;
  // For " a b" followed by a tab, start stops at 1 and end at 4, giving "a b". In a text of blanks
  // alone start runs up to end, and the result is empty.
  return text.mid(start, end - start);
}
}  // namespace

QWidget* SettingsWindowController::groupRow(SettingsPlugins::Group group) const {
  const SettingsPlugins::GroupFactory factory = SettingsPlugins::group(group);
  // Null when no factory is registered for the group; the panes then leave out the whole row,
  // label included.
  return factory ? factory() : nullptr;
}

// ---- General ----

QWidget* SettingsWindowController::generalPane() {
  BrevaneSettings& settings = BrevaneSettings::shared();
  auto* recorderView = new HotKeyRecorderView(storedHotKey());
  recorder = recorderView;
  // The callbacks below belong to widgets and may run late, so they hold a weak pointer to the
  // controller and check it each time.
  QPointer<SettingsWindowController> weak(this);
  recorderView->onCapture = [weak](const HotKeySpec& spec) -> std::optional<QString> {
    // No text means no refusal, so without an applyHotKey hook the recorder's choice stands.
    if (!weak || !weak->applyHotKey) return std::nullopt;
    return weak->applyHotKey(spec);
  };
  auto* restore = pushButton(QStringLiteral("Restore Default"), [weak] {
    if (weak) weak->restoreDefaultHotKey();
  });
  auto* message = new SettingsLabel(QString(), 11, SettingsLabel::Role::error, 320);
  message->hide();
  recorderMessage = message;
  // What to press, and that Escape cancels, holds only while a shortcut is being recorded. Its
  // room stays when hidden, so the pane does not move as recording starts and stops.
  SettingsLabel* prompt = caption(QStringLiteral("Press the combination you want. Escape cancels."));
  QSizePolicy keepRoom = prompt->sizePolicy();
  keepRoom.setRetainSizeWhenHidden(true);
  prompt->setSizePolicy(keepRoom);
  prompt->setVisible(recorderView->isRecording);
  recorderPrompt = prompt;
  QPointer<HotKeyRecorderView> weakRecorder(recorderView);
  // One notification drives both labels: the error text, and the prompt that is visible only while
  // recording.
  recorderView->messageChanged = [weak, weakRecorder] {
    if (!weak || !weakRecorder) return;
    weak->showRecorderMessage(weakRecorder->message);
    if (weak->recorderPrompt) weak->recorderPrompt->setVisible(weakRecorder->isRecording);
  };
  QWidget* shortcut = stack({row({recorderView, restore}), message, prompt});

  menuBarCheckbox = checkbox(QStringLiteral("Show Brevane in the tray"),
                             [](bool on) { BrevaneSettings::shared().setShowMenuBarIcon(on); });
  dockCheckbox = checkbox(QStringLiteral("Show Brevane in the taskbar"),
                          [](bool on) { BrevaneSettings::shared().setShowInDock(on); });
  animateIconsCheckbox =
      checkbox(QStringLiteral("Animate icons"), [](bool on) { BrevaneSettings::shared().setAnimateIcons(on); });
  setChecked(menuBarCheckbox, settings.showMenuBarIcon());
  setChecked(dockCheckbox, settings.showInDock());
  setChecked(animateIconsCheckbox, settings.animateIcons());

  closeAfterCheckbox = checkbox(QStringLiteral("Close Brevane after running an action"),
                                [](bool on) { BrevaneSettings::shared().setCloseAfterAction(on); });
  setChecked(closeAfterCheckbox, settings.closeAfterAction());

  // The new state is not passed along. toggleStartAtLogin() reads it from the box, and may set the
  // box back afterwards.
  loginCheckbox = checkbox(QStringLiteral("Start Brevane when I log in"), [weak](bool) {
    if (weak) weak->toggleStartAtLogin();
  });
  setChecked(loginCheckbox, loginCheckboxState());
  auto* note = new SettingsLabel(QString(), 11, SettingsLabel::Role::secondary, 320);
  loginNote = note;
  // In an installed copy the note stays hidden until toggleStartAtLogin() has something to put in
  // it; otherwise it explains from the start why login start cannot work.
  if (runsAsInstalledApplication()) {
    note->hide();
  } else {
    note->setText(QStringLiteral("This copy is not installed, so the desktop cannot start it at login."));
  }

  QList<QPair<QString, QWidget*>> rows{
      {QStringLiteral("Shortcut:"), shortcut},
      {QStringLiteral("Appearance:"), stack({menuBarCheckbox, dockCheckbox, animateIconsCheckbox})},
      {QStringLiteral("Actions:"), stack({closeAfterCheckbox})},
  };
  // The startup row is added after the list is built so that the optional clipboard row can stand
  // before it.
  if (QWidget* clipboard = groupRow(SettingsPlugins::Group::clipboard)) rows << qMakePair(QStringLiteral("Clipboard:"), clipboard);
  rows << qMakePair(QStringLiteral("Startup:"), stack({loginCheckbox, note}));
  firstControl_ = recorderView;
  return grid(rows);
}

void SettingsWindowController::restoreDefaultHotKey() {
  const HotKeySpec fallback = HotKeySpec::optionSpace();
  if (applyHotKey) {
    // The hook is tried before anything on screen changes. If it refuses, the reason is shown and
    // the recorder keeps the combination it had.
    if (const std::optional<QString> refusal = applyHotKey(fallback)) {
      showRecorderMessage(*refusal);
      return;
    }
  }
  showRecorderMessage(QString());
  if (recorder) {
    // The recorder keeps its own copy of the message, and messageChanged copies it to the label,
    // so clearing the label alone could let the old text come back.
    recorder->message.clear();
    recorder->currentSpec = fallback;
    recorder->redraw();
  }
}

bool SettingsWindowController::runsAsInstalledApplication() const {
  // With no hook set, the copy counts as not installed.
  return loginItem.installed && loginItem.installed();
}

bool SettingsWindowController::loginCheckboxState() const {
  // An installed copy asks the login item for its real state, since that can differ from the
  // preference. Other copies have only the stored preference to show.
  if (runsAsInstalledApplication()) return loginItem.enabled && loginItem.enabled();
  return BrevaneSettings::shared().startAtLogin();
}

void SettingsWindowController::toggleStartAtLogin() {
  if (!loginCheckbox) return;
  const bool on = loginCheckbox->isChecked();
  QString sentence;
  // Three ways in order of preference: the controller's own hook, the setter held by the settings,
  // and last just storing the preference. The first two return the sentence for the note; the
  // third leaves it empty.
  if (loginItem.set) {
    sentence = loginItem.set(on);
  } else if (BrevaneSettings::shared().loginItemSetter) {
    sentence = BrevaneSettings::shared().loginItemSetter(on);
  } else {
    BrevaneSettings::shared().setStartAtLogin(on);
  }
  if (loginNote) {
    loginNote->setText(sentence);
    loginNote->show();
  }
  // The state is read back instead of assumed, so the box returns to its old position when the
  // change did not take effect.
  setChecked(loginCheckbox, loginCheckboxState());
  // The note may have appeared or changed its height, so the window is fitted to the pane again.
  if (pane_) resizeToPane(pane_);
}

// ---- Assistant ----

QWidget* SettingsWindowController::assistantPane() {
  // Read once for the whole pane, because the choice decides which rows exist: the key section for
  // OpenRouter, the model field for Codex, and neither for Claude.
  const Assistant assistant = storedAssistant();
  auto* popUp = new KeyboardPopUpButton;
  for (Assistant a : {Assistant::codex, Assistant::claude, Assistant::apiKey}) {
    const QString title = a == Assistant::codex    ? QStringLiteral("ChatGPT through Codex")
                          : a == Assistant::claude ? QStringLiteral("Claude through Claude Code")
                                                   : QStringLiteral("OpenRouter API Key");
    // The raw value travels with each item, so pickAssistant() depends on neither the title nor
    // the order of the menu.
    popUp->addItem(title, AssistantKind::rawValue(a));
  }
  popUp->selectRepresented(AssistantKind::rawValue(assistant));
  assistantPopUp = popUp;
  // Records which assistant this layout was built for. refreshControls() compares it with the
  // stored one to decide whether the pane must be rebuilt.
  shownAssistant = assistant;
  QPointer<SettingsWindowController> weak(this);
  // QComboBox emits activated only for a choice made by the user, so the selectRepresented() call
  // in refreshControls() does not come back here as a new pick.
  connect(popUp, &QComboBox::activated, this, [weak] {
    if (weak) weak->pickAssistant();
  });
  firstControl_ = popUp;

  QList<QPair<QString, QWidget*>> rows;
  if (assistant == Assistant::apiKey) {
    // The key section comes from a registered factory. Its introduction and link go under the menu
    // and its own rows follow; with no section, the menu stands alone.
    if (SettingsPlugins::KeySectionFactory factory = SettingsPlugins::keySection()) openRouterSection = factory(*this);
    if (openRouterSection) {
      rows << qMakePair(QStringLiteral("Assistant:"), stack({popUp, openRouterSection->intro(), openRouterSection->link()}));
      rows += openRouterSection->rows();
    } else {
      rows << qMakePair(QStringLiteral("Assistant:"), stack({popUp}));
    }
  } else {
    rows << qMakePair(QStringLiteral("Assistant:"),
                      stack({popUp, caption(QStringLiteral("Codex and Claude Code answer with the subscription you "
                                                           "already pay for. Brevane stores no credentials for them."))}));
    if (assistant == Assistant::codex) {
      auto* field = new QLineEdit(storedCodexModel());
      field->setFixedWidth(220);
      modelField = field;
      // editingFinished comes with Enter and also when the field loses focus, so commitModel()
      // must cope with being called twice or with nothing changed.
      connect(field, &QLineEdit::editingFinished, this, [weak] {
        if (weak) weak->commitModel();
      });
      rows << qMakePair(QStringLiteral("ChatGPT model:"), static_cast<QWidget*>(field));
    }
  }

  sentencesCheckbox = checkbox(QStringLiteral("Answer sentences automatically"),
                               [](bool on) { BrevaneSettings::shared().setAnswerSentencesAutomatically(on); });
  setChecked(sentencesCheckbox, BrevaneSettings::shared().answerSentencesAutomatically());
  rows << qMakePair(
      QStringLiteral("Sentences:"),
      stack({sentencesCheckbox,
             caption(QStringLiteral("When a search reads like a sentence, such as \"find my offer "
                                    "letter from last week\", Brevane sends the text to the chosen assistant after "
                                    "a short pause, without Enter being pressed, and searches for the files it "
                                    "describes. When this is off, the text is sent only when you press Enter on "
                                    "the Search files for row or choose Ask."))}));
  // Both groups are optional: groupRow() returns null for one that is not registered, and its row
  // is left out.
  if (QWidget* commands = groupRow(SettingsPlugins::Group::aiCommands)) rows << qMakePair(QStringLiteral("AI commands:"), commands);
  if (QWidget* saved = groupRow(SettingsPlugins::Group::conversations)) rows << qMakePair(QStringLiteral("Conversations:"), saved);
  return grid(rows);
}

void SettingsWindowController::pickAssistant() {
  if (!assistantPopUp) return;
  const QString raw = assistantPopUp->representedValue();
  // A value that names no known assistant is ignored, so it never reaches the settings.
  if (!AssistantKind::fromRaw(raw)) return;
  // The change notification rebuilds the pane for the new assistant on a later turn.
  BrevaneSettings::shared().setAssistant(raw);
}

void SettingsWindowController::commitModel() {
  if (!modelField) return;
  const QString model = trimBlanks(modelField->text());
  if (model.isEmpty()) {
    // An empty name is not stored; the field goes back to the model in use.
    modelField->setText(storedCodexModel());
    return;
  }
  // The second test matters when the text equals the default. storedCodexModel() returns that
  // default while nothing is stored, so the comparison alone would see no change, and the name
  // would never be recorded as the user's choice.
  if (model != storedCodexModel() || !BrevaneSettings::shared().defaults().contains(QStringLiteral("codexModel")))
    BrevaneSettings::shared().setCodexModel(model);
  // Shows the trimmed text. The comparison avoids a needless setText(), which would move the
  // cursor to the end.
  if (modelField->text() != model) modelField->setText(model);
}

// ---- Privacy ----

QString SettingsWindowController::permissionSummary() {
  // The desktop's accessibility bus is what lets Brevane read other applications; there is no
  // permission to grant beyond it being there.
  const bool trusted = AtspiBus::available();
  return QStringLiteral("Accessibility: ") +
         (trusted ? QStringLiteral("granted") : QStringLiteral("not granted, and not needed")) + u'\n' +
         FileAccess::summary() + QStringLiteral("\nScreen capture: nothing to allow under X11; Wayland desktops ask first");
}

QString SettingsWindowController::privacyStatement(const std::optional<UpdateCheck>& updateCheck) {
  QStringList lines{
      QStringLiteral("Brevane asks for no system permission when it launches. Anything the "
                     "desktop asks about follows a button that says what comes next. Searching runs against a "
                     "local index. Only these leave this computer:"),
      QStringLiteral("\u2022 Questions, and searches that read like sentences, sent to the assistant chosen in Assistant"),
      QStringLiteral("\u2022 The daily usage counts, when Send anonymous usage counts is on"),
      QStringLiteral("\u2022 Currency rates from the European Central Bank, fetched at most once a day when a conversion "
                     "needs them"),
      QStringLiteral("\u2022 With OpenRouter chosen, the key check and the list of models at ") + kOpenRouterDomain,
  };
  if (updateCheck) {
    // Inserted before the last line, so that the OpenRouter entry stays at the end: with five
    // lines the new one takes index 4, right after the currency rates.
    lines.insert(lines.size() - 1, QStringLiteral("\u2022 A check for updates at ") + updateCheck->host +
                                       (updateCheck->hourly ? QStringLiteral(" once an hour") : QStringLiteral(" once a day")));
  }
  return lines.join(u'\n');
}

QWidget* SettingsWindowController::privacyPane() {
  QPointer<SettingsWindowController> weak(this);
  // This switch is kept by UsageData, not BrevaneSettings. The caption's promise that turning it
  // off deletes unsent counts therefore rests on setEnabled().
  usageCheckbox = checkbox(QStringLiteral("Send anonymous usage counts"), [](bool on) { UsageData::shared().setEnabled(on); });
  setChecked(usageCheckbox, UsageData::shared().isEnabled());
  QWidget* usage = stack({usageCheckbox,
                          caption(QStringLiteral("Counts only, never content. No search text, file names, paths, clipboard "
                                                 "contents, questions or answers are ever included. Sent once a day. "
                                                 "Turning this off deletes the counts not yet sent.")),
                          pushButton(QStringLiteral("Show What Is Sent"), [weak] {
                            if (weak) weak->showUsagePayload();
                          })});

  loggingCheckbox = checkbox(QStringLiteral("Write a diagnostic trace to the system log"),
                             [](bool on) { BrevaneSettings::shared().setDiagnosticLogging(on); });
  setChecked(loggingCheckbox, BrevaneSettings::shared().diagnosticLogging());
  QWidget* diagnostics =
      stack({loggingCheckbox, caption(QStringLiteral("Leave this off unless a problem is being investigated. Text typed "
                                                     "into the search field is written as private, so the system log "
                                                     "hides it."))});

  // The summary is read once, when the pane is built, and does not follow later changes while the
  // pane is open.
  auto* summary = new SettingsLabel(permissionSummary(), 12, SettingsLabel::Role::label, 360);
  QWidget* permissions = stack({summary, pushButton(QStringLiteral("Run Setup Again"), [weak] {
                                  if (weak) weak->runSetupAgain();
                                })});

  QWidget* data = stack({pushButton(QStringLiteral("Open Data Folder"),
                                    [weak] {
                                      if (weak) weak->revealDataFolder();
                                    }),
                         caption(PrivateStore::directory())});

  firstControl_ = loggingCheckbox;
  // Without an updateCheck hook the statement is built with no value, and the line about updates
  // is left out.
  return grid({{QStringLiteral("Usage data:"), usage},
               {QStringLiteral("Diagnostics:"), diagnostics},
               {QStringLiteral("Permissions:"), permissions},
               {QStringLiteral("Data:"), data},
               {QString(), caption(privacyStatement(updateCheck ? updateCheck() : std::nullopt))}});
}

void SettingsWindowController::showUsagePayload() {
  // The alert is modal to the settings window, so without one there is nothing to attach it to.
  if (!window_) return;
  // Taken once, so the text that is shown and the text that Copy puts on the clipboard are the
  // same even if counting goes on meanwhile.
  const UsageData::NextPayload next = UsageData::shared().nextPayload();
  auto* alert = new QMessageBox(window_);
  // open() returns at once, so the alert has to outlive this method. It is allocated on the heap
  // and deletes itself when closed.
  alert->setAttribute(Qt::WA_DeleteOnClose);
  alert->setWindowModality(Qt::WindowModal);
  alert->setWindowTitle(QStringLiteral("Brevane"));
  alert->setText(next.isToday ? QStringLiteral("Today so far. This is sent after the day ends, in UTC, exactly as shown")
                              : QStringLiteral("This is exactly what will be sent next"));
  alert->setInformativeText(next.text);
  QPushButton* copy = alert->addButton(QStringLiteral("Copy"), QMessageBox::AcceptRole);
  alert->addButton(QStringLiteral("Done"), QMessageBox::RejectRole);
  alert->setDefaultButton(copy);
  // The handler runs after this method has returned and next is gone, so it captures its own copy
  // of the text. With the alert as context, the connection ends when the alert does.
  const QString text = next.text;
  connect(alert, &QMessageBox::buttonClicked, alert, [copy, text](QAbstractButton* clicked) {
    if (clicked != copy) return;
    Pasteboard& pasteboard = Pasteboards::general();
    pasteboard.clearContents();
    pasteboard.setString(text);
  });
  alert->open();
}

void SettingsWindowController::revealDataFolder() {
  const QString folder = PrivateStore::directory();
  QDir().mkpath(folder);  // a failure still leaves the reveal to try
  // Under test control or without a display only a trace line is written, so no file manager is
  // opened. The folder has been created by then in either case.
  if (Testing::controlEnabled() || Testing::isHeadless()) {
    BrevaneLog::trace(QStringLiteral("would reveal the data folder"));
    return;
  }
  Workspace::reveal(folder);
}

void SettingsWindowController::runSetupAgain() {
  // The setup window is reached through a hook; while none is set, the button does nothing.
  if (openSetup) openSetup();
}

// ---- About ----

QString SettingsWindowController::indexText() const {
  const qint64 count = indexedFileCount ? indexedFileCount() : 0;
  // No hook and a count of zero both read as still indexing, so the pane never claims "0 files
  // indexed".
  if (count <= 0) return QStringLiteral("Indexing\u2026");
  // The locale groups the digits: 12345 reads "12,345 files indexed" in US English.
  return QLocale().toString(count) + QStringLiteral(" files indexed");
}

QWidget* SettingsWindowController::aboutPane() {
  auto* icon = new QLabel;
  // Must come before the next line, which loads the icon from the Qt resource path ":/".
  ResultIcons::ensureResources();
  // The pixmap is asked for at the window's pixel ratio so that it stays sharp: at a ratio of 2
  // the 72-point icon can use 144 pixels a side. Before there is a window, 1.0 is used.
  icon->setPixmap(QIcon(QStringLiteral(":/brevane.png")).pixmap(QSize(72, 72), window_ ? window_->devicePixelRatioF() : 1.0));
  icon->setFixedSize(72, 72);
  icon->setScaledContents(true);
  auto* name = new SettingsLabel(QStringLiteral("Brevane"), 22, SettingsLabel::Role::label, 0);
  name->setFont(Glass::systemFont(22, QFont::DemiBold));
  auto* version = new SettingsLabel(QStringLiteral("Version ") + BrevaneSettings::version(), 13,
                                    SettingsLabel::Role::secondary, 0);
  auto* copyright = new SettingsLabel(BrevaneSettings::copyright(), 13, SettingsLabel::Role::secondary, 0);
  auto* index = new SettingsLabel(indexText(), 13, SettingsLabel::Role::secondary, 0);
  // The text is a snapshot from when the pane is built; the object name lets the label be found
  // again with findChild().
  index->setObjectName(QStringLiteral("indexLabel"));
  QPointer<SettingsWindowController> weak(this);
  KeyboardButton* close = pushButton(QStringLiteral("Close"), [weak] {
    if (weak) weak->close();
  });
  close->setDefault(true);
  firstControl_ = close;
  return stack({icon, name, version, copyright, index,
                caption(QStringLiteral("A keyboard launcher that searches this computer "
                                       "and answers questions with the assistant already installed on it.")),
                close},
               10);
}

// ---- Sections whose feature is not in this copy ----

QWidget* SettingsWindowController::waitingPane(Section section) {
  // The section's title starts the sentence, so one method serves any section that has no pane of
  // its own.
  return grid({{QString(), caption(SettingsSections::title(section) +
                                   QStringLiteral(" settings arrive with a later version of Brevane."))}});
}

// ---- Keeping the controls on screen current ----

void SettingsWindowController::refreshControls() {
  // Copies the stored values back into whatever controls exist, so a setting changed elsewhere
  // shows up here. Each control is checked for null first, as only some panes may have been built.
  BrevaneSettings& settings = BrevaneSettings::shared();
  if (recorder) {
    recorder->currentSpec = storedHotKey();
    recorder->redraw();
  }
  setChecked(menuBarCheckbox, settings.showMenuBarIcon());
  setChecked(dockCheckbox, settings.showInDock());
  setChecked(closeAfterCheckbox, settings.closeAfterAction());
  setChecked(animateIconsCheckbox, settings.animateIcons());
  setChecked(loginCheckbox, loginCheckboxState());
  setChecked(loggingCheckbox, settings.diagnosticLogging());
  setChecked(sentencesCheckbox, settings.answerSentencesAutomatically());
  if (assistantPopUp) assistantPopUp->selectRepresented(AssistantKind::rawValue(storedAssistant()));
  // A field with the focus is left alone, so a refresh does not wipe out a name being typed;
  // commitModel() deals with that text when editing ends.
  if (modelField && !modelField->hasFocus()) modelField->setText(storedCodexModel());

  // Changing the assistant changes which rows exist, so setting values is not enough and the pane
  // has to be built again. This applies only while the Assistant section is the one shown.
  if (section_ == Section::assistant && shownAssistant && *shownAssistant != storedAssistant()) {
    // Not inside the notification: the pane that sent it may still be on the stack.
    QPointer<SettingsWindowController> weak(this);
    QTimer::singleShot(0, this, [weak] {
      if (!weak || weak->section_ != Section::assistant) return;
      // Everything is tested again when the timer fires. The user may have moved to another
      // section, and several notifications can queue several timers: after the first rebuild
      // shownAssistant matches the stored value, so the rest do nothing.
      if (!weak->shownAssistant || *weak->shownAssistant != storedAssistant()) weak->show(Section::assistant);
    });
  }
}
