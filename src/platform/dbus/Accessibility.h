#pragma once
// Elements of another application's accessibility tree: its menu bar, menus and menu items,
// read attribute by attribute with a per-request time-out. On Linux the tree comes from the
// AT-SPI bus when the desktop runs one; without it every read reports that accessibility is
// not available.
#include <QKeySequence>
#include <QList>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <memory>
#include <optional>

namespace AXError {
inline constexpr int32_t success = 0;
inline constexpr int32_t noValue = -25212;
inline constexpr int32_t apiDisabled = -25211;
inline constexpr int32_t notImplemented = -25208;
inline constexpr int32_t attributeUnsupported = -25205;
inline constexpr int32_t cannotComplete = -25204;
inline constexpr int32_t invalidElement = -25202;
// The words for an error code, as menu-bar notes and navigation reports show them.
QString describe(int32_t code);
}  // namespace AXError

class AXElement;

// The six values read from a menu item in one request. A value the item does not have is left
// empty (an invalid variant, or no children).
struct AXMenuItemValues {
  QVariant title;             // text
  QVariant enabled;           // Bool
  std::optional<QList<AXElement>> children;
  QVariant commandCharacter;  // text
  QVariant commandGlyph;      // integer
  QVariant commandModifiers;  // integer
  // Toolkits that name shortcuts as key sequences give this instead of the three values above.
  std::optional<QKeySequence> keySequence;
};

class AXElement {
 public:
  class Impl {
   public:
    virtual ~Impl() = default;
    virtual int32_t menuBar(AXElement& out) = 0;
    virtual int32_t children(QList<AXElement>& out) = 0;
    virtual int32_t menuItemValues(AXMenuItemValues& out) = 0;
    virtual void setMessagingTimeout(double seconds) = 0;
    virtual int32_t press() = 0;
    // The element that holds the keyboard focus inside this application.
    virtual int32_t focusedElement(AXElement&) { return AXError::attributeUnsupported; }
    // The selected text of a text element: success with the empty text when nothing is selected.
    virtual int32_t selectedText(QString&) { return AXError::attributeUnsupported; }
    // Replaces the selection (or inserts at the caret when nothing is selected).
    virtual int32_t setSelectedText(const QString&) { return AXError::attributeUnsupported; }
  };

  AXElement() = default;
  explicit AXElement(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  bool isValid() const { return impl_ != nullptr; }

  int32_t menuBar(AXElement& out) const { return impl_ ? impl_->menuBar(out) : AXError::invalidElement; }
  int32_t children(QList<AXElement>& out) const { return impl_ ? impl_->children(out) : AXError::invalidElement; }
  int32_t menuItemValues(AXMenuItemValues& out) const {
    return impl_ ? impl_->menuItemValues(out) : AXError::invalidElement;
  }
  void setMessagingTimeout(double seconds) const {
    if (impl_) impl_->setMessagingTimeout(seconds);
  }
  int32_t press() const { return impl_ ? impl_->press() : AXError::invalidElement; }
  int32_t focusedElement(AXElement& out) const { return impl_ ? impl_->focusedElement(out) : AXError::invalidElement; }
  int32_t selectedText(QString& out) const { return impl_ ? impl_->selectedText(out) : AXError::invalidElement; }
  int32_t setSelectedText(const QString& text) const {
    return impl_ ? impl_->setSelectedText(text) : AXError::invalidElement;
  }
  const std::shared_ptr<Impl>& impl() const { return impl_; }

 private:
  std::shared_ptr<Impl> impl_;
};

namespace Accessibility {
// The application element of a process. Its reads report an error when the process cannot be
// reached through the accessibility bus.
AXElement application(int32_t pid);
// Whether other applications' accessibility trees can be read: the desktop's accessibility bus
// answers and toolkit accessibility is switched on.
bool isTrusted();
// Asks the desktop to switch toolkit accessibility on (for this session, not saved): the
// counterpart of the system's permission prompt. Applications that start afterwards, and most
// that run, then offer their trees.
void requestTrust();
}  // namespace Accessibility
