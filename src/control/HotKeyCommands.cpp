// The "hotkey" command family: the main shortcut set, reset and pressed, and combinations
// occupied as another program would hold them.
#include "control/CommandSupport.h"
#include "settings/SpotlightShortcut.h"
#include "settings/SettingsWindow.h"
#include "shell/AppDelegate.h"
#include "platform/x11/HotKey.h"

namespace {
// Drives the main shortcut from text commands. "set" and "reset" share one path that may refuse
// the combination, shows the outcome in the settings window and reports what is registered
// afterwards; "press" acts on the registered shortcut alone. "occupy" and "release" keep separate
// reservations, stored by the combination's text.
const QString kHotKeyHelp =
    QStringLiteral("hotkey commands: set <spec>, reset, press [spec], occupy <spec>, release <spec>");
const QString kSpotlightRefusal = QStringLiteral(
    "The desktop uses Super+Space. To use it for Brevane, open the desktop's keyboard settings "
    "and turn off its shortcut on Super+Space. Then record Super+Space again.");
}  // namespace

QString AppDelegate::panelState() const {
  return panelIsVisible() ? QStringLiteral("panel visible") : QStringLiteral("panel hidden");
}

std::optional<QString> AppDelegate::refuseOrApplyHotKey(const HotKeySpec& spec) {
  // This one combination is refused before applyHotKey is tried, and only while the desktop holds
  // it. An empty result means the shortcut was applied.
  if (spec == HotKeySpec{49, HotKeySpec::command} && SpotlightShortcut::holdsCommandSpace())
    return kSpotlightRefusal;
  return applyHotKey(spec);
}

QString AppDelegate::applyAndReport(const HotKeySpec& spec) {
  const std::optional<QString> refusal = refuseOrApplyHotKey(spec);
  // The settings window shows the outcome under its recorder, as if the shortcut was recorded there.
  if (settingsController_) settingsController_->showRecorderMessage(refusal.value_or(QString()));
  QString reply = refusal ? QStringLiteral("refused ") + spec.spec() + QStringLiteral(": ") + *refusal
                          : QStringLiteral("hotkey: ") + spec.spec();
  // Read after the attempt, so a refused "set" still shows which shortcut is registered now, or
  // "none".
  reply += QStringLiteral("\nhotkeyRegistered: ") + (hotKey_ ? hotKey_->spec().spec() : QStringLiteral("none"));
  return reply;
}

QString AppDelegate::hotKeyCommand(const QString& rest) {
  const auto [sub, argument] = CommandSupport::splitSubcommand(rest);
  const auto notAShortcut = [&argument] { return QStringLiteral("not a shortcut: ") + argument; };

  if (sub == u"set") {
    const auto spec = HotKeySpec::parse(argument);
    if (!spec) return notAShortcut();
    return applyAndReport(*spec);
  }
  // Takes the same path as "set", so the default can be refused too.
  if (sub == u"reset") return applyAndReport(HotKeySpec::optionSpace());
  if (sub == u"press") {
    if (!argument.isEmpty()) {
      const auto spec = HotKeySpec::parse(argument);
      if (!spec) return notAShortcut();
      // A named combination must be the registered one; without a name, whichever is registered
      // gets pressed.
      if (!hotKey_ || hotKey_->spec() != *spec)
        return QStringLiteral("no hotkey registered for ") + spec->spec() + QStringLiteral("; ") + panelState();
    } else if (!hotKey_) {
      return QStringLiteral("no hotkey registered; ") + panelState();
    }
    // Copied before the press, so the reply names the pressed combination even if the press
    // changes the registered one. The panel's state is read after it.
    const QString pressed = hotKey_->spec().spec();
    hotKey_->press();
    return QStringLiteral("pressed ") + pressed + QStringLiteral("; ") + panelState();
  }
  if (sub == u"occupy") {
    const auto spec = HotKeySpec::parse(argument);
    if (!spec) return notAShortcut();
    std::unique_ptr<HotKeyReservation> reservation = HotKeyReservation::occupy(*spec);
    if (!reservation) return QStringLiteral("could not occupy ") + spec->spec();
    // The map owns the reservation past this command. A failed attempt returns above and leaves an
    // earlier entry for the same combination in place.
    hotKeyReservations_[spec->spec()] = std::move(reservation);
    return QStringLiteral("occupied ") + spec->spec();
  }
  if (sub == u"release") {
    const auto spec = HotKeySpec::parse(argument);
    if (!spec) return notAShortcut();
    // Erasing destroys the held reservation; the reply is the same when there was none.
    hotKeyReservations_.erase(spec->spec());
    return QStringLiteral("released ") + spec->spec();
  }
  return kHotKeyHelp;
}
