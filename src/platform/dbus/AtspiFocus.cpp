/*
 * Tracks whether a password field has the keyboard focus, from the accessibility bus's
 * state-changed signals. Once start() has registered and connected, stateChanged() announces each
 * gain of focus through onFocusMoved, then asks the element for its role without blocking. While
 * that question is open, pending_ makes passwordFocused() answer true, and generation_ ties a
 * reply to the move that asked for it.
 */
#include "platform/dbus/AtspiFocus.h"

#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include "platform/dbus/AtspiBus.h"

namespace {
const QString kEventInterface = QStringLiteral("org.a11y.atspi.Event.Object");
const QString kStateChanged = QStringLiteral("StateChanged");
constexpr uint kRolePasswordText = 40;
constexpr int kRoleTimeoutMs = 1000;
}  // namespace

bool AtspiFocus::start() {
  if (listening_) return true;
  const std::optional<QDBusConnection> bus = AtspiBus::connection();
  if (!bus) return false;
  // Toolkits send focus events only while a listener has asked the registry for them.
  QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.atspi.Registry"),
                                                    QStringLiteral("/org/a11y/atspi/registry"),
                                                    QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("RegisterEvent"));
  ask << QStringLiteral("object:state-changed:focused");
  bus->call(ask, QDBus::Block, kRoleTimeoutMs);
  QDBusConnection connection = *bus;
  // Empty service and path match every sender, as focus can move to an element of any application.
  listening_ = connection.connect(QString(), QString(), kEventInterface, kStateChanged, this,
                                  SLOT(stateChanged(QDBusMessage)));
  return listening_;
}

void AtspiFocus::stop() {
  if (!listening_) return;
  if (std::optional<QDBusConnection> bus = AtspiBus::connection())
    bus->disconnect(QString(), QString(), kEventInterface, kStateChanged, this, SLOT(stateChanged(QDBusMessage)));
  listening_ = false;
  password_ = false;
  pending_ = 0;
  // A role reply still under way now carries an old number and is dropped, so it cannot set
  // password_ after the stop.
  ++generation_;
}

void AtspiFocus::stateChanged(const QDBusMessage& message) {
  const QList<QVariant> arguments = message.arguments();
  // The second argument is 1 when the state is gained and 0 when it is lost; only the gaining
  // element matters.
  if (arguments.size() < 2 || arguments[0].toString() != u"focused" || arguments[1].toInt() != 1) return;
  if (onFocusMoved) onFocusMoved();
  const std::optional<QDBusConnection> bus = AtspiBus::connection();
  if (!bus) return;
  // Until the new element has told its role, it counts as a password field.
  const quint64 generation = ++generation_;
  password_ = false;
  ++pending_;
  const QDBusMessage role = QDBusMessage::createMethodCall(message.service(), message.path(),
                                                           QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetRole"));
  auto* watcher = new QDBusPendingCallWatcher(bus->asyncCall(role, kRoleTimeoutMs), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, generation](QDBusPendingCallWatcher* call) {
    call->deleteLater();
    // After two quick moves pending_ is 2: the first reply is ignored here, the second clears the
    // count to 0.
    if (generation != generation_) return;
    pending_ = 0;
    const QDBusPendingReply<uint> reply = *call;
    password_ = reply.isValid() && reply.value() == kRolePasswordText;
  });
}
