#include "shell/LoginItem.h"

#include <QCoreApplication>
#include <QFileInfo>

#include "foundation/BrevaneLog.h"
#include "foundation/BrevaneSettings.h"
#include "foundation/Testing.h"
#include "foundation/Text.h"
#include "platform/files/AutostartEntry.h"

namespace LoginItem {
namespace {
std::optional<bool> gInstalledForTesting;


QString appImagePath() {
  const QString image = qEnvironmentVariable("APPIMAGE");
  if (image.isEmpty() || !QFileInfo(image).isFile()) return {};
  return QFileInfo(image).canonicalFilePath();
}
}  // namespace

bool isInstalledApplication() {
  if (gInstalledForTesting) return *gInstalledForTesting;
  if (!appImagePath().isEmpty()) return true;
  // cmake --install puts the program in <prefix>/bin and its desktop entry in
  // <prefix>/share/applications; a build folder has no entry beside it.
  const QString folder = QFileInfo(QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath()).absolutePath();
  return QFileInfo::exists(folder + QStringLiteral("/../share/applications/com.mirelquist.brevane.desktop"));
}

QString executableToStart() {
  const QString image = appImagePath();
  if (!image.isEmpty()) return image;
  return QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
}

void setInstalledForTesting(std::optional<bool> installed) { gInstalledForTesting = installed; }

QString set(bool enabled) {
  BrevaneSettings::shared().setStartAtLogin(enabled);
  if (!isInstalledApplication())
    return QStringLiteral(
        "This copy is not installed, so it cannot be started at login. The preference is saved and will apply "
        "once it is installed.");
  if (Testing::isHeadless() || Testing::controlEnabled())
    return QStringLiteral("Login items are left alone while the checks are running.");
  const std::optional<QString> error =
      enabled ? AutostartEntry::registerExecutable(executableToStart()) : AutostartEntry::unregister();
  if (!error) {
    BrevaneLog::trace(QStringLiteral("start at login is now ") + Text::boolean(enabled));
    return enabled ? QStringLiteral("Brevane will start when you log in.")
                   : QStringLiteral("Brevane will not start when you log in.");
  }
  if (AutostartEntry::status() == AutostartEntry::Status::requiresApproval)
    return QStringLiteral(
        "The desktop is blocking this. Turn Brevane on in the desktop's settings for applications started at login.");
  return QStringLiteral("That could not be changed: ") + *error;
}

void applyDefaultOnce() {
  if (!isInstalledApplication()) return;
  if (Testing::isHeadless() || Testing::controlEnabled()) return;
  BrevaneSettings& settings = BrevaneSettings::shared();
  if (settings.hasAppliedLoginDefault() || !settings.startAtLogin()) return;
  settings.setHasAppliedLoginDefault(true);
  if (AutostartEntry::status() == AutostartEntry::Status::enabled) return;
  set(true);
}

QString describe() {
  BrevaneSettings& settings = BrevaneSettings::shared();
  const bool installed = isInstalledApplication();
  const AutostartEntry::Status status = installed ? AutostartEntry::status() : AutostartEntry::Status::notRegistered;
  QString state = QStringLiteral("unavailable");
  if (installed) {
    state = status == AutostartEntry::Status::enabled            ? QStringLiteral("enabled")
            : status == AutostartEntry::Status::requiresApproval ? QStringLiteral("refusedBySystem")
                                                                 : QStringLiteral("disabled");
  }
  const bool preference = settings.startAtLogin();
  const bool applied = settings.hasAppliedLoginDefault();
  return QStringList{
      QStringLiteral("startAtLogin: ") + Text::boolean(installed ? status == AutostartEntry::Status::enabled : preference),
      QStringLiteral("state: ") + state,
      QStringLiteral("installedApplication: ") + Text::boolean(installed),
      QStringLiteral("preference: ") + Text::boolean(preference),
      QStringLiteral("applied: ") + Text::boolean(applied),
      QStringLiteral("wouldRegisterAtNextLaunch: ") + Text::boolean(!applied && preference),
  }
      .join(u'\n');
}
}  // namespace LoginItem
