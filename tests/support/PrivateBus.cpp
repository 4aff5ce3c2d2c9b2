#include "support/PrivateBus.h"

#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QStandardPaths>
#include <QUuid>

namespace {
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
}  // namespace

PrivateBus::PrivateBus() {
  if (!available()) return;
  daemon_.start(QStringLiteral("dbus-daemon"),
                {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
  if (daemon_.waitForStarted(5000) && daemon_.waitForReadyRead(5000))
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
}

PrivateBus::~PrivateBus() {
  daemon_.kill();
  daemon_.waitForFinished(5000);
}

bool PrivateBus::available() { return !QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty(); }

class StandInPortal::Object : public QDBusVirtualObject {
 public:
  std::atomic<uint> scheme{0};
  std::atomic<int> questions{0};
  bool onlyRead = false;

  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    const QStringList arguments{message.arguments().value(0).toString(), message.arguments().value(1).toString()};
    const bool appearance = arguments == QStringList{QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme")};
    QDBusMessage reply;
    if (message.interface() != kInterface) {
      reply = message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface"), message.interface());
    } else if (message.member() == u"ReadOne" && !onlyRead) {
      ++questions;
      reply = appearance ? message.createReply(QVariant::fromValue(QDBusVariant(QVariant(uint(scheme)))))
                         : message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"), QString());
    } else if (message.member() == u"Read") {
      ++questions;
      // The older method wraps the value in one variant more.
      reply = appearance ? message.createReply(QVariant::fromValue(
                               QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant(uint(scheme)))))))
                         : message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"), QString());
    } else {
      reply = message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), message.member());
    }
    connection.send(reply);
    return true;
  }
};

StandInPortal::StandInPortal(const QString& busAddress, uint colourScheme, bool onlyRead)
    : object_(std::make_unique<Object>()),
      connectionName_(QStringLiteral("stand-in-portal-") + QUuid::createUuid().toString(QUuid::Id128)) {
  object_->scheme = colourScheme;
  object_->onlyRead = onlyRead;
  thread_.start();
  object_->moveToThread(&thread_);
  QDBusConnection connection = QDBusConnection::connectToBus(busAddress, connectionName_);
  serving_ = connection.isConnected() &&
             connection.registerVirtualObject(kPath, object_.get(), QDBusConnection::SingleNode) &&
             connection.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
}

StandInPortal::~StandInPortal() {
  QDBusConnection::disconnectFromBus(connectionName_);
  thread_.quit();
  thread_.wait();
}

void StandInPortal::setColourScheme(uint colourScheme) {
  object_->scheme = colourScheme;
  QDBusMessage changed = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("SettingChanged"));
  changed << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
          << QVariant::fromValue(QDBusVariant(QVariant(colourScheme)));
  QDBusConnection(connectionName_).send(changed);
}

int StandInPortal::questions() const { return object_->questions; }
