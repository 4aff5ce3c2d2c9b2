#pragma once
// Which assistant answers a question, and with which model; and the texts that name a route in
// menus, reports and the launcher's Ask row.
#include <QString>

#include "foundation/Assistant.h"

struct AIRoute {
  Assistant assistant = Assistant::codex;
  QString model;  // empty: the assistant's default model

  bool operator==(const AIRoute&) const = default;

  // "Claude · Default model", "ChatGPT · GPT-5.6 Luna via OpenRouter".
  QString displayName() const;
  // "Ask Claude: " and the question unchanged.
  QString askTitle(const QString& question) const;
  // "Answered here with your ChatGPT plan · gpt-5.6-luna".
  QString askSubtitle() const;
};
