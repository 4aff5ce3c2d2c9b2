// The real program on a private X server with a window manager: a snippet's own shortcut types
// its text into the text field of another process, and with expansion on and the desktop's
// accessibility switched on, ";dd" typed there is replaced by today's date. Typed at a person's
// pace, with the last key of a trigger or the letter of a shortcut still down when the program
// starts typing, every expansion arrives whole.
#include <gtest/gtest.h>

#include <QDate>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <algorithm>
#include <functional>
#include <iostream>
#include <tuple>

#include <xcb/xcb.h>

#include "support/ControlClient.h"
#include "support/RequestRecord.h"
#include "support/TestEnvironment.h"
#include "support/TestPrograms.h"
#include "support/XvfbServer.h"

namespace {
QString today() { return QLocale(QLocale::English, QLocale::UnitedStates).toString(QDate::currentDate(), QLocale::ShortFormat); }

class SnippetDesktopTest : public ::testing::Test {
 protected:
  void start(bool accessibility) {
    for (const char* tool : {"xdotool", "openbox", "dbus-daemon", "dbus-send"})
      if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) GTEST_SKIP() << tool << " is needed";
    if (!XvfbServer::available() || !QFile::exists(QStringLiteral("/usr/libexec/at-spi-bus-launcher")))
      GTEST_SKIP() << "Xvfb and the accessibility bus are needed";
    server = std::make_unique<XvfbServer>();
    ASSERT_TRUE(server->started());

    const QString root = TestEnvironment::makeFolder(QStringLiteral("snippet-desktop"));
    environment = server->programEnvironment(root, QStringLiteral("-desktop"));
    environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));

    if (accessibility) startAccessibilityBus();
    startProgram();
  }

  // A session bus of the test's own, with the desktop's accessibility switched on.
  void startAccessibilityBus() {
    bus.setProcessEnvironment(environment);
    bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                              QStringLiteral("--print-address=1")});
    ASSERT_TRUE(bus.waitForStarted(5000));
    ASSERT_TRUE(bus.waitForReadyRead(5000));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(bus.readLine()).trimmed());
    QProcess enable;
    enable.setProcessEnvironment(environment);
    enable.start(QStringLiteral("dbus-send"),
                 {QStringLiteral("--session"), QStringLiteral("--print-reply"), QStringLiteral("--dest=org.a11y.Bus"),
                  QStringLiteral("/org/a11y/bus"), QStringLiteral("org.freedesktop.DBus.Properties.Set"),
                  QStringLiteral("string:org.a11y.Status"), QStringLiteral("string:IsEnabled"),
                  QStringLiteral("variant:boolean:true")});
    ASSERT_TRUE(enable.waitForFinished(10000));
    ASSERT_EQ(enable.exitCode(), 0) << enable.readAllStandardError().toStdString();
  }

  void startProgram() {
    ASSERT_TRUE(TestEnvironment::startWindowManager(manager, environment)) << "openbox never took the screen";

    // The snippets and the expansion setting the user left behind.
    const QString data = environment.value(QStringLiteral("TMPDIR")) + QStringLiteral("/Brevane-desktop");
    ASSERT_TRUE(QDir().mkpath(data));
    QFile::setPermissions(data, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    TestEnvironment::writeFile(data + QStringLiteral("/snippets-desktop.json"), snippets);
    TestEnvironment::writeFile(data + QStringLiteral("/text-actions-desktop.json"),
                               R"({"aiCommandShortcut":"","expandWhileTyping":true,"expansionPrefix":";"})");

    if (beforeProgram) beforeProgram(data);
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(ControlClient::executable(), {});
    ASSERT_TRUE(program.waitForStarted(10000));
  }

  void TearDown() override {
    TestEnvironment::stop({&window, &program, &manager, &bus});
    server.reset();
  }

  // A field of one line, or with `lines` one of several lines (its text reported with "\n").
  void openWindow(bool lines = false) {
    TestEnvironment::stop({&window});
    output.clear();
    window.setProcessEnvironment(environment);
    window.start(QStringLiteral(BREVANE_TEXT_WINDOW), lines ? QStringList{QStringLiteral("--lines")} : QStringList{});
    ASSERT_TRUE(window.waitForStarted(5000));
    ASSERT_TRUE(waitFor([&] { return output.contains("ready\n"); }, 15000));
    activateWindow();
  }

  // The program may show a window of its own at its first run: the text window is brought back.
  void activateWindow() {
    xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--name"), QStringLiteral("^Brevane Text Window$"),
             QStringLiteral("windowactivate"), QStringLiteral("--sync")});
  }

  QString xdotool(const QStringList& arguments) {
    return TestEnvironment::run(environment, QStringLiteral("xdotool"), arguments);
  }

  template <typename Condition>
  bool waitFor(Condition condition, int milliseconds) {
    QDeadlineTimer deadline(milliseconds);
    while (!deadline.hasExpired()) {
      output += window.readAllStandardOutput();
      if (condition()) return true;
      window.waitForReadyRead(100);
    }
    output += window.readAllStandardOutput();
    return condition();
  }

  // The field's text as the window reported it last.
  QString text() {
    const QList<QByteArray> lines = output.split('\n');
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
      if (it->startsWith("text: ")) return QString::fromUtf8(it->mid(6));
    return QString();
  }

  void clearField() {
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a"), QStringLiteral("BackSpace")});
    ASSERT_TRUE(waitFor([&] { return text().isEmpty(); }, 10000));
  }

  std::unique_ptr<XvfbServer> server;
  QProcessEnvironment environment;
  QProcess bus, manager, program, window;
  QByteArray output;
  std::function<void(const QString& dataFolder)> beforeProgram;  // what an earlier run left there
  QByteArray snippets =
      R"([{"id":"A","name":"Greeting","trigger":"hi","body":"Hello from Brevane","hotkey":"ctrl+opt+g","pressReturn":false},)"
      R"({"id":"B","name":"Today's date","trigger":"dd","body":"{date}","hotkey":"","pressReturn":false}])";
};

