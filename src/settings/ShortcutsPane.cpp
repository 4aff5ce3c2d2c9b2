#include "settings/ShortcutsPane.h"

#include <QHeaderView>
#include <QTableWidget>

#include "foundation/HotKeySpec.h"
#include "frontapp/ItemHotKeys.h"
#include "frontapp/WindowCommand.h"
#include "frontapp/WindowCommandRows.h"
#include "platform/PlatformWords.h"
#include "ui/KeyboardButton.h"
#include "ui/SettingsKit.h"
#include "ui/SettingsLabel.h"
#include "settings/SettingsWindow.h"
#include "ui/HotKeyRecorderView.h"

namespace {
const char* const kColumns[] = {"hotkey", "title", "kind", "state"};
constexpr int kWidth = 470;

QString display(const HotKeySpec& spec) { return PlatformWords::shortcut(spec, PlatformWords::KeyPlace::global); }
}  // namespace

QString ShortcutsPane::cellText(const QString& column, const ItemShortcut& shortcut) {
  if (column == u"hotkey") {
    const std::optional<HotKeySpec> spec = HotKeySpec::parse(shortcut.hotkey);
    return spec ? display(*spec) : shortcut.hotkey;
  }
  if (column == u"title") return shortcut.title;
  if (column == u"kind") return shortcut.kind.isEmpty() ? QString() : shortcut.kind.left(1).toUpper() + shortcut.kind.mid(1);
  return ItemHotKeys::shared().state(shortcut);
}

ShortcutsPane::ShortcutsPane(SettingsWindowController&) {
  table_ = new QTableWidget(0, 4);
  table_->setObjectName(QStringLiteral("shortcutsTable"));
  table_->setHorizontalHeaderLabels(
      {QStringLiteral("Shortcut"), QStringLiteral("Opens"), QStringLiteral("Kind"), QStringLiteral("State")});
  const int widths[] = {90, 150, 80, 140};
  for (int c = 0; c < 4; ++c) table_->setColumnWidth(c, widths[c]);
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->verticalHeader()->hide();
  table_->verticalHeader()->setDefaultSectionSize(24);
  table_->setAlternatingRowColors(true);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  table_->setFixedSize(kWidth, 150);
  QObject::connect(table_, &QTableWidget::itemSelectionChanged, table_, [this] { selectionChanged(); });

  recorder_ = new HotKeyRecorderView(HotKeySpec::optionSpace());
  recorder_->setFixedWidth(160);
  recorder_->onCapture = [this](const HotKeySpec& spec) { return capture(spec); };

  prompt_ = new SettingsLabel(QString(), 12, SettingsLabel::Role::label, kWidth);
  QFont medium = prompt_->font();
  medium.setWeight(QFont::Medium);
  prompt_->setFont(medium);
  prompt_->hide();
  message_ = new SettingsLabel(QString(), 11, SettingsLabel::Role::secondary, kWidth);
  message_->hide();

  windowCommands_ = new KeyboardPopUpButton;
  for (const WindowCommand command : WindowCommands::allCases())
    windowCommands_->addItem(WindowCommands::title(command), WindowCommands::rawValue(command));

  KeyboardButton* remove = SettingsKit::pushButton(QStringLiteral("Remove"), [this] { removeSelected(); });
  KeyboardButton* record =
      SettingsKit::pushButton(QStringLiteral("Record Shortcut\u2026"), [this] { recordWindowShortcut(); });
  SettingsLabel* windowsCaption = SettingsKit::caption(
      QStringLiteral("Moves the front window of the app in front. None has a shortcut until you record one."));
  windowsCaption->setWrapWidth(kWidth);
  SettingsLabel* help = SettingsKit::caption(QStringLiteral(
      "Highlight a result in Brevane, press the right arrow and choose Assign Shortcut to give any application, file, "
      "folder, quicklink, snippet or command its own shortcut. Highlight one here and press a new combination to "
      "change it."));
  help->setWrapWidth(kWidth);

  view_ = SettingsKit::grid({
      {QStringLiteral("Shortcuts:"), table_},
      {QStringLiteral("Change:"),
       SettingsKit::stack({prompt_, SettingsKit::row({recorder_, remove}), message_})},
      {QStringLiteral("Windows:"),
       SettingsKit::stack({SettingsKit::row({windowCommands_, record}), windowsCaption})},
      {QString(), help},
  });
  firstControl_ = table_;
  reloadTable();
}

ShortcutsPane::~ShortcutsPane() = default;

QWidget* ShortcutsPane::firstControl() const { return firstControl_; }

QString ShortcutsPane::message() const { return message_ ? message_->text() : QString(); }

void ShortcutsPane::setMessage(const QString& text) {
  if (!message_) return;
  message_->setText(text);
  // No empty line under the recorder while there is nothing to say.
  message_->setVisible(!text.isEmpty());
}

