/*
 * Starts a dbus-daemon for a test and puts services on its bus that answer method calls as
 * separate processes would. A service opens its own named connection to the given address and
 * moves its answering object to its own thread, so calls are handled there while the test runs on.
 * What changes while serving is shared through atomics or a mutex. A derived constructor fills in
 * its object and then calls serve(); its destructor calls stop() before the object is destroyed.
 */
#include "support/PrivateBus.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QMutex>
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
  // Each wait lasts up to five seconds; if either fails, the address stays empty. Trimming drops
  // the newline that ends the printed line.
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
    // A missing argument becomes an empty string, so a Read with too few arguments matches nothing
    // and gets NotFound.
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

// Connection names are shared by the whole process, so the random part keeps two services of one
// kind off the same connection.
StandInService::StandInService(const QString& busAddress, const QString& kind)
    : connectionName_(QStringLiteral("stand-in-") + kind + u'-' + QUuid::createUuid().toString(QUuid::Id128)),
      busAddress_(busAddress) {
  thread_.start();
}

StandInService::~StandInService() { stop(); }

// Runs twice for a derived service, from its own destructor and then from the base one; the second
// run finds the connection gone and the thread finished. The base call alone would come too late,
// since object_ is destroyed before it.
void StandInService::stop() {
  QDBusConnection::disconnectFromBus(connectionName_);
  thread_.quit();
  thread_.wait();
}

void StandInService::serve(QDBusVirtualObject* object, const QString& path, const QString& busName,
                           QDBusConnection::VirtualObjectRegisterOption option) {
  object->moveToThread(&thread_);
  QDBusConnection connection = QDBusConnection::connectToBus(busAddress_, connectionName_);
  // The object is registered before the name is taken, so whoever sees the name appear can already
  // call it. The first step that fails leaves serving() false and the rest untried.
  serving_ = connection.isConnected() && connection.registerVirtualObject(path, object, option) &&
             connection.registerService(busName);
}

StandInPortal::StandInPortal(const QString& busAddress, uint colourScheme, bool onlyRead)
    : StandInService(busAddress, QStringLiteral("portal")), object_(std::make_unique<Object>()) {
  object_->scheme = colourScheme;
  object_->onlyRead = onlyRead;
  serve(object_.get(), kPath, QStringLiteral("org.freedesktop.portal.Desktop"), QDBusConnection::SingleNode);
}

// The connection and the thread go before the object that answers on them.
StandInPortal::~StandInPortal() { stop(); }

void StandInPortal::setColourScheme(uint colourScheme) {
  // Stored before the signal goes out, so a listener that asks again on SettingChanged reads the
  // new value.
  object_->scheme = colourScheme;
  QDBusMessage changed = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("SettingChanged"));
  changed << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
          << QVariant::fromValue(QDBusVariant(QVariant(colourScheme)));
  QDBusConnection(connectionName_).send(changed);
}

int StandInPortal::questions() const { return object_->questions; }

class StandInApplication::Object : public QDBusVirtualObject {
 public:
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    QString call = message.path() + u' ' + message.interface() + u'.' + message.member() + u' ' + message.signature();
    if (message.member() == u"Open") call += u' ' + message.arguments().value(0).toStringList().join(u',');
    {
      // calls() reads the list from the test's thread. The call is noted before the reply, so a
      // caller that has its reply finds it there, refused methods included.
      QMutexLocker hold(&lock);
      calls << call;
    }
    const bool taken = message.member() == u"Activate" || message.member() == u"Open";
    connection.send(taken ? message.createReply() : message.createErrorReply(QDBusError::UnknownMethod, message.member()));
    return true;
  }
  mutable QMutex lock;
  QStringList calls;
};

StandInApplication::StandInApplication(const QString& busAddress, const QString& busName)
    : StandInService(busAddress, QStringLiteral("application")), object_(std::make_unique<Object>()) {
  QString path = u'/' + busName;
  // The object path follows from the name: org.example.My-App gives /org/example/My_App, as a path
  // may hold no hyphen.
  path.replace(u'.', u'/').replace(u'-', u'_');
  serve(object_.get(), path, busName, QDBusConnection::SingleNode);
}

StandInApplication::~StandInApplication() { stop(); }

QStringList StandInApplication::calls() const {
  QMutexLocker hold(&object_->lock);
  return object_->calls;
}
