#include "settings/ShortcutsPane.h"

#include <QHeaderView>
#include <QTableWidget>

#include "foundation/HotKeySpec.h"
#include "frontapp/ItemHotKeys.h"
#include "frontapp/WindowCommand.h"
#include "frontapp/WindowCommandRows.h"
#include "foundation/Testing.h"
#include "platform/PlatformWords.h"
#include "ui/KeyboardButton.h"
#include "ui/SettingsKit.h"
#include "ui/SettingsLabel.h"
#include "settings/SettingsWindow.h"
#include "snippets/SnippetHotKeys.h"
#include "snippets/SnippetStore.h"
#include "ui/HotKeyRecorderView.h"

namespace {
const char* const kColumns[] = {"hotkey", "title", "kind", "state"};
constexpr int kWidth = 470;

QString display(const HotKeySpec& spec) { return PlatformWords::shortcut(spec, PlatformWords::KeyPlace::global); }
}  // namespace

QList<ShortcutsPane::Line> ShortcutsPane::lines() {
  QList<Line> made;
  for (const ItemShortcut& item : ItemHotKeys::shared().store().all()) made << Line{item, false};
  for (const Snippet& snippet : SnippetStore::shared().items()) {
    if (snippet.hotkey.isEmpty()) continue;
    made << Line{ItemShortcut{snippet.id, snippet.hotkey, ItemShortcutKinds::rawValue(ItemShortcutKind::snippet),
                              snippet.id, snippet.name},
                 true};
  }
  return made;
}

QString ShortcutsPane::cellText(const QString& column, const Line& line) {
  const ItemShortcut& shortcut = line.shortcut;
  if (column == u"hotkey") {
    const std::optional<HotKeySpec> spec = HotKeySpec::parse(shortcut.hotkey);
    return spec ? display(*spec) : shortcut.hotkey;
  }
  if (column == u"title") return shortcut.title;
  if (column == u"kind") return shortcut.kind.isEmpty() ? QString() : shortcut.kind.left(1).toUpper() + shortcut.kind.mid(1);
  if (!line.snippetsOwn) return ItemHotKeys::shared().state(shortcut);
  // A snippet's own shortcut, in the item shortcuts' words.
  const SnippetHotKeys& snippets = SnippetHotKeys::shared();
  if (const auto problem = snippets.problems().find(shortcut.id); problem != snippets.problems().end())
    return problem->second;
  if (snippets.isRegistered(shortcut.id)) return QStringLiteral("registered");
  if (Testing::isHeadless()) return QStringLiteral("assigned, not registered by a build under test");
  return QStringLiteral("not registered");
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
  showInRecorder(std::nullopt);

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
      "change it. Shortcuts given to snippets under Snippets are listed here too."));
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
  const QList<Line> shown = lines();
  const std::optional<Line> selected = selectedLine();
  const QSignalBlocker quiet(table_);
  table_->clearSelection();
  table_->setRowCount(int(shown.size()));
  for (int r = 0; r < shown.size(); ++r) {
    for (int c = 0; c < 4; ++c) {
      auto* item = new QTableWidgetItem(cellText(QString::fromLatin1(kColumns[c]), shown[r]));
      item->setToolTip(item->text());
      table_->setItem(r, c, item);
    }
  }
  // The highlighted shortcut stays highlighted when the list is read again.
  for (int r = 0; r < shown.size(); ++r)
    if (selected && shown[r].snippetsOwn == selected->snippetsOwn && shown[r].shortcut.id == selected->shortcut.id)
      table_->selectRow(r);
}

std::optional<ShortcutsPane::Line> ShortcutsPane::selectedLine() const {
  if (!table_) return std::nullopt;
  const QList<QTableWidgetSelectionRange> ranges = table_->selectedRanges();
  if (ranges.isEmpty()) return std::nullopt;
  const int row = ranges.first().topRow();
  const QList<Line> shown = lines();
  if (row < 0 || row >= shown.size()) return std::nullopt;
  return shown[row];
}

void ShortcutsPane::clearPending() {
  pending_.reset();
  prompt_->hide();
}

