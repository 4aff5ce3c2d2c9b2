/*
 * Chooses the process-wide key service and makes the key events the program posts to itself.
 * shared() fills one slot on first use, with the X11 service where it can be made and otherwise
 * with NoKeys, whose deliveries fail. OwnProcessKeys::post() takes another path: it looks the key
 * code up in qtKey(), translates the modifiers and queues a press and a release from
 * markedKeyboard(), by which isMarked() knows them later.
 */
#include "platform/x11/SyntheticKeys.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QInputDevice>
#include <QKeyEvent>
#include <QPointingDevice>
#include <algorithm>

#include "foundation/PrivateStore.h"
#include "foundation/HotKeySpec.h"
#include "foundation/Testing.h"

namespace {
// Test runs and machines without a display: nothing can be posted to other applications.
class NoKeys final : public SyntheticKeys {
 public:
  bool available() const override { return false; }
  // Calls `done` before returning, so a caller must be ready for the answer inside its own call.
  void deliver(Delivery, std::function<void(const Outcome&)> done) override {
    done({Outcome::Kind::failed, 0, QStringLiteral("could not create a keyboard event")});
  }
};

std::unique_ptr<SyntheticKeys>& sharedSlot() {
  static std::unique_ptr<SyntheticKeys> slot;
  return slot;
}

// The keyboard our own events come from: its system identifier is the marker.
const QInputDevice* markedKeyboard() {
  // Made once and never deleted, because queued key events keep a pointer to it.
  static QInputDevice* device = [] {
    auto* made = new QInputDevice(QStringLiteral("Brevane synthetic keyboard"), qint64(SyntheticKeys::marker),
                                  QInputDevice::DeviceType::Keyboard, QStringLiteral("brevane"));
    return made;
  }();
  return device;
}

struct QtKey {
  int key;
  QString text;
};

std::optional<QtKey> qtKey(uint32_t keyCode, uint32_t modifiers) {
  // With Control, Option or Command held, C and V carry no text, so the target gets a shortcut and
  // not a letter: code 8 alone gives "c", with Control an empty string.
  const bool plain = (modifiers & (HotKeySpec::control | HotKeySpec::command | HotKeySpec::option)) == 0;
  switch (keyCode) {
    case 36: return QtKey{Qt::Key_Return, QStringLiteral("\r")};
    case 51: return QtKey{Qt::Key_Backspace, QStringLiteral("\b")};
    case 123: return QtKey{Qt::Key_Left, QString()};
    case 124: return QtKey{Qt::Key_Right, QString()};
    case 8: return QtKey{Qt::Key_C, plain ? QStringLiteral("c") : QString()};
    case 9: return QtKey{Qt::Key_V, plain ? QStringLiteral("v") : QString()};
    case 0: return QtKey{0, QString()};
    default: return std::nullopt;
  }
}

Qt::KeyboardModifiers qtModifiers(uint32_t modifiers) {
  Qt::KeyboardModifiers out;
  if (modifiers & HotKeySpec::control) out |= Qt::ControlModifier;
  if (modifiers & HotKeySpec::shift) out |= Qt::ShiftModifier;
  if (modifiers & HotKeySpec::option) out |= Qt::AltModifier;
  if (modifiers & HotKeySpec::command) out |= Qt::MetaModifier;
  return out;
}
}  // namespace

SyntheticKeys& SyntheticKeys::shared() {
  auto& slot = sharedSlot();
  if (!slot) {
    // The choice is kept for later calls. makeX11() may return null, which also leads to NoKeys,
    // so the slot is filled before it is dereferenced.
    if (!Testing::isHeadless() && !Testing::controlEnabled()) slot = makeX11(QByteArray());
    if (!slot) slot = std::make_unique<NoKeys>();
  }
  return *slot;
}

QString SyntheticKeys::lentKeysRecord() { return PrivateStore::url(QStringLiteral("lent-keys.txt")); }

// Destroys the service held until now, so references from shared() must not be used after this;
// passing null makes the next shared() choose again.
void SyntheticKeys::setSharedForTesting(std::unique_ptr<SyntheticKeys> service) { sharedSlot() = std::move(service); }

QString SyntheticKeys::typeable(const QString& text) {
  QString out;
  out.reserve(text.size());
  // In "a\r\nb\rc" the first \r is skipped and its \n copied on the next turn, while the second \r
  // becomes \n, giving "a\nb\nc".
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c == u'\r') {
      // A carriage return ends a line by itself, or with the line feed after it.
      if (i + 1 < text.size() && text[i + 1] == u'\n') continue;
      out += u'\n';
      continue;
    }
    const char16_t u = c.unicode();
    const bool control = u < 0x20 || (u >= 0x7f && u < 0xa0);
    if (control && u != u'\n' && u != u'\t') continue;
    out += c;
  }
  return out;
}

namespace OwnProcessKeys {
bool post(uint32_t keyCode, uint32_t modifiers, const QString& text) {
  const auto key = qtKey(keyCode, modifiers);
  if (!key) return false;
  // `text` counts only with key code 0; Return, for one, brings its own text from the table.
  const QString typed = keyCode == 0 ? text : key->text;
  QObject* target = QGuiApplication::focusObject();
  if (!target) target = QCoreApplication::instance();
  if (!target) return false;
  const Qt::KeyboardModifiers mods = qtModifiers(modifiers);
  for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
    // postEvent() takes ownership and returns before delivery, so each event is a new object.
    QCoreApplication::postEvent(target, new QKeyEvent(type, key->key, mods, 0, 0, 0, typed, false, 1, markedKeyboard()));
  }
  return true;
}

bool isMarked(const QKeyEvent* event) {
  return event && event->device() && event->device()->systemId() == qint64(SyntheticKeys::marker);
}
}  // namespace OwnProcessKeys
