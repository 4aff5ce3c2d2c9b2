#include "importer/LegacyMigration.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QVariantMap>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

#include "foundation/Defaults.h"
#include "foundation/PathBytes.h"
#include "foundation/PrivateStore.h"
#include "foundation/Testing.h"
#include "platform/BundleInfo.h"

namespace LegacyMigration {
namespace {
const QString kMarker = QStringLiteral("legacyMigration");
const QString kIdentity = QStringLiteral("com.mirelquist.brevane");
const QString kOldIdentity = QStringLiteral("dev.vorl.launcher");
// The earlier preferences are one small file; a larger one is not read.
constexpr qint64 kMaxDomainBytes = 4 * 1024 * 1024;

std::mutex& lock() {
  static std::mutex made;
  return made;
}

struct State {
  bool computed = false;
  std::optional<Locations> locations;
  std::map<Step, QString> outcomes;
};
State& state() {
  static State made;
  return made;
}

QString systemError(int code = errno) { return QString::fromLocal8Bit(std::strerror(code)); }

const QList<Step>& steps() {
  static const QList<Step> all{Step::files, Step::preferences};
  return all;
}

std::optional<Locations> compute() {
  const QString suffix = Testing::storeSuffix();
  const QString support = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  if (support.isEmpty()) return std::nullopt;
  if (config.isEmpty()) config = QDir::homePath() + QStringLiteral("/.config");
  Locations where;
  if (!suffix.isEmpty()) {
    if (qgetenv("BREVANE_MIGRATION_CHECK") != "1") return std::nullopt;
  } else {
    if (BundleInfo::value(BundleInfo::identifierKey) != kIdentity) return std::nullopt;
    if (Testing::controlEnabled() || Testing::isHeadless()) return std::nullopt;
  }
  where.oldFolder = support + QStringLiteral("/Vorl") + suffix;
  where.newFolder = support + QStringLiteral("/Brevane") + suffix;
  where.oldDomain = kOldIdentity + suffix;
  where.newDomain = kIdentity + suffix;
  where.oldDomainFile = config + QStringLiteral("/vorl/") + where.oldDomain + QStringLiteral(".json");
  where.newDefaults = &Defaults::suite(where.newDomain);
  return where;
}

// The marker as stored; anything but a dictionary of Booleans counts as empty.
QVariantMap marker(const Locations& where) {
  const QVariant stored = where.newDefaults->value(kMarker);
  if (stored.typeId() != QMetaType::QVariantMap) return {};
  const QVariantMap map = stored.toMap();
  for (auto it = map.begin(); it != map.end(); ++it)
    if (it.value().typeId() != QMetaType::Bool) return {};
  return map;
}

bool isMarked(const QVariantMap& map, Step step) { return map.value(rawValue(step)).toBool(); }

QVariant fromJson(const QJsonValue& value) {
  // Whole numbers stay whole, as the preferences store itself reads them.
  if (value.isDouble()) {
    const double d = value.toDouble();
    if (std::abs(d) < 9.0e15 && d == std::trunc(d)) return qint64(d);
    return d;
  }
  return value.toVariant();
}

// Makes the folder and any missing parents, owner-only as the data folder is.
bool makeFolder(const QString& path, QString* error) {
  if (QFileInfo(path).isDir()) return true;
  if (!QDir().mkpath(path)) {
    if (error) *error = systemError();
    return false;
  }
  ::chmod(PathBytes::native(path).constData(), 0700);
  return true;
}

bool somethingAt(const QString& path) {
  struct stat st{};
  return ::lstat(PathBytes::native(path).constData(), &st) == 0;
}
}  // namespace

QString rawValue(Step step) { return step == Step::files ? QStringLiteral("files") : QStringLiteral("preferences"); }

std::optional<Locations> locations() {
  std::lock_guard guard(lock());
  State& s = state();
  if (!s.computed) {
    s.locations = compute();
    s.computed = true;
  }
  return s.locations;
}

std::optional<QVariantMap> readDomainFile(const QString& path) {
  const auto bytes = PrivateStore::readOwnFile(path, nullptr, kMaxDomainBytes);
  if (!bytes) return std::nullopt;
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(*bytes, &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  QVariantMap map;
  const QJsonObject o = doc.object();
  for (auto it = o.begin(); it != o.end(); ++it) map.insert(it.key(), fromJson(it.value()));
  return map;
}

void runAtLaunch() {
  const auto where = locations();
  if (!where) return;
  const QVariantMap done = marker(*where);

  QString files;
  if (isMarked(done, Step::files)) {
    files = QStringLiteral("done at an earlier launch, copied 0 this launch");
  } else {
    const FilesCopied result = copyFiles(where->oldFolder, where->newFolder);
    if (result.failures.isEmpty()) {
      markDone(Step::files, *where);
      files = QStringLiteral("done, copied %1 this launch").arg(result.copied);
    } else {
      files = QStringLiteral("pending, copied %1 this launch, failed: ").arg(result.copied) +
              result.failures.join(QStringLiteral("; "));
    }
  }
  {
    std::lock_guard guard(lock());
    state().outcomes[Step::files] = files;
  }

  QString preferences;
  if (isMarked(done, Step::preferences)) {
    preferences = QStringLiteral("done at an earlier launch, copied 0 this launch");
  } else {
    const PreferencesCopied result = copyPreferences(*where);
    if (result.missing.isEmpty()) {
      markDone(Step::preferences, *where);
      preferences = QStringLiteral("done, copied %1 this launch").arg(result.copied);
    } else {
      preferences = QStringLiteral("pending, not written: ") + result.missing.join(QStringLiteral(", "));
    }
  }
  std::lock_guard guard(lock());
  state().outcomes[Step::preferences] = preferences;
}

FilesCopied copyFiles(const QString& from, const QString& to) {
  FilesCopied out;
  const QFileInfo source(from);
  if (!source.exists() || !source.isDir()) return out;
  QString error;
  if (!makeFolder(to, &error)) {
    out.failures << QStringLiteral("could not create ") + to + QStringLiteral(": ") + error;
    return out;
  }
  const QDir root(from);
  if (!root.isReadable()) {
    out.failures << QStringLiteral("could not list ") + from;
    return out;
  }
  // Links are looked at as links and never followed, into folders or to files.
  QDirIterator walk(from, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
  while (walk.hasNext()) {
    const QString path = walk.next();
    const QFileInfo entry = walk.fileInfo();
    const QString relative = root.relativeFilePath(path);
    const QString destination = to + u'/' + relative;
    if (entry.isSymLink()) continue;
    if (entry.isDir()) {
      if (!makeFolder(destination, &error)) out.failures << relative + QStringLiteral(": ") + error;
      continue;
    }
    if (!entry.isFile()) continue;  // a pipe, socket or device
    if (somethingAt(destination)) continue;
    const QFileInfo target(destination);
    const QString temporary = target.absolutePath() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".migrating");
    QFile::remove(temporary);
    QFile in(path);
    if (!in.copy(temporary)) {
      QFile::remove(temporary);
      out.failures << relative + QStringLiteral(": ") + in.errorString();
      continue;
    }
    ::chmod(PathBytes::native(temporary).constData(), 0600);
    // Never over something that appeared meanwhile.
    if (::renameat2(AT_FDCWD, PathBytes::native(temporary).constData(), AT_FDCWD,
                    PathBytes::native(destination).constData(), RENAME_NOREPLACE) != 0) {
      const int code = errno;
      QFile::remove(temporary);
      if (code == EEXIST) continue;
      out.failures << relative + QStringLiteral(": ") + systemError(code);
      continue;
    }
    ++out.copied;
  }
  return out;
}

PreferencesCopied copyPreferences(const Locations& where) {
  PreferencesCopied out;
  const auto old = readDomainFile(where.oldDomainFile);
  if (!old || old->isEmpty()) return out;
  static const QStringList kNotCopied{QStringLiteral("hasAppliedLoginDefault"), kMarker};
  QStringList toCopy;
  for (auto it = old->begin(); it != old->end(); ++it) {
    if (kNotCopied.contains(it.key()) || where.newDefaults->contains(it.key())) continue;
    toCopy << it.key();
    where.newDefaults->set(it.key(), it.value());
  }
  // What reached the file, read back from it.
  const QVariantMap written = readDomainFile(where.newDefaults->filePath()).value_or(QVariantMap());
  for (const QString& key : toCopy)
    if (!written.contains(key)) out.missing << key;
  out.missing.sort();
  out.copied = toCopy.size() - out.missing.size();
  return out;
}

void markDone(Step step, const Locations& where) {
  std::lock_guard guard(lock());
  QVariantMap map = marker(where);
  map.insert(rawValue(step), true);
  where.newDefaults->set(kMarker, map);
}

QString describe() {
  const auto where = locations();
  if (!where) return QStringLiteral("migration: not run for this build");
  QStringList lines;
  std::map<Step, QString> outcomes;
  {
    std::lock_guard guard(lock());
    outcomes = state().outcomes;
  }
  for (Step step : steps()) {
    const auto it = outcomes.find(step);
    lines << rawValue(step) + QStringLiteral(": ") + (it == outcomes.end() ? QStringLiteral("not run") : it->second);
  }
  lines << QStringLiteral("keychain: not copied, the old item is never read");
  const QVariantMap done = marker(*where);
  QStringList marked;
  for (Step step : steps())
    if (isMarked(done, step)) marked << rawValue(step);
  lines << QStringLiteral("marker: ") + (marked.isEmpty() ? QStringLiteral("none") : marked.join(u' '));
  return lines.join(u'\n');
}

bool usedOpenRouterBefore() {
  const auto where = locations();
  if (!where) return false;
  const auto old = readDomainFile(where->oldDomainFile);
  if (!old) return false;
  const QVariant assistant = old->value(QStringLiteral("assistant"));
  return assistant.typeId() == QMetaType::QString && assistant.toString() == u"apiKey";
}

void resetForTesting() {
  std::lock_guard guard(lock());
  state() = State();
}
}  // namespace LegacyMigration
