#pragma once
// The assistant runner. So far it holds the set of local tools that checks pretend are not
// installed; running the tools arrives with the assistants.
#include <QSet>
#include <functional>
#include <mutex>
#include <optional>

#include "ai/SmartQuery.h"

enum class AIBackend { claude, codex };

class AI {
 public:
  static AI& shared();

  QSet<AIBackend> hiddenForCheck() const;

  // Translates a file-search sentence; the completion runs once, on the main thread, with the
  // query or nothing when the sentence cannot be translated. Until an assistant can translate,
  // every sentence gives nothing.
  void translate(const QString& sentence, std::function<void(std::optional<SmartQuery>)> completion);
  void setHiddenForCheck(QSet<AIBackend> tools);

 private:
  AI() = default;
  mutable std::mutex lock_;
  QSet<AIBackend> hiddenForCheck_;
};
