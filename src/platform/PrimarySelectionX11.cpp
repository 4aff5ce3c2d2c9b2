// The PRIMARY selection on X11, read from its owner like the clipboard is: on a connection of our
// own, within the caller's wait and the size limit.
#include <xcb/xcb.h>

#include "platform/PrimarySelection.h"
#include "platform/X11Selection.h"

namespace {
class X11Primary final : public PrimarySelection {
 public:
  explicit X11Primary(QByteArray display) : display_(std::move(display)) {}

  std::optional<QString> textOwnedBy(quint64 window, int timeoutMs) override {
    if (!window) return std::nullopt;
    X11Selection::Request request;
    request.selection = "PRIMARY";
    // An owner from before UTF-8 offers Latin-1 text only.
    request.targets = {"UTF8_STRING", "STRING"};
    request.maxBytes = kMostBytes;
    request.timeoutMs = timeoutMs;
    request.sameClientAs = window;
    const std::optional<X11Selection::Fetched> fetched = X11Selection::read(display_, request);
    if (!fetched || fetched->outcome != X11Selection::Fetched::Outcome::data) return std::nullopt;
    return fetched->target == "STRING" ? QString::fromLatin1(fetched->bytes) : QString::fromUtf8(fetched->bytes);
  }

 private:
  QByteArray display_;
};
}  // namespace

std::unique_ptr<PrimarySelection> PrimarySelection::makeX11(const QByteArray& displayName) {
  xcb_connection_t* c = xcb_connect(displayName.isEmpty() ? nullptr : displayName.constData(), nullptr);
  if (!c) return nullptr;
  const bool reachable = !xcb_connection_has_error(c);
  xcb_disconnect(c);
  if (!reachable) return nullptr;
  return std::make_unique<X11Primary>(displayName);
}