TEST_F(SnippetDesktopTest, ASnippetsShortcutTypesItsTextIntoAnotherProcess) {
  start(false);
  if (HasFatalFailure() || IsSkipped()) return;
  openWindow();
  // The program takes its shortcuts once it is up: press until the text arrives.
  const QString greeting = QStringLiteral("Hello from Brevane");
  QDeadlineTimer deadline(60000);
  bool typed = false;
  while (!typed && !deadline.hasExpired()) {
    activateWindow();
    // The shortcut is held down while the snippet is typed, as a person's fingers would be.
    xdotool({QStringLiteral("keydown"), QStringLiteral("ctrl+alt+g")});
    typed = waitFor([&] { return text().contains(greeting); }, 1500);
    xdotool({QStringLiteral("keyup"), QStringLiteral("g"), QStringLiteral("alt"), QStringLiteral("ctrl")});
    typed = typed || waitFor([&] { return text().contains(greeting); }, 1500);
  }
  ASSERT_TRUE(typed) << text().toStdString();
  EXPECT_TRUE(text().endsWith(greeting)) << text().toStdString();
  EXPECT_EQ(program.state(), QProcess::Running);
}

TEST_F(SnippetDesktopTest, ATriggerTypedInAnotherProcessIsReplacedByItsSnippet) {
  start(true);
  if (HasFatalFailure() || IsSkipped()) return;
  openWindow();
  const QString expanded = QStringLiteral("Due ") + today();
  QDeadlineTimer deadline(60000);
  bool done = false;
  // The listener starts with the program: type until it has heard the trigger.
  while (!done && !deadline.hasExpired()) {
    activateWindow();
    clearField();
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("120"), QStringLiteral("Due ;dd")});
    done = waitFor([&] { return text() == expanded; }, 5000);
  }
  EXPECT_TRUE(done) << text().toStdString();
  EXPECT_EQ(program.state(), QProcess::Running);
}

// How a person's fingers go over the keys: each key pressed and let go 12 ms later, 60 ms to the
// next one, and the last key of a trigger (or the letter of a shortcut) let go after `lastMs`.
struct Pace {
  const char* name;
  int lastMs;
};
void PrintTo(const Pace& pace, std::ostream* out) { *out << pace.name; }

// Snippets whose text holds the last letter of their trigger (or the letter of their shortcut),
// the letter a key still held would swallow.
constexpr auto kTypingSnippets =
    R"([{"id":"S","name":"Email signature","trigger":"sig","body":"Best regards,\n{cursor}","hotkey":"","pressReturn":false},)"
    R"({"id":"D","name":"Today's date","trigger":"dd","body":"Due date: {date}","hotkey":"","pressReturn":false},)"
    R"({"id":"A","name":"Address","trigger":"address","body":"221B Baker Street","hotkey":"","pressReturn":false},)"
    R"({"id":"G","name":"Greeting","trigger":"","body":"Greetings, good day","hotkey":"ctrl+opt+g","pressReturn":false}])";

