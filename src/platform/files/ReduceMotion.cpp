#include "platform/files/ReduceMotion.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QSettings>
#include <QStandardPaths>
#include <vector>

namespace ReduceMotion {
namespace {
const QString kGtkSettings = QStringLiteral("gtk-3.0/settings.ini");
const QString kKdeGlobals = QStringLiteral("kdeglobals");

QString configFile(const QString& relative) {
  return QStandardPaths::locate(QStandardPaths::GenericConfigLocation, relative);
}

bool readPreference() {
  const QString gtk = configFile(kGtkSettings);
  if (!gtk.isEmpty()) {
    QSettings settings(gtk, QSettings::IniFormat);
    const QString value = settings.value(QStringLiteral("Settings/gtk-enable-animations")).toString().trimmed();
    if (value == u"0" || value.compare(u"false", Qt::CaseInsensitive) == 0) return true;
  }
  const QString kde = configFile(kKdeGlobals);
  if (!kde.isEmpty()) {
    QSettings settings(kde, QSettings::IniFormat);
    const QVariant factor = settings.value(QStringLiteral("KDE/AnimationDurationFactor"));
    if (factor.isValid() && factor.toDouble() == 0.0) return true;
  }
  return false;
}

// Asked at every icon refresh: the files are read at most once every two seconds, or at once
// after the watcher saw them change.
QElapsedTimer gAge;
bool gCached = false;

bool current() {
  if (!gAge.isValid() || gAge.elapsed() > 2000) {
    gCached = readPreference();
    gAge.restart();
  }
  return gCached;
}

struct Watch {
  QFileSystemWatcher* watcher = nullptr;
  std::vector<std::function<void()>> listeners;
  bool last = false;
};

Watch& watch() {
  static Watch w;
  return w;
}

// The user's configuration folder and the settings files in it. Editors and toolkits replace the
// files rather than rewrite them, which ends a file watch, so the folders are watched too and the
// files are added again after every change.
void arm() {
  QFileSystemWatcher* watcher = watch().watcher;
  const QString home = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  QStringList wanted{home, home + QStringLiteral("/gtk-3.0")};
  for (const QString& file : {configFile(kGtkSettings), configFile(kKdeGlobals)})
    if (!file.isEmpty()) wanted << file;
  const QStringList watched = watcher->files() + watcher->directories();
  for (const QString& path : wanted)
    if (!watched.contains(path) && QFileInfo::exists(path)) watcher->addPath(path);
}

void changed() {
  arm();
  gCached = readPreference();
  gAge.restart();
  if (gCached == watch().last) return;
  watch().last = gCached;
  for (const auto& listener : watch().listeners) listener();
}
}  // namespace

bool systemPrefersReducedMotion() { return current(); }

void observe(std::function<void()> onChange) {
  Watch& w = watch();
  if (!w.watcher) {
    w.watcher = new QFileSystemWatcher(QCoreApplication::instance());  // lives as long as the application
    QObject::connect(w.watcher, &QFileSystemWatcher::fileChanged, w.watcher, [] { changed(); });
    QObject::connect(w.watcher, &QFileSystemWatcher::directoryChanged, w.watcher, [] { changed(); });
    w.last = readPreference();
    arm();
  }
  w.listeners.push_back(std::move(onChange));
}
}  // namespace ReduceMotion
