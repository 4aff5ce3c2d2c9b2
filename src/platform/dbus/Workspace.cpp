#include "platform/dbus/Workspace.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QByteArrayList>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <memory>
#include <vector>

#include "foundation/BrevaneLog.h"
#include "foundation/MainThread.h"
#include "foundation/PathBytes.h"
#include "foundation/SerialQueue.h"
#include "platform/files/DesktopEntry.h"
#include "platform/files/SchemeHandlers.h"
#include "platform/files/WorkspaceIcons.h"

namespace {
// A local file's address; a name that is not UTF-8 keeps its bytes, percent-encoded.
QUrl localAddress(const QString& path) {
  return PathBytes::holdsRawBytes(path) ? QUrl::fromEncoded(PathBytes::fileAddress(path)) : QUrl::fromLocalFile(path);
}

// How long the opener may take to say it cannot open something. One that is still running then
// has found an application and runs it in its own foreground.
constexpr int kOpenerVerdictMs = 4000;

// The verdict, told at most once: the opener's end, its failure to start and the end of the wait
// may each come.
Workspace::Verdict once(Workspace::Verdict verdict) {
  auto told = std::make_shared<bool>(false);
  return [verdict = std::move(verdict), told](bool opened) {
    if (*told) return;
    *told = true;
    if (verdict) verdict(opened);
  };
}

// Hands the address to xdg-open, for what GIO names no application for; false when there is none.
// Its answer is awaited on the main loop (never blocking it), so that "nothing here opens this" is
// not taken for success.
bool runOpener(const QUrl& url, Workspace::Verdict verdict) {
  const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
  if (opener.isEmpty()) {
    BrevaneLog::trace(QStringLiteral("workspace has no xdg-open to open an item with"));
    return false;
  }
  const QStringList arguments{QString::fromLatin1(url.toEncoded())};
  MainThread::async([opener, arguments, tell = once(std::move(verdict))] {
    auto* process = new QProcess;
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    QObject::connect(process, &QProcess::finished, process, [process, tell](int code, QProcess::ExitStatus status) {
      tell(status == QProcess::NormalExit && code == 0);
      process->deleteLater();
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, tell](QProcess::ProcessError error) {
      if (error != QProcess::FailedToStart) return;
      tell(false);
      process->deleteLater();
    });
    // Still running: it has found an application and waits for it; it ends in its own time.
    QTimer::singleShot(kOpenerVerdictMs, process, [tell] { tell(true); });
    process->start(opener, arguments);
  });
  return true;
}

// Where openings are decided and started: asking GIO may read the desktop's folders, and starting
// an application may ask the session bus.
SerialQueue& openingQueue() {
  static SerialQueue queue(QStringLiteral("brevane.workspace"));
  return queue;
}

// Starts the application of `desktopFile` on the address, as GIO starts it (its Exec line with the
// address in place, a terminal where it asks for one, the bus where it is started that way).
bool launchWith(const QString& desktopFile, const QUrl& url) {
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(PathBytes::native(desktopFile).constData());
  if (!info) {
    BrevaneLog::trace(QStringLiteral("workspace: the desktop entry of the default application could not be read"));
    return false;
  }
  GAppLaunchContext* context = g_app_launch_context_new();
  QByteArray address = url.toEncoded();
  GList uris{address.data(), nullptr, nullptr};
  GError* error = nullptr;
  const bool launched = g_app_info_launch_uris(G_APP_INFO(info), &uris, context, &error);
  if (!launched) {
    BrevaneLog::trace(QStringLiteral("workspace: the default application did not start: ") +
                      QString::fromUtf8(error ? error->message : ""));
  }
  if (error) g_error_free(error);
  g_object_unref(context);
  g_object_unref(info);
  return launched;
}

// How long an application started by the bus has to say it took the call. One still starting
// then is taken to be on its way, as the desktop's own launchers take it.
constexpr int kActivationVerdictMs = 2000;

// Whether the bus's error says for certain that nothing took the call (no such name and no
// service file for it, its program would not start, no such object or method, no bus), rather
// than that the answer is late.
bool refusedForCertain(const QDBusError& error) {
  switch (error.type()) {
    case QDBusError::NoReply:
    case QDBusError::Timeout:
    case QDBusError::TimedOut:
      return false;
    default:
      return true;
  }
}

// Asks the application on `busName` to open the address (org.freedesktop.Application's Open), or to
// activate when there is none, without waiting. `verdict` follows on the main thread, once: true
// when the application took the call, or is still starting after the verdict's time. When the bus
// refuses the call for certain, `refused` follows instead (also after that time), with the verdict
// still to tell. Call on the main thread.
void callOnBus(const QDBusConnection& bus, const QString& busName, const QUrl& address, Workspace::Verdict verdict,
               std::function<void(const Workspace::Verdict& verdict)> refused) {
  const bool opening = !address.isEmpty();
  QDBusMessage call = QDBusMessage::createMethodCall(busName, DesktopEntry::busObjectPath(busName),
                                                     QStringLiteral("org.freedesktop.Application"),
                                                     opening ? QStringLiteral("Open") : QStringLiteral("Activate"));
  if (opening) call << QStringList{QString::fromLatin1(address.toEncoded())};
  call << QVariantMap();  // platform data: none to give
  const Workspace::Verdict tell = once(std::move(verdict));
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [tell, refused](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    if (w->isError() && refusedForCertain(w->error())) {
      BrevaneLog::trace(QStringLiteral("workspace: no application took the call on the bus: ") + w->error().name());
      refused(tell);
    } else {
      tell(true);
    }
  });
  QTimer::singleShot(kActivationVerdictMs, watcher, [tell] { tell(true); });
}

