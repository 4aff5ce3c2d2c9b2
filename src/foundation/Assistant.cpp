#include "foundation/Assistant.h"

namespace AssistantKind {
QString rawValue(Assistant a) {
  switch (a) {
    case Assistant::codex: return QStringLiteral("codex");
    case Assistant::claude: return QStringLiteral("claude");
    case Assistant::apiKey: return QStringLiteral("apiKey");
  }
  return {};
}
std::optional<Assistant> fromRaw(const QString& text) {
  if (text == u"codex") return Assistant::codex;
  if (text == u"claude") return Assistant::claude;
  if (text == u"apiKey") return Assistant::apiKey;
  return std::nullopt;
}
QString menuTitle(Assistant a) {
  switch (a) {
    case Assistant::codex: return QStringLiteral("ChatGPT through Codex");
    case Assistant::claude: return QStringLiteral("Claude through Claude Code");
    case Assistant::apiKey: return QStringLiteral("OpenRouter API Key");
  }
  return {};
}
}  // namespace AssistantKind

namespace ModelMakers {
QString rawValue(ModelMaker m) {
  switch (m) {
    case ModelMaker::openai: return QStringLiteral("openai");
    case ModelMaker::anthropic: return QStringLiteral("anthropic");
    case ModelMaker::google: return QStringLiteral("google");
    case ModelMaker::meta: return QStringLiteral("meta");
    case ModelMaker::mistral: return QStringLiteral("mistral");
    case ModelMaker::xai: return QStringLiteral("xai");
    case ModelMaker::deepseek: return QStringLiteral("deepseek");
    case ModelMaker::qwen: return QStringLiteral("qwen");
    case ModelMaker::openrouter: return QStringLiteral("openrouter");
  }
  return {};
}
ModelMaker of(const QString& model) {
  const qsizetype slash = model.indexOf(u'/');
  if (slash < 0) return ModelMaker::openrouter;
  const QString head = model.left(slash).toLower();
  if (head == u"openai") return ModelMaker::openai;
  if (head == u"anthropic") return ModelMaker::anthropic;
  if (head == u"google") return ModelMaker::google;
  if (head == u"meta-llama") return ModelMaker::meta;
  if (head == u"mistralai") return ModelMaker::mistral;
  if (head == u"x-ai") return ModelMaker::xai;
  if (head == u"deepseek") return ModelMaker::deepseek;
  if (head == u"qwen") return ModelMaker::qwen;
  return ModelMaker::openrouter;
}
ModelMaker of(Assistant assistant, const QString& model) {
  switch (assistant) {
    case Assistant::codex: return ModelMaker::openai;
    case Assistant::claude: return ModelMaker::anthropic;
    case Assistant::apiKey: return of(model);
  }
  return ModelMaker::openrouter;
}
}  // namespace ModelMakers
