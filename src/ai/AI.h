#pragma once
// The assistant runner. So far it holds the set of local tools that checks pretend are not
// installed; running the tools arrives with the assistants.
#include <QSet>
#include <mutex>

enum class AIBackend { claude, codex };

class AI {
 public:
  static AI& shared();

  QSet<AIBackend> hiddenForCheck() const;
  void setHiddenForCheck(QSet<AIBackend> tools);

 private:
  AI() = default;
  mutable std::mutex lock_;
  QSet<AIBackend> hiddenForCheck_;
};
