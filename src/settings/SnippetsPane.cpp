#include "settings/SnippetsPane.h"

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>

#include "foundation/HotKeySpec.h"
#include "platform/PlatformWords.h"
#include "ui/KeyboardButton.h"
#include "ui/SettingsKit.h"
#include "ui/SettingsLabel.h"
#include "settings/SettingsWindow.h"
#include "settings/TypingExpansionSettingsView.h"
#include "snippets/SnippetHotKeys.h"
#include "snippets/SnippetStore.h"
#include "snippets/TextActionSettings.h"
#include "snippets/TextTyper.h"
#include "ui/HotKeyRecorderView.h"

namespace {
const char* const kColumns[] = {"name", "hotkey", "body"};

QLineEdit* field(const QString& placeholder, int width) {
  auto* edit = new QLineEdit;
  edit->setPlaceholderText(placeholder);
  edit->setFixedWidth(width);
  return edit;
}
}  // namespace

SnippetsPane::Editor& SnippetsPane::editor() {
  static Editor state;
  return state;
}

QString SnippetsPane::shortcutText(const QString& stored) {
  // The stored form ("ctrl+opt+g") is for the file; the user reads the display form ("Ctrl+Alt+G").
  const std::optional<HotKeySpec> spec = HotKeySpec::parse(stored);
  return spec ? PlatformWords::shortcut(*spec, PlatformWords::KeyPlace::global) : stored;
}

QString SnippetsPane::cellText(const QString& column, const Snippet& snippet) {
  if (column == u"name") return snippet.name;
  if (column == u"hotkey") return snippet.hotkey.isEmpty() ? QStringLiteral("none") : shortcutText(snippet.hotkey);
  QString body = snippet.body;
  return body.replace(u'\n', QStringLiteral(" \u23ce "));
}

SnippetsPane::SnippetsPane(SettingsWindowController& owner) {
  table_ = new QTableWidget(0, 3);
  table_->setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Shortcut"), QStringLiteral("Types")});
  const int widths[] = {140, 120, 200};
  for (int c = 0; c < 3; ++c) table_->setColumnWidth(c, widths[c]);
  table_->verticalHeader()->hide();
  table_->verticalHeader()->setDefaultSectionSize(24);
  table_->setAlternatingRowColors(true);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  table_->setFixedSize(470, 150);
  QObject::connect(table_, &QTableWidget::itemSelectionChanged, table_, [this] { selectionChanged(); });

  nameField_ = field(QStringLiteral("Name"), 130);
  bodyField_ = field(QStringLiteral("Text to type"), 200);
  // A new snippet's trigger comes from its name: a clash with another trigger is said as it is typed.
  QObject::connect(nameField_, &QLineEdit::textChanged, nameField_, [this] { refreshSnippetMessage(); });
  recorder_ = new HotKeyRecorderView(HotKeySpec::optionSpace());
  recorder_->setFixedWidth(160);
  recorder_->onCapture = [this](const HotKeySpec& spec) -> std::optional<QString> {
    editor().pendingSnippetHotKey = spec.spec();
    recorder_->unsetTitle.reset();
    refreshSnippetMessage();
    return std::nullopt;
  };
  returnCheckbox_ = owner.checkbox(QStringLiteral("Press Enter after typing"), [this](bool) { toggleSnippetReturn(); });
  returnCheckbox_->setChecked(editor().pendingSnippetReturn);
  saveButton_ = SettingsKit::pushButton(QStringLiteral("Add"), [this] { saveSnippet(); });

  message_ = new SettingsLabel(QString(), 11, SettingsLabel::Role::secondary, 470);
  SettingsLabel* caption = SettingsKit::caption(QStringLiteral(
      "A shortcut types the text into whatever application is in front. This needs an X11 "
      "session or XWayland.\n{date} today, {date:long} today written out, {time} now, {datetime} both, {clipboard} "
      "what is on the clipboard, {cursor} where to start typing"));
  caption->setWrapWidth(470);

  const auto fixedRow = [](const QList<QWidget*>& views) {
    QWidget* r = SettingsKit::row(views);
    r->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    return r;
  };
  QWidget* editorStack = SettingsKit::stack({
      fixedRow({nameField_, bodyField_}),
      fixedRow({new QLabel(QStringLiteral("Shortcut:")), recorder_}),
      returnCheckbox_,
      fixedRow({saveButton_, SettingsKit::pushButton(QStringLiteral("New"), [this] { newSnippet(); }),
                SettingsKit::pushButton(QStringLiteral("Remove"), [this] { removeSnippet(); }),
                SettingsKit::pushButton(QStringLiteral("Clear Shortcut"), [this] { clearSnippetHotKey(); })}),
  });
  view_ = SettingsKit::grid({
      {QStringLiteral("Snippets:"), table_},
      {QStringLiteral("Edit:"), editorStack},
      {QString(), SettingsKit::stack({message_, caption})},
      {QStringLiteral("While typing:"), new TypingExpansionSettingsView},
  });
  reloadTable();
  showPendingShortcut();
  refreshSnippetMessage();
}

