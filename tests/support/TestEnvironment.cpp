/*
 * Gives a test process a private root folder and runs real programs on an X display with folders
 * of their own. `setUpProcess` comes first, since `makeFolder` and through it `StandInOpener`
 * build their paths on the root it sets, and `tearDownProcess` comes last. The window helpers all
 * ask through `run`, which starts one short-lived tool and reads its output. `visibleWindow`
 * checks its finds with `windowGeometry`, while `waitForWindow` and `pressUntilShown` poll
 * `visibleWindow` until a deadline.
 */
#include "support/TestEnvironment.h"

#include <stdlib.h>

#include <cstdio>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QUuid>

#include "foundation/Testing.h"
#include "support/WaitFor.h"

namespace {
// Empty until `setUpProcess` has run; `tearDownProcess` checks for that, because QDir takes an
// empty path for the current directory.
QString gRoot;
}

namespace TestEnvironment {
void setUpProcess() {
  // mkdtemp writes the chosen name over the six X's in place, so the template must be a writable
  // buffer, and the root is read back from it.
  QByteArray templ = QDir::tempPath().toUtf8() + "/brevane-test-XXXXXX";
  if (!::mkdtemp(templ.data())) ::abort();
  gRoot = QString::fromUtf8(templ);
  const auto set = [](const char* name, const QString& value) {
    QDir().mkpath(value);
    qputenv(name, value.toUtf8());
  };
  set("HOME", gRoot + "/home");
  set("TMPDIR", gRoot + "/tmp");
  set("XDG_CONFIG_HOME", gRoot + "/home/.config");
  set("XDG_DATA_HOME", gRoot + "/home/.local/share");
  set("XDG_CACHE_HOME", gRoot + "/home/.cache");
  set("XDG_RUNTIME_DIR", gRoot + "/run");
  QFile::setPermissions(gRoot + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  // LC_ALL overrides LANG and every other LC_ variable, so a category inherited from the caller's
  // shell has no effect.
  qputenv("LANG", "en_US.UTF-8");
  qputenv("LC_ALL", "en_US.UTF-8");
  qputenv("TZ", "Europe/London");
  // A platform the caller has already named is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Desktop settings written by a test stay in the test process, never in the user's desktop.
  qputenv("GSETTINGS_BACKEND", "memory");
  ::tzset();
}

void useStoreSuffix(const QString& suffix) {
  // The variable changes before the reset, so that whatever reads it afterwards finds the new
  // suffix.
  qputenv("BREVANE_STORE_SUFFIX", suffix.toUtf8());
  Testing::resetForTesting();
}

void clearStoreSuffix() {
  qunsetenv("BREVANE_STORE_SUFFIX");
  Testing::resetForTesting();
}

void tearDownProcess() {
  if (!gRoot.isEmpty() && qEnvironmentVariableIsEmpty("BREVANE_KEEP_TEST_FILES")) QDir(gRoot).removeRecursively();
}

QString root() { return gRoot; }

QString makeFolder(const QString& name) {
  // Eight hex digits of a random UUID keep two folders of the same name apart; the Id128 form has
  // no braces or dashes to cut into.
  const QString path = gRoot + "/" + name + "-" + QUuid::createUuid().toString(QUuid::Id128).left(8);
  QDir().mkpath(path);
  return path;
}

QString writeFile(const QString& path, const QByteArray& contents) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(contents);
  return path;
}
QString writeDesktopEntry(const QString& dataFolder, const QString& file, const QString& name) {
  return writeFile(dataFolder + "/applications/" + file,
                   ("[Desktop Entry]\nType=Application\nName=" + name + "\nExec=/bin/true\n").toUtf8());
}

// Starts from this process's current environment, so what is not replaced here, such as
// XDG_RUNTIME_DIR or the locale, keeps the value `setUpProcess` gave it. The folders are only
// named, not made.
QProcessEnvironment desktopProgram(const QString& root, const QString& display, const QString& suffix) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("DISPLAY"), display);
  environment.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
  environment.insert(QStringLiteral("TMPDIR"), root + QStringLiteral("/tmp"));
  environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/home/.config"));
  environment.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/home/.local/share"));
  environment.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/home/.cache"));
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  environment.insert(QStringLiteral("BREVANE_STORE_SUFFIX"), suffix);
  return environment;
}