class SnippetTypingPaceTest : public SnippetDesktopTest, public ::testing::WithParamInterface<Pace> {
 protected:
  static QString seconds(int milliseconds) { return QString::number(milliseconds / 1000.0, 'f', 3); }

  // The keys one after the other; each is an xdotool key name, with "+" for keys held together.
  void press(const QStringList& chords) {
    QStringList arguments;
    for (qsizetype i = 0; i < chords.size(); ++i) {
      const QStringList keys = chords[i].split(u'+');
      for (qsizetype k = 0; k < keys.size(); ++k) {
        arguments << QStringLiteral("keydown") << QStringLiteral("--delay") << QStringLiteral("0") << keys[k];
        if (k + 1 < keys.size()) arguments << QStringLiteral("sleep") << seconds(60);
      }
      arguments << QStringLiteral("sleep") << seconds(i + 1 == chords.size() ? GetParam().lastMs : 12);
      for (auto k = keys.crbegin(); k != keys.crend(); ++k)
        arguments << QStringLiteral("keyup") << QStringLiteral("--delay") << QStringLiteral("0") << *k;
      if (i + 1 < chords.size()) arguments << QStringLiteral("sleep") << seconds(60);
    }
    xdotool(arguments);
  }

  void typeTrigger(const QString& trigger) {
    QStringList keys;
    for (const QChar c : trigger) keys << (c == u';' ? QStringLiteral("semicolon") : QString(c));
    press(keys);
  }

  // Whether the field comes to hold `expected`; either way the field has settled when it returns.
  bool arrives(const QString& expected) {
    if (waitFor([&] { return text() == expected; }, 3000)) return true;
    QThread::msleep(300);
    waitFor([] { return false; }, 100);
    return false;
  }
};

// Three triggers typed one right after the other, each once its predecessor has expanded, twenty
// times over: every expansion is whole, and each is ready for the next trigger.
TEST_P(SnippetTypingPaceTest, EveryExpansionArrivesWhole) {
  snippets = kTypingSnippets;
  start(true);
  if (HasFatalFailure() || IsSkipped()) return;
  openWindow(true);
  // The listener starts with the program: type until it has heard a trigger.
  QDeadlineTimer listening(60000);
  bool heard = false;
  while (!heard && !listening.hasExpired()) {
    activateWindow();
    clearField();
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("120"), QStringLiteral(";dd")});
    heard = waitFor([&] { return !text().isEmpty() && !text().contains(u';'); }, 3000);
  }
  ASSERT_TRUE(heard) << text().toStdString();

  const struct {
    QString trigger;
    QString expanded;  // as the window reports it
  } steps[] = {{QStringLiteral(";sig"), QStringLiteral("Best regards,\\n")},
               {QStringLiteral(";dd"), QStringLiteral("Due date: ") + today()},
               {QStringLiteral(";address"), QStringLiteral("221B Baker Street")}};
  constexpr int kRounds = 20;
  int whole[std::size(steps)] = {};
  for (int round = 0; round < kRounds; ++round) {
    activateWindow();
    clearField();
    QString before;
    for (size_t s = 0; s < std::size(steps); ++s) {
      typeTrigger(steps[s].trigger);
      const QString expected = before + steps[s].expanded;
      if (arrives(expected)) ++whole[s];
      else ADD_FAILURE() << "round " << round << ", " << steps[s].trigger.toStdString() << ": \"" << text().toStdString()
                         << "\" instead of \"" << expected.toStdString() << '"';
      before = text();
    }
  }
  for (size_t s = 0; s < std::size(steps); ++s) {
    std::cout << GetParam().name << ": " << steps[s].trigger.toStdString() << " whole " << whole[s] << " of " << kRounds
              << std::endl;
    EXPECT_EQ(whole[s], kRounds) << steps[s].trigger.toStdString();
  }
  EXPECT_EQ(program.state(), QProcess::Running);
}

