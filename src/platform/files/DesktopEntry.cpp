#include "platform/files/DesktopEntry.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>
#include <QStringDecoder>
#include <functional>

#include "foundation/PathBytes.h"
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
  QString nameKey = QStringLiteral("Name");
  for (const QString& locale : localeKeys()) {
    const QString key = QStringLiteral("Name[") + locale + u']';
    if (const auto it = keys.constFind(key); it != keys.constEnd() && !it->isEmpty()) {
      nameKey = key;
      break;
    }
  }
  entry.name = unescapeValue(keys.value(nameKey));
  entry.nameIsText = !notText.contains(nameKey);
  entry.exec = unescapeValue(keys.value(QStringLiteral("Exec")));
  entry.execIsText = !notText.contains(QStringLiteral("Exec"));
  entry.tryExec = unescapeValue(keys.value(QStringLiteral("TryExec")));
  entry.icon = unescapeValue(keys.value(QStringLiteral("Icon")));
  entry.iconIsText = !notText.contains(QStringLiteral("Icon"));
  entry.noFuse = isTrue(keys.value(QStringLiteral("X-GIO-NoFuse")));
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

namespace {
// Where a character of a command line stands: outside quotes, or inside single or double ones.
enum class Quoting { none, single, doubled };

// The words of a command line as they are made: the splitter and the field codes add to them.
struct Words {
  QStringList done;
  QString current;
  bool inWord = false;  // a word has begun, even an empty one ('')
  void add(QStringView text) {
    current += text;
    inWord = true;
  }
  void end() {
    if (inWord) done << current;
    current.clear();
    inWord = false;
  }
};

// Takes the field code after a "%" (any character: an unknown one expands to nothing) and adds
// what it stands for; without one, "%" is an ordinary character.
using FieldCodes = std::function<void(QChar code, Quoting quoting, Words& words)>;

// Splits as a POSIX shell splits words, without expanding anything and with nothing run; field
// codes, when taken, are expanded where they stand, knowing the quoting around them.
std::optional<QStringList> scanWords(const QString& line, const FieldCodes& codes) {
  Words words;
  const qsizetype n = line.size();
  // A "%" and its code, when codes are taken: true when it was one.
  const auto code = [&](qsizetype& i, Quoting quoting) {
    if (!codes || line[i] != u'%' || i + 1 >= n) return false;
    codes(line[++i], quoting, words);
    return true;
  };
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = line[i];
    if (c == u' ' || c == u'\t' || c == u'\n') {
      words.end();
    } else if (c == u'#' && !words.inWord) {
      while (i < n && line[i] != u'\n') ++i;
    } else if (c == u'\'') {
      words.add(QStringView());
      for (++i; i < n && line[i] != u'\''; ++i)
        if (!code(i, Quoting::single)) words.current += line[i];
      if (i >= n) return std::nullopt;
    } else if (c == u'"') {
      words.add(QStringView());
      for (++i; i < n && line[i] != u'"'; ++i) {
        const QChar next = i + 1 < n ? line[i + 1] : QChar();
        if (line[i] == u'\\' && (next == u'$' || next == u'`' || next == u'"' || next == u'\\' || next == u'\n')) {
          if (next != u'\n') words.current += next;
          ++i;
        } else if (!code(i, Quoting::doubled)) {
          words.current += line[i];
        }
      }
      if (i >= n) return std::nullopt;
    } else if (c == u'\\') {
      if (i + 1 >= n) return std::nullopt;
      if (line[++i] != u'\n') words.add(QStringView(line).mid(i, 1));
    } else if (!code(i, Quoting::none)) {
      words.add(QStringView(line).mid(i, 1));
    }
  }
  words.end();
  return words.done;
}

// A value in single quotes, each single quote in it written '\'' : a POSIX shell reads it back
// as exactly the value, whatever it holds.
QString shellQuoted(const QString& value) {
  QString quoted = value;
  quoted.replace(u'\'', QStringLiteral("'\\''"));
  return u'\'' + quoted + u'\'';
}

// The local path of a file address, with its bytes as they are (a name that is not UTF-8 keeps
// them); nothing for any other address.
std::optional<QString> localPath(const QUrl& address) {
  if (!address.isLocalFile()) return std::nullopt;
  const QByteArray bytes = QByteArray::fromPercentEncoding(address.path(QUrl::FullyEncoded).toLatin1());
  if (bytes.isEmpty()) return std::nullopt;
  return PathBytes::decode(bytes);
}
}  // namespace

std::optional<QStringList> DesktopEntry::splitArguments(const QString& line) { return scanWords(line, nullptr); }

std::optional<QStringList> DesktopEntry::commandLine(const QUrl& address) const {
  // A line that is not text would run some other program than the one the entry names.
  if (!execIsText) return std::nullopt;
  const std::optional<QString> file = localPath(address);
  const std::optional<QString> uri =
      address.isEmpty() ? std::nullopt : std::optional(QString::fromLatin1(address.toEncoded()));
  bool addressTaken = false;
  // What a code stands for; nothing when it stands for nothing here.
  const auto value = [&](QChar code) -> std::optional<QString> {
    switch (code.unicode()) {
      case 'c': return nameIsText && !name.isEmpty() ? std::optional(name) : std::nullopt;
      case 'k': return path.isEmpty() ? std::nullopt : std::optional(path);
      case 'i': return iconIsText && !icon.isEmpty() ? std::optional(icon) : std::nullopt;
      case 'f': case 'F': case 'u': case 'U': {
        if (address.isEmpty() || addressTaken) return std::nullopt;
        addressTaken = true;
        const bool asPath = code == u'f' || code == u'F' || (!noFuse && !uri->contains(u'#'));
        return asPath && file ? file : (code == u'u' || code == u'U' ? uri : std::nullopt);
      }
      default: return std::nullopt;  // the deprecated codes, and codes nobody defined
    }
  };
  const FieldCodes codes = [&](QChar code, Quoting quoting, Words& words) {
    if (code == u'%') {
      words.add(u"%");
      return;
    }
    const std::optional<QString> v = value(code);
    if (!v) return;
    if (quoting != Quoting::none) {
      words.add((code == u'i' ? QStringLiteral("--icon ") : QString()) + shellQuoted(*v));
    } else if (code == u'i') {
      words.add(u"--icon");
      words.end();
      words.add(*v);
    } else {
      words.add(*v);
    }
  };
  std::optional<QStringList> args = scanWords(exec, codes);
  if (!args) return std::nullopt;
  // A line that takes no file is handed one as its last argument, as GIO hands it.
  if (!addressTaken && file) *args << *file;
  if (args->isEmpty() || args->first().isEmpty()) return std::nullopt;
  return args;
}