QString keepScreenshot(const QImage& picture, const QString& name) {
  const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
  QDir().mkpath(folder);
  const QString path = folder + u'/' + name + QStringLiteral(".png");
  // A picture that cannot be saved gives an empty path and prints nothing.
  if (!picture.save(path)) return {};
  std::printf("screenshot: %s\n", qPrintable(path));
  return path;
}

void pastTheSetup(const QString& root, const QString& suffix, const QByteArray& preferences) {
  // The suffix is joined on as it stands, in the folder and in both file names: "-t1" gives
  // tmp/Brevane-t1/setup-t1.json under the root.
  const QString data = root + QStringLiteral("/tmp/Brevane") + suffix;
  QDir().mkpath(data);
  QFile::setPermissions(data, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  writeFile(data + QStringLiteral("/setup") + suffix + QStringLiteral(".json"), R"({"completed":true})");
  writeFile(root + QStringLiteral("/home/.config/brevane/com.mirelquist.brevane") + suffix + QStringLiteral(".json"),
            preferences);
}

void stop(std::initializer_list<QProcess*> processes) {
  // Each process has its turn before the next is asked to end, so a program belongs in the list
  // ahead of the server it depends on.
  for (QProcess* p : processes) {
    if (p->state() == QProcess::NotRunning) continue;
    p->terminate();
    if (!p->waitForFinished(5000)) {
      p->kill();
      p->waitForFinished(5000);
    }
  }
}

bool startWindowManager(QProcess& manager, const QProcessEnvironment& environment) {
  // Openbox names itself on the root window early in its start, before it takes the windows that
  // are mapped meanwhile (a dock started then stayed unmapped, its strip unseen); the work area it
  // sets later in its start is the sign that it has the screen.
  const auto managing = [&] {
    const QString root = run(environment, QStringLiteral("xprop"),
                             {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK"), QStringLiteral("_NET_WORKAREA")});
    // xprop repeats the name of a property that is not set, so the bare name proves nothing; the
    // type in brackets appears only with a value.
    return root.contains(QStringLiteral("window id")) && root.contains(QStringLiteral("_NET_WORKAREA(CARDINAL)"));
  };
  manager.setProcessEnvironment(environment);
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (attempt > 0) QThread::msleep(300);
    // A manager that is merely slow is left running and waited for again; only one that has ended
    // is started anew.
    if (manager.state() == QProcess::NotRunning) manager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    if (!manager.waitForStarted(5000)) continue;
    // The wait also stops when the manager exits, which saves the rest of the 20 s, so `managing`
    // is asked once more to tell the two endings apart.
    if (waitFor([&] { return managing() || manager.state() == QProcess::NotRunning; }, 20000) && managing()) return true;
  }
  return false;
}

// The exit code is not looked at: a tool that cannot start gives an empty string, which callers
// read as nothing found.
QString run(const QProcessEnvironment& environment, const QString& program, const QStringList& arguments) {
  QProcess tool;
  tool.setProcessEnvironment(environment);
  tool.start(program, arguments);
  tool.waitForFinished(10000);
  return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

QString visibleWindow(const QProcessEnvironment& environment, const QString& title, int minimumWidth) {
  // xdotool takes the name as a regular expression, hence the escaping and the anchors: the
  // brackets in "Notes (1)" match themselves, and "Notes (10)" does not match.
  const QStringList ids = run(environment, QStringLiteral("xdotool"),
                              {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                               u'^' + QRegularExpression::escape(title) + u'$'})
                              .split(u'\n', Qt::SkipEmptyParts);
  // A window that closes between the search and this question has no valid frame and is passed
  // over.
  for (const QString& id : ids)
    if (const QRect frame = windowGeometry(environment, id); frame.isValid() && frame.width() >= minimumWidth) return id;
  return {};
}

QRect windowGeometry(const QProcessEnvironment& environment, const QString& window) {
  // A default QRect has no size and stays invalid until both WIDTH and HEIGHT are read. Moving
  // keeps the size and sizing keeps the corner: X=100 then WIDTH=300 gives left 100, right 399.
  QRect r;
  const QString shell =
      run(environment, QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window});
  for (const QString& line : shell.split(u'\n')) {
    if (line.startsWith(u"X=")) r.moveLeft(line.mid(2).toInt());
    if (line.startsWith(u"Y=")) r.moveTop(line.mid(2).toInt());
    if (line.startsWith(u"WIDTH=")) r.setWidth(line.mid(6).toInt());
    if (line.startsWith(u"HEIGHT=")) r.setHeight(line.mid(7).toInt());
  }
  return r;
}

QString waitForWindow(const QProcessEnvironment& environment, const QString& title, int timeoutMs) {
  // The first look comes before the deadline is checked, so even a timeout of 0 looks once.
  QDeadlineTimer deadline(timeoutMs);
  QString window;
  while ((window = visibleWindow(environment, title)).isEmpty() && !deadline.hasExpired()) QThread::msleep(100);
  return window;
}

bool pressUntilShown(const QProcessEnvironment& environment, const QString& keys, const QString& title,
                     int minimumWidth) {
  // With at least 3 s to each press, 40 s allow 14 presses at most. The first is sent before any
  // look, even if the window already shows.
  QDeadlineTimer deadline(40000);
  while (!deadline.hasExpired()) {
    run(environment, QStringLiteral("xdotool"), {QStringLiteral("key"), keys});
    QDeadlineTimer shortWait(3000);
    while (!shortWait.hasExpired()) {
      if (!visibleWindow(environment, title, minimumWidth).isEmpty()) return true;
      QThread::msleep(100);
    }
  }
  return false;
}

// Changes the environment of the whole process; where two overlap, the later one must go first,
// since each puts back what it found.
StandInOpener::StandInOpener(const QByteArray& body) : folder_(makeFolder(QStringLiteral("opener"))) {
  // Calls add to one file, an argument a line. The folder stands in single quotes in the script,
  // so its path must not contain one.
  const QString script = writeFile(folder_ + QStringLiteral("/bin/xdg-open"),
                                   "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" +
                                       QFile::encodeName(folder_) + "/calls'; done\n" + body + "\n");
  // Without the execute bit the search along PATH would pass the script over.
  QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  // An empty folder is named because an unset XDG_DATA_DIRS would fall back to the system's own
  // share folders.
  QDir().mkpath(folder_ + QStringLiteral("/share"));
  const QList<std::pair<QByteArray, std::optional<QByteArray>>> changes{
      {"PATH", QFile::encodeName(folder_ + QStringLiteral("/bin")) + ":/usr/bin:/bin"},
      {"XDG_DATA_DIRS", QFile::encodeName(folder_ + QStringLiteral("/share"))},
      {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
  };
  for (const auto& [name, value] : changes) {
    // Saved before the change below; nullopt records a variable that was not set, so that the
    // destructor unsets it instead of leaving it empty.
    saved_.insert(name, qEnvironmentVariableIsSet(name.constData()) ? std::optional(qgetenv(name.constData())) : std::nullopt);
    if (value) qputenv(name.constData(), *value);
    else qunsetenv(name.constData());
  }
}

StandInOpener::~StandInOpener() {
  for (auto it = saved_.begin(); it != saved_.end(); ++it) {
    if (it.value()) qputenv(it.key().constData(), *it.value());
    else qunsetenv(it.key().constData());
  }
}

QStringList StandInOpener::calls() const {
  QFile f(folder_ + QStringLiteral("/calls"));
  // The script creates this file with the first argument it writes, so a missing file means no
  // calls yet.
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
}
}  // namespace TestEnvironment