// A snippet's shortcut pressed twenty times types the whole snippet each time, also the letter of
// the shortcut itself.
TEST_P(SnippetTypingPaceTest, EveryShortcutTypesTheWholeSnippet) {
  snippets = kTypingSnippets;
  start(false);
  if (HasFatalFailure() || IsSkipped()) return;
  openWindow(true);
  const QString greeting = QStringLiteral("Greetings, good day");
  const QStringList shortcut{QStringLiteral("ctrl+alt+g")};
  // The program takes its shortcuts once it is up: press until something arrives.
  QDeadlineTimer deadline(60000);
  bool typed = false;
  while (!typed && !deadline.hasExpired()) {
    activateWindow();
    press(shortcut);
    typed = waitFor([&] { return !text().isEmpty(); }, 1500);
  }
  ASSERT_TRUE(typed);
  constexpr int kRounds = 20;
  int whole = 0;
  for (int round = 0; round < kRounds; ++round) {
    activateWindow();
    clearField();
    press(shortcut);
    if (arrives(greeting)) ++whole;
    else ADD_FAILURE() << "round " << round << ": \"" << text().toStdString() << '"';
  }
  std::cout << GetParam().name << ": ctrl+alt+g whole " << whole << " of " << kRounds << std::endl;
  EXPECT_EQ(whole, kRounds);
  EXPECT_EQ(program.state(), QProcess::Running);
}

INSTANTIATE_TEST_SUITE_P(Paces, SnippetTypingPaceTest,
                         ::testing::Values(Pace{"Taps", 12}, Pace{"LastKeyHeld", 400}),
                         [](const ::testing::TestParamInfo<Pace>& info) { return std::string(info.param.name); });
}  // namespace

namespace {
// How a typist's keys go down and come up: each key `gapMs` after the one before; with an overlap
// the key comes up `overlapMs` after the next one went down, otherwise `holdMs` after its own.
struct Typist {
  const char* name;
  int gapMs;
  int overlapMs;  // -1: no overlap
  int holdMs;
  int triggers;   // how many expansions one run types
};
void PrintTo(const Typist& typist, std::ostream* out) { *out << typist.name; }

// The snippets a typist's sentence holds, with plain texts so that what arrives is known.
constexpr auto kTypistSnippets =
    R"([{"id":"M","name":"Salutation","trigger":"dsm","body":"Dear Sir or Madam","hotkey":"","pressReturn":false},)"
    R"({"id":"R","name":"Receipt","trigger":"rstamp","body":"Received, with thanks","hotkey":"","pressReturn":false}])";

QString xdotoolName(QChar c) {
  switch (c.unicode()) {
    case u' ': return QStringLiteral("space");
    case u';': return QStringLiteral("semicolon");
    default: return QString(c);
  }
}

// xdotool's arguments for the text typed as the typist types it.
QStringList typed(const QString& text, const Typist& typist) {
  struct Key {
    double at;
    bool down;
    QString name;
  };
  QList<Key> keys;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const double down = double(i) * typist.gapMs;
    double up = down + typist.holdMs;
    if (typist.overlapMs >= 0 && i + 1 < text.size()) {
      const double next = down + typist.gapMs;
      // The same key again cannot go down before it came up.
      up = text[i + 1] == text[i] ? next - 5 : next + typist.overlapMs;
    }
    keys << Key{down, true, xdotoolName(text[i])} << Key{up, false, xdotoolName(text[i])};
  }
  std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) { return a.at < b.at; });
  QStringList arguments;
  double now = 0;
  for (const Key& key : keys) {
    if (key.at > now) arguments << QStringLiteral("sleep") << QString::number((key.at - now) / 1000.0, 'f', 3);
    now = std::max(now, key.at);
    arguments << (key.down ? QStringLiteral("keydown") : QStringLiteral("keyup")) << QStringLiteral("--delay")
              << QStringLiteral("0") << key.name;
  }
  return arguments;
}

// A sentence of `triggers` expansions, each between words of the typist's own: the words before
// and after a trigger must come out around its whole expansion, in order.
struct Sentence {
  QString typed;
  QString expected;
};
Sentence sentence(int triggers) {
  Sentence s;
  for (int i = 0; i < triggers; ++i) {
    const bool salutation = i % 2 == 0;
    const QString word = QStringLiteral("w%1 ").arg(i);
    s.typed += word + (salutation ? QStringLiteral(";dsm ") : QStringLiteral(";rstamp "));
    s.expected += word + (salutation ? QStringLiteral("Dear Sir or Madam ") : QStringLiteral("Received, with thanks "));
  }
  s.typed += QStringLiteral("end");
  s.expected += QStringLiteral("end");
  return s;
}

