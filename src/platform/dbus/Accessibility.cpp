#include "platform/dbus/Accessibility.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>

#include "foundation/Testing.h"
#include "platform/dbus/AtspiBus.h"

namespace AXError {
QString describe(int32_t code) {
  switch (code) {
    case success: return QStringLiteral("success");
    case noValue: return QStringLiteral("no value");
    case apiDisabled: return QStringLiteral("Accessibility permission not granted");
    case notImplemented: return QStringLiteral("not implemented");
    case attributeUnsupported: return QStringLiteral("attribute not supported");
    case cannotComplete: return QStringLiteral("the application did not answer");
    case invalidElement: return QStringLiteral("element no longer exists");
    default: return QStringLiteral("error ") + QString::number(code);
  }
}
}  // namespace AXError

namespace {
// Stands for an element that cannot be reached: every read reports the same error.
class Unreachable final : public AXElement::Impl {
 public:
  explicit Unreachable(int32_t error) : error_(error) {}
  int32_t menuBar(AXElement&) override { return error_; }
  int32_t children(QList<AXElement>&) override { return error_; }
  int32_t menuItemValues(AXMenuItemValues&) override { return error_; }
  void setMessagingTimeout(double) override {}
  int32_t press() override { return error_; }
  int32_t focusedElement(AXElement&) override { return error_; }
  int32_t selectedText(QString&) override { return error_; }
  int32_t setSelectedText(const QString&) override { return error_; }

 private:
  int32_t error_;
};

// This process answers for itself through Qt's own accessibility interfaces: a call over the bus
// to ourselves would wait on the very thread that has to answer it.
class OwnElement final : public AXElement::Impl {
 public:
  explicit OwnElement(QObject* object = nullptr) : object_(object) {}
  int32_t menuBar(AXElement&) override { return AXError::attributeUnsupported; }
  int32_t children(QList<AXElement>&) override { return AXError::attributeUnsupported; }
  int32_t menuItemValues(AXMenuItemValues&) override { return AXError::attributeUnsupported; }
  void setMessagingTimeout(double) override {}
  int32_t press() override { return AXError::attributeUnsupported; }

  int32_t focusedElement(AXElement& out) override {
    QObject* focus = QGuiApplication::focusObject();
    if (!focus || !QAccessible::queryAccessibleInterface(focus)) return AXError::noValue;
    out = AXElement(std::make_shared<OwnElement>(focus));
    return AXError::success;
  }

  int32_t selectedText(QString& out) override {
    QAccessibleInterface* iface = interface();
    if (!iface) return AXError::invalidElement;
    QAccessibleTextInterface* text = iface->textInterface();
    if (!text) return AXError::attributeUnsupported;
    out.clear();
    if (text->selectionCount() < 1) return AXError::success;
    int start = 0, end = 0;
    text->selection(0, &start, &end);
    if (end > start) out = text->text(start, end);
    return AXError::success;
  }

  int32_t setSelectedText(const QString& replacement) override {
    QAccessibleInterface* iface = interface();
    if (!iface) return AXError::invalidElement;
    QAccessibleTextInterface* text = iface->textInterface();
    QAccessibleEditableTextInterface* editable = iface->editableTextInterface();
    if (!text || !editable || iface->state().readOnly) return AXError::attributeUnsupported;
    int start = text->cursorPosition(), end = start;
    if (text->selectionCount() > 0) text->selection(0, &start, &end);
    if (end > start) editable->replaceText(start, end, replacement);
    else editable->insertText(start, replacement);
    return AXError::success;
  }

 private:
  QAccessibleInterface* interface() const {
    return object_ ? QAccessible::queryAccessibleInterface(object_.data()) : nullptr;
  }
  QPointer<QObject> object_;
};
}  // namespace

namespace Accessibility {
AXElement application(int32_t pid) {
  if (pid == QCoreApplication::applicationPid()) {
    if (!isTrusted()) return AXElement(std::make_shared<Unreachable>(AXError::apiDisabled));
    return AXElement(std::make_shared<OwnElement>());
  }
  if (auto element = AtspiBus::application(pid)) return *element;
  // Without an accessibility bus the desktop offers no way in: the same words as a refused
  // permission, which is what the user has to change.
  return AXElement(std::make_shared<Unreachable>(AtspiBus::available() ? AXError::noValue : AXError::apiDisabled));
}

// A headless run has no desktop to reach, whatever bus the machine happens to offer.
bool isTrusted() { return !Testing::isHeadless() && AtspiBus::available() && AtspiBus::enabled(); }

void requestTrust() { AtspiBus::enable(); }
}  // namespace Accessibility
