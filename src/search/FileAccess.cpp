#include "search/FileAccess.h"

#include <dirent.h>

#include <cerrno>

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeDatabase>
#include <QStandardPaths>
#include <QSet>
#include <QStringList>
#include <algorithm>
#include <mutex>

#include "foundation/BrevaneLog.h"
#include "foundation/MainThread.h"
#include "foundation/PrivateStore.h"
#include "foundation/SerialQueue.h"
#include "foundation/Testing.h"
#include "foundation/Text.h"
#include "platform/processes/SystemSettings.h"
#include "search/BrowserSearch.h"
#include "search/FileIndex.h"
#include "search/FolderGate.h"

namespace FileAccess {

const QString fullDiskSettingsURL =
    QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles");
const QString keyboardSettingsURL = QStringLiteral("x-apple.systempreferences:com.apple.Keyboard-Settings.extension");

namespace {

struct Record {
  std::optional<QString> choice;
  QStringList allowedFolders;
};

// Everything below is guarded by `lock`. It is never held while probing, listing, encoding,
// writing, logging or calling another component, and nothing that holds it calls back in here.
std::mutex lock;
bool rootsMade = false;
QList<Root> rootList;
bool recordLoaded = false;
Record record;
QSet<QString> touched;
QStringList intents;
bool simulatedFullDiskAccess = false;
std::vector<AccessObserver> observers;

QString homeFolder() { return QDir::homePath(); }

// Tilde expanded, "." and ".." removed, no trailing slash.
QString standardized(const QString& path) {
  QString p = path;
  if (p == u"~")
    p = homeFolder();
  else if (p.startsWith(QStringLiteral("~/")))
    p = homeFolder() + p.mid(1);
  return QDir::cleanPath(p);
}

QString lastComponent(const QString& path) {
  const qsizetype slash = path.lastIndexOf(u'/');
  return slash < 0 ? path : path.mid(slash + 1);
}

QList<Root> makeRoots() {
  const QString variable = qEnvironmentVariable("BREVANE_PROTECTED_ROOTS");
  if (!variable.isEmpty()) {
    QList<Root> made;
    for (const QString& piece : variable.split(u':', Qt::SkipEmptyParts)) {
      Root root{standardized(piece), Kind::other};
      const QString last = lastComponent(root.path);
      for (Kind kind : allKinds()) {
        if (displayName(kind) == last) {
          root.kind = kind;
          break;
        }
      }
      made.append(root);
    }
    return made;
  }
  const QString home = homeFolder();
  QList<Root> made;
  // The desktop's own folders (the XDG user folders, localised and moved as the user set them).
  // A folder the user pointed at the home folder itself is not protected: that would shut the
  // whole home folder away; nor is a folder already listed under another kind.
  const std::pair<QStandardPaths::StandardLocation, Kind> userFolders[] = {
      {QStandardPaths::DocumentsLocation, Kind::documents},
      {QStandardPaths::DesktopLocation, Kind::desktop},
      {QStandardPaths::DownloadLocation, Kind::downloads}};
  for (const auto& [location, kind] : userFolders) {
    const QString path = standardized(QStandardPaths::writableLocation(location));
    if (path.isEmpty() || path == QDir::cleanPath(home) || path == u"/") continue;
    if (std::any_of(made.begin(), made.end(), [&](const Root& r) { return r.path == path; })) continue;
    made.append({path, kind});
  }
  made.append({home + QStringLiteral("/Library/Mobile Documents"), Kind::iCloud});
  // Removable and network drives are mounted below /media on this platform.
  made.append({QStringLiteral("/media"), Kind::volumes});
  return made;
}

QString recordPath() { return PrivateStore::url(QStringLiteral("file-access.json")); }

// The record, or nothing when the file does not read as one (it is then set aside and the
// program starts as if no choice had been made).
std::optional<Record> decodeRecord(const QByteArray& data) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  const QJsonObject object = doc.object();
  const QJsonValue folders = object.value(QStringLiteral("allowedFolders"));
  if (!folders.isArray()) return std::nullopt;
  Record decoded;
  for (const QJsonValue& value : folders.toArray()) {
    if (!value.isString()) return std::nullopt;
    decoded.allowedFolders.append(value.toString());
  }
  if (object.contains(QStringLiteral("choice"))) {
    const QJsonValue choice = object.value(QStringLiteral("choice"));
    if (!choice.isString()) return std::nullopt;
    decoded.choice = choice.toString();
  }
  return decoded;
}

QByteArray encodeRecord(const Record& r) {
  QJsonObject object;
  if (r.choice) object.insert(QStringLiteral("choice"), *r.choice);
  object.insert(QStringLiteral("allowedFolders"), QJsonArray::fromStringList(r.allowedFolders));
  return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The record, loaded once. The file is read before the lock is taken.
Record currentRecord() {
  {
    std::lock_guard guard(lock);
    if (recordLoaded) return record;
  }
  Record loaded;
  PrivateStore::load(recordPath(), [&](const QByteArray& bytes) {
    const auto decoded = decodeRecord(bytes);
    if (decoded) loaded = *decoded;
    return decoded.has_value();
  });
  std::lock_guard guard(lock);
  if (!recordLoaded) {
    record = loaded;
    recordLoaded = true;
  }
  return record;
}

bool pathIsInside(const QString& path, const QString& rootPath) {
  return path.size() > rootPath.size() && path.startsWith(rootPath) && path[rootPath.size()] == u'/';
}

// The grant rule for one root, given the record and the probe.
bool granted(const Root& root, const Record& r, bool fullDisk) {
  if (!r.choice || !choiceFromRaw(*r.choice)) return false;
  if (fullDisk) return true;
  return *r.choice == rawValue(Choice::folders) && r.allowedFolders.contains(rawValue(root.kind));
}

QList<Kind> kindsOf(const QStringList& raws) {
  QList<Kind> kinds;
  for (const QString& raw : raws)
    if (const auto kind = kindFromRaw(raw)) kinds.append(*kind);
  return kinds;
}

}  // namespace

QString rawValue(Kind kind) {
  switch (kind) {
    case Kind::documents: return QStringLiteral("documents");
    case Kind::desktop: return QStringLiteral("desktop");
    case Kind::downloads: return QStringLiteral("downloads");
    case Kind::iCloud: return QStringLiteral("iCloud");
    case Kind::volumes: return QStringLiteral("volumes");
    case Kind::other: return QStringLiteral("other");
  }
  return {};
}

std::optional<Kind> kindFromRaw(const QString& raw) {
  for (Kind kind : allKinds())
    if (rawValue(kind) == raw) return kind;
  return std::nullopt;
}

QString displayName(Kind kind) {
  switch (kind) {
    case Kind::documents: return QStringLiteral("Documents");
    case Kind::desktop: return QStringLiteral("Desktop");
    case Kind::downloads: return QStringLiteral("Downloads");
    case Kind::iCloud: return QStringLiteral("iCloud Drive");
    case Kind::volumes: return QStringLiteral("external and network drives");
    case Kind::other: return QStringLiteral("this folder");
  }
  return {};
}

const QList<Kind>& allKinds() {
  static const QList<Kind> kinds{Kind::documents, Kind::desktop, Kind::downloads,
                                 Kind::iCloud,    Kind::volumes, Kind::other};
  return kinds;
}

QString rawValue(Choice choice) {
  switch (choice) {
    case Choice::fullDisk: return QStringLiteral("fullDisk");
    case Choice::folders: return QStringLiteral("folders");
    case Choice::skipped: return QStringLiteral("skipped");
  }
  return {};
}

std::optional<Choice> choiceFromRaw(const QString& raw) {
  for (Choice choice : {Choice::fullDisk, Choice::folders, Choice::skipped})
    if (rawValue(choice) == raw) return choice;
  return std::nullopt;
}

QList<Root> roots() {
  std::lock_guard guard(lock);
  if (!rootsMade) {
    rootList = makeRoots();
    rootsMade = true;
  }
  return rootList;
}

bool hasFullDiskAccess() {
  std::lock_guard guard(lock);
  if (Testing::controlEnabled() || Testing::isHeadless()) return simulatedFullDiskAccess;
  // No system-wide folder permission exists here; the user's own grant is recorded instead.
  return SystemSettings::fullDiskAccessGranted();
}

QList<Root> blockedRoots() {
  const QList<Root> all = roots();
  const Record r = currentRecord();
  if (!r.choice || !choiceFromRaw(*r.choice)) return all;
  const bool fullDisk = hasFullDiskAccess();
  QList<Root> blocked;
  for (const Root& root : all)
    if (!granted(root, r, fullDisk)) blocked.append(root);
  return blocked;
}

bool mayList(const QString& path) {
  const QString p = standardized(path);
  for (const Root& root : blockedRoots())
    if (p == root.path || pathIsInside(p, root.path)) return false;
  return true;
}

std::optional<Root> blockingRoot(const QString& path) { return blockingRoot(path, blockedRoots()); }

std::optional<Root> blockingRoot(const QString& path, const QList<Root>& in) {
  for (const Root& root : in)
    if (pathIsInside(path, root.path)) return root;
  return std::nullopt;
}

QList<Root> askableRoots() {
  QList<Root> askable;
  for (Kind kind : {Kind::documents, Kind::desktop, Kind::downloads}) {
    for (const Root& root : roots()) {
      if (root.kind == kind) {
        askable.append(root);
        break;
      }
    }
  }
  return askable;
}

QString folderName(const Root& root) {
  switch (root.kind) {
    case Kind::documents:
    case Kind::desktop:
    case Kind::downloads: {
      const QString name = lastComponent(root.path);
      return name.isEmpty() ? displayName(root.kind) : name;
    }
    default: return displayName(root.kind);
  }
}

QList<Kind> allowedFolders() { return kindsOf(currentRecord().allowedFolders); }

namespace {
// The protected folders as this desktop names them, for a sentence ("Documents, Desktop,
// Downloads and drives mounted under /media"): the user's own folders by their own names, and a
// cloud folder only where a home folder carried over from another computer holds one.
QString protectedFolders() {
  QStringList names;
  for (const Root& root : roots()) {
    switch (root.kind) {
      case Kind::iCloud:
        if (QFileInfo(root.path).isDir()) names << folderName(root);
        break;
      case Kind::volumes: names << QStringLiteral("drives mounted under ") + root.path; break;
      case Kind::other: names << lastComponent(root.path); break;
      default: names << folderName(root);
    }
  }
  names.removeAll(QString());
  return Text::listed(names);
}

QString notSearched(const QString& tail) {
  const QString folders = protectedFolders();
  if (folders.isEmpty()) return QStringLiteral("Files: no folder is kept from the search.");
  return QStringLiteral("Files: ") + folders + QStringLiteral(" are not searched") + tail;
}
}  // namespace

QString summary() {
  const Record r = currentRecord();
  const QString everything = QStringLiteral("Files: Full Disk Access is on, so every folder is searched.");
  const std::optional<Choice> choice = r.choice ? choiceFromRaw(*r.choice) : std::nullopt;
  if (!choice) return notSearched(QStringLiteral(" yet."));
  switch (*choice) {
    case Choice::fullDisk:
      return everything;
    case Choice::folders: {
      if (hasFullDiskAccess()) return everything;
      const QList<Kind> kinds = kindsOf(r.allowedFolders);
      if (kinds.isEmpty()) return QStringLiteral("Files: no protected folders are searched.");
      QStringList names;
      for (Kind kind : kinds) names.append(displayName(kind));
      return QStringLiteral("Files: ") + names.join(QStringLiteral(", ")) +
             QStringLiteral(" searched. Other protected folders are not.");
    }
    case Choice::skipped:
      if (hasFullDiskAccess()) return everything;
      return notSearched(QStringLiteral("."));
  }
  return {};
}

QString describe() {
  const QList<Root> all = roots();
  const Record r = currentRecord();
  QStringList touchedPaths;
  QStringList intentLines;
  {
    std::lock_guard guard(lock);
    touchedPaths = QStringList(touched.begin(), touched.end());
    intentLines = intents;
  }
  std::sort(touchedPaths.begin(), touchedPaths.end());
  const bool fullDisk = hasFullDiskAccess();
  QStringList rootPaths;
  QStringList grantedPaths;
  for (const Root& root : all) {
    rootPaths.append(root.path);
    if (granted(root, r, fullDisk)) grantedPaths.append(root.path);
  }
  QStringList lines;
  lines << QStringLiteral("choice: ") + r.choice.value_or(QStringLiteral("none"));
  lines << QStringLiteral("allowed folders: ") +
               (r.allowedFolders.isEmpty() ? QStringLiteral("none") : r.allowedFolders.join(u' '));
  lines << QStringLiteral("full disk access: ") + (fullDisk ? QStringLiteral("on") : QStringLiteral("off"));
  lines << QStringLiteral("protected roots: ") + rootPaths.join(u' ');
  lines << QStringLiteral("granted roots: ") + grantedPaths.join(u' ');
  lines << (touchedPaths.isEmpty() ? QStringLiteral("touched protected roots: none")
                                   : QStringLiteral("touched protected roots: ") + touchedPaths.join(u' '));
  if (intentLines.isEmpty()) {
    lines << QStringLiteral("intents: none");
  } else {
    lines << QStringLiteral("intents:");
    for (const QString& intent : intentLines) lines << QStringLiteral("  ") + intent;
  }
  return lines.join(u'\n');
}

QIcon icon(const QString& path) {
  static QMimeDatabase mimes;
  if (blockingRoot(path)) {
    // Only the name is looked at, so nothing inside the blocked folder is touched.
    QMimeType type = mimes.mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault()) type = mimes.mimeTypeForName(QStringLiteral("application/octet-stream"));
    return QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
  }
  static QFileIconProvider provider;
  return provider.icon(QFileInfo(path));
}

