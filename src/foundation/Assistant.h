#pragma once
// The assistant choices, the assistant preferences and the model makers that rows, icons,
// menus and settings name. Running the assistants lives in ai/; this is the shared vocabulary.
#include <QString>
#include <optional>

class Defaults;

enum class Assistant { codex, claude, apiKey };

namespace AssistantKind {
QString rawValue(Assistant a);
// Exactly "codex", "claude" or "apiKey"; any other text (other letter case included) is none.
std::optional<Assistant> fromRaw(const QString& text);
// The status menu's title of each choice; the bracketed models are read afresh each time
// ("ChatGPT through Codex  (gpt-5.6-luna)").
QString menuTitle(Assistant a);
// What the control channel's "assistant" command calls each choice.
QString commandTitle(Assistant a);
}  // namespace AssistantKind

// Typed reads of the three assistant preferences (and the time limit of the local tools). Nothing
// is cached: every read asks the preferences store, so a value written elsewhere is seen at once.
class AssistantSettings {
 public:
  static AssistantSettings& shared();
  Defaults& defaults() const;

  static inline const QString assistantKey = QStringLiteral("assistant");
  static inline const QString codexModelKey = QStringLiteral("codexModel");
  static inline const QString apiModelKey = QStringLiteral("openRouterModel");
  static inline const QString timeLimitKey = QStringLiteral("assistantTimeLimit");
  static inline const QString defaultCodexModel = QStringLiteral("gpt-5.6-luna");
  static inline const QString defaultApiModel = QStringLiteral("openai/gpt-5.6-luna");
  static constexpr int defaultTimeLimitSeconds = 120;

  // The stored text under "assistant" (none when nothing, or no text, is stored).
  std::optional<QString> storedAssistant() const;
  // The model handed to the codex tool; an empty stored text stays empty (the tool's default).
  QString codexModel() const;
  // The OpenRouter model id, "maker/model".
  QString apiModel() const;
  // How long a local tool may stay silent while it answers (and how long one file-search
  // translation may take) before it is ended: a whole number of seconds above zero stored under
  // "assistantTimeLimit", else 120.
  int timeLimitSeconds() const;

 private:
  AssistantSettings() = default;
  QString stringOr(const QString& key, const QString& fallback) const;
};

enum class ModelMaker { openai, anthropic, google, meta, mistral, xai, deepseek, qwen, openrouter };

namespace ModelMakers {
QString rawValue(ModelMaker m);
std::optional<ModelMaker> fromRaw(const QString& text);
// The maker of a model identifier such as "anthropic/claude-x": its first non-empty piece before
// a "/", lower-cased; anything else, and an id without "/", is openrouter.
ModelMaker of(const QString& model);
// The maker whose models an assistant answers with: OpenAI's for Codex, Anthropic's for Claude,
// the model's own maker through an API key.
ModelMaker of(Assistant assistant, const QString& model);
// The maker's name in route names ("ChatGPT", "Claude", "Gemini", ...); empty for openrouter.
QString routeName(ModelMaker m);
}  // namespace ModelMakers
