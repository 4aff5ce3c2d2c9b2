#include "ai/AI.h"

AI& AI::shared() {
  static AI instance;
  return instance;
}

QSet<AIBackend> AI::hiddenForCheck() const {
  std::lock_guard guard(lock_);
  return hiddenForCheck_;
}

void AI::setHiddenForCheck(QSet<AIBackend> tools) {
  std::lock_guard guard(lock_);
  hiddenForCheck_ = std::move(tools);
}
