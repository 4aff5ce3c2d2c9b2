// The "settings" command family.
#include "control/CommandSupport.h"
#include "foundation/BrevaneSettings.h"
#include "shell/AppDelegate.h"
#include "shell/HotKey.h"
#include "shell/LoginItem.h"

namespace {
const QString kSettingsHelp = QStringLiteral(
    "settings commands: open, close, snapshot, set <key> <value>, section <name>, key <spec>, focus next, "
    "openrouter <command>");
const QString kWindowClosed = QStringLiteral("settings window is closed");
}  // namespace

QString AppDelegate::settingsSnapshot() {
  QStringList lines{QStringLiteral("window: closed")};
  lines += BrevaneSettings::shared().report();
  lines << QStringLiteral("hotkeyRegistered: ") + (hotKey() ? hotKey()->spec().spec() : QStringLiteral("none"));
  lines += LoginItem::describe().split(u'\n');
  if (!hotKeyProblem.isEmpty()) lines << QStringLiteral("hotkeyProblem: ") + hotKeyProblem;
  return lines.join(u'\n');
}

QString AppDelegate::settingsCommand(const QString& rest) {
  const auto [sub, argument] = CommandSupport::splitSubcommand(rest);
  if (sub == u"open") {
    openSettings();
    return settingsSnapshot();
  }
  // Closing asks the settings window to close as its close button would; there is no window
  // until the settings window is part of the program, so there is nothing to close yet.
  if (sub == u"snapshot" || sub == u"close") return settingsSnapshot();
  if (sub == u"set") {
    // Key and value split the way the family splits its own rest.
    const auto [key, value] = CommandSupport::splitSubcommand(argument);
    if (key.isEmpty() || value.isEmpty()) return QStringLiteral("usage: settings set <key> <value>");
    if (key == u"hotkey") {
      const auto spec = HotKeySpec::parse(value);
      if (!spec) return QStringLiteral("not a shortcut: ") + value;
      return applyAndReport(*spec);
    }
    if (auto reply = BrevaneSettings::shared().apply(key, value)) return *reply;
    return QStringLiteral("unknown setting: ") + key;
  }
  if (sub == u"section") {
    const auto section = BrevaneSettings::sectionFromRaw(argument);
    if (!section) return QStringLiteral("unknown section: ") + argument;
    BrevaneSettings::shared().setSection(*section);
    return settingsSnapshot();
  }
  if (sub == u"focus" && argument != u"next") return QStringLiteral("usage: settings focus next");
  if (sub == u"image" || sub == u"appearance" || sub == u"key" || sub == u"focus") return kWindowClosed;
  return kSettingsHelp;
}
