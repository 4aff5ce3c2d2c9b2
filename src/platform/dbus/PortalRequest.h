#pragma once
// One request to the desktop portal (org.freedesktop.portal.Desktop): a method call whose answer
// arrives later as the Response signal of a request object. The request object's path follows
// from our bus name and a token of our choosing, so the answer is listened for before the call
// can bring it.
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <functional>

namespace PortalRequest {
struct Answer {
  enum class Kind {
    answered,     // the portal answered: `code` 0 for success, 1 cancelled by the user, 2 other
    unavailable,  // no portal on the session bus, or none that offers the method
  };
  Kind kind = Kind::unavailable;
  uint code = 2;
  QVariantMap results;
};
// Calls `method` of `interface` with `arguments` followed by the options (a "handle_token" is
// added); `done` runs once, on the main thread.
void call(const QString& interface, const QString& method, const QVariantList& arguments, QVariantMap options,
          std::function<void(const Answer&)> done);
}  // namespace PortalRequest
