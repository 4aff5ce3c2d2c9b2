#include "platform/Accessibility.h"

#include "platform/AtspiBus.h"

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

 private:
  int32_t error_;
};
}  // namespace

namespace Accessibility {
AXElement application(int32_t pid) {
  if (auto element = AtspiBus::application(pid)) return *element;
  // Without an accessibility bus the desktop offers no way in: the same words as a refused
  // permission, which is what the user has to change.
  return AXElement(std::make_shared<Unreachable>(AtspiBus::available() ? AXError::noValue : AXError::apiDisabled));
}
}  // namespace Accessibility