SnippetsPane::~SnippetsPane() = default;

QWidget* SnippetsPane::firstControl() const { return nameField_; }

void SnippetsPane::reloadTable() {
  const QList<Snippet> snippets = SnippetStore::shared().items();
  const QSignalBlocker quiet(table_);
  table_->clearSelection();
  table_->setRowCount(int(snippets.size()));
  for (int r = 0; r < snippets.size(); ++r)
    for (int c = 0; c < 3; ++c)
      table_->setItem(r, c, new QTableWidgetItem(cellText(QString::fromLatin1(kColumns[c]), snippets[r])));
}

int SnippetsPane::selectedRow() const {
  const QList<QTableWidgetSelectionRange> ranges = table_->selectedRanges();
  return ranges.isEmpty() ? -1 : ranges.first().topRow();
}

void SnippetsPane::selectionChanged() {
  const QList<Snippet> snippets = SnippetStore::shared().items();
  const int row = selectedRow();
  if (row < 0 || row >= snippets.size()) {
    newSnippet();
    return;
  }
  const Snippet& s = snippets[row];
  Editor& e = editor();
  e.editingSnippetID = s.id;
  e.pendingSnippetHotKey = s.hotkey;
  e.pendingSnippetReturn = s.pressReturn;
  nameField_->setText(s.name);
  bodyField_->setText(s.body);
  returnCheckbox_->setChecked(s.pressReturn);
  showPendingShortcut();
  saveButton_->setText(QStringLiteral("Save"));
  refreshSnippetMessage();
}

void SnippetsPane::newSnippet() {
  Editor& e = editor();
  e.editingSnippetID.clear();
  e.pendingSnippetHotKey.clear();
  e.pendingSnippetReturn = false;
  nameField_->clear();
  bodyField_->clear();
  returnCheckbox_->setChecked(false);
  showPendingShortcut();
  saveButton_->setText(QStringLiteral("Add"));
  {
    const QSignalBlocker quiet(table_);
    table_->clearSelection();
  }
  refreshSnippetMessage();
}

void SnippetsPane::saveSnippet() {
  const QString name = SnippetRules::name(nameField_->text());
  const QString body = bodyField_->text();
  if (name.isEmpty() || body.isEmpty()) {
    message_->setText(QStringLiteral("A snippet needs a name and some text."));
    return;
  }
  const Editor e = editor();
  SnippetStore& store = SnippetStore::shared();
  const bool refused =
      !e.editingSnippetID.isEmpty()
          ? store.update(e.editingSnippetID, [&](Snippet& s) {
              s.name = name;
              s.body = body;
              s.hotkey = e.pendingSnippetHotKey;
              s.pressReturn = e.pendingSnippetReturn;
            }) == StoreChange::tooLarge
          : !store.add(name, SnippetRules::triggerFromName(name), body, e.pendingSnippetHotKey, e.pendingSnippetReturn);
  if (refused) {
    message_->setText(store.tooLarge());
    return;
  }
  SnippetHotKeys::shared().reload();
  reloadTable();
  // The editor empties for the next snippet; a clash of the one just saved stays said.
  std::optional<QString> clash;
  for (const Snippet& s : store.items())
    if (s.id == e.editingSnippetID || (e.editingSnippetID.isEmpty() && s.name == name && s.body == body))
      clash = overlapSentence(s.name, s.trigger, s.id);
  newSnippet();
  if (clash) message_->setText(QStringList{message_->text(), *clash}.join(u' ').trimmed());
}

void SnippetsPane::removeSnippet() {
  const QList<Snippet> snippets = SnippetStore::shared().items();
  const int row = selectedRow();
  if (row < 0 || row >= snippets.size()) return;
  SnippetStore::shared().remove(snippets[row].id);
  SnippetHotKeys::shared().reload();
  reloadTable();
  refreshSnippetMessage();
}

