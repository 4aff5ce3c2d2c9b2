/*
 * Offers a D-Bus object on the session bus whose one method passes a text to the program's
 * handler. publish registers the object before it claims the service name, so whoever sees the
 * name finds the object there, and it undoes the first step if the second fails. The shared entry
 * is set only once both have succeeded.
 */
#include "platform/dbus/ServicesBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>

namespace ServicesBus {
namespace {
class Entry : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "com.mirelquist.brevane.Services")
 public:
  explicit Entry(Handler handler) : handler_(std::move(handler)) {}

 public Q_SLOTS:
  void RunAICommand(const QString& userData, const QString& text) {
    const std::optional<QString> refusal = handler_ ? handler_(userData, text) : std::optional<QString>();
    // Takes the place of the empty reply Qt sends when the slot returns normally, which the caller
    // reads as accepted.
    if (refusal) sendErrorReply(kRefused, *refusal);
  }

 private:
  Handler handler_;
};

Entry*& published() {
  static Entry* entry = nullptr;
  return entry;
}
}  // namespace

bool publish(Handler handler, QString* problem) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  const auto fail = [&](const QString& why) {
    if (problem) *problem = why;
    return false;
  };
  if (!bus.isConnected()) return fail(QStringLiteral("there is no session bus"));
  // A repeated call succeeds but keeps the first handler; the new one is dropped.
  if (published()) return true;
  auto* entry = new Entry(std::move(handler));
  if (!bus.registerObject(kPath, entry, QDBusConnection::ExportAllSlots)) {
    delete entry;
    return fail(bus.lastError().message());
  }
  if (!bus.registerService(kService)) {
    bus.unregisterObject(kPath);
    delete entry;
    return fail(QStringLiteral("another program holds the name ") + kService);
  }
  published() = entry;
  return true;
}

bool isPublished() { return published() != nullptr; }
}  // namespace ServicesBus

#include "ServicesBus.moc"
