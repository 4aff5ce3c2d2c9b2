#include "platform/files/DesktopEntry.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>
#include <QStringDecoder>

#include "foundation/RegularFile.h"

namespace {
// Undoes the escapes of string values: \s \n \t \r \\.
QString unescapeValue(const QString& value) {
  QString out;
  out.reserve(value.size());
  for (qsizetype i = 0; i < value.size(); ++i) {
    const QChar c = value[i];
    if (c != u'\\' || i + 1 == value.size()) {
      out += c;
      continue;
    }
    const QChar n = value[++i];
    if (n == u's') out += u' ';
    else if (n == u'n') out += u'\n';
    else if (n == u't') out += u'\t';
    else if (n == u'r') out += u'\r';
    else if (n == u'\\') out += u'\\';
    else { out += u'\\'; out += n; }
  }
  return out;
}

// Lists are separated by semicolons; "\;" is a literal semicolon.
QStringList splitList(const QString& value) {
  QStringList out;
  QString item;
  for (qsizetype i = 0; i < value.size(); ++i) {
    if (value[i] == u'\\' && i + 1 < value.size() && value[i + 1] == u';') {
      item += u';';
      ++i;
    } else if (value[i] == u';') {
      out << item;
      item.clear();
    } else {
      item += value[i];
    }
  }
  if (!item.isEmpty()) out << item;
  return out;
}

bool isTrue(const QString& value) { return value == u"true"; }

QString localeFromEnvironment() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const QString v = qEnvironmentVariable(name);
    if (!v.isEmpty()) return v;
  }
  return {};
}
}  // namespace

QStringList DesktopEntry::localeKeys() {
  QString locale = localeFromEnvironment();
  if (locale.isEmpty() || locale == u"C" || locale == u"POSIX" || locale.startsWith(u"C.")) return {};
  QString modifier;
  if (const qsizetype at = locale.indexOf(u'@'); at >= 0) {
    modifier = locale.mid(at + 1);
    locale.truncate(at);
  }
  if (const qsizetype dot = locale.indexOf(u'.'); dot >= 0) locale.truncate(dot);
  QString lang = locale, country;
  if (const qsizetype us = locale.indexOf(u'_'); us >= 0) {
    lang = locale.left(us);
    country = locale.mid(us + 1);
  }
  QStringList keys;
  if (!country.isEmpty() && !modifier.isEmpty()) keys << lang + u'_' + country + u'@' + modifier;
  if (!country.isEmpty()) keys << lang + u'_' + country;
  if (!modifier.isEmpty()) keys << lang + u'@' + modifier;
  keys << lang;
  return keys;
}

QString DesktopEntry::configHome() {
  const QString env = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (!env.isEmpty() && QDir::isAbsolutePath(env)) return env;
  return QDir::homePath() + QStringLiteral("/.config");
}

QStringList DesktopEntry::applicationFolders() {
  QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
  if (!dataHome.startsWith(u'/')) dataHome = QDir::homePath() + QStringLiteral("/.local/share");
  QStringList folders{QDir::cleanPath(dataHome) + QStringLiteral("/applications")};
  QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
  if (dataDirs.isEmpty()) dataDirs = QStringLiteral("/usr/local/share:/usr/share");
  for (const QString& dir : dataDirs.split(u':', Qt::SkipEmptyParts)) {
    if (!dir.startsWith(u'/')) continue;
    const QString folder = QDir::cleanPath(dir) + QStringLiteral("/applications");
    if (!folders.contains(folder)) folders << folder;
  }
  return folders;
}

bool DesktopEntry::inApplicationFolder(const QString& path, const QStringList& folders) {
  if (QDir::cleanPath(path) != path) return false;
  for (const QString& folder : folders) {
    const QString prefix = folder.endsWith(u'/') ? folder : folder + u'/';
    if (path.size() > prefix.size() && path.startsWith(prefix)) return true;
  }
  return false;
}

QStringList DesktopEntry::currentDesktops() {
  return qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(u':', Qt::SkipEmptyParts);
}

std::optional<DesktopEntry> DesktopEntry::read(const QString& path) {
  // Desktop entries are small; a huge file is not one, nor anything but a regular file.
  const auto bytes = RegularFile::read(path, 1 << 20);
  if (!bytes) return std::nullopt;
  return parse(*bytes, path);
}

