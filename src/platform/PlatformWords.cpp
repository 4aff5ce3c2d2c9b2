#include "platform/PlatformWords.h"

#include <QDir>
#include <QRegularExpression>
#include <QStringList>

namespace {
using PlatformWords::KeyPlace;

// Modifier glyphs in the order this desktop names them.
enum Modifier : unsigned { ctrl = 1, alt = 2, shift = 4, super = 8 };

std::optional<unsigned> modifierOfGlyph(QChar c, KeyPlace place) {
  switch (c.unicode()) {
    case 0x2303: return ctrl;                                      // ⌃
    case 0x2325: return alt;                                       // ⌥
    case 0x21e7: return shift;                                     // ⇧
    case 0x2318: return place == KeyPlace::panel ? ctrl : super;   // ⌘
    default: return std::nullopt;
  }
}

// Keys drawn as a glyph elsewhere and as a word here; arrows stay glyphs, they are on the keys.
QString keyWordOfGlyph(QChar c) {
  switch (c.unicode()) {
    case 0x21a9: return QStringLiteral("Enter");      // ↩
    case 0x21e5: return QStringLiteral("Tab");        // ⇥
    case 0x238b: return QStringLiteral("Esc");        // ⎋
    case 0x232b: return QStringLiteral("Backspace");  // ⌫
    case 0x2326: return QStringLiteral("Delete");     // ⌦
    case 0x2196: return QStringLiteral("Home");       // ↖
    case 0x2198: return QStringLiteral("End");        // ↘
    case 0x21de: return QStringLiteral("Page Up");    // ⇞
    case 0x21df: return QStringLiteral("Page Down");  // ⇟
    default: return {};
  }
}

QString modifierWords(unsigned bits) {
  QStringList words;
  if (bits & ctrl) words << QStringLiteral("Ctrl");
  if (bits & alt) words << QStringLiteral("Alt");
  if (bits & shift) words << QStringLiteral("Shift");
  if (bits & super) words << QStringLiteral("Super");
  return words.join(u'+');
}

bool isWordChar(QChar c) { return c.isLetterOrNumber() || c == u'_'; }

// The key that follows a run of modifier glyphs at `at`: its drawn form and its length in the
// source, or nothing when no key follows.
std::optional<std::pair<QString, qsizetype>> keyAfterModifiers(const QString& s, qsizetype at) {
  if (at >= s.size()) return std::nullopt;
  const QStringView rest = QStringView(s).mid(at);
  if (rest.startsWith(u"Space")) return std::pair{QStringLiteral("Space"), qsizetype(5)};
  // A function key: F and one or two digits.
  if (rest.size() >= 2 && rest[0] == u'F' && rest[1].isDigit()) {
    const qsizetype len = rest.size() >= 3 && rest[2].isDigit() ? 3 : 2;
    return std::pair{rest.left(len).toString(), len};
  }
  // A range of digit keys such as 1–9.
  if (rest.size() >= 3 && rest[0].isDigit() && rest[1] == QChar(0x2013) && rest[2].isDigit())
    return std::pair{rest.left(3).toString(), qsizetype(3)};
  const QChar c = rest[0];
  if (const QString word = keyWordOfGlyph(c); !word.isEmpty()) return std::pair{word, qsizetype(1)};
  if (c.isSpace() || modifierOfGlyph(c, KeyPlace::panel)) return std::nullopt;
  if (c.isHighSurrogate() && rest.size() >= 2) return std::pair{rest.left(2).toString(), qsizetype(2)};
  return std::pair{QString(c), qsizetype(1)};
}

// A key glyph run at `at` (modifier glyphs and their key, or a lone key glyph): its words and
// its length, or nothing when `at` holds no key glyph.
std::optional<std::pair<QString, qsizetype>> glyphRunAt(const QString& s, qsizetype at, KeyPlace place) {
  unsigned bits = 0;
  qsizetype i = at;
  while (i < s.size()) {
    const auto bit = modifierOfGlyph(s[i], place);
    if (!bit) break;
    bits |= *bit;
    ++i;
  }
  if (i == at) {
    const QString word = keyWordOfGlyph(s[at]);
    if (word.isEmpty()) return std::nullopt;
    return std::pair{word, qsizetype(1)};
  }
  const auto key = keyAfterModifiers(s, i);
  if (!key) return std::pair{modifierWords(bits), i - at};
  return std::pair{modifierWords(bits) + u'+' + key->first, i - at + key->second};
}

// Key combinations written out in words ("Command C", "Shift-Command-A", "Option+Space").
std::optional<std::pair<QString, qsizetype>> wordComboAt(const QString& s, qsizetype at, KeyPlace place) {
  static const QRegularExpression combo(QStringLiteral(
      "((?:(?:Control|Option|Shift|Command)[-+ ])+)(Space|Return|Tab|Escape|F[0-9]{1,2}|[A-Z0-9])(?![\\w])"));
  const QRegularExpressionMatch m =
      combo.match(s, at, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption);
  if (!m.hasMatch()) return std::nullopt;
  unsigned bits = 0;
  for (const QString& word : m.captured(1).split(QRegularExpression(QStringLiteral("[-+ ]")), Qt::SkipEmptyParts)) {
    if (word == u"Control") bits |= ctrl;
    else if (word == u"Option") bits |= alt;
    else if (word == u"Shift") bits |= shift;
    else bits |= place == KeyPlace::panel ? ctrl : super;
  }
  // "Shift A" is prose more often than a shortcut.
  if (bits == shift) return std::nullopt;
  QString key = m.captured(2);
  if (key == u"Return") key = QStringLiteral("Enter");
  else if (key == u"Escape") key = QStringLiteral("Esc");
  return std::pair{modifierWords(bits) + u'+' + key, m.capturedLength(0)};
}

struct Phrase {
  const char16_t* from;
  const char16_t* panel;
  const char16_t* global;  // nullptr: the same as in the panel
};

// Longer phrases first: the first that matches at a position wins. Whole words only.
constexpr Phrase kPhrases[] = {
    {u"Reveal in Finder", u"Show in Folder", nullptr},
    // The window lister reads every workspace, so a count or an empty list covers them all.
    {u"No open windows on this Space", u"No open windows on any workspace", nullptr},
    {u"on this Space", u"on all workspaces", nullptr},
    {u"Windows on other Spaces cannot be listed", u"Windows of every workspace are listed", nullptr},
    // Content search reads folders with ripgrep: a refusal is the folder's own permissions.
    {u"macOS blocked access to", u"Brevane may not read", nullptr},
    {u"Grant Brevane access in System Settings, Privacy and Security, Files and Folders.",
     u"Check the folder's permissions in the file manager.", nullptr},
    {u"Spotlight is not indexing this Mac and ripgrep is not installed",
     u"Searching inside files needs ripgrep, which is not installed", nullptr},
    {u"Searching inside files needs Spotlight indexing, or ripgrep installed", u"Searching inside files needs ripgrep",
     nullptr},
    // What the usage counts carry on this system: the distribution's version and the class of machine.
    {u"the versions of Brevane and macOS, the kind of Mac",
     u"the versions of Brevane and of the Linux distribution, the kind of computer and its processor family",
     nullptr},
    // Reading the screen needs no permission under X11; a Wayland desktop asks through its portal.
    {u"Screen Recording: not requested", u"Screen capture: nothing to allow under X11; Wayland desktops ask first",
     nullptr},
    {u"Reveal Data Folder", u"Open Data Folder", nullptr},
    // An application every Linux desktop has, in the examples of typed commands.
    {u"kill safari", u"kill firefox", nullptr},
    // The system commands say what the Linux service they call does.
    {u"Turns the display off. The Mac locks as set in Lock Screen settings",
     u"Locks this session with the desktop's screen locker", nullptr},
    {u"Asks Finder to empty it. macOS asks once to let Brevane control Finder",
     u"Empties the trash folder of your account. No permission needed", nullptr},
    {u"macOS asks once to let Brevane control System Events", u"Changes the desktop's appearance setting", nullptr},
    {u"Changes the Finder setting, then restarts Finder", u"Changes the file manager's setting, which it follows at once",
     nullptr},
    {u"the Mac", u"the computer", nullptr},
    {u"Finder", u"the file manager", nullptr},
    {u"menu bar icon", u"tray icon", nullptr},
    {u"in the menu bar", u"in the tray", nullptr},
    {u"in the Dock", u"in the taskbar", nullptr},
    {u"is not in the Applications folder, so macOS cannot start it at login",
     u"is not installed, so the desktop cannot start it at login", nullptr},
    // The setup window's file access: Linux has no per-folder permission, so the program asks and
    // records the user's answer itself.
    {u"Open System Settings Again", u"Allow Again", nullptr},
    {u"Opens System Settings, where you switch on Brevane.",
     u"Linux has no per-folder permission: this click lets Brevane search every folder you can open.", nullptr},
    {u"Switch on Brevane in the list in System Settings. If it is missing, click the add button under the list and "
     u"choose Brevane in Applications.",
     u"Brevane records your choice itself; there is nothing to switch on in the desktop's settings.", nullptr},
    {u"macOS protects Documents, Desktop, Downloads, iCloud Drive and external drives, so nothing in them is read "
     u"until you choose here.",
     u"Linux has no per-folder permission, so Brevane reads nothing in Documents, Desktop, Downloads or on external "
     u"drives until you choose here.", nullptr},
    {u"macOS asks about each folder on its own. Brevane asks for one only when you click, so you always know which "
     u"dialog comes next.",
     u"Linux has no per-folder permission, so Brevane asks you instead: one folder at a time, and only when you "
     u"click.", nullptr},
    {u"macOS will ask whether Brevane may read your", u"Brevane will check that it can read your", nullptr},
    {u"macOS is asking about your", u"Brevane is checking your", nullptr},
    {u"not allowed. You can change this in System Settings, Privacy & Security, Files and Folders.",
     u"not readable. Check the folder's permissions in the file manager.", nullptr},
    {u"macOS shows a notice when an app is added to Login Items.",
     u"Brevane starts at login through the desktop's autostart folder.", nullptr},
    {u"in Terminal", u"in a terminal", nullptr},
    // Reading the screen: only a Wayland desktop asks, through its screenshot portal.
    {u"macOS will ask for Screen Recording the first time.", u"The desktop will ask to share the screen the first time.",
     nullptr},
    // The AI command panel's permission, settings help and message: the desktop's accessibility bus
    // is what lets Brevane read and replace the selected text of other applications.
    {u"Allow Brevane in System Settings, Privacy & Security, Accessibility, then try again.",
     u"Switch on the desktop's accessibility (screen reader support) in its settings, then try again.", nullptr},
    {u"macOS asks for the Accessibility permission the first time.",
     u"Other applications' text is read through the desktop's accessibility bus.", nullptr},
    // Typing into other applications and watching the keyboard: XTEST and the accessibility bus
    // stand in for the two permissions.
    {u"macOS only lets one application send keystrokes to another after it has been allowed in System Settings, "
     u"Privacy & Security, Accessibility.",
     u"Brevane types through the X server's XTEST extension, which this session does not offer.", nullptr},
    {u"Typing needs the Accessibility permission, which macOS asks for the first time a shortcut is pressed.",
     u"Typing needs an X11 session (or XWayland) with the XTEST extension, which this session does not offer.",
     nullptr},
    {u"macOS asks for permission the first time one is used.", u"This needs an X11 session or XWayland.", nullptr},
    {u"macOS asks for two permissions for that: Input Monitoring, to notice the trigger, and Accessibility, to type "
     u"the snippet in its place.",
     u"For that it switches the desktop's accessibility on, which also lets it tell password fields apart, and it "
     u"types the snippet in place of the trigger through the X server.",
     nullptr},
    {u"Input Monitoring is not allowed yet. Switch expansion off and on to be asked",
     u"the desktop's accessibility is off. Switch expansion off and on to switch it on", nullptr},
    {u"waiting for the Input Monitoring permission", u"waiting for the desktop's accessibility to come on", nullptr},
    {u"System Settings", u"the desktop's settings", nullptr},
    {u"open Keyboard Settings, click Keyboard Shortcuts, choose Spotlight and turn off Show Spotlight search",
     u"open the desktop's keyboard settings and turn off its shortcut on Super+Space", nullptr},
    {u"Open Keychain Access, unlock the login keychain", u"Unlock the secret store", nullptr},
    {u"login keychain", u"secret store", nullptr},
    {u"macOS Keychain", u"secret store", nullptr},
    {u"Keychain", u"secret store", nullptr},
    {u"Spotlight", u"the desktop", nullptr},
    {u"this Mac", u"this computer", nullptr},
    {u"macOS refused", u"the desktop refused", nullptr},
    {u"macOS will ask for calendar access the first time",
     u"Set up a calendar in GNOME Calendar or Evolution and Brevane lists its meetings here", nullptr},
    {u"macOS", u"the desktop", nullptr},
    {u"Quick Look", u"Preview", nullptr},
    {u"Command, Option or Control", u"Ctrl or Alt", u"Super, Alt or Ctrl"},
};

std::optional<std::pair<QString, qsizetype>> phraseAt(const QString& s, qsizetype at, KeyPlace place) {
  if (at > 0 && isWordChar(s[at - 1])) return std::nullopt;
  for (const Phrase& p : kPhrases) {
    const QStringView from(p.from);
    if (!QStringView(s).mid(at).startsWith(from)) continue;
    const qsizetype end = at + from.size();
    if (end < s.size() && isWordChar(s[end])) continue;
    return std::pair{QString::fromUtf16(place == KeyPlace::global && p.global ? p.global : p.panel), from.size()};
  }
  return std::nullopt;
}

// "Return" names the key wherever Brevane's own texts use it ("Return to copy", "Press Return",
// "Return closes"); this desktop's keyboards and the footer call it Enter.
std::optional<std::pair<QString, qsizetype>> returnKeyAt(const QString& s, qsizetype at) {
  static constexpr QStringView word = u"Return";
  if (at > 0 && isWordChar(s[at - 1])) return std::nullopt;
  if (!QStringView(s).mid(at).startsWith(word)) return std::nullopt;
  const qsizetype end = at + word.size();
  if (end < s.size() && isWordChar(s[end])) return std::nullopt;
  return std::pair{QStringLiteral("Enter"), word.size()};
}

bool atSentenceStart(const QString& out) {
  for (qsizetype i = out.size() - 1; i >= 0; --i) {
    if (out[i] == u' ') continue;
    return out[i] == u'.' || out[i] == u'!' || out[i] == u'?' || out[i] == u'\n';
  }
  return true;
}

QString map(const QString& s, KeyPlace place, bool words) {
  QString out;
  out.reserve(s.size() + 16);
  qsizetype i = 0;
  while (i < s.size()) {
    // Outside text quoted in a sentence (a name, what was typed, a title) stays as it was written.
    if (words && s[i] == QChar(0x201C)) {
      const qsizetype close = s.indexOf(QChar(0x201D), i + 1);
      if (close > i) {
        out += QStringView(s).mid(i, close + 1 - i);
        i = close + 1;
        continue;
      }
    }
    std::optional<std::pair<QString, qsizetype>> hit;
    if (words) {
      hit = phraseAt(s, i, place);
      if (!hit && (i == 0 || !isWordChar(s[i - 1]))) hit = wordComboAt(s, i, place);
      if (!hit) hit = returnKeyAt(s, i);
    }
    if (!hit) hit = glyphRunAt(s, i, place);
    if (!hit) {
      out += s[i++];
      continue;
    }
    QString replacement = hit->first;
    if (words && !replacement.isEmpty() && replacement[0].isLower() && atSentenceStart(out))
      replacement[0] = replacement[0].toUpper();
    out += replacement;
    i += hit->second;
  }
  return out;
}
}  // namespace

namespace PlatformWords {
QString keys(const QString& glyphs, KeyPlace place) { return map(glyphs, place, false); }

QString shortcut(const HotKeySpec& spec, KeyPlace place) { return keys(spec.display(), place); }

QString text(const QString& sentence, KeyPlace place) { return map(sentence, place, true); }

QString sharedFolder() {
  QString folder = QDir::cleanPath(QDir::tempPath());
  if (!folder.endsWith(u'/')) folder += u'/';
  return folder;
}
}  // namespace PlatformWords