void SnippetsPane::clearSnippetHotKey() {
  const QList<Snippet> snippets = SnippetStore::shared().items();
  const int row = selectedRow();
  editor().pendingSnippetHotKey.clear();
  showPendingShortcut();
  if (row < 0) {
    refreshSnippetMessage();
    return;
  }
  if (row >= snippets.size()) return;
  SnippetStore::shared().update(snippets[row].id, [](Snippet& s) { s.hotkey.clear(); });
  SnippetHotKeys::shared().reload();
  reloadTable();
  refreshSnippetMessage();
}

// The recorder shows the shortcut the edited snippet will get, and asks for one when it has none:
// showing another shortcut there would read as if the snippet already had it.
void SnippetsPane::showPendingShortcut() {
  if (const std::optional<HotKeySpec> spec = HotKeySpec::parse(editor().pendingSnippetHotKey)) {
    recorder_->currentSpec = *spec;
    recorder_->unsetTitle.reset();
  } else {
    recorder_->unsetTitle = QStringLiteral("Record Shortcut");
  }
  recorder_->redraw();
}

void SnippetsPane::toggleSnippetReturn() { editor().pendingSnippetReturn = returnCheckbox_->isChecked(); }

std::optional<QString> SnippetsPane::overlapSentence(const QString& subject, const QString& trigger, const QString& self) {
  QList<Snippet> others = SnippetStore::shared().items();
  others.removeIf([&](const Snippet& s) { return s.id == self; });
  QStringList triggers;
  for (const Snippet& s : others) triggers << s.trigger;
  const std::optional<qsizetype> other = SnippetRules::overlapping(trigger, triggers);
  if (!other) return std::nullopt;
  return SnippetRules::overlapSentence(subject, others[*other].name, trigger, triggers[*other],
                                       TextActionSettings::current().expansionPrefix);
}

void SnippetsPane::refreshSnippetMessage() {
  QStringList parts;
  const Editor& e = editor();
  // The snippet in the editor, as stored; nothing while a new one is entered.
  std::optional<Snippet> edited;
  if (!e.editingSnippetID.isEmpty())
    for (const Snippet& s : SnippetStore::shared().items())
      if (s.id == e.editingSnippetID) edited = s;
  {
    // The trigger of the snippet in the editor: its own, or the one its name will give it.
    const QString trigger =
        edited ? edited->trigger : SnippetRules::triggerFromName(SnippetRules::name(nameField_->text()));
    if (const auto clash = overlapSentence(QStringLiteral("This snippet"), trigger, e.editingSnippetID)) parts << *clash;
  }
  if (!e.pendingSnippetHotKey.isEmpty()) {
    const QString shortcut = shortcutText(e.pendingSnippetHotKey);
    // The shortcut belongs to the snippet being edited, which may have it already.
    if (!edited) parts << QStringLiteral("New snippets will use ") + shortcut + u'.';
    else if (edited->hotkey == e.pendingSnippetHotKey)
      parts << edited->name + QStringLiteral(" has the shortcut ") + shortcut + u'.';
    else parts << edited->name + QStringLiteral(" will use ") + shortcut + QStringLiteral(" once it is saved.");
  }
  if (!TextTyper::canSendKeys()())
    parts << QStringLiteral(
        "Typing needs an X11 session (or XWayland) with the XTEST extension, which this session does not offer.");
  const auto& problems = SnippetHotKeys::shared().problems();
  if (!problems.empty()) {
    QStringList names;
    for (const Snippet& s : SnippetStore::shared().items())
      if (problems.count(s.id)) names << s.name;
    parts << QStringLiteral("Not taken: ") + names.join(QStringLiteral(", ")) +
                 QStringLiteral(". Another application already uses those.");
  }
  message_->setText(parts.join(u' '));
}

QString SnippetsPane::describe() const {
  QStringList rows;
  for (int r = 0; r < table_->rowCount(); ++r) {
    QStringList cells;
    for (int c = 0; c < 3; ++c) cells << (table_->item(r, c) ? table_->item(r, c)->text() : QString());
    rows << QStringLiteral("row: ") + cells.join(QStringLiteral(" | "));
  }
  return (rows + QStringList{QStringLiteral("name: ") + nameField_->text(), QStringLiteral("body: ") + bodyField_->text(),
                             QStringLiteral("recorder: ") + recorder_->labelText(),
                             QStringLiteral("pressReturn: ") + (returnCheckbox_->isChecked() ? QStringLiteral("on") : QStringLiteral("off")),
                             QStringLiteral("button: ") + saveButton_->text(),
                             QStringLiteral("message: ") + message_->text()})
      .join(u'\n');
}
