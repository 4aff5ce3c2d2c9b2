// The "settings" command family: the settings window opened, closed, pictured and driven from
// the keyboard, and settings changed, through the same code paths as the user's.
#include "control/CommandSupport.h"
#include "foundation/BrevaneSettings.h"
#include "foundation/Defaults.h"
#include "foundation/PrivateStore.h"
#include "settings/SettingsWindow.h"
#include "shell/AppDelegate.h"
#include "platform/x11/HotKey.h"
#include "shell/LoginItem.h"
#include "updates/Updates.h"

namespace {
// The reply to a subcommand that no branch of settingsCommand() matches, an empty one included.
const QString kSettingsHelp = QStringLiteral(
    "settings commands: open, close, snapshot, texts, set <key> <value>, section <name>, key <spec>, focus next, "
    "openrouter <command>");
const QString kWindowClosed = QStringLiteral("settings window is closed");
}  // namespace

// Puts the whole settings state into one text, one fact a line. It works with no window too:
// without a controller a single "window: closed" line takes the place of the window's report, and
// the lines from the stored settings, the registered hot key and the login item follow as usual.
// The hotkeyProblem line appears only while there is a problem to tell.
QString AppDelegate::settingsSnapshot() {
  QStringList lines =
      settingsController_ ? settingsController_->report() : QStringList{QStringLiteral("window: closed")};
  lines += BrevaneSettings::shared().report();
  lines << QStringLiteral("hotkeyRegistered: ") + (hotKey() ? hotKey()->spec().spec() : QStringLiteral("none"));
  lines += LoginItem::describe().split(u'\n');
  if (!hotKeyProblem.isEmpty()) lines << QStringLiteral("hotkeyProblem: ") + hotKeyProblem;
  return lines.join(u'\n');
}

// Parses the shortcut and hands it straight to the window's own key handler. The reply's first
// line says whether the window took the key; the snapshot below it is made after the press, so it
// shows what the key changed.
QString AppDelegate::pressKeyEquivalent(const QString& text) {
  SettingsWindowController* settings = settingsController_.get();
  if (!settings || !settings->window() || !settings->isOpen()) return kWindowClosed;
  const auto spec = HotKeySpec::parse(text);
  if (!spec) return QStringLiteral("not a shortcut: ") + text;
  const bool handled = settings->window()->performKeyEquivalent(spec->keyCode, spec->modifiers, characters(spec->keyCode));
  return (handled ? QStringLiteral("handled ") : QStringLiteral("ignored ")) + spec->display() + u'\n' +
         settingsSnapshot();
}

QString AppDelegate::characters(uint32_t keyCode) { return SettingsWindow::charactersOf(keyCode); }

// Each branch returns its own reply. The settings pointer is read before openSettings() runs, so
// the "open" branch does not use it and settingsSnapshot() reads settingsController_ afresh.
QString AppDelegate::settingsCommand(const QString& rest) {
  const auto [sub, argument] = CommandSupport::splitSubcommand(rest);
  SettingsWindowController* settings = settingsController_.get();
  if (sub == u"open") {
    openSettings();
    return settingsSnapshot();
  }
  if (sub == u"close") {
    // With nothing to close, the command is still answered with the snapshot and not with an
    // error.
    if (settings && settings->window()) settings->close();
    return settingsSnapshot();
  }
  if (sub == u"snapshot") return settingsSnapshot();
  if (sub == u"texts") {
    if (!settings || !settings->isOpen()) return kWindowClosed;
    return settings->drawnTexts().join(u'\n');
  }
  if (sub == u"image") {
    if (!settings || !settings->window() || !settings->container()) return kWindowClosed;
    return settings->writeImage(argument);
  }
  if (sub == u"appearance") {
    if (!settings || !settings->window()) return kWindowClosed;
    return CommandSupport::applyAppearance(argument, [&](std::optional<bool> dark) { settings->setAppearance(dark); });
  }
  if (sub == u"set") {
    // Key and value split the way the family splits its own rest.
    const auto [key, value] = CommandSupport::splitSubcommand(argument);
    // An empty value stops here, so no setting can be cleared through this command.
    if (key.isEmpty() || value.isEmpty()) return QStringLiteral("usage: settings set <key> <value>");
    // The shortcut and the update key are caught before the general apply() below. The shortcut is
    // parsed first, so text that is no shortcut never reaches applyAndReport().
    if (key == u"hotkey") {
      const auto spec = HotKeySpec::parse(value);
      if (!spec) return QStringLiteral("not a shortcut: ") + value;
      return applyAndReport(*spec);
    }
    if (key == Updates::publicKeyKey) {
      // The key a test signs its updates with; read only under the control channel.
      PrivateStore::defaults().set(key, value);
      return key + QStringLiteral(": ") + value;
    }
    // An empty result is taken as a key that the settings do not know; any other reply is passed
    // on as it is.
    if (auto reply = BrevaneSettings::shared().apply(key, value)) return *reply;
    return QStringLiteral("unknown setting: ") + key;
  }
  if (sub == u"section") {
    // The name is checked before anything changes, so an unknown section leaves both the window
    // and the stored choice alone. Without a controller, only the stored section is set.
    const auto section = BrevaneSettings::sectionFromRaw(argument);
    if (!section) return QStringLiteral("unknown section: ") + argument;
    if (settings) settings->show(*section);
    BrevaneSettings::shared().setSection(*section);
    return settingsSnapshot();
  }
  if (sub == u"key") return pressKeyEquivalent(argument);
  if (sub == u"focus") {
    if (argument != u"next") return QStringLiteral("usage: settings focus next");
    if (!settings || !settings->window() || !settings->isOpen()) return kWindowClosed;
    return settings->focusNext();
  }
  if (sub == u"openrouter") return openRouterSettingsCommand(argument);
  return kSettingsHelp;
}