std::optional<DesktopEntry> DesktopEntry::parse(const QByteArray& text, const QString& path) {
  QHash<QString, QString> keys;
  QSet<QString> notText;  // keys whose value is not UTF-8
  bool inGroup = false, sawGroup = false;
  for (const QByteArray& rawLine : text.split('\n')) {
    QStringDecoder decode(QStringDecoder::Utf8);
    const QString line = QString(decode(rawLine)).trimmed();
    if (line.isEmpty() || line.startsWith(u'#')) continue;
    if (line.startsWith(u'[')) {
      // The group may come again further down: its keys go on where they left off, and a key
      // given again there replaces the earlier value, as the desktop's own reader merges them.
      inGroup = line == u"[Desktop Entry]";
      sawGroup = sawGroup || inGroup;
      continue;
    }
    if (!inGroup) continue;
    const qsizetype eq = line.indexOf(u'=');
    if (eq <= 0) continue;
    const QString key = line.left(eq).trimmed();
    // A key given again replaces the earlier value, as the desktop's own reader takes it.
    keys.insert(key, line.mid(eq + 1).trimmed());
    if (decode.hasError()) notText.insert(key);
    else notText.remove(key);
  }
  if (!sawGroup) return std::nullopt;

  DesktopEntry entry;
  entry.path = path;
  entry.type = keys.value(QStringLiteral("Type"));
  entry.name = unescapeValue(keys.value(QStringLiteral("Name")));
  for (const QString& locale : localeKeys()) {
    const auto it = keys.constFind(QStringLiteral("Name[") + locale + u']');
    if (it != keys.constEnd() && !it->isEmpty()) {
      entry.name = unescapeValue(*it);
      break;
    }
  }
  entry.exec = unescapeValue(keys.value(QStringLiteral("Exec")));
  entry.execIsText = !notText.contains(QStringLiteral("Exec"));
  entry.tryExec = unescapeValue(keys.value(QStringLiteral("TryExec")));
  entry.icon = unescapeValue(keys.value(QStringLiteral("Icon")));
  entry.workingDirectory = unescapeValue(keys.value(QStringLiteral("Path")));
  entry.startupWMClass = unescapeValue(keys.value(QStringLiteral("StartupWMClass")));
  entry.dbusActivatable = isTrue(keys.value(QStringLiteral("DBusActivatable")));
  entry.categories = splitList(keys.value(QStringLiteral("Categories")));
  entry.terminal = isTrue(keys.value(QStringLiteral("Terminal")));
  entry.noDisplay = isTrue(keys.value(QStringLiteral("NoDisplay")));
  entry.hidden = isTrue(keys.value(QStringLiteral("Hidden")));
  entry.onlyShowIn = splitList(keys.value(QStringLiteral("OnlyShowIn")));
  entry.notShowIn = splitList(keys.value(QStringLiteral("NotShowIn")));
  return entry;
}

bool DesktopEntry::shownIn(const QStringList& desktops) const {
  for (const QString& d : desktops)
    if (notShowIn.contains(d)) return false;
  if (onlyShowIn.isEmpty()) return true;
  for (const QString& d : desktops)
    if (onlyShowIn.contains(d)) return true;
  return false;
}

bool DesktopEntry::isListedApplication(const QStringList& desktops) const {
  if (type != u"Application" || hidden || noDisplay || name.isEmpty()) return false;
  if (!shownIn(desktops)) return false;
  if (!tryExec.isEmpty()) {
    // The program must be there and runnable: a folder, or a file without execute permission,
    // hides the entry as a missing program does.
    const QString program = tryExec.startsWith(u'/') ? tryExec : QStandardPaths::findExecutable(tryExec);
    const QFileInfo info(program);
    if (program.isEmpty() || !info.isFile() || !info.isExecutable()) return false;
  }
  return true;
}

bool DesktopEntry::isTerminalEmulator() const { return categories.contains(QStringLiteral("TerminalEmulator")); }

QString DesktopEntry::fileId(const QString& path, const QStringList& folders) {
  for (const QString& folder : folders) {
    const QString prefix = folder.endsWith(u'/') ? folder : folder + u'/';
    if (path.startsWith(prefix)) return path.mid(prefix.size()).replace(u'/', u'-');
  }
  return QFileInfo(path).fileName();
}

void DesktopEntry::walk(const QStringList& folders, const std::function<void(const QString&, const QString&)>& visit) {
  // Deeper than any real menu layout, shallow enough that a folder of links cannot keep a walk going.
  constexpr int kMostFolderDepth = 8;
  QSet<QString> visited;
  const std::function<void(const QString&, const QString&, int)> walkFolder = [&](const QString& folder,
                                                                                  const QString& idPrefix, int depth) {
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    if (canonical.isEmpty() || visited.contains(canonical) || depth > kMostFolderDepth) return;
    visited.insert(canonical);
    const QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    for (const QString& name : names) {
      const QString path = folder + u'/' + name;
      if (name.endsWith(QStringLiteral(".desktop"))) visit(path, idPrefix + name);
      else if (QFileInfo(path).isDir()) walkFolder(path, idPrefix + name + u'-', depth + 1);
    }
  };
  for (const QString& folder : folders) {
    visited.clear();  // each application folder is read whole, even one linked into another
    walkFolder(folder, QString(), 0);
  }
}