// The expansions of a sentence that came out whole with the typist's words around them.
int wholeExpansions(const QString& arrived, const Sentence& s, int triggers) {
  int whole = 0;
  for (int i = 0; i < triggers; ++i) {
    const QString expansion = i % 2 == 0 ? QStringLiteral("Dear Sir or Madam") : QStringLiteral("Received, with thanks");
    const QString around = QStringLiteral("w%1 ").arg(i) + expansion + QStringLiteral(" w%1 ").arg(i + 1);
    const QString last = QStringLiteral("w%1 ").arg(i) + expansion + QStringLiteral(" end");
    if (arrived.contains(i + 1 < triggers ? around : last)) ++whole;
  }
  (void)s;
  return whole;
}

class TypistTest : public SnippetDesktopTest, public ::testing::WithParamInterface<std::tuple<Typist, bool>> {
 protected:
  const Typist& typist() const { return std::get<0>(GetParam()); }
  bool inTerminal() const { return std::get<1>(GetParam()); }

  void type(const QString& text) {
    QProcess tool;
    tool.setProcessEnvironment(environment);
    tool.start(QStringLiteral("xdotool"), typed(text, typist()));
    ASSERT_TRUE(tool.waitForStarted(5000));
    ASSERT_TRUE(tool.waitForFinished(300000));
  }

  // A terminal whose program keeps every byte typed into a file, with the terminal in raw mode so
  // that what arrives is seen as it comes: the test reads Backspace and Return from it itself.
  void openTerminal() {
    if (QStandardPaths::findExecutable(QStringLiteral("xterm")).isEmpty()) GTEST_SKIP() << "xterm is needed";
    lines = environment.value(QStringLiteral("TMPDIR")) + QStringLiteral("/typed.txt");
    QFile::remove(lines);
    window.setProcessEnvironment(environment);
    window.start(QStringLiteral("xterm"), {QStringLiteral("-title"), QStringLiteral("Brevane Text Window"),
                                           QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"),
                                           QStringLiteral("stty raw -echo; exec cat >> ") + lines});
    ASSERT_TRUE(window.waitForStarted(5000));
    ASSERT_FALSE(TestEnvironment::waitForWindow(environment, QStringLiteral("Brevane Text Window"), 15000).isEmpty());
    activateWindow();
  }

  // The terminal's last line as the bytes typed make it: Backspace takes the character before it,
  // Return starts a new line.
  QString terminalLine() const {
    QFile file(lines);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QString line;
    for (const QChar c : QString::fromUtf8(file.readAll())) {
      if (c == u'\x7f' || c == u'\b') line.chop(line.isEmpty() ? 0 : (line.back().isLowSurrogate() ? 2 : 1));
      else if (c == u'\r' || c == u'\n') line.clear();
      else line += c;
    }
    return line;
  }

  // What the field or the terminal's line holds once the typing has settled: unchanged for a
  // second and a half.
  QString arrived() {
    const auto now = [&] { return inTerminal() ? terminalLine() : text(); };
    QString last = now();
    QDeadlineTimer settled(1500);
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
      waitFor([] { return false; }, 100);
      const QString current = now();
      if (current != last) {
        last = current;
        settled.setRemainingTime(1500);
      } else if (settled.hasExpired() && !last.isEmpty()) {
        break;
      }
    }
    return last;
  }

  // An empty field, or a new line in the terminal.
  void clear() {
    if (!inTerminal()) return clearField();
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    QDeadlineTimer deadline(10000);
    while (!terminalLine().isEmpty() && !deadline.hasExpired()) QThread::msleep(100);
  }

  // The listener starts with the program: type a trigger until it has been heard.
  void waitForListener() {
    QDeadlineTimer listening(60000);
    bool heard = false;
    while (!heard && !listening.hasExpired()) {
      activateWindow();
      clear();
      xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("120"), QStringLiteral(";dsm")});
      heard = arrived().endsWith(QStringLiteral("Dear Sir or Madam"));
    }
    ASSERT_TRUE(heard) << arrived().toStdString();
  }

  QString lines;
};

// A typist's sentence of several triggers, typed at the typist's pace with the keys overlapping as
// a person's do: every expansion comes out whole, with the typist's own words kept around it.
TEST_P(TypistTest, EveryExpansionComesOutWholeWithTheWordsAroundIt) {
  snippets = kTypistSnippets;
  start(true);
  if (HasFatalFailure() || IsSkipped()) return;
  if (inTerminal()) openTerminal();
  else openWindow();
  if (HasFatalFailure() || IsSkipped()) return;
  ASSERT_NO_FATAL_FAILURE(waitForListener());

  const Sentence s = sentence(typist().triggers);
  activateWindow();
  clear();
  type(s.typed);
  const QString result = arrived();
  const int whole = wholeExpansions(result, s, typist().triggers);
  std::cout << typist().name << (inTerminal() ? " in xterm" : " in the text window") << ": whole " << whole << " of "
            << typist().triggers << std::endl;
  EXPECT_EQ(result, s.expected);
  EXPECT_EQ(whole, typist().triggers);
  EXPECT_EQ(program.state(), QProcess::Running);
}

