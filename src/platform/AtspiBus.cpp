/*
 * Reaches other programs' menus through the AT-SPI accessibility bus. application() matches a
 * process id to one of the registry's top-level objects and wraps it in an Element, from which
 * callers walk to the menu bar, its children and their values. An Element keeps only a connection
 * and an object reference, so every read is a fresh call that blocks the calling thread until a
 * reply or a timeout. Failed calls made by an Element come back as AXError codes, while
 * application() answers with nothing.
 */
#include "platform/AtspiBus.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QKeySequence>
#include <mutex>

namespace AtspiBus {
namespace {
const QString kRegistry = QStringLiteral("org.a11y.atspi.Registry");
const QString kRootPath = QStringLiteral("/org/a11y/atspi/accessible/root");
const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");
const QString kAction = QStringLiteral("org.a11y.atspi.Action");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

constexpr uint kRoleMenu = 33;
constexpr uint kRoleMenuBar = 34;
constexpr uint kStateEnabled = 8;
constexpr int kDefaultTimeoutMs = 2000;

// The accessibility bus is separate from the session bus, which is only asked for its address. The
// attempt is made once per process and its failure is kept as well, so a bus that appears later is
// not noticed. Threads that arrive during the first attempt wait for it to end.
std::optional<QDBusConnection> bus() {
  static std::once_flag once;
  static std::optional<QDBusConnection> connection;
  std::call_once(once, [] {
    QDBusConnection session = QDBusConnection::sessionBus();
    if (!session.isConnected()) return;
    QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                      QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    const QDBusMessage reply = session.call(ask, QDBus::Block, 1000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return;
    const QString address = reply.arguments().first().toString();
    if (address.isEmpty()) return;
    QDBusConnection a11y = QDBusConnection::connectToBus(address, QStringLiteral("brevane-atspi"));
    if (a11y.isConnected()) connection = a11y;
  });
  return connection;
}

// Only the end of the error name is compared, so "org.freedesktop.DBus.Error.NoReply" matches
// "NoReply". A name that fits no group counts as cannotComplete.
int32_t errorOf(const QDBusMessage& reply) {
  if (reply.type() == QDBusMessage::ReplyMessage) return AXError::success;
  const QString name = reply.errorName();
  if (name.endsWith(QLatin1String("NoReply")) || name.endsWith(QLatin1String("Timeout")) ||
      name.endsWith(QLatin1String("TimedOut")))
    return AXError::cannotComplete;
  if (name.endsWith(QLatin1String("UnknownObject")) || name.endsWith(QLatin1String("ServiceUnknown")) ||
      name.endsWith(QLatin1String("NameHasNoOwner")))
    return AXError::invalidElement;
  if (name.endsWith(QLatin1String("UnknownMethod")) || name.endsWith(QLatin1String("UnknownInterface")))
    return AXError::attributeUnsupported;
  return AXError::cannotComplete;
}

struct Reference {
  QString service;
  QString path;
};

QList<Reference> references(const QVariant& value) {
  QList<Reference> out;
  // Being const, the argument uses the reading overloads of beginStructure() and endStructure(); a
  // non-const one would pick those for writing.
  const auto arg = value.value<QDBusArgument>();
  arg.beginArray();
  while (!arg.atEnd()) {
    QString service;
    QDBusObjectPath path;
    arg.beginStructure();
    arg >> service >> path;
    arg.endStructure();
    out.append({service, path.path()});
  }
  arg.endArray();
  return out;
}

class Element final : public AXElement::Impl {
 public:
  Element(QDBusConnection connection, Reference ref) : connection_(std::move(connection)), ref_(std::move(ref)) {}

  int32_t menuBar(AXElement& out) override {
    // The menu bar lies a few levels down: application, window, sometimes a panel.
    QList<Reference> level{ref_};
    // Searches breadth first, so the bar nearest the starting element wins. The first round looks
    // at the element's children and the fourth, the last, at objects four levels down.
    for (int depth = 0; depth < 4 && !level.isEmpty(); ++depth) {
      QList<Reference> next;
      for (const Reference& r : level) {
        QList<Reference> kids;
        const int32_t error = childrenOf(r, kids);
        if (error != AXError::success) {
          // Only a failure on the starting element is reported; deeper down, an object that fails
          // just loses its own branch.
          if (depth == 0) return error;
          continue;
        }
        for (const Reference& k : kids) {
          uint role = 0;
          if (roleOf(k, role) == AXError::success && role == kRoleMenuBar) {
            out = AXElement(std::make_shared<Element>(connection_, k));
            return AXError::success;
          }
          // At most 64 objects go on to the next round, which bounds the blocking calls; children
          // beyond that still have their own role checked.
          if (next.size() < 64) next.append(k);
        }
      }
      level = next;
    }
    return AXError::noValue;
  }

  int32_t children(QList<AXElement>& out) override {
    QList<Reference> kids;
    const int32_t error = childrenOf(ref_, kids);
    if (error != AXError::success) return error;
    // The caller's list is replaced only once the call has succeeded; on an error it stays as it
    // was.
    out.clear();
    for (const Reference& k : kids) out.append(AXElement(std::make_shared<Element>(connection_, k)));
    return AXError::success;
  }

  // Name and role are required, and a failure of either ends the read, possibly with the title
  // already set. State and key binding are optional: when those calls fail, their fields keep the
  // values the caller passed in.
  int32_t menuItemValues(AXMenuItemValues& out) override {
    QDBusMessage name = call(kProperties, QStringLiteral("Get"), {kAccessible, QStringLiteral("Name")});
    if (const int32_t e = errorOf(name); e != AXError::success) return e;
    // Properties.Get wraps its result in a D-Bus variant, which has to be opened before the text
    // can be read.
    out.title = name.arguments().value(0).value<QDBusVariant>().variant().toString();

    uint role = 0;
    if (const int32_t e = roleOf(ref_, role); e != AXError::success) return e;
    const QDBusMessage state = call(kAccessible, QStringLiteral("GetState"), {});
    if (errorOf(state) == AXError::success) {
      QList<uint> words;
      const auto arg = state.arguments().value(0).value<QDBusArgument>();
      arg >> words;
      // The states arrive as a bit set in 32-bit words. Bit 8 lies in the first word under the
      // mask 1 << 8 = 256, so a first word of 256 means enabled.
      if (!words.isEmpty()) out.enabled = bool(words[0] & (1u << kStateEnabled));
    }
    // A submenu's items are its own children here; the reader expects an item's one child to be
    // the menu holding them, so the same element stands in for that menu.
    if (role == kRoleMenu) out.children = QList<AXElement>{AXElement(std::make_shared<Element>(connection_, ref_))};

    const QDBusMessage binding = call(kAction, QStringLiteral("GetKeyBinding"), {0});
    if (errorOf(binding) == AXError::success) {
      out.keySequence = parseKeyBinding(binding.arguments().value(0).toString());
    }
    return AXError::success;
  }

  // Converts to whole milliseconds: 0.25 gives 250. The floor of 1 keeps tiny or negative values
  // from reaching Qt D-Bus, where -1 asks for its default timeout.
  void setMessagingTimeout(double seconds) override { timeoutMs_ = std::max(1, int(seconds * 1000)); }

  // Runs action 0, the same index whose key binding menuItemValues() reads.
  int32_t press() override { return errorOf(call(kAction, QStringLiteral("DoAction"), {0})); }

 private:
  // Sends to `on` when given, otherwise to this element's own object; either way this element's
  // timeout applies.
  QDBusMessage call(const QString& interface, const QString& method, const QVariantList& args,
                    const Reference* on = nullptr) const {
    const Reference& r = on ? *on : ref_;
    QDBusMessage message = QDBusMessage::createMethodCall(r.service, r.path, interface, method);
    message.setArguments(args);
    return connection_.call(message, QDBus::Block, timeoutMs_);
  }

  int32_t childrenOf(const Reference& r, QList<Reference>& out) const {
    const QDBusMessage reply = call(kAccessible, QStringLiteral("GetChildren"), {}, &r);
    if (const int32_t e = errorOf(reply); e != AXError::success) return e;
    out = references(reply.arguments().value(0));
    return AXError::success;
  }

  int32_t roleOf(const Reference& r, uint& role) const {
    const QDBusMessage reply = call(kAccessible, QStringLiteral("GetRole"), {}, &r);
    if (const int32_t e = errorOf(reply); e != AXError::success) return e;
    role = reply.arguments().value(0).toUInt();
    return AXError::success;
  }

  QDBusConnection connection_;
  Reference ref_;
  // Belongs to this Element alone: those it creates for children or a menu bar start at the
  // default again.
  int timeoutMs_ = kDefaultTimeoutMs;
};

// GTK key names that Qt's portable form spells differently.
QString qtKeyName(const QString& gtk) {
  // Names not listed pass through unchanged: "Page_Up" becomes "PgUp", while "F5" stays "F5".
  static const QHash<QString, QString> names{
      {QStringLiteral("Page_Up"), QStringLiteral("PgUp")},     {QStringLiteral("Page_Down"), QStringLiteral("PgDown")},
      {QStringLiteral("BackSpace"), QStringLiteral("Backspace")}, {QStringLiteral("KP_Enter"), QStringLiteral("Enter")},
      {QStringLiteral("space"), QStringLiteral("Space")},      {QStringLiteral("plus"), QStringLiteral("+")},
      {QStringLiteral("minus"), QStringLiteral("-")},          {QStringLiteral("equal"), QStringLiteral("=")},
      {QStringLiteral("comma"), QStringLiteral(",")},          {QStringLiteral("period"), QStringLiteral(".")},
      {QStringLiteral("slash"), QStringLiteral("/")},          {QStringLiteral("question"), QStringLiteral("?")}};
  return names.value(gtk, gtk);
}
}  // namespace

bool available() { return bus().has_value(); }

// Nothing is returned for a missing bus, a failed registry call and an unmatched process alike;
// available() tells the first case apart.
std::optional<AXElement> application(int32_t pid) {
  const auto connection = bus();
  if (!connection) return std::nullopt;
  QDBusMessage ask = QDBusMessage::createMethodCall(kRegistry, kRootPath, kAccessible, QStringLiteral("GetChildren"));
  const QDBusMessage reply = connection->call(ask, QDBus::Block, 1000);
  if (reply.type() != QDBusMessage::ReplyMessage) return std::nullopt;
  for (const Reference& app : references(reply.arguments().value(0))) {
    // The registry lists bus names, not process ids, so the bus daemon is asked who owns each one.
    // This must go over the accessibility connection, where those names exist. An application
    // whose owner cannot be learned is passed over.
    QDBusMessage owner = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"));
    owner.setArguments({app.service});
    const QDBusMessage answer = connection->call(owner, QDBus::Block, 500);
    if (answer.type() == QDBusMessage::ReplyMessage && answer.arguments().value(0).toUInt() == uint(pid))
      return AXElement(std::make_shared<Element>(*connection, app));
  }
  return std::nullopt;
}

std::optional<QKeySequence> parseKeyBinding(const QString& text) {
  // Only the last field between semicolons is used: "n;<Alt>f:n;<Control>n" leaves "<Control>n",
  // which becomes "Ctrl+n" below. Text without a semicolon is taken whole.
  QString accelerator = text.section(u';', -1).trimmed();
  if (accelerator.isEmpty()) return std::nullopt;
  if (accelerator.contains(u'<')) {
    // "<Control><Shift>n": modifier names in angle brackets, then a key name.
    QStringList parts;
    qsizetype i = 0;
    while (i < accelerator.size() && accelerator[i] == u'<') {
      const qsizetype close = accelerator.indexOf(u'>', i);
      if (close < 0) return std::nullopt;
      const QString mod = accelerator.mid(i + 1, close - i - 1).toLower();
      if (mod == u"control" || mod == u"primary" || mod == u"ctrl") parts << QStringLiteral("Ctrl");
      else if (mod == u"shift") parts << QStringLiteral("Shift");
      else if (mod == u"alt" || mod == u"mod1") parts << QStringLiteral("Alt");
      else if (mod == u"super" || mod == u"meta" || mod == u"mod4") parts << QStringLiteral("Meta");
      i = close + 1;
    }
    const QString key = accelerator.mid(i);
    // Modifiers with no key after them are no shortcut.
    if (key.isEmpty()) return std::nullopt;
    parts << qtKeyName(key);
    accelerator = parts.join(u'+');
  }
  // Text without angle brackets arrives here unchanged and must already be in Qt's portable form,
  // such as "Ctrl+N".
  const QKeySequence sequence = QKeySequence::fromString(accelerator, QKeySequence::PortableText);
  // An unreadable key name can give a sequence that is not empty but holds Key_unknown, so both
  // are checked.
  if (sequence.isEmpty() || sequence[0].key() == Qt::Key_unknown) return std::nullopt;
  return sequence;
}

}  // namespace AtspiBus
