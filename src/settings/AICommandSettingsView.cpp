/*
 * Builds the controls that edit the AI command shortcut and the saved prompts, and applies each
 * edit straight to AICommandController or SavedPromptStore. The table is a copy of the store's
 * list, with row r showing item r, so a successful change is followed by reloadTable(). editingID_
 * decides what save() does: empty means add, otherwise update the prompt with that identifier.
 * Selecting a row fills the form and sets the identifier; newPrompt() clears both.
 */
#include "settings/AICommandSettingsView.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QTableWidget>
#include <QVBoxLayout>

#include "foundation/HotKeySpec.h"
#include "foundation/Text.h"
#include "ui/KeyboardButton.h"
#include "ui/SettingsKit.h"
#include "ui/SettingsLabel.h"
#include "settings/SettingsWindow.h"
#include "snippets/AICommandController.h"
#include "snippets/AICommands.h"
#include "snippets/TextActionSettings.h"
#include "ui/HotKeyRecorderView.h"

namespace {
// Becomes null by itself when the widget is destroyed, so current() never returns a dangling
// pointer.
QPointer<AICommandSettingsView> gCurrent;
const QString kDefaultShortcut = QStringLiteral("ctrl+cmd+a");

SettingsLabel* secondary(const QString& text = QString()) {
  return new SettingsLabel(text, 11, SettingsLabel::Role::secondary, 470);
}

QLineEdit* field(const QString& placeholder, int width) {
  auto* edit = new QLineEdit;
  edit->setPlaceholderText(placeholder);
  edit->setFixedWidth(width);
  return edit;
}
}  // namespace

AICommandSettingsView* AICommandSettingsView::current() { return gCurrent.data(); }

AICommandSettingsView::AICommandSettingsView() {
  gCurrent = this;
  const std::optional<HotKeySpec> stored = HotKeySpec::parse(TextActionSettings::current().aiCommandShortcut);
  // A stored text that does not parse shows the default instead. The argument of value_or() is
  // evaluated either way, so kDefaultShortcut must itself be a text that HotKeySpec::parse()
  // accepts; restoreShortcut() relies on the same.
  recorder_ = new HotKeyRecorderView(stored.value_or(*HotKeySpec::parse(kDefaultShortcut)));
  recorder_->setFixedWidth(160);
  QPointer<AICommandSettingsView> weak(this);
  recorder_->onCapture = [weak](const HotKeySpec& spec) -> std::optional<QString> {
    // The controller is asked first and the message refreshed second, so the refresh reads
    // hotKeyProblem as this call left it. The refusal, if there is one, goes back to the recorder.
    const std::optional<QString> refusal = AICommandController::shared().setShortcut(spec.spec());
    if (weak) weak->refreshShortcutMessage();
    return refusal;
  };
  // The recorder's refusal is shown under it, where the shortcut's other notices go.
  recorder_->messageChanged = [weak] {
    if (weak) weak->refreshShortcutMessage();
  };
  shortcutMessage_ = secondary();

  table_ = new QTableWidget(0, 2);
  table_->setHorizontalHeaderLabels({QStringLiteral("Saved prompt"), QStringLiteral("Instruction")});
  table_->setColumnWidth(0, 140);
  table_->setColumnWidth(1, 320);
  table_->verticalHeader()->hide();
  table_->verticalHeader()->setDefaultSectionSize(22);
  table_->setAlternatingRowColors(true);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  // The cells are read-only; a prompt is edited in the two fields below the table, through
  // selectionChanged() and save().
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  table_->setFixedSize(470, 110);
  connect(table_, &QTableWidget::itemSelectionChanged, this, [this] { selectionChanged(); });

  nameField_ = field(QStringLiteral("Name"), 130);
  instructionField_ = field(QStringLiteral("Instruction, such as: Rewrite this as a haiku"), 330);
  saveButton_ = SettingsKit::pushButton(QStringLiteral("Add"), [this] { save(); });
  formMessage_ = secondary();

  // A fixed vertical policy keeps the layout from stretching a row of controls when the view is
  // given spare height.
  const auto fixedRow = [](const QList<QWidget*>& views) {
    QWidget* r = SettingsKit::row(views);
    r->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    return r;
  };
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  const QList<QWidget*> members{
      fixedRow({recorder_, SettingsKit::pushButton(QStringLiteral("Restore Default"), [this] { restoreShortcut(); }),
                SettingsKit::pushButton(QStringLiteral("Turn Off"), [this] { clearShortcut(); })}),
      shortcutMessage_,
      table_,
      fixedRow({nameField_, instructionField_}),
      fixedRow({saveButton_, SettingsKit::pushButton(QStringLiteral("New"), [this] { newPrompt(); }),
                SettingsKit::pushButton(QStringLiteral("Remove"), [this] { remove(); }),
                SettingsKit::pushButton(QStringLiteral("Move Up"), [this] { movePromptUp(); }),
                SettingsKit::pushButton(QStringLiteral("Move Down"), [this] { movePromptDown(); })}),
      formMessage_,
      secondary(QStringLiteral(
          "Select text in any app and press the shortcut to rewrite, fix, summarize or translate "
          "it. Saved prompts appear after the built-in commands. Enter puts the answer in place of the selection "
          "and Ctrl+C copies it. Other applications' text is read through the desktop's accessibility bus.")),
  };
  // The list order is the order on screen. Adding a widget to the layout also makes this view its
  // parent, which then owns and deletes it.
  for (QWidget* w : members) layout->addWidget(w, 0, Qt::AlignLeft);
  formMessage_->hide();
  reloadTable();
  refreshShortcutMessage();
}

