#include "platform/dbus/FileChooser.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QRandomGenerator>
#include <QUrl>
#include <algorithm>

#include "platform/x11/DesktopWindows.h"

namespace FileChooser {
namespace {
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");

using Done = std::function<void(QStringList)>;

std::function<uint64_t()>& ownerWindow() {
  static std::function<uint64_t()> owner;
  return owner;
}

// The portal's name for a window of ours ("x11:" and its number in hexadecimal), or none.
QString parentWindow() {
  const uint64_t window = ownerWindow() ? ownerWindow()() : 0;
  return window ? QStringLiteral("x11:") + QString::number(window, 16) : QString();
}

// Qt's dialog, with one change: where folders may be chosen, the confirming button takes the
// highlighted folder (or, with nothing highlighted, the folder shown) instead of opening it;
// a double click still opens a folder.
class Dialog : public QFileDialog {
 public:
  Dialog(const Request& request) : folders_(request.folders) {
    setOption(QFileDialog::DontUseNativeDialog, true);
    setFileMode(request.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    setAcceptMode(QFileDialog::AcceptOpen);
    setWindowTitle(request.title);
    setLabelText(QFileDialog::Accept, request.prompt);
    if (!request.startFolder.isEmpty()) setDirectory(request.startFolder);
    else setDirectory(QDir::homePath());
    setAttribute(Qt::WA_DeleteOnClose);
    if (!request.message.isEmpty()) {
      auto* note = new QLabel(request.message, this);
      note->setWordWrap(true);
      note->setObjectName(QStringLiteral("chooserMessage"));
      if (auto* grid = qobject_cast<QGridLayout*>(layout())) grid->addWidget(note, grid->rowCount(), 0, 1, grid->columnCount());
    }
  }

  void accept() override {
    if (folders_) {
      QStringList chosen = selectedFiles();
      if (chosen.isEmpty()) chosen << directory().absolutePath();
      const bool anyFolder = std::any_of(chosen.begin(), chosen.end(), [](const QString& p) { return QFileInfo(p).isDir(); });
      const bool allThere = std::all_of(chosen.begin(), chosen.end(), [](const QString& p) { return QFileInfo::exists(p); });
      if (anyFolder && allThere) {
        chosen_ = chosen;
        QDialog::accept();
        return;
      }
    }
    QFileDialog::accept();
  }

  QStringList chosen() const { return chosen_.isEmpty() ? selectedFiles() : chosen_; }

 private:
  bool folders_;
  QStringList chosen_;
};

// How long the answer waits, at most, for the window manager to take the dialog off the screen.
constexpr int kLeaveBudgetMs = 1000;

void askWithDialog(const Request& request, Done done) {
  auto* dialog = new Dialog(request);
  QObject::connect(dialog, &QDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
    // The answer goes out once the dialog has left the screen: a window that shows next (the panel
    // with what was chosen) takes its picture of the screen behind it then, and a dialog still
    // framed there would be in it.
    const QStringList chosen = result == QDialog::Accepted ? dialog->chosen() : QStringList();
    DesktopWindows::shared().whenUnmanaged(dialog->winId(), kLeaveBudgetMs, [done, chosen] { done(chosen); });
  });
  dialog->open();
  dialog->raise();
  dialog->activateWindow();
}

// Waits for the portal's answer on the request object and hands it on once.
class PendingChoice : public QObject {
  Q_OBJECT
 public:
  PendingChoice(QString path, Done done, Request request)
      : path_(std::move(path)), done_(std::move(done)), request_(std::move(request)) {}

  bool listen() {
    return QDBusConnection::sessionBus().connect(kService, path_, kRequest, QStringLiteral("Response"), this,
                                                 SLOT(response(uint, QVariantMap)));
  }

  void finish(const QStringList& paths) {
    QDBusConnection::sessionBus().disconnect(kService, path_, kRequest, QStringLiteral("Response"), this,
                                             SLOT(response(uint, QVariantMap)));
    if (done_) {
      Done done = std::move(done_);
      done_ = nullptr;
      done(paths);
    }
    deleteLater();
  }

  // The portal could not be asked: Qt's dialog instead.
  void fallBack() {
    QDBusConnection::sessionBus().disconnect(kService, path_, kRequest, QStringLiteral("Response"), this,
                                             SLOT(response(uint, QVariantMap)));
    if (done_) {
      Done done = std::move(done_);
      done_ = nullptr;
      askWithDialog(request_, std::move(done));
    }
    deleteLater();
  }

 public Q_SLOTS:
  void response(uint code, const QVariantMap& results) {
    QStringList paths;
    if (code == 0) {
      for (const QString& uri : results.value(QStringLiteral("uris")).toStringList()) {
        const QUrl url(uri);
        if (url.isLocalFile()) paths << url.toLocalFile();
      }
    }
    finish(paths);
  }

 private:
  QString path_;
  Done done_;
  Request request_;
};
}  // namespace

void ask(const Request& request, Done done) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  // The portal offers files or folders, never both at once.
  const bool portal = !request.folders && bus.isConnected() && bus.interface() &&
                      bus.interface()->isServiceRegistered(kService);
  if (!portal) {
    askWithDialog(request, std::move(done));
    return;
  }
  const QString token = QStringLiteral("brevane%1").arg(QRandomGenerator::global()->generate());
  const QString sender = bus.baseService().mid(1).replace(u'.', u'_');
  const QString path = kPath + QStringLiteral("/request/") + sender + u'/' + token;
  auto* pending = new PendingChoice(path, std::move(done), request);
  if (!pending->listen()) {
    pending->fallBack();
    return;
  }
  QVariantMap options{{QStringLiteral("handle_token"), token},
                      {QStringLiteral("accept_label"), request.prompt},
                      {QStringLiteral("multiple"), request.multiple},
                      {QStringLiteral("modal"), false}};
  if (!request.startFolder.isEmpty())
    options.insert(QStringLiteral("current_folder"), QFile::encodeName(request.startFolder) + QByteArray(1, '\0'));
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.freedesktop.portal.FileChooser"),
                                                     QStringLiteral("OpenFile"));
  call << parentWindow() << request.title << options;
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), QCoreApplication::instance());
  QPointer<PendingChoice> weak(pending);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [weak](QDBusPendingCallWatcher* reply) {
    reply->deleteLater();
    if (reply->isError() && weak) weak->fallBack();
  });
}
void setOwnerWindow(std::function<uint64_t()> owner) { ownerWindow() = std::move(owner); }
}  // namespace FileChooser

#include "FileChooser.moc"