// Starts a program with its arguments, each as its own bytes (`PathBytes`), without a shell and
// without waiting for it: nothing when it started, else the reason.
std::optional<QString> startDetached(const QStringList& command, const QString& workingDirectory) {
  QByteArrayList bytes;
  for (const QString& word : command) bytes << PathBytes::native(word);
  std::vector<char*> argv;
  for (QByteArray& word : bytes) argv.push_back(word.data());
  argv.push_back(nullptr);
  const QByteArray folder = PathBytes::native(workingDirectory);
  GError* error = nullptr;
  // Not reaped here: GLib starts it through a child of its own that ends at once, so nothing is
  // left behind when it ends.
  const bool started = g_spawn_async(folder.isEmpty() ? nullptr : folder.constData(), argv.data(), nullptr,
                                     G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error);
  if (started) return std::nullopt;
  const QString reason = QString::fromUtf8(error ? error->message : "it could not be started");
  if (error) g_error_free(error);
  return reason;
}

// Runs an entry's Exec line without a shell, on the address when there is one: nothing when it
// started, else the sentence why not.
std::optional<QString> runCommandLine(const DesktopEntry& entry, const QString& name, const QUrl& address = {}) {
  auto command = entry.commandLine(address);
  if (!command) {
    BrevaneLog::trace(QStringLiteral("desktop entry has no usable Exec line"));
    return QStringLiteral("%1 could not be started: its desktop entry has no usable command line.").arg(name);
  }
  if (entry.terminal) {
    const QString terminal = QStandardPaths::findExecutable(QStringLiteral("x-terminal-emulator"));
    if (terminal.isEmpty()) return QStringLiteral("%1 could not be started: it runs in a terminal, and none is installed.").arg(name);
    command->prepend(QStringLiteral("-e"));
    command->prepend(terminal);
  }
  QString workingDirectory = entry.workingDirectory;
  if (workingDirectory.isEmpty() || !QFileInfo(workingDirectory).isDir()) workingDirectory = QDir::homePath();
  const std::optional<QString> reason = startDetached(*command, workingDirectory);
  if (!reason) return std::nullopt;
  const QString program = command->first();
  const bool found = program.contains(u'/') ? QFileInfo(program).isExecutable()
                                            : !QStandardPaths::findExecutable(program).isEmpty();
  if (!found) return QStringLiteral("%1 could not be started: the program %2 is not installed.").arg(name, PathBytes::display(program));
  return QStringLiteral("%1 could not be started: %2.").arg(name, *reason);
}

// The name an entry is spoken of by: its Name, else its file's name.
QString shownName(const DesktopEntry& entry, const QString& desktopFile) {
  return entry.name.isEmpty() ? PathBytes::display(QFileInfo(desktopFile).completeBaseName()) : entry.name;
}

// Opens the address in the application of `desktopFile`, GIO's default for it, and tells the
// verdict on the main thread. An application started over the session bus is asked there and
// the answer awaited; when nothing on the bus takes it, its Exec line runs on the address as an
// application row's runs. Any other is started as GIO starts it. On the openings' queue.
void openWith(const QString& desktopFile, const QUrl& url, const Workspace::Verdict& tell) {
  const std::optional<DesktopEntry> entry = DesktopEntry::read(desktopFile);
  const std::optional<QString> busName =
      entry && entry->dbusActivatable ? DesktopEntry::busName(desktopFile) : std::nullopt;
  if (!busName) {
    const bool launched = launchWith(desktopFile, url);
    MainThread::async([tell, launched] { tell(launched); });
    return;
  }
  MainThread::async([entry = *entry, desktopFile, url, tell, service = *busName] {
    callOnBus(QDBusConnection::sessionBus(), service, url, tell, [entry, desktopFile, url](const Workspace::Verdict& told) {
      openingQueue().async([entry, desktopFile, url, told] {
        const bool ran = !entry.exec.isEmpty() && !runCommandLine(entry, shownName(entry, desktopFile), url);
        MainThread::async([told, ran] { told(ran); });
      });
    });
  });
}

