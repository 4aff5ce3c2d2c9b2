/*
 * Turns blocking D-Bus calls to the AT-SPI tree into the AXElement interface. The session bus
 * gives the address of a separate accessibility bus, and one connection to it is shared by the
 * lookup by process and the elements that come from it. An element is only a service name and an
 * object path, so its reads ask the application again, and D-Bus errors come back as AXError
 * codes. The switch for toolkit accessibility is read and set on the session bus instead. Shortcut
 * texts are turned into key sequences by a parser that needs no bus.
 */
#include "platform/dbus/AtspiBus.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QKeySequence>
#include <algorithm>
#include <mutex>

namespace AtspiBus {
namespace {
const QString kRegistry = QStringLiteral("org.a11y.atspi.Registry");
const QString kRootPath = QStringLiteral("/org/a11y/atspi/accessible/root");
const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");
const QString kAction = QStringLiteral("org.a11y.atspi.Action");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kText = QStringLiteral("org.a11y.atspi.Text");
const QString kEditableText = QStringLiteral("org.a11y.atspi.EditableText");

constexpr uint kRoleMenu = 33;
constexpr uint kRoleMenuBar = 34;
// These are bit positions, not masks. A state set arrives as 32-bit words, so a test has to pick
// the word first and then shift within it.
constexpr uint kStateActive = 1;
constexpr uint kStateEnabled = 8;
constexpr uint kStateFocused = 12;
constexpr uint kStateShowing = 25;
// How much of a tree the search for the focused element walks before it gives up.
constexpr int kFocusSearchNodes = 4000;
// Limits the levels walked, as the node limit does the elements. Both matter because a visited
// element costs one or two blocking calls.
constexpr int kFocusSearchDepth = 48;
constexpr int kDefaultTimeoutMs = 2000;

// The connection is tried once, on first use, and the result is kept for the life of the process,
// a failure included. That first use can block for the address request, which waits up to a
// second; later calls only copy the stored handle.
std::optional<QDBusConnection> bus() {
  static std::once_flag once;
  static std::optional<QDBusConnection> connection;
  std::call_once(once, [] {
    QDBusConnection session = QDBusConnection::sessionBus();
    if (!session.isConnected()) return;
    QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                      QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    // The accessibility bus has its own address, which the session bus service hands out. An
    // error, a reply without arguments or an empty address leaves the connection unset, which
    // callers see as no accessibility bus.
    const QDBusMessage reply = session.call(ask, QDBus::Block, 1000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return;
    const QString address = reply.arguments().first().toString();
    if (address.isEmpty()) return;
    QDBusConnection a11y = QDBusConnection::connectToBus(address, QStringLiteral("brevane-atspi"));
    if (a11y.isConnected()) connection = a11y;
  });
  return connection;
}

// Matches the end of the error name, so the same error is recognised under different prefixes:
// "org.freedesktop.DBus.Error.NoReply" ends in "NoReply" and becomes cannotComplete. The caller
// can then tell a slow application from an element that has gone and from an interface the element
// does not offer.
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
  // Unrecognised errors count as a failed exchange, not as proof that the element is gone.
  return AXError::cannotComplete;
}

// An element's address on the accessibility bus. The path means something only together with its
// service, as different applications can use the same path.
struct Reference {
  QString service;
  QString path;
};

// Unpacks an array of (service, object path) structures. The begin, read and end calls must follow
// that layout exactly, because QDBusArgument is a cursor that moves with each read.
QList<Reference> references(const QVariant& value) {
  QList<Reference> out;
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

// One element of another application's tree. It caches nothing, so a method makes at least one
// blocking call, and several when it walks the tree or combines values; the time-out applies to
// each call, not to the whole method.
class Element final : public AXElement::Impl {
 public:
  Element(QDBusConnection connection, Reference ref) : connection_(std::move(connection)), ref_(std::move(ref)) {}

  int32_t menuBar(AXElement& out) override {
    // The menu bar lies a few levels down: application, window, sometimes a panel.
    QList<Reference> level{ref_};
    // Searches level by level, so the bar nearest the application is found first. Four rounds
    // reach children down to four levels below this element.
    for (int depth = 0; depth < 4 && !level.isEmpty(); ++depth) {
      QList<Reference> next;
      for (const Reference& r : level) {
        QList<Reference> kids;
        const int32_t error = childrenOf(r, kids);
        if (error != AXError::success) {
          // A failure on the starting element means the application itself did not answer, so it
          // is reported. Further down, one branch that fails is skipped and its siblings are still
          // searched.
          if (depth == 0) return error;
          continue;
        }
        for (const Reference& k : kids) {
          uint role = 0;
          if (roleOf(k, role) == AXError::success && role == kRoleMenuBar) {
            out = AXElement(std::make_shared<Element>(connection_, k));
            return AXError::success;
          }
          // Caps how many elements the next round expands. Children beyond the 64th still have
          // their role checked, but their own children are not looked at.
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
    out.clear();
    for (const Reference& k : kids) out.append(AXElement(std::make_shared<Element>(connection_, k)));
    return AXError::success;
  }

  int32_t menuItemValues(AXMenuItemValues& out) override {
    QDBusMessage name = call(kProperties, QStringLiteral("Get"), {kAccessible, QStringLiteral("Name")});
    // Name and role are required, and an error in either ends the read. State and key binding are
    // optional: if those calls fail, their fields stay as they were and the read still succeeds.
    if (const int32_t e = errorOf(name); e != AXError::success) return e;
    // Properties.Get wraps its result in a D-Bus variant, so the value has to be unwrapped before
    // it converts to text.
    out.title = name.arguments().value(0).value<QDBusVariant>().variant().toString();

    uint role = 0;
    if (const int32_t e = roleOf(ref_, role); e != AXError::success) return e;
    const QDBusMessage state = call(kAccessible, QStringLiteral("GetState"), {});
    if (errorOf(state) == AXError::success) {
      QList<uint> words;
      const auto arg = state.arguments().value(0).value<QDBusArgument>();
      arg >> words;
      // State 8 lies in the first word, so the mask is 1 << 8, or 256. With no words the value
      // stays invalid, which means unknown rather than disabled.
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

  // Seconds become whole milliseconds, at least 1: 0.25 gives 250, and 0 or a negative value gives
  // 1. This matters because Qt takes a negative time-out as its own, much longer default. The
  // setting holds for this element only; elements obtained from it start with the default.
  void setMessagingTimeout(double seconds) override { timeoutMs_ = std::max(1, int(seconds * 1000)); }

  // Runs the element's first action, index 0. Success means that the call was answered; the
  // boolean in the reply is not looked at.
  int32_t press() override { return errorOf(call(kAction, QStringLiteral("DoAction"), {0})); }

  // AT-SPI has no focused-element attribute: the focused element is found by walking the
  // showing part of the tree, active windows first, for the one whose state says focused.
  int32_t focusedElement(AXElement& out) override {
    QList<Reference> windows;
    if (const int32_t e = childrenOf(ref_, windows); e != AXError::success) return e;
    QList<Reference> level, inactive;
    // Active windows go to the front so that their elements use up the node limit first. A window
    // whose state cannot be read is put with the inactive ones.
    for (const Reference& w : windows) (hasState(w, kStateActive) ? level : inactive).append(w);
    level += inactive;
    int visited = 0;
    for (int depth = 0; depth < kFocusSearchDepth && !level.isEmpty(); ++depth) {
      QList<Reference> next;
      for (const Reference& r : level) {
        if (++visited > kFocusSearchNodes) return AXError::noValue;
        QList<uint> words;
        if (statesOf(r, words) != AXError::success) continue;
        // Picks the word and then the bit: state 25 is bit 25 of word 0, while a state 33 would be
        // bit 1 of word 1. The size check covers replies with fewer words than expected.
        const auto has = [&](uint bit) { return words.size() > int(bit / 32) && (words[bit / 32] & (1u << (bit % 32))); };
        if (has(kStateFocused)) {
          out = AXElement(std::make_shared<Element>(connection_, r));
          return AXError::success;
        }
        // Elements that are not showing are dropped with everything below them, which keeps hidden
        // pages and closed menus out of the walk. Depth 0 is exempt, so windows are searched
        // whether or not they report showing.
        if (depth > 0 && !has(kStateShowing)) continue;
        QList<Reference> kids;
        if (childrenOf(r, kids) == AXError::success) next += kids;
      }
      level = next;
    }
    return AXError::noValue;
  }

  int32_t selectedText(QString& out) override {
    const QDBusMessage count = call(kText, QStringLiteral("GetNSelections"), {});
    if (const int32_t e = errorOf(count); e != AXError::success) return e;
    out.clear();
    // Cleared before this test, so that success with no selection gives empty text and not what
    // the caller had in the string.
    if (count.arguments().value(0).toInt() < 1) return AXError::success;
    const QDBusMessage range = call(kText, QStringLiteral("GetSelection"), {0});
    if (const int32_t e = errorOf(range); e != AXError::success) return e;
    const int start = range.arguments().value(0).toInt();
    const int end = range.arguments().value(1).toInt();
    // An empty or reversed range counts as no selection. Otherwise the end is exclusive: 3 and 7
    // fetch the four characters at offsets 3 to 6.
    if (end <= start) return AXError::success;
    const QDBusMessage text = call(kText, QStringLiteral("GetText"), {start, end});
    if (const int32_t e = errorOf(text); e != AXError::success) return e;
    out = text.arguments().value(0).toString();
    return AXError::success;
  }

  int32_t setSelectedText(const QString& replacement) override {
    // The -1 marks that no selection was found and sends the code to the caret lookup. A selection
    // reported as empty, such as 5 to 5, skips that lookup and the text goes in at 5.
    int start = -1, end = -1;
    const QDBusMessage count = call(kText, QStringLiteral("GetNSelections"), {});
    if (const int32_t e = errorOf(count); e != AXError::success) return e;
    if (count.arguments().value(0).toInt() > 0) {
      const QDBusMessage range = call(kText, QStringLiteral("GetSelection"), {0});
      if (const int32_t e = errorOf(range); e != AXError::success) return e;
      start = range.arguments().value(0).toInt();
      end = range.arguments().value(1).toInt();
    }
    if (start < 0 || end < start) {
      // Nothing selected: the text goes in at the caret.
      const QDBusMessage caret = call(kProperties, QStringLiteral("Get"), {kText, QStringLiteral("CaretOffset")});
      if (const int32_t e = errorOf(caret); e != AXError::success) return e;
      start = end = caret.arguments().value(0).value<QDBusVariant>().variant().toInt();
    }
    // The old text is deleted first, after which start is still the right offset for the
    // insertion. The toolkit can answer the call and yet refuse the change, so the returned
    // boolean is checked as well as the error.
    if (end > start) {
      const QDBusMessage removed = call(kEditableText, QStringLiteral("DeleteText"), {start, end});
      if (const int32_t e = errorOf(removed); e != AXError::success) return e;
      if (!removed.arguments().value(0).toBool()) return AXError::cannotComplete;
    }
    // An empty replacement just deletes the selection, and the insert call is not needed.
    if (replacement.isEmpty()) return AXError::success;
    // The length is in bytes for some toolkits and in characters for others; the byte count is
    // never shorter, and the toolkits that count characters stop at the end of the text.
    const QDBusMessage inserted = call(kEditableText, QStringLiteral("InsertText"),
                                       {start, replacement, int(replacement.toUtf8().size())});
    if (const int32_t e = errorOf(inserted); e != AXError::success) return e;
    return inserted.arguments().value(0).toBool() ? AXError::success : AXError::cannotComplete;
  }

 private:
  int32_t statesOf(const Reference& r, QList<uint>& words) const {
    const QDBusMessage state = call(kAccessible, QStringLiteral("GetState"), {}, &r);
    if (const int32_t e = errorOf(state); e != AXError::success) return e;
    const auto arg = state.arguments().value(0).value<QDBusArgument>();
    arg >> words;
    return AXError::success;
  }

  // A failed state call reads as false, so callers cannot tell it from a state that is not set.
  bool hasState(const Reference& r, uint bit) const {
    QList<uint> words;
    return statesOf(r, words) == AXError::success && words.size() > int(bit / 32) &&
           (words[bit / 32] & (1u << (bit % 32)));
  }

  // The one way this class reaches the bus. Without `on` the call goes to this element; tree walks
  // pass another reference, so they need not build an Element for each node, and this element's
  // time-out still applies.
  QDBusMessage call(const QString& interface, const QString& method, const QVariantList& args,
                    const Reference* on = nullptr) const {
    const Reference& r = on ? *on : ref_;
    QDBusMessage message = QDBusMessage::createMethodCall(r.service, r.path, interface, method);
    message.setArguments(args);
    return connection_.call(message, QDBus::Block, timeoutMs_);
  }

  // `out` is replaced only on success; on an error it keeps what it held.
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
  int timeoutMs_ = kDefaultTimeoutMs;
};

// GTK key names that Qt's portable form spells differently.
QString qtKeyName(const QString& gtk) {
  static const QHash<QString, QString> names{
      {QStringLiteral("Page_Up"), QStringLiteral("PgUp")},     {QStringLiteral("Page_Down"), QStringLiteral("PgDown")},
      {QStringLiteral("BackSpace"), QStringLiteral("Backspace")}, {QStringLiteral("KP_Enter"), QStringLiteral("Enter")},
      {QStringLiteral("space"), QStringLiteral("Space")},      {QStringLiteral("plus"), QStringLiteral("+")},
      {QStringLiteral("minus"), QStringLiteral("-")},          {QStringLiteral("equal"), QStringLiteral("=")},
      {QStringLiteral("comma"), QStringLiteral(",")},          {QStringLiteral("period"), QStringLiteral(".")},
      {QStringLiteral("slash"), QStringLiteral("/")},          {QStringLiteral("question"), QStringLiteral("?")}};
  // Names not in the table, such as "n" or "F5", pass through unchanged.
  return names.value(gtk, gtk);
}
}  // namespace

bool available() { return bus().has_value(); }

std::optional<QDBusConnection> connection() { return bus(); }

namespace {
// Uses the session bus, where the status object lives, and not the accessibility connection, so
// the switch can be read or set even when that connection could not be made.
QDBusMessage statusCall(const QString& method, const QVariantList& args) {
  QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                        kProperties, method);
  message.setArguments(args);
  return QDBusConnection::sessionBus().call(message, QDBus::Block, 1000);
}
}  // namespace

// Asked afresh on each call, so a switch made while the program runs is noticed. An error counts
// as off.
bool enabled() {
  if (!QDBusConnection::sessionBus().isConnected()) return false;
  const QDBusMessage reply =
      statusCall(QStringLiteral("Get"), {QStringLiteral("org.a11y.Status"), QStringLiteral("IsEnabled")});
  return reply.type() == QDBusMessage::ReplyMessage &&
         reply.arguments().value(0).value<QDBusVariant>().variant().toBool();
}

void enable() {
  if (!QDBusConnection::sessionBus().isConnected()) return;
  // Properties.Set takes its value as a D-Bus variant, hence the QDBusVariant wrapper; a bare bool
  // would be sent with the wrong signature. The reply is not examined, so enabled() is the way to
  // learn whether it worked.
  statusCall(QStringLiteral("Set"),
             {QStringLiteral("org.a11y.Status"), QStringLiteral("IsEnabled"), QVariant::fromValue(QDBusVariant(true))});
}

// The registry's children are the running accessible applications, known by bus name and not by
// process. Each is looked up in turn until one belongs to `pid`, so the wait can grow with the
// number of applications. Empty covers a missing bus, a failed registry call and no match alike.
std::optional<AXElement> application(int32_t pid) {
  const auto connection = bus();
  if (!connection) return std::nullopt;
  QDBusMessage ask = QDBusMessage::createMethodCall(kRegistry, kRootPath, kAccessible, QStringLiteral("GetChildren"));
  const QDBusMessage reply = connection->call(ask, QDBus::Block, 1000);
  if (reply.type() != QDBusMessage::ReplyMessage) return std::nullopt;
  for (const Reference& app : references(reply.arguments().value(0))) {
    QDBusMessage owner = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"));
    owner.setArguments({app.service});
    // Asked on the accessibility bus, because the service names come from there and mean nothing
    // to the session bus. An application that has left meanwhile gives an error and is passed
    // over.
    const QDBusMessage answer = connection->call(owner, QDBus::Block, 500);
    if (answer.type() == QDBusMessage::ReplyMessage && answer.arguments().value(0).toUInt() == uint(pid))
      return AXElement(std::make_shared<Element>(*connection, app));
  }
  return std::nullopt;
}

// Takes the part after the last semicolon: "n;<Alt>f:n;<Control>n" yields "<Control>n". Text
// without a semicolon is used whole, and text ending in one gives no shortcut.
std::optional<QKeySequence> parseKeyBinding(const QString& text) {
  QString accelerator = text.section(u';', -1).trimmed();
  if (accelerator.isEmpty()) return std::nullopt;
  if (accelerator.contains(u'<')) {
    // "<Control><Shift>n": modifier names in angle brackets, then a key name.
    QStringList parts;
    qsizetype i = 0;
    // For "<Control><Shift>Page_Up" the position goes from 0 to 9 to 16, where the key name
    // starts. The result is "Ctrl+Shift+PgUp". A bracket left open or a missing key name gives no
    // shortcut.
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
    if (key.isEmpty()) return std::nullopt;
    parts << qtKeyName(key);
    accelerator = parts.join(u'+');
  }
  // Text without angle brackets comes here as it stands and must already be in Qt's portable form,
  // such as "Ctrl+N". Key names that Qt does not know are turned away below, so the caller gets no
  // sequence instead of an unusable one.
  const QKeySequence sequence = QKeySequence::fromString(accelerator, QKeySequence::PortableText);
  if (sequence.isEmpty() || sequence[0].key() == Qt::Key_unknown) return std::nullopt;
  return sequence;
}

}  // namespace AtspiBus
