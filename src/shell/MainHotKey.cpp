// The main shortcut: registering a new one, and the launch-time choice with its fall-back.
#include <QMessageBox>

#include "foundation/BrevaneLog.h"
#include "foundation/BrevaneSettings.h"
#include "foundation/Defaults.h"
#include "foundation/Testing.h"
#include "platform/PlatformWords.h"
#include "settings/SpotlightShortcut.h"
#include "shell/AppDelegate.h"
#include "platform/x11/GlobalHotKeys.h"
#include "platform/x11/HotKey.h"

std::optional<QString> AppDelegate::applyHotKey(const HotKeySpec& spec) {
  if (hotKey_ && hotKey_->spec() == spec) {
    BrevaneSettings::shared().write(spec.spec(), QStringLiteral("hotkey"));
    return std::nullopt;
  }
  QPointer<AppDelegate> weak(this);
  HotKey::Made made = HotKey::make(spec, [weak] {
    if (!weak) return;
    if (weak->panelIsVisible()) {
      weak->hide(true);
    } else {
      weak->show();
    }
  });
  if (!made.hotKey) {
    const QString message = made.error ? made.error->message() : QStringLiteral("That shortcut could not be taken.");
    BrevaneLog::trace(QStringLiteral("hotkey ") + spec.spec() + QStringLiteral(" refused: ") + message);
    return message;
  }
  hotKey_ = std::move(made.hotKey);
  // What is typed right after the shortcut belongs to the panel it opens, however fast it comes.
  GlobalHotKeys::shared().keepKeysAfter(GlobalHotKeys::programSignature, hotKey_->id());
  hotKeyProblem.clear();
  BrevaneSettings::shared().write(spec.spec(), QStringLiteral("hotkey"));
  refreshHotKeyMenuTitle();
  BrevaneLog::trace(QStringLiteral("hotkey is now ") + spec.spec());
  return std::nullopt;
}

void AppDelegate::registerSavedHotKey(bool firstRun) {
  Defaults& defaults = BrevaneSettings::shared().defaults();
  const std::optional<HotKeySpec> stored = HotKeySpec::parse(defaults.stringValue(QStringLiteral("hotkey")));
  const bool headless = Testing::isHeadless();
  if (headless && (!stored || *stored == HotKeySpec::optionSpace())) return;

  HotKeySpec candidate = stored.value_or(HotKeySpec::optionSpace());
  if (firstRun && !headless && !Testing::controlEnabled() && !defaults.contains(QStringLiteral("hotkey"))) {
    candidate = SpotlightShortcut::holdsCommandSpace() ? HotKeySpec::optionSpace()
                                                       : HotKeySpec{49, HotKeySpec::command};
  }

  const std::optional<QString> error = applyHotKey(candidate);
  if (!error) return;
  if (candidate != HotKeySpec::optionSpace() && !applyHotKey(HotKeySpec::optionSpace())) {
    hotKeyProblem = PlatformWords::shortcut(candidate, PlatformWords::KeyPlace::global) +
                    QStringLiteral(" is taken, so Brevane fell back to ") +
                    PlatformWords::shortcut(HotKeySpec::optionSpace(), PlatformWords::KeyPlace::global) +
                    QStringLiteral(". ") + *error;
    BrevaneLog::trace(hotKeyProblem);
    return;
  }
  hotKeyProblem = *error;
  BrevaneLog::trace(hotKeyProblem);
  // Nobody could answer an alert under the control channel or in a headless run.
  if (Testing::controlEnabled() || headless) return;
  // Shown without waiting for it: the rest of the launch (snippet shortcuts, typing expansion, the
  // panel's requests) must not stand still until the user has read it.
  auto* alert = new QMessageBox;
  alert->setAttribute(Qt::WA_DeleteOnClose);
  alert->setWindowTitle(QStringLiteral("Brevane"));
  alert->setIcon(QMessageBox::Warning);
  alert->setText(QStringLiteral("Brevane could not register ") +
                 PlatformWords::shortcut(candidate, PlatformWords::KeyPlace::global));
  alert->setInformativeText(*error + QStringLiteral(" Brevane is still "
                                                    "reachable from its tray icon, and the "
                                                    "shortcut can be changed in Settings."));
  alert->show();
}