// Where GIO names no application: xdg-open, which knows the desktops GIO does not, unless the user
// took every application for the item's type away; then nothing opens it. On the openings' queue.
void openWithoutApplication(const QUrl& url, const Workspace::Verdict& tell) {
  if (SchemeHandlers::withheld(WorkspaceIcons::openingType(url))) {
    BrevaneLog::trace(QStringLiteral("workspace: the user removed every application for an item's type"));
    MainThread::async([tell] { tell(false); });
  } else if (!runOpener(url, tell)) {
    MainThread::async([tell] { tell(false); });
  }
}
}  // namespace

namespace Workspace {
QUrl address(const QString& pathOrAddress) {
  if (pathOrAddress.startsWith(u'/') || pathOrAddress.startsWith(u'~')) {
    QString path = pathOrAddress;
    if (path.startsWith(u'~')) path = QDir::homePath() + path.mid(1);
    return localAddress(path);
  }
  const QUrl url(pathOrAddress);
  return url.isValid() && !url.scheme().isEmpty() ? url : localAddress(QFileInfo(pathOrAddress).absoluteFilePath());
}

QString containingFolder(const QString& path) {
  const QString clean = QDir::cleanPath(path);
  if (clean == u"/") return clean;
  const qsizetype slash = clean.lastIndexOf(u'/');
  if (slash < 0) return QStringLiteral(".");
  if (slash == 0) return QStringLiteral("/");
  return clean.left(slash);
}

bool open(const QString& pathOrAddress, Verdict verdict) {
  const QUrl url = address(pathOrAddress);
  // Nothing at all to open with, where that is known at once: no xdg-open, and GIO's answer (as far
  // as it is known on this thread without reading the desktop's folders) names no application.
  if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty() &&
      WorkspaceIcons::openerFor(url).value_or(QStringLiteral("?")).isEmpty()) {
    BrevaneLog::trace(QStringLiteral("workspace has no application and no xdg-open to open an item with"));
    return false;
  }
  Verdict tell = [verdict = std::move(verdict)](bool opened) {
    if (!opened) BrevaneLog::trace(QStringLiteral("workspace could not open an item"));
    if (verdict) verdict(opened);
  };
  // The application GIO names, the one the item's row shows; xdg-open only where it names none.
  openingQueue().async([url, tell = once(std::move(tell))] {
    const QString application = WorkspaceIcons::openerFor(url).value_or(QString());
    if (!application.isEmpty()) openWith(application, url, tell);
    else openWithoutApplication(url, tell);
  });
  return true;
}

bool reveal(const QString& path, Verdict verdict) {
  const QString absolute = QFileInfo(path).absoluteFilePath();
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  call << QStringList{localAddress(absolute).toString()} << QString();
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return open(containingFolder(absolute), std::move(verdict));
  // No file manager on the bus answers with an error at once; the containing folder is opened then.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 3000));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [absolute, verdict](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    if (!w->isError()) {
      if (verdict) verdict(true);
    } else if (!open(containingFolder(absolute), verdict) && verdict) {
      verdict(false);
    }
  });
  return true;
}

std::optional<QString> launchApplication(const QString& desktopFile, Launched launched) {
  return launchApplication(desktopFile, std::move(launched), QDBusConnection::sessionBus());
}

std::optional<QString> launchApplication(const QString& desktopFile, Launched launched, const QDBusConnection& bus) {
  // Only what the desktop installed is started: a desktop entry anywhere else is a file.
  if (!DesktopEntry::inApplicationFolder(desktopFile))
    return QStringLiteral("%1 is not an application installed on this computer.")
        .arg(PathBytes::display(QFileInfo(desktopFile).fileName()));
  const auto entry = DesktopEntry::read(desktopFile);
  if (!entry) return QStringLiteral("Brevane could not read the desktop entry %1.").arg(desktopFile);
  const QString name = shownName(*entry, desktopFile);
  const std::optional<QString> busName =
      entry->dbusActivatable ? DesktopEntry::busName(desktopFile) : std::nullopt;
  if (busName && bus.isConnected()) {
    // The verdict and the refusal both end in `launched`, once.
    auto told = std::make_shared<bool>(false);
    const auto say = [launched, told](const std::optional<QString>& failure) {
      if (*told) return;
      *told = true;
      if (launched) launched(failure);
    };
    callOnBus(
        bus, *busName, QUrl(), [say](bool) { say(std::nullopt); },
        [entry = *entry, name, service = *busName, say](const Workspace::Verdict&) {
          // The entry's own command line stands in when it has one.
          say(!entry.exec.isEmpty()
                  ? runCommandLine(entry, name)
                  : QStringLiteral("%1 could not be started: no application answers as %2 on the session bus.").arg(name, service));
        });
    return std::nullopt;
  }
  const std::optional<QString> problem = runCommandLine(*entry, name);
  if (!problem && launched) launched(std::nullopt);
  return problem;
}
}  // namespace Workspace
