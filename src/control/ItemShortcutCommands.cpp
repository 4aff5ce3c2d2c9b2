// The "shortcut" family: the item shortcuts listed, pressed and read from a file, and the
// settings window's Shortcuts pane driven as a user would (record, select, remove, the window
// layouts).
#include <QStringList>

#include "control/CommandSupport.h"
#include "foundation/PrivateStore.h"
#include "frontapp/ItemHotKeys.h"
#include "frontapp/WindowCommand.h"
#include "ui/KeyboardButton.h"
#include "settings/SettingsWindow.h"
#include "settings/ShortcutsPane.h"
#include "shell/AppDelegate.h"
#include "ui/HotKeyRecorderView.h"

namespace {
const QString kHelp =
    QStringLiteral("shortcut list | pane | record <spec> | select <spec> | remove <spec> | press <spec> | readfile <path> | store");
const QString kNotShowing = QStringLiteral("the Shortcuts pane is not showing");
// A shortcuts file larger than this is no shortcuts file.
constexpr qint64 kMaxFileBytes = 16 * 1024 * 1024;

QString trimmedBlanks(const QString& text) {
  qsizetype start = 0, end = text.size();
  while (start < end && (text[start] == u' ' || text[start] == u'\t')) ++start;
  while (end > start && (text[end - 1] == u' ' || text[end - 1] == u'\t')) --end;
  return text.mid(start, end - start);
}

// The first stored shortcut whose text reads as the same combination.
std::optional<ItemShortcut> matching(const std::optional<HotKeySpec>& spec) {
  if (!spec) return std::nullopt;
  for (const ItemShortcut& s : ItemHotKeys::shared().store().all())
    if (HotKeySpec::parse(s.hotkey) == spec) return s;
  return std::nullopt;
}

// The first shortcut the Shortcuts pane lists with the same combination (a snippet's own too).
std::optional<ItemShortcut> listed(const std::optional<HotKeySpec>& spec) {
  if (!spec) return std::nullopt;
  for (const ShortcutsPane::Line& line : ShortcutsPane::lines())
    if (HotKeySpec::parse(line.shortcut.hotkey) == spec) return line.shortcut;
  return std::nullopt;
}

ShortcutsPane* showingPane(const SettingsWindowController* controller) {
  return controller ? dynamic_cast<ShortcutsPane*>(controller->paneHelper()) : nullptr;
}

QString readFile(const QString& path) {
  // Only a regular file of the user's: a FIFO or device at the path never blocks the program.
  const std::optional<QByteArray> bytes = PrivateStore::readOwnFile(path, nullptr, kMaxFileBytes);
  if (!bytes) return QStringLiteral("could not read that file");
  QString error;
  const std::optional<QList<ItemShortcut>> items = ItemShortcutStore::decode(*bytes, &error);
  if (!items) return QStringLiteral("could not decode: ") + error;
  QStringList lines;
  for (const ItemShortcut& s : *items)
    lines << s.title + QStringLiteral(" | hotkey: '") + s.hotkey + QStringLiteral("' | kind: '") + s.kind +
                 QStringLiteral("' | target: '") + s.target + u'\'';
  return lines.join(u'\n');
}
}  // namespace

std::optional<QString> AppDelegate::handleShortcutCommand(const QString& verb, const QString& rest) {
  if (verb != u"shortcut") return std::nullopt;
  const auto [sub, raw] = CommandSupport::splitSubcommand(rest);
  const QString argument = trimmedBlanks(raw);
  ItemHotKeys& hotKeys = ItemHotKeys::shared();
  const std::optional<HotKeySpec> spec = HotKeySpec::parse(argument);

  // Opens the settings window on the Shortcuts pane unless it shows it already.
  const auto ensurePane = [this](bool always) -> ShortcutsPane* {
    if (!always) {
      if (ShortcutsPane* pane = showingPane(settingsController_.get())) return pane;
    }
    openSettings();
    if (settingsController_) settingsController_->show(BrevaneSettings::Section::shortcuts);
    return showingPane(settingsController_.get());
  };

  if (sub == u"list") return hotKeys.describe();
  if (sub == u"pane") {
    ShortcutsPane* pane = ensurePane(false);
    return pane ? pane->report().join(u'\n') : kNotShowing;
  }
  if (sub == u"window") {
    const std::optional<WindowCommand> command = WindowCommands::fromName(argument);
    if (!command) return QStringLiteral("unknown window command: ") + argument;
    ShortcutsPane* pane = ensurePane(false);
    if (!pane) return kNotShowing;
    pane->windowCommands()->setCurrentIndex(int(WindowCommands::allCases().indexOf(*command)));
    pane->recordWindowShortcut();
    return pane->report().join(u'\n');
  }
  if (sub == u"record") {
    if (!spec) return QStringLiteral("not a shortcut: ") + argument;
    ShortcutsPane* pane = showingPane(settingsController_.get());
    if (!pane) return kNotShowing;
    // As if the combination was pressed in the recorder: its own capture steps run.
    HotKeyRecorderView* recorder = pane->recorder();
    recorder->isRecording = false;
    if (recorder->onCapture) {
      const std::optional<QString> refused = recorder->onCapture(*spec);
      recorder->message = refused.value_or(QString());
      if (!refused) recorder->currentSpec = *spec;
    }
    recorder->redraw();
    return QStringLiteral("message: ") + pane->message() + u'\n' + pane->report().join(u'\n') + u'\n' +
           hotKeys.describe();
  }
  if (sub == u"select") {
    const std::optional<ItemShortcut> item = listed(spec);
    if (!item) return QStringLiteral("no item has ") + argument;
    ShortcutsPane* pane = showingPane(settingsController_.get());
    if (!pane) return kNotShowing;
    return pane->selectForTesting(item->id) ? QStringLiteral("selected ") + item->title
                                            : QStringLiteral("could not select ") + item->title;
  }
  if (sub == u"remove") {
    const std::optional<ItemShortcut> item = listed(spec);
    if (!item) return QStringLiteral("no item has ") + argument;
    ShortcutsPane* pane = ensurePane(true);
    if (!pane || !pane->selectForTesting(item->id)) return kNotShowing;
    pane->removeSelected();
    return QStringLiteral("message: ") + pane->message() + u'\n' + hotKeys.describe();
  }
  if (sub == u"press") {
    if (!spec) return QStringLiteral("not a shortcut: ") + argument;
    const std::optional<ItemShortcut> item = matching(spec);
    if (!item) return QStringLiteral("no item has ") + spec->spec();
    return QStringLiteral("pressed: ") + hotKeys.fire(item->id);
  }
  if (sub == u"readfile") return readFile(argument);
  if (sub == u"store") {
    // The file as the last change left it.
    hotKeys.store().flush();
    const QString path = hotKeys.store().file();
    return QStringLiteral("path: ") + path + QStringLiteral("\npermissions: ") + PrivateStore::permissions(path);
  }
  return kHelp;
}