// Characters no key of the keyboard gives, more kinds of them than the spare keys hold at once,
// and a layout changed while the program runs: what is typed is the text, in a field and in a
// terminal, and the trigger typed in the new layout still expands.
class ForeignTextTest : public TypistTest {};

QString foreignText(char32_t first, int kinds, int length) {
  QString text;
  quint32 step = 1;
  for (int i = 0; i < length; ++i) {
    step = step * 1103515245u + 12345u;
    const char32_t c = first + (i < kinds ? char32_t(i) : char32_t((step >> 8) % quint32(kinds)));
    text += QString::fromUcs4(&c, 1);
  }
  return text;
}

xcb_connection_t* connectTo(const QProcessEnvironment& environment) {
  return xcb_connect(environment.value(QStringLiteral("DISPLAY")).toLocal8Bit().constData(), nullptr);
}

// The symbols of `count` key codes from `first` in the core map; `perKey` gets how many each has.
std::vector<xcb_keysym_t> keySyms(xcb_connection_t* c, xcb_keycode_t first, int count = 1, uint8_t* perKey = nullptr) {
  std::vector<xcb_keysym_t> out;
  if (xcb_get_keyboard_mapping_reply_t* reply =
          xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, first, uint8_t(count)), nullptr)) {
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
    out.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(reply));
    if (perKey) *perKey = reply->keysyms_per_keycode;
    std::free(reply);
  }
  return out;
}

// Every key code's symbols in the server's core keyboard map, then how many each key has.
std::vector<xcb_keysym_t> coreKeymap(const QProcessEnvironment& environment) {
  xcb_connection_t* c = connectTo(environment);
  std::vector<xcb_keysym_t> out;
  if (!xcb_connection_has_error(c)) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    uint8_t perKey = 0;
    out = keySyms(c, setup->min_keycode, setup->max_keycode - setup->min_keycode + 1, &perKey);
    if (!out.empty()) out.push_back(perKey);
  }
  xcb_disconnect(c);
  return out;
}

// The key codes that give only media and launch keysyms, the last in the map first: those a
// delivery borrows first.
std::vector<xcb_keycode_t> mediaKeys(xcb_connection_t* c) {
  std::vector<xcb_keycode_t> out;
  const xcb_setup_t* setup = xcb_get_setup(c);
  for (int code = setup->max_keycode; code >= setup->min_keycode; --code) {
    const std::vector<xcb_keysym_t> syms = keySyms(c, xcb_keycode_t(code));
    if (std::any_of(syms.cbegin(), syms.cend(), [](xcb_keysym_t s) { return s != XCB_NO_SYMBOL; }) &&
        std::all_of(syms.cbegin(), syms.cend(), [](xcb_keysym_t s) { return s == XCB_NO_SYMBOL || (s >= 0x1008ff00 && s <= 0x1008ffff); }))
      out.push_back(xcb_keycode_t(code));
  }
  return out;
}