void ShortcutsPane::showInRecorder(const std::optional<HotKeySpec>& spec) {
  if (spec) {
    recorder_->currentSpec = *spec;
    recorder_->unsetTitle.reset();
  } else {
    recorder_->unsetTitle = QStringLiteral("None");
  }
  recorder_->redraw();
}

std::optional<QString> ShortcutsPane::changeSnippetShortcut(const ItemShortcut& line, const HotKeySpec& spec) {
  const std::optional<HotKeySpec> before = HotKeySpec::parse(line.hotkey);
  if (before && *before == spec) return std::nullopt;
  if (const std::optional<QString> refused = ItemHotKeys::shared().clash(spec)) return refused;
  SnippetStore& store = SnippetStore::shared();
  SnippetHotKeys& hotKeys = SnippetHotKeys::shared();
  const StoreChange changed = store.update(line.id, [&](Snippet& s) { s.hotkey = spec.spec(); });
  if (changed == StoreChange::unchanged) return line.title + QStringLiteral(" is no longer among the snippets.");
  if (changed == StoreChange::tooLarge) return store.tooLarge();
  hotKeys.reload();
  const auto problem = hotKeys.problems().find(line.id);
  if (problem == hotKeys.problems().end()) return std::nullopt;
  // Not taken after all: the snippet keeps the shortcut it had.
  const QString sentence = problem->second;
  store.update(line.id, [&](Snippet& s) { s.hotkey = line.hotkey; });
  hotKeys.reload();
  return sentence;
}

void ShortcutsPane::beginAssigning(const ItemShortcutTarget& target) {
  pending_ = target;
  {
    const QSignalBlocker quiet(table_);
    table_->clearSelection();
  }
  QString note;
  std::optional<HotKeySpec> now;
  if (const std::optional<ItemShortcut> existing = ItemHotKeys::shared().store().item(target)) {
    now = HotKeySpec::parse(existing->hotkey);
    if (now) note = QStringLiteral(" It is ") + display(*now) + QStringLiteral(" now.");
  }
  showInRecorder(now);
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
  const std::optional<Line> selected = item ? std::nullopt : selectedLine();
  if (selected && selected->snippetsOwn) {
    if (const std::optional<QString> refused = changeSnippetShortcut(selected->shortcut, spec)) {
      setMessage(*refused);
      return refused;
    }
    showInRecorder(spec);
    setMessage(selected->shortcut.title + QStringLiteral(" now has ") + display(spec) + u'.');
    reloadTable();
    return std::nullopt;
  }
  if (selected) {
    if (const std::optional<ItemShortcutKind> kind = ItemShortcutKinds::fromRaw(selected->shortcut.kind))
      item = ItemShortcutTarget{*kind, selected->shortcut.target, selected->shortcut.title};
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
  showInRecorder(spec);
  setMessage(item->title + QStringLiteral(" now has ") + display(spec) + u'.');
  reloadTable();
  return std::nullopt;
}

void ShortcutsPane::selectionChanged() {
  const std::optional<Line> selected = selectedLine();
  if (!selected) {
    // Nothing highlighted: the recorder shows no shortcut as if it were one's.
    if (!pending_) showInRecorder(std::nullopt);
    return;
  }
  const std::optional<HotKeySpec> spec = HotKeySpec::parse(selected->shortcut.hotkey);
  if (!spec) return;
  clearPending();
  showInRecorder(spec);
}

void ShortcutsPane::removeSelected() {
  const std::optional<Line> selected = selectedLine();
  if (!selected) {
    setMessage(QStringLiteral("Highlight a shortcut in the list to remove it."));
    return;
  }
  if (selected->snippetsOwn) {
    if (SnippetStore::shared().update(selected->shortcut.id, [](Snippet& s) { s.hotkey.clear(); }) == StoreChange::changed)
      SnippetHotKeys::shared().reload();
  } else {
    ItemHotKeys& hotKeys = ItemHotKeys::shared();
    if (hotKeys.store().remove(selected->shortcut.id)) hotKeys.reload();
  }
  setMessage(selected->shortcut.title + QStringLiteral(" no longer has a shortcut."));
  reloadTable();
  showInRecorder(std::nullopt);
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
  const QList<Line> shown = lines();
  for (int r = 0; r < shown.size() && r < table_->rowCount(); ++r) {
    if (shown[r].shortcut.id != id) continue;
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