namespace {
// The file of an id below one folder: the id as a file name, or a "-" of it read as a folder's end
// ("vendor-tool.desktop" as "vendor/tool.desktop"), where that folder is there.
QString pathBelow(const QString& folder, const QString& id, int depth) {
  const QString plain = folder + u'/' + id;
  if (QFileInfo(plain).isFile()) return plain;
  if (depth >= 8) return {};
  for (qsizetype dash = id.indexOf(u'-'); dash > 0; dash = id.indexOf(u'-', dash + 1)) {
    const QString below = folder + u'/' + id.left(dash);
    if (!QFileInfo(below).isDir()) continue;
    if (QString path = pathBelow(below, id.mid(dash + 1), depth + 1); !path.isEmpty()) return path;
  }
  return {};
}
}  // namespace

QString DesktopEntry::pathOfId(const QString& id, const QStringList& folders) {
  if (id.isEmpty() || id.contains(u'/') || !id.endsWith(QStringLiteral(".desktop"))) return {};
  for (const QString& folder : folders)
    if (QString path = pathBelow(folder, id, 0); !path.isEmpty()) return path;
  return {};
}

std::optional<QString> DesktopEntry::busName(const QString& desktopFile) {
  // A well-known bus name: at most 255 characters, two or more elements separated by dots, each of
  // ASCII letters, digits, "_" and "-", none starting with a digit.
  QString name = desktopFile.section(u'/', -1);
  if (name.endsWith(u".desktop")) name.chop(8);
  if (name.isEmpty() || name.size() > 255) return std::nullopt;
  const QStringList elements = name.split(u'.');
  if (elements.size() < 2) return std::nullopt;
  for (const QString& element : elements) {
    if (element.isEmpty() || element.front().isDigit()) return std::nullopt;
    for (const QChar c : element) {
      const bool allowed = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                           c == u'_' || c == u'-';
      if (!allowed) return std::nullopt;
    }
  }
  return name;
}

QString DesktopEntry::busObjectPath(const QString& busName) {
  QString path = u'/' + busName;
  path.replace(u'.', u'/');
  path.replace(u'-', u'_');
  return path;
}

std::optional<QStringList> DesktopEntry::splitArguments(const QString& line) {
  // The word splitting of a POSIX shell without any expansion, as the desktop libraries read Exec
  // lines: blanks separate words; single quotes keep everything literally; inside double quotes a
  // backslash escapes only $ ` " \ and a line break; elsewhere a backslash escapes any character
  // (and a backslash before a line break joins the lines); # at the start of a word begins a
  // comment. Unclosed quotes and a trailing backslash make the line unusable.
  QStringList words;
  QString current;
  bool inWord = false;
  const qsizetype n = line.size();
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = line[i];
    if (c == u' ' || c == u'\t' || c == u'\n') {
      if (inWord) words << current;
      current.clear();
      inWord = false;
    } else if (c == u'#' && !inWord) {
      while (i < n && line[i] != u'\n') ++i;
    } else if (c == u'\'') {
      const qsizetype close = line.indexOf(u'\'', i + 1);
      if (close < 0) return std::nullopt;
      current += QStringView(line).mid(i + 1, close - i - 1);
      i = close;
      inWord = true;
    } else if (c == u'"') {
      qsizetype j = i + 1;
      for (; j < n && line[j] != u'"'; ++j) {
        if (line[j] == u'\\' && j + 1 < n &&
            (line[j + 1] == u'$' || line[j + 1] == u'`' || line[j + 1] == u'"' || line[j + 1] == u'\\' ||
             line[j + 1] == u'\n')) {
          ++j;
          if (line[j] != u'\n') current += line[j];
        } else {
          current += line[j];
        }
      }
      if (j >= n) return std::nullopt;
      i = j;
      inWord = true;
    } else if (c == u'\\') {
      if (i + 1 >= n) return std::nullopt;
      ++i;
      if (line[i] == u'\n') continue;
      current += line[i];
      inWord = true;
    } else {
      current += c;
      inWord = true;
    }
  }
  if (inWord) words << current;
  return words;
}

std::optional<QStringList> DesktopEntry::commandLine() const {
  // A line that is not text would run some other program than the one the entry names.
  if (!execIsText) return std::nullopt;
  const std::optional<QStringList> split = splitArguments(exec);
  if (!split) return std::nullopt;
  const QStringList& raw = *split;

  QStringList args;
  for (const QString& arg : raw) {
    if (arg == u"%i") {
      if (!icon.isEmpty()) args << QStringLiteral("--icon") << icon;
      continue;
    }
    QString out;
    bool onlyCodes = !arg.isEmpty();  // a word of field codes alone, such as "%U"
    for (qsizetype i = 0; i < arg.size(); ++i) {
      if (arg[i] != u'%' || i + 1 == arg.size()) {
        out += arg[i];
        onlyCodes = false;
        continue;
      }
      const QChar code = arg[++i];
      if (code == u'%') out += u'%';
      else if (code == u'c') out += name;
      else if (code == u'k') out += path;
      // every other code (files, URLs, deprecated and unknown ones) expands to nothing here
    }
    // Such a word stands for what it expands to: nothing is no argument at all, not an empty one.
    if (onlyCodes && out.isEmpty()) continue;
    args << out;
  }
  if (args.isEmpty() || args.first().isEmpty()) return std::nullopt;
  return args;
}
