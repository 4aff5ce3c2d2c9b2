#include "platform/x11/PrimarySelection.h"

#include "foundation/MainThread.h"
#include "foundation/SerialQueue.h"
#include "foundation/Testing.h"
#include "platform/x11/X11Selection.h"

namespace {
// Test runs and machines without a display: no other application's selection is reachable.
class NoSelection final : public PrimarySelection {
 public:
  std::optional<QString> textOwnedBy(quint64, int) override { return std::nullopt; }
  void readTextOwnedBy(quint64, int, std::function<void(std::optional<QString>)> done) override { done(std::nullopt); }
};

// The PRIMARY selection on X11, read as the clipboard is: by our own selection reader, within the
// caller's wait and this selection's limit.
class X11Primary final : public PrimarySelection {
 public:
  explicit X11Primary(const QByteArray& display) : reader_(display) {}
  bool reachable() const { return reader_.isValid(); }

  std::optional<QString> textOwnedBy(quint64 window, int timeoutMs) override {
    if (!window) return std::nullopt;
    return fetch(quint32(window), timeoutMs).text;
  }

  void readTextOwnedBy(quint64 window, int timeoutMs, std::function<void(std::optional<QString>)> done) override {
    queue_.async([this, window, timeoutMs, done = std::move(done)] {
      MainThread::async([done, text = textOwnedBy(window, timeoutMs)] { done(text); });
    });
  }

  void readText(int timeoutMs, std::function<void(const Selected&)> done) override {
    queue_.async([this, timeoutMs, done = std::move(done)] {
      MainThread::async([done, selected = fetch(0, timeoutMs)] { done(selected); });
    });
  }

 private:
  // `sameClientAs` 0: whoever holds the selection.
  Selected fetch(quint32 sameClientAs, int timeoutMs) {
    X11Selection::Request request;
    request.selection = "PRIMARY";
    // An owner from before UTF-8 offers Latin-1 text only.
    request.targets = {"UTF8_STRING", "STRING"};
    request.maxBytes = kMostBytes;
    request.answerMs = request.totalMs = timeoutMs;
    request.sameClientAs = sameClientAs;
    const X11Selection::Fetched fetched = reader_.read(request);
    using Outcome = X11Selection::Fetched::Outcome;
    if (fetched.outcome != Outcome::data) return {std::nullopt, fetched.outcome == Outcome::failed};
    return {fetched.target == "STRING" ? QString::fromLatin1(fetched.bytes) : QString::fromUtf8(fetched.bytes)};
  }

  X11Selection::Reader reader_;  // used on the queue only
  // Last: ended first, finishing the reads under way while the reader is still there.
  SerialQueue queue_{QStringLiteral("brevane.selection.read")};
};

std::unique_ptr<PrimarySelection>& sharedSlot() {
  static std::unique_ptr<PrimarySelection> slot;
  return slot;
}
}  // namespace

void PrimarySelection::readTextOwnedBy(quint64 window, int timeoutMs,
                                       std::function<void(std::optional<QString>)> done) {
  done(textOwnedBy(window, timeoutMs));
}

PrimarySelection& PrimarySelection::shared() {
  auto& slot = sharedSlot();
  if (!slot) {
    if (!Testing::isHeadless() && !Testing::controlEnabled()) slot = makeX11(QByteArray());
    if (!slot) slot = std::make_unique<NoSelection>();
  }
  return *slot;
}

void PrimarySelection::setSharedForTesting(std::unique_ptr<PrimarySelection> service) {
  sharedSlot() = std::move(service);
}

std::unique_ptr<PrimarySelection> PrimarySelection::makeX11(const QByteArray& displayName) {
  auto made = std::make_unique<X11Primary>(displayName);
  if (!made->reachable()) return nullptr;
  return made;
}
