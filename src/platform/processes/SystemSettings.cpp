#include "platform/processes/SystemSettings.h"

#include <QProcess>
#include <QStandardPaths>

#include "foundation/BrevaneLog.h"
#include "foundation/Defaults.h"
#include "foundation/PrivateStore.h"

namespace SystemSettings {
namespace {
const QString kGrantKey = QStringLiteral("fullDiskAccessGranted");
}

std::optional<Page> pageOf(const QUrl& url) {
  if (url.scheme() != u"x-apple.systempreferences") return std::nullopt;
  const QString rest = url.toString(QUrl::FullyEncoded).section(u':', 1);
  if (rest.contains(QStringLiteral("Privacy_AllFiles"))) return Page::fullDiskAccess;
  if (rest.contains(QStringLiteral("Keyboard"))) return Page::keyboard;
  return std::nullopt;
}

QList<QStringList> keyboardSettingsCommands(const QString& currentDesktop) {
  const QStringList gnome{QStringLiteral("gnome-control-center"), QStringLiteral("keyboard")};
  const QStringList kde{QStringLiteral("systemsettings"), QStringLiteral("kcm_keys")};
  const QStringList xfce{QStringLiteral("xfce4-keyboard-settings")};
  const QStringList mate{QStringLiteral("mate-keyboard-properties")};
  const QStringList cinnamon{QStringLiteral("cinnamon-settings"), QStringLiteral("keyboard")};
  const QList<QStringList> all{gnome, kde, xfce, mate, cinnamon};
  // The session's own desktop first, then any other that is installed.
  QList<QStringList> ordered;
  for (const QString& name : currentDesktop.toUpper().split(u':', Qt::SkipEmptyParts)) {
    const QStringList* match = nullptr;
    if (name == u"GNOME" || name == u"UNITY" || name == u"BUDGIE") match = &gnome;
    else if (name == u"KDE") match = &kde;
    else if (name == u"XFCE") match = &xfce;
    else if (name == u"MATE") match = &mate;
    else if (name == u"X-CINNAMON" || name == u"CINNAMON") match = &cinnamon;
    if (match && !ordered.contains(*match)) ordered << *match;
  }
  for (const QStringList& command : all)
    if (!ordered.contains(command)) ordered << command;
  return ordered;
}

bool open(Page page) {
  if (page == Page::fullDiskAccess) {
    setFullDiskAccessGranted(true);
    return true;
  }
  for (const QStringList& command : keyboardSettingsCommands(qEnvironmentVariable("XDG_CURRENT_DESKTOP"))) {
    const QString program = QStandardPaths::findExecutable(command.first());
    if (program.isEmpty()) continue;
    if (QProcess::startDetached(program, command.mid(1))) return true;
  }
  BrevaneLog::trace(QStringLiteral("no keyboard settings program was found"));
  return false;
}

bool fullDiskAccessGranted() { return PrivateStore::defaults().boolValue(kGrantKey); }

void setFullDiskAccessGranted(bool granted) {
  Defaults& defaults = PrivateStore::defaults();
  if (granted) {
    defaults.set(kGrantKey, true);
  } else if (defaults.contains(kGrantKey)) {
    defaults.remove(kGrantKey);
  }
}

}  // namespace SystemSettings
