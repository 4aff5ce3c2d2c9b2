#include "ai/AI.h"

#include "foundation/MainThread.h"

AI& AI::shared() {
  static auto* instance = new AI;
  return *instance;
}

QSet<AIBackend> AI::hiddenForCheck() const {
  std::lock_guard guard(lock_);
  return hiddenForCheck_;
}

void AI::setHiddenForCheck(QSet<AIBackend> tools) {
  std::lock_guard guard(lock_);
  hiddenForCheck_ = std::move(tools);
}

void AI::translate(const QString& sentence, std::function<void(std::optional<SmartQuery>)> completion) {
  (void)sentence;
  MainThread::async([completion = std::move(completion)] { completion(std::nullopt); });
}
