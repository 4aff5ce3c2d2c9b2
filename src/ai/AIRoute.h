#pragma once
// Which assistant and which model answer a question.
#include <QString>

#include "foundation/Assistant.h"

struct AIRoute {
  Assistant assistant = Assistant::codex;
  QString model;  // empty: the tool's own default model

  bool operator==(const AIRoute&) const = default;
};