// A desktop's shortcuts on media keys (volume, play): grabs on the root window, held by a client of
// their own, of the media keys a delivery would borrow first.
struct MediaShortcuts {
  xcb_connection_t* c = nullptr;
  explicit MediaShortcuts(const QProcessEnvironment& environment, int count) {
    c = connectTo(environment);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const std::vector<xcb_keycode_t> keys = mediaKeys(c);
    for (int i = 0; i < count && i < int(keys.size()); ++i)
      xcb_grab_key(c, 0, root, XCB_MOD_MASK_ANY, keys[size_t(i)], XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  }
  ~MediaShortcuts() {
    if (c) xcb_disconnect(c);
  }
};

TEST_P(ForeignTextTest, CharactersOffTheKeyboardAndANewLayoutComeOutRight) {
  // Two hundred kinds of Kanji: on spare keys and the media keys borrowed beside them, at once,
  // passing over those the desktop has taken as shortcuts, whose keys it would take.
  const QString greek = foreignText(U'\u03b1', 25, 300), kanji = foreignText(U'\u4e00', 200, 200);
  snippets = QByteArray(kTypistSnippets).chopped(1) +
             QStringLiteral(R"(,{"id":"G","name":"Greek","trigger":"grk","body":"%1","hotkey":"","pressReturn":false},)"
                            R"({"id":"K","name":"Kanji","trigger":"kji","body":"%2","hotkey":"","pressReturn":false}])")
                 .arg(greek, kanji)
                 .toUtf8();
  start(true);
  if (HasFatalFailure() || IsSkipped()) return;
  if (inTerminal()) openTerminal();
  else openWindow();
  if (HasFatalFailure() || IsSkipped()) return;
  ASSERT_NO_FATAL_FAILURE(waitForListener());

  const std::vector<xcb_keysym_t> keymap = coreKeymap(environment);
  ASSERT_FALSE(keymap.empty());
  const MediaShortcuts shortcuts(environment, 5);
  RequestRecord record(environment.value(QStringLiteral("DISPLAY")), RequestRecord::Scope::everything);
  for (const auto& [trigger, body] : {std::pair{QStringLiteral("grk"), greek}, std::pair{QStringLiteral("kji"), kanji}}) {
    clear();
    type(QStringLiteral("a ;") + trigger + QStringLiteral(" b"));
    EXPECT_EQ(arrived().toStdString(), (QStringLiteral("a ") + body + QStringLiteral(" b")).toStdString());
  }
  // Every key lent or borrowed is given back as it was.
  EXPECT_TRUE(waitFor([&] { return coreKeymap(environment) == keymap; }, 5000));
  // A round of lent keys changes the map once for each run of neighbouring keys it lends, and so
  // does giving them back: every client of the display reads the map again at each change, and a
  // window manager takes its shortcuts again, so a change per key kept the desktop from showing a
  // window for seconds after a delivery.
  if (record.recording()) {
    record.settle();
    const auto requests = record.requests();
    const auto changes = std::count_if(requests.cbegin(), requests.cend(), [](const RequestRecord::Request& r) {
      return r.major == RequestRecord::kChangeKeyboardMapping;
    });
    // 25 kinds of Greek and 200 of Kanji, two to a key: a change per key lent and given back
    // made 226 of them; a change per run of neighbouring keys, 22.
    EXPECT_GE(changes, 2);
    EXPECT_LE(changes * 8, 225) << changes << " changes of the keyboard map for two deliveries";
  }

  if (QStandardPaths::findExecutable(QStringLiteral("setxkbmap")).isEmpty()) GTEST_SKIP() << "setxkbmap is needed";
  for (const QString& layout : {QStringLiteral("de"), QStringLiteral("fr")}) {
    TestEnvironment::run(environment, QStringLiteral("setxkbmap"), {QStringLiteral("-layout"), layout});
    clear();
    // xdotool finds each character's key in the layout now in use.
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("60"), QStringLiteral("Zy am ;dsm yz")});
    EXPECT_EQ(arrived().toStdString(), "Zy am Dear Sir or Madam yz") << layout.toStdString();
  }
  EXPECT_EQ(program.state(), QProcess::Running);
}

// A key an earlier run left borrowed (it was killed while a character was lent) is given back as it
// was when the program starts again.
TEST_F(SnippetDesktopTest, AKeyAnEarlierRunLeftBorrowedIsGivenBack) {
  xcb_keycode_t code = 0;
  std::vector<xcb_keysym_t> was;
  QString record;
  beforeProgram = [&](const QString& data) {
    xcb_connection_t* c = connectTo(environment);
    const std::vector<xcb_keycode_t> keys = mediaKeys(c);
    ASSERT_FALSE(keys.empty());
    code = keys.front();
    was = keySyms(c, code);
    const xcb_keysym_t lent[2] = {0x01004e00, 0x01004e01};
    xcb_change_keyboard_mapping(c, 1, code, 2, lent);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
    QByteArray text = environment.value(QStringLiteral("DISPLAY")).toLocal8Bit() + '\n' + QByteArray::number(code);
    for (const xcb_keysym_t sym : was) text += ' ' + QByteArray::number(sym);
    record = data + QStringLiteral("/lent-keys-desktop.txt");
    TestEnvironment::writeFile(record, text + '\n');
  };
  start(false);
  if (HasFatalFailure() || IsSkipped()) return;
  xcb_connection_t* c = connectTo(environment);
  EXPECT_TRUE(waitFor([&] { return keySyms(c, code) == was; }, 15000));
  xcb_disconnect(c);
  EXPECT_FALSE(QFile::exists(record));
}

