#include "platform/ColourPickerPortal.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QRandomGenerator>

namespace ColourPickerPortal {
namespace {
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");

using Done = std::function<void(Ending, std::optional<QColor>)>;

// Waits for the portal's answer on the request object and hands it on once.
class PendingPick : public QObject {
  Q_OBJECT
 public:
  PendingPick(QString path, Done done) : path_(std::move(path)), done_(std::move(done)) {}

  bool listen() {
    return QDBusConnection::sessionBus().connect(kService, path_, kRequest, QStringLiteral("Response"), this,
                                                 SLOT(response(uint, QVariantMap)));
  }

  void finish(Ending ending, std::optional<QColor> colour) {
    QDBusConnection::sessionBus().disconnect(kService, path_, kRequest, QStringLiteral("Response"), this,
                                             SLOT(response(uint, QVariantMap)));
    if (done_) {
      Done done = std::move(done_);
      done_ = nullptr;
      done(ending, colour);
    }
    deleteLater();
  }

 public Q_SLOTS:
  void response(uint code, const QVariantMap& results) {
    if (code != 0) {
      finish(Ending::cancelled, std::nullopt);
      return;
    }
    // "color" is three doubles, red, green and blue from 0 to 1, in sRGB.
    const QDBusArgument argument = results.value(QStringLiteral("color")).value<QDBusArgument>();
    double rgb[3] = {-1, -1, -1};
    argument.beginStructure();
    for (double& component : rgb) argument >> component;
    argument.endStructure();
    for (const double component : rgb) {
      if (component < 0 || component > 1) {
        finish(Ending::cancelled, std::nullopt);
        return;
      }
    }
    finish(Ending::picked, QColor::fromRgbF(float(rgb[0]), float(rgb[1]), float(rgb[2])));
  }

 private:
  QString path_;
  Done done_;
};
}  // namespace

void pick(Done done) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(kService)) {
    done(Ending::unavailable, std::nullopt);
    return;
  }
  // The request object's path follows from our bus name and a token of our choosing, so the
  // answer is listened for before the call can bring it.
  const QString token = QStringLiteral("brevane%1").arg(QRandomGenerator::global()->generate());
  const QString sender = bus.baseService().mid(1).replace(u'.', u'_');
  const QString path = kPath + QStringLiteral("/request/") + sender + u'/' + token;
  auto* pending = new PendingPick(path, done);
  if (!pending->listen()) {
    pending->finish(Ending::unavailable, std::nullopt);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.freedesktop.portal.Screenshot"),
                                                     QStringLiteral("PickColor"));
  call << QString() << QVariantMap{{QStringLiteral("handle_token"), token}};
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), QCoreApplication::instance());
  QPointer<PendingPick> weak(pending);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [weak](QDBusPendingCallWatcher* reply) {
    reply->deleteLater();
    // No picker behind the portal (an older portal, or no back end for it): our own sampler.
    if (reply->isError() && weak) weak->finish(Ending::unavailable, std::nullopt);
  });
}
}  // namespace ColourPickerPortal

#include "ColourPickerPortal.moc"
