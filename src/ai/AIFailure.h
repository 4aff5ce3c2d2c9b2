#pragma once
// Why an answer did not come: the sentence that says what failed, kept apart from the answer's
// text so that no caller mistakes it for an answer (the AI command panel would put it in place of
// the user's selection).
#include <QString>

struct AIFailure {
  QString sentence;
  // The assistant cannot answer as it is set up (its tool is missing or failed, no key is stored
  // or the key was refused): choosing or setting up an assistant in the settings may mend it.
  bool setupMayHelp = false;

  bool operator==(const AIFailure&) const = default;

  static inline const QString kWhereToSetUp = QStringLiteral("Set up an assistant in Brevane Settings, under Assistant.");
  // No assistant is chosen or can be: said the same way wherever a question meets it.
  static AIFailure noAssistant() { return {QStringLiteral("No assistant is set up yet."), true}; }

  // The sentence as the user reads it: followed by where to set up an assistant when that may help.
  QString shown() const { return setupMayHelp ? sentence + u' ' + kWhereToSetUp : sentence; }
};