void ShortcutsPane::reloadTable() {
  const QList<ItemShortcut> items = ItemHotKeys::shared().store().all();
  const QString selected = selectedShortcut() ? selectedShortcut()->id : QString();
  const QSignalBlocker quiet(table_);
  table_->clearSelection();
  table_->setRowCount(int(items.size()));
  for (int r = 0; r < items.size(); ++r) {
    for (int c = 0; c < 4; ++c) {
      auto* item = new QTableWidgetItem(cellText(QString::fromLatin1(kColumns[c]), items[r]));
      item->setToolTip(item->text());
      table_->setItem(r, c, item);
    }
  }
  // The highlighted shortcut stays highlighted when the list is read again.
  for (int r = 0; r < items.size(); ++r)
    if (!selected.isEmpty() && items[r].id == selected) table_->selectRow(r);
}

std::optional<ItemShortcut> ShortcutsPane::selectedShortcut() const {
  if (!table_) return std::nullopt;
  const QList<QTableWidgetSelectionRange> ranges = table_->selectedRanges();
  if (ranges.isEmpty()) return std::nullopt;
  const int row = ranges.first().topRow();
  const QList<ItemShortcut> items = ItemHotKeys::shared().store().all();
  if (row < 0 || row >= items.size()) return std::nullopt;
  return items[row];
}

void ShortcutsPane::clearPending() {
  pending_.reset();
  prompt_->hide();
}

void ShortcutsPane::beginAssigning(const ItemShortcutTarget& target) {
  pending_ = target;
  {
    const QSignalBlocker quiet(table_);
    table_->clearSelection();
  }
  QString note;
  if (const std::optional<ItemShortcut> existing = ItemHotKeys::shared().store().item(target)) {
    if (const std::optional<HotKeySpec> spec = HotKeySpec::parse(existing->hotkey))
      note = QStringLiteral(" It is ") + display(*spec) + QStringLiteral(" now.");
  }
  prompt_->setText(QStringLiteral("Press the shortcut for ") + target.title + u'.' + note +
                   QStringLiteral(" Escape cancels."));
  prompt_->show();
  setMessage(QString());
  firstControl_ = recorder_;
  recorder_->setFocus(Qt::OtherFocusReason);
  recorder_->isRecording = true;
  recorder_->redraw();
}

std::optional<QString> ShortcutsPane::capture(const HotKeySpec& spec) {
  std::optional<ItemShortcutTarget> item = pending_;
  if (!item) {
    if (const std::optional<ItemShortcut> selected = selectedShortcut()) {
      if (const std::optional<ItemShortcutKind> kind = ItemShortcutKinds::fromRaw(selected->kind))
        item = ItemShortcutTarget{*kind, selected->target, selected->title};
    }
  }
  if (!item) {
    const QString sentence = QStringLiteral(
        "Highlight a shortcut in the list to change it, or use Assign Shortcut on a result in Brevane.");
    setMessage(sentence);
    return sentence;
  }
  if (const std::optional<QString> refused = ItemHotKeys::shared().assign(spec, *item)) {
    setMessage(*refused);
    return refused;
  }
  clearPending();
  setMessage(item->title + QStringLiteral(" now has ") + display(spec) + u'.');
  reloadTable();
  return std::nullopt;
}

void ShortcutsPane::selectionChanged() {
  const std::optional<ItemShortcut> selected = selectedShortcut();
  if (!selected) return;
  const std::optional<HotKeySpec> spec = HotKeySpec::parse(selected->hotkey);
  if (!spec) return;
  clearPending();
  recorder_->currentSpec = *spec;
  recorder_->redraw();
}

void ShortcutsPane::removeSelected() {
  const std::optional<ItemShortcut> selected = selectedShortcut();
  if (!selected) {
    setMessage(QStringLiteral("Highlight a shortcut in the list to remove it."));
    return;
  }
  ItemHotKeys& hotKeys = ItemHotKeys::shared();
  if (hotKeys.store().remove(selected->id)) hotKeys.reload();
  setMessage(selected->title + QStringLiteral(" no longer has a shortcut."));
  reloadTable();
}

void ShortcutsPane::recordWindowShortcut() {
  const int index = windowCommands_->currentIndex();
  const QList<WindowCommand>& commands = WindowCommands::allCases();
  if (index < 0 || index >= commands.size()) return;
  const WindowCommand command = commands[index];
  beginAssigning({ItemShortcutKind::command, WindowCommandRows::kPrefix + WindowCommands::rawValue(command),
                  WindowCommands::title(command)});
}

bool ShortcutsPane::selectForTesting(const QString& id) {
  const QList<ItemShortcut> items = ItemHotKeys::shared().store().all();
  for (int r = 0; r < items.size() && r < table_->rowCount(); ++r) {
    if (items[r].id != id) continue;
    clearPending();
    table_->clearSelection();
    table_->selectRow(r);
    return true;
  }
  return false;
}

QStringList ShortcutsPane::report() const {
  return {QStringLiteral("shortcutsPending: ") + (pending_ ? pending_->title : QStringLiteral("none")),
          QStringLiteral("shortcutsPrompt: ") + (prompt_->isHidden() ? QString() : prompt_->text()),
          QStringLiteral("shortcutsRecording: ") + (recorder_->isRecording ? QStringLiteral("true") : QStringLiteral("false")),
          QStringLiteral("shortcutsMessage: ") + message_->text(),
          QStringLiteral("shortcutsRows: ") + QString::number(table_->rowCount()),
          QStringLiteral("shortcutsWindowCommands: ") + QString::number(windowCommands_->count())};
}