void commit(Choice choice, const QList<Kind>& allowed) {
  currentRecord();  // loaded before it is changed
  Record updated;
  {
    std::lock_guard guard(lock);
    if (choice == Choice::skipped && record.choice) return;
    record.choice = rawValue(choice);
    if (choice == Choice::folders) {
      record.allowedFolders.clear();
      for (Kind kind : allowed) record.allowedFolders.append(rawValue(kind));
    }
    updated = record;
  }
  // Folders chosen one by one take the place of a full grant, which only this program records.
  if (choice == Choice::folders && !Testing::controlEnabled() && !Testing::isHeadless())
    SystemSettings::setFullDiskAccessGranted(false);
  PrivateStore::write(encodeRecord(updated), recordPath());
  BrevaneLog::trace(QStringLiteral("file access is now ") + rawValue(choice));
  accessDidChange();
}

void request(const Root& root, std::function<void(bool)> completion) {
  if (Testing::controlEnabled() || Testing::isHeadless()) {
    noteIntent(QStringLiteral("would ask for ") + displayName(root.kind) + QStringLiteral(" at ") + root.path);
    completion(true);
    return;
  }
  GlobalQueue::async([root, completion = std::move(completion)] {
    // Listing the folder is the question; whether it lists is the answer.
    bool allowed = false;
    if (DIR* dir = ::opendir(QFile::encodeName(root.path).constData())) {
      errno = 0;
      while (::readdir(dir)) {
      }
      allowed = errno == 0;
      ::closedir(dir);
    }
    BrevaneLog::trace(QStringLiteral("asked for ") + displayName(root.kind) + QStringLiteral(": ") +
                      (allowed ? QStringLiteral("allowed") : QStringLiteral("not allowed")));
    MainThread::async([completion, allowed] { completion(allowed); });
  });
}