QString AICommandSettingsView::formMessage() const { return formMessage_->text(); }
QString AICommandSettingsView::shortcutMessage() const { return shortcutMessage_->text(); }

void AICommandSettingsView::showFormMessage(const QString& text) {
  formMessage_->setText(text);
  formMessage_->setVisible(!text.isEmpty());
}

void AICommandSettingsView::refreshShortcutMessage() {
  const QString problem = AICommandController::shared().hotKeyProblem;
  QString text;
  // Only one notice fits, so they are ranked: the recorder's own message, then the controller's
  // problem, then the reminder that no shortcut is set. With none of these the label is hidden.
  if (!recorder_->message.isEmpty()) text = recorder_->message;
  else if (!problem.isEmpty()) text = problem;
  else if (TextActionSettings::current().aiCommandShortcut.isEmpty())
    text = QStringLiteral("No shortcut. AI Command is still in the launcher.");
  shortcutMessage_->setText(text);
  shortcutMessage_->setVisible(!text.isEmpty());
}

void AICommandSettingsView::restoreShortcut() {
  AICommandController::shared().setShortcut(kDefaultShortcut);
  recorder_->currentSpec = *HotKeySpec::parse(kDefaultShortcut);
  // Cleared before the refresh, because refreshShortcutMessage() prefers the recorder's message
  // and would otherwise go on showing an old refusal.
  recorder_->message.clear();
  recorder_->redraw();
  refreshShortcutMessage();
}

void AICommandSettingsView::clearShortcut() {
  AICommandController::shared().setShortcut(QString());
  recorder_->message.clear();
  refreshShortcutMessage();
}

void AICommandSettingsView::reloadTable() {
  const QList<SavedPrompt> prompts = SavedPromptStore::shared().items();
  // Replacing rows can change the selection. With the table's signals blocked, selectionChanged()
  // does not run halfway and overwrite the form. setItem() hands each new item to the table, which
  // deletes the one it replaces.
  const QSignalBlocker quiet(table_);
  table_->clearSelection();
  table_->setRowCount(int(prompts.size()));
  for (int r = 0; r < prompts.size(); ++r) {
    table_->setItem(r, 0, new QTableWidgetItem(prompts[r].name));
    table_->setItem(r, 1, new QTableWidgetItem(prompts[r].instruction));
  }
}

