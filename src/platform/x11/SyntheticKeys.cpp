#include "platform/x11/SyntheticKeys.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QInputDevice>
#include <QKeyEvent>
#include <QPointingDevice>
#include <algorithm>

#include "foundation/HotKeySpec.h"
#include "foundation/Testing.h"

namespace {
// Test runs and machines without a display: nothing can be posted to other applications.
class NoKeys final : public SyntheticKeys {
 public:
  bool available() const override { return false; }
  bool postKey(uint32_t, uint32_t) override { return false; }
  bool postText(const QString&) override { return false; }
};

std::unique_ptr<SyntheticKeys>& sharedSlot() {
  static std::unique_ptr<SyntheticKeys> slot;
  return slot;
}

// The keyboard our own events come from: its system identifier is the marker.
const QInputDevice* markedKeyboard() {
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
    if (!Testing::isHeadless() && !Testing::controlEnabled()) slot = makeX11(QByteArray());
    if (!slot) slot = std::make_unique<NoKeys>();
  }
  return *slot;
}

void SyntheticKeys::setSharedForTesting(std::unique_ptr<SyntheticKeys> service) { sharedSlot() = std::move(service); }

void OwnKeyLedger::posted(uint8_t keycode, bool press, qint64 atMs) {
  entries_.push_back({keycode, press, atMs});
  if (entries_.size() > kMostEntries) entries_.pop_front();
}

bool OwnKeyLedger::claim(uint8_t keycode, bool press, qint64 nowMs) {
  while (!entries_.empty() && nowMs - entries_.front().at > kKeepMs) entries_.pop_front();
  const auto found = std::find_if(entries_.begin(), entries_.end(),
                                  [&](const Entry& e) { return e.keycode == keycode && e.press == press; });
  if (found == entries_.end()) return false;
  entries_.erase(entries_.begin(), found + 1);
  return true;
}

namespace OwnProcessKeys {
bool post(uint32_t keyCode, uint32_t modifiers, const QString& text) {
  const auto key = qtKey(keyCode, modifiers);
  if (!key) return false;
  const QString typed = keyCode == 0 ? text : key->text;
  QObject* target = QGuiApplication::focusObject();
  if (!target) target = QCoreApplication::instance();
  if (!target) return false;
  const Qt::KeyboardModifiers mods = qtModifiers(modifiers);
  for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
    QCoreApplication::postEvent(target, new QKeyEvent(type, key->key, mods, 0, 0, 0, typed, false, 1, markedKeyboard()));
  }
  return true;
}

bool isMarked(const QKeyEvent* event) {
  return event && event->device() && event->device()->systemId() == qint64(SyntheticKeys::marker);
}
}  // namespace OwnProcessKeys