void open(const QUrl& url) {
  if (Testing::controlEnabled() || Testing::isHeadless()) {
    noteIntent(QStringLiteral("would open ") + url.toString(QUrl::FullyEncoded));
    return;
  }
  if (const auto page = SystemSettings::pageOf(url)) {
    SystemSettings::open(*page);
    return;
  }
  QDesktopServices::openUrl(url);
}

void noteIntent(const QString& text) {
  {
    std::lock_guard guard(lock);
    intents.append(text);
  }
  BrevaneLog::trace(QStringLiteral("setup: ") + text);
}

void accessDidChange() {
  FileIndex::shared().accessDidChange();
  BrowserSearch::warmCache();
  std::vector<AccessObserver> copy;
  {
    std::lock_guard guard(lock);
    copy = observers;
  }
  for (const AccessObserver& observer : copy) observer();
}

void installFolderGate() {
  FolderGate::install({[](const QString& path) { return mayList(path); },
                       [] {
                         QStringList paths;
                         for (const Root& root : blockedRoots()) paths << root.path;
                         return paths;
                       }});
}

void addAccessObserver(AccessObserver observer) {
  std::lock_guard guard(lock);
  observers.push_back(std::move(observer));
}

void noteTouched(const QString& rootPath) {
  std::lock_guard guard(lock);
  touched.insert(rootPath);
}

void setSimulatedFullDiskAccess(bool granted) {
  std::lock_guard guard(lock);
  simulatedFullDiskAccess = granted;
}

void resetForTesting() {
  std::lock_guard guard(lock);
  rootsMade = false;
  rootList.clear();
  recordLoaded = false;
  record = {};
  touched.clear();
  intents.clear();
  simulatedFullDiskAccess = false;
  observers.clear();
}

}  // namespace FileAccess