int AICommandSettingsView::selectedRow() const {
  const QList<QTableWidgetSelectionRange> ranges = table_->selectedRanges();
  // The table allows a single selected row, so the first range is the whole selection; -1 stands
  // for none.
  return ranges.isEmpty() ? -1 : ranges.first().topRow();
}

void AICommandSettingsView::selectRow(int row) {
  table_->clearSelection();
  // Signals are not blocked here, so selecting a row also loads its prompt into the form. A row
  // out of range only clears the selection.
  if (row >= 0 && row < table_->rowCount()) table_->selectRow(row);
}

void AICommandSettingsView::selectionChanged() {
  const QList<SavedPrompt> prompts = SavedPromptStore::shared().items();
  const int row = selectedRow();
  // An emptied selection leaves the form as it is, so clearing the table never discards what is
  // being typed.
  if (row < 0 || row >= prompts.size()) return;
  editingID_ = prompts[row].id;
  nameField_->setText(prompts[row].name);
  instructionField_->setText(prompts[row].instruction);
  saveButton_->setText(QStringLiteral("Save"));
}

void AICommandSettingsView::save() {
  const QString name = Text::trimBlanks(nameField_->text());
  const QString instruction = instructionField_->text().trimmed();
  if (name.isEmpty() || instruction.isEmpty()) {
    showFormMessage(QStringLiteral("A saved prompt needs a name and an instruction."));
    return;
  }
  if (!editingID_.isEmpty()) {
    // When the store reports the text as too large, the return comes before newPrompt(), so the
    // fields and editingID_ survive and the user can shorten the text and try again.
    if (SavedPromptStore::shared().update(editingID_, name, instruction) == StoreChange::tooLarge)
      return showFormMessage(SavedPromptStore::shared().tooLarge());
    showFormMessage(QStringLiteral("Saved ") + name + u'.');
  } else {
    if (!SavedPromptStore::shared().add(name, instruction)) return showFormMessage(SavedPromptStore::shared().tooLarge());
    showFormMessage(QStringLiteral("Added ") + name + u'.');
  }
  reloadTable();
  newPrompt();
}

void AICommandSettingsView::newPrompt() {
  // With no identifier the next save() adds a prompt, which is why the button goes back to "Add"
  // here.
  editingID_.clear();
  nameField_->clear();
  instructionField_->clear();
  saveButton_->setText(QStringLiteral("Add"));
  const QSignalBlocker quiet(table_);
  table_->clearSelection();
}

void AICommandSettingsView::remove() {
  const QList<SavedPrompt> prompts = SavedPromptStore::shared().items();
  const int row = selectedRow();
  if (row < 0 || row >= prompts.size()) return;
  SavedPromptStore::shared().remove(prompts[row].id);
  // prompts is a copy taken before the removal, so the name can still be read after the store has
  // dropped the item.
  showFormMessage(QStringLiteral("Removed ") + prompts[row].name + u'.');
  reloadTable();
  newPrompt();
}

void AICommandSettingsView::move(int offset) {
  const QList<SavedPrompt> prompts = SavedPromptStore::shared().items();
  const int row = selectedRow();
  if (row < 0 || row >= prompts.size()) return;
  // The store takes a target index, not an offset: moving row 2 up asks for index 1. If it
  // declines, the table and the selection stay as they are.
  if (!SavedPromptStore::shared().move(prompts[row].id, row + offset)) return;
  reloadTable();
  // reloadTable() cleared the selection. Selecting the prompt at its new row lets repeated clicks
  // go on moving the same one.
  selectRow(row + offset);
}

QString AICommandSettingsView::describe() const {
  QStringList names;
  // The names come from the store and the row count from the table, so the report shows when the
  // two disagree.
  for (const SavedPrompt& p : SavedPromptStore::shared().items()) names << p.name;
  return QStringList{QStringLiteral("settingsShortcut: ") + recorder_->currentSpec.spec(),
                     QStringLiteral("settingsPrompts: ") + names.join(QStringLiteral(", ")),
                     QStringLiteral("settingsTableRows: ") + QString::number(table_->rowCount()),
                     QStringLiteral("settingsMessage: ") + formMessage()}
      .join(u'\n');
}
