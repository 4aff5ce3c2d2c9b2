#pragma once
// The assistant choices and model makers that rows, icons and settings name. What each
// assistant does lives with the assistants; this is only the shared vocabulary.
#include <QString>
#include <optional>

enum class Assistant { codex, claude, apiKey };

namespace AssistantKind {
QString rawValue(Assistant a);
std::optional<Assistant> fromRaw(const QString& text);
// The status menu's title of each choice ("Claude through Claude Code").
QString menuTitle(Assistant a);
}  // namespace AssistantKind

enum class ModelMaker { openai, anthropic, google, meta, mistral, xai, deepseek, qwen, openrouter };

namespace ModelMakers {
QString rawValue(ModelMaker m);
// The maker of a model identifier such as "anthropic/claude-x"; anything else is openrouter.
ModelMaker of(const QString& model);
// The maker whose models an assistant answers with: OpenAI's for Codex, Anthropic's for Claude,
// the model's own maker through an API key.
ModelMaker of(Assistant assistant, const QString& model);
}  // namespace ModelMakers
