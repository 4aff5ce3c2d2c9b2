/*
 * Tells whether animation should be held back, asking the GTK 3 settings file first and KDE's
 * globals second. Either one is enough, and a missing file or key counts as no request.
 */
#include "platform/ReduceMotion.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSettings>
#include <QStandardPaths>

namespace ReduceMotion {
namespace {
QString configFile(const QString& relative) {
  return QStandardPaths::locate(QStandardPaths::GenericConfigLocation, relative);
}
}  // namespace

namespace {
bool readPreference() {
  const QString gtk = configFile(QStringLiteral("gtk-3.0/settings.ini"));
  if (!gtk.isEmpty()) {
    QSettings settings(gtk, QSettings::IniFormat);
    const QString value = settings.value(QStringLiteral("Settings/gtk-enable-animations")).toString().trimmed();
    if (value == u"0" || value.compare(u"false", Qt::CaseInsensitive) == 0) return true;
  }
  const QString kde = configFile(QStringLiteral("kdeglobals"));
  if (!kde.isEmpty()) {
    QSettings settings(kde, QSettings::IniFormat);
    const QVariant factor = settings.value(QStringLiteral("KDE/AnimationDurationFactor"));
    // A missing key would convert to 0.0 and pass for a factor of zero, so its presence is tested
    // first.
    if (factor.isValid() && factor.toDouble() == 0.0) return true;
  }
  return false;
}
}  // namespace

bool systemPrefersReducedMotion() {
  // Asked at every icon refresh: read the files at most once every two seconds.
  static QElapsedTimer age;
  static bool cached = false;
  // The timer is invalid until its first restart, which makes the first call read the files.
  if (!age.isValid() || age.elapsed() > 2000) {
    cached = readPreference();
    age.restart();
  }
  return cached;
}
}  // namespace ReduceMotion
