#include "platform/x11/RunningApplications.h"

#include <QCoreApplication>
#include <set>

#include "foundation/Testing.h"

namespace {
// Test runs: the desktop is never read nor touched; tests set what is in front.
class SimulatedApplications final : public RunningApplications {
 public:
  std::optional<RunningApplication> frontmostApplication() override { return frontmost_; }
  bool activate(const RunningApplication& application) override {
    actions_ << QStringLiteral("activate ") + label(application);
    if (terminated_.count(application.processIdentifier)) return false;
    frontmost_ = application;
    thisActive_ = application.processIdentifier == thisProcessIdentifier();
    announceActivation(application);
    return true;
  }
  bool isTerminated(const RunningApplication& application) override {
    return terminated_.count(application.processIdentifier) > 0;
  }
  bool thisProcessIsActive() override { return thisActive_; }
  void hideThisProcess() override {
    actions_ << QStringLiteral("hide");
    thisActive_ = false;
  }
  bool anyApplicationLaunching() override { return launching_; }
  bool isSimulated() const override { return true; }

  void setFrontmostForTesting(std::optional<RunningApplication> application) override {
    frontmost_ = std::move(application);
    if (frontmost_) {
      thisActive_ = frontmost_->processIdentifier == thisProcessIdentifier();
      announceActivation(*frontmost_);
    }
  }
  void setLaunchingForTesting(bool launching) override { launching_ = launching; }
  void setTerminatedForTesting(qint64 pid, bool terminated) override {
    if (terminated) terminated_.insert(pid);
    else terminated_.erase(pid);
  }
  void setThisProcessActiveForTesting(bool active) override { thisActive_ = active; }
  QStringList actionsForTesting() const override { return actions_; }

 private:
  static QString label(const RunningApplication& a) {
    return a.bundleIdentifier.isEmpty() ? QString::number(a.processIdentifier) : a.bundleIdentifier;
  }
  std::optional<RunningApplication> frontmost_;
  std::set<qint64> terminated_;
  bool launching_ = false;
  bool thisActive_ = false;
  QStringList actions_;
};

std::unique_ptr<RunningApplications>& sharedSlot() {
  static std::unique_ptr<RunningApplications> slot;
  return slot;
}
}  // namespace

std::unique_ptr<RunningApplications> RunningApplications::makeSimulated() {
  return std::make_unique<SimulatedApplications>();
}

RunningApplications& RunningApplications::shared() {
  auto& slot = sharedSlot();
  if (!slot) {
    if (!Testing::isHeadless() && !Testing::controlEnabled()) slot = makeX11(QByteArray());
    if (!slot) slot = makeSimulated();
  }
  return *slot;
}

std::optional<RunningApplication> RunningApplications::application(qint64 processIdentifier) {
  std::optional<RunningApplication> front = frontmostApplication();
  if (front && front->processIdentifier == processIdentifier) return front;
  return std::nullopt;
}

void RunningApplications::setSharedForTesting(std::unique_ptr<RunningApplications> service) {
  sharedSlot() = std::move(service);
}

qint64 RunningApplications::thisProcessIdentifier() { return QCoreApplication::applicationPid(); }

int RunningApplications::observeActivations(ActivationHandler handler) {
  const int token = nextToken_++;
  observers_.emplace(token, std::move(handler));
  return token;
}

void RunningApplications::announceActivation(const RunningApplication& application) {
  const auto observers = observers_;
  for (const auto& [token, handler] : observers) handler(application);
}
