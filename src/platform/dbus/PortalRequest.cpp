/*
 * Sends one method call to the desktop portal and hands its later Response signal to a callback.
 * The request object's path is worked out first, a Pending listens there, and only then does the
 * call go out. A reply to the call itself matters only when it is an error; otherwise the outcome
 * comes with the signal. Both ways end in Pending::finish, which calls back and disposes of the
 * object.
 */
#include "platform/dbus/PortalRequest.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <QRandomGenerator>

namespace PortalRequest {
namespace {
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");

using Done = std::function<void(const Answer&)>;

// Waits for the portal's answer on the request object and hands it on once.
class Pending : public QObject {
  Q_OBJECT
 public:
  Pending(QString path, Done done) : path_(std::move(path)), done_(std::move(done)) {}

  bool listen() {
    return QDBusConnection::sessionBus().connect(kService, path_, kRequest, QStringLiteral("Response"), this,
                                                 SLOT(response(uint, QVariantMap)));
  }

  void finish(const Answer& answer) {
    QDBusConnection::sessionBus().disconnect(kService, path_, kRequest, QStringLiteral("Response"), this,
                                             SLOT(response(uint, QVariantMap)));
    if (done_) {
      // Emptied before it runs, so a second finish before the deferred deletion finds no callback.
      // The deletion is deferred because finish may be running inside this object's own slot.
      Done done = std::move(done_);
      done_ = nullptr;
      done(answer);
    }
    deleteLater();
  }

 public Q_SLOTS:
  void response(uint code, const QVariantMap& results) { finish({Answer::Kind::answered, code, results}); }

 private:
  QString path_;
  Done done_;
};
}  // namespace

void call(const QString& interface, const QString& method, const QVariantList& arguments, QVariantMap options,
          Done done) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  // A default Answer means unavailable with code 2; here `done` runs before call returns.
  if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(kService)) {
    done({});
    return;
  }
  const QString token = QStringLiteral("brevane%1").arg(QRandomGenerator::global()->generate());
  // A bus name of ":1.42" becomes "1_42", so with token "brevane7" the path ends in
  // "/request/1_42/brevane7".
  const QString sender = bus.baseService().mid(1).replace(u'.', u'_');
  const QString path = kPath + QStringLiteral("/request/") + sender + u'/' + token;
  auto* pending = new Pending(path, std::move(done));
  if (!pending->listen()) {
    pending->finish({});
    return;
  }
  options.insert(QStringLiteral("handle_token"), token);
  QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, interface, method);
  for (const QVariant& argument : arguments) message << argument;
  message << options;
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message), QCoreApplication::instance());
  // The Response may come first and delete the Pending, so the reply handler holds it weakly.
  QPointer<Pending> weak(pending);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [weak](QDBusPendingCallWatcher* reply) {
    reply->deleteLater();
    // No back end behind the portal for this method (or an older portal): the caller's own way.
    if (reply->isError() && weak) weak->finish({});
  });
}
}  // namespace PortalRequest

#include "PortalRequest.moc"