// A long clipboard put in place by a snippet: in a field it arrives whole at once, through the
// clipboard; in a terminal, which is typed into, the typing stops the moment another window takes
// the keyboard, and that window gets none of it.
class LongTextTest : public TypistTest {};

TEST_P(LongTextTest, ALongTextArrivesWholeOrStopsWhenTheWindowChanges) {
  snippets = QByteArray(kTypistSnippets).chopped(1) +
             R"(,{"id":"C","name":"Clip","trigger":"clp","body":"{clipboard}","hotkey":"","pressReturn":false}])";
  start(true);
  if (HasFatalFailure() || IsSkipped()) return;
  if (QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty()) GTEST_SKIP() << "xclip is needed";
  // A field of several lines: one line holds at most 32,767 characters.
  if (inTerminal()) openTerminal();
  else openWindow(true);
  if (HasFatalFailure() || IsSkipped()) return;
  ASSERT_NO_FATAL_FAILURE(waitForListener());
  // Both windows bear the same title: each is found by its class.
  const auto activate = [&](const QString& windowClass) {
    xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--class"), windowClass,
             QStringLiteral("windowactivate"), QStringLiteral("--sync")});
  };

  QString text;
  for (int i = 0; text.size() < 100000; ++i) text += QStringLiteral("line%1 of the long text; ").arg(i);
  QProcess copy;
  copy.setProcessEnvironment(environment);
  copy.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard")});
  ASSERT_TRUE(copy.waitForStarted(5000));
  copy.write(text.toUtf8());
  copy.closeWriteChannel();
  ASSERT_TRUE(copy.waitForFinished(10000));

  clear();
  if (!inTerminal()) {
    type(QStringLiteral("a ;clp"));
    const QString got = arrived();
    EXPECT_TRUE(got == QStringLiteral("a ") + text) << got.size() << " characters: " << got.left(100).toStdString();
    return;
  }
  QProcess other;
  other.setProcessEnvironment(environment);
  other.start(QStringLiteral(BREVANE_TEXT_WINDOW), {});
  ASSERT_TRUE(other.waitForStarted(5000));
  QByteArray otherOutput;
  while (!otherOutput.contains("ready\n") && other.waitForReadyRead(15000)) otherOutput += other.readAllStandardOutput();
  ASSERT_TRUE(otherOutput.contains("ready\n"));
  activate(QStringLiteral("^XTerm$"));
  type(QStringLiteral("a ;clp"));
  // The typing has begun: another window takes the keyboard.
  ASSERT_TRUE(waitFor([&] { return terminalLine().size() > 200; }, 20000)) << terminalLine().size();
  activate(QStringLiteral("^brevane-text-window$"));
  const QString typed = arrived();
  EXPECT_LT(typed.size(), text.size()) << "the typing did not stop";
  EXPECT_TRUE((QStringLiteral("a ") + text).startsWith(typed)) << typed.left(200).toStdString();
  other.waitForReadyRead(1000);
  otherOutput += other.readAllStandardOutput();
  EXPECT_FALSE(otherOutput.contains("line")) << otherOutput.left(300).toStdString();
  TestEnvironment::stop({&other});
  EXPECT_EQ(program.state(), QProcess::Running);
}

INSTANTIATE_TEST_SUITE_P(LongTexts, LongTextTest,
                         ::testing::Combine(::testing::Values(Typist{"Taps40", 40, -1, 12, 0}), ::testing::Bool()),
                         [](const auto& info) { return std::string(std::get<1>(info.param) ? "InATerminal" : "InAField"); });

INSTANTIATE_TEST_SUITE_P(Keyboards, ForeignTextTest,
                         ::testing::Combine(::testing::Values(Typist{"Taps40", 40, -1, 12, 0}), ::testing::Bool()),
                         [](const auto& info) { return std::string(std::get<1>(info.param) ? "InATerminal" : "InAField"); });

INSTANTIATE_TEST_SUITE_P(
    Typists, TypistTest,
    ::testing::Combine(::testing::Values(Typist{"Overlapping120", 120, 40, 0, 6}, Typist{"Taps40", 40, -1, 12, 12},
                                         Typist{"Taps12", 12, -1, 6, 12}),
                       ::testing::Bool()),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "InATerminal" : "InAField");
    });
}  // namespace
