#include "foundation/Assistant.h"

#include <QVariant>
#include <cmath>

#include "foundation/Defaults.h"
#include "foundation/PrivateStore.h"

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
  const AssistantSettings& settings = AssistantSettings::shared();
  switch (a) {
    case Assistant::codex: return QStringLiteral("ChatGPT through Codex  (") + settings.codexModel() + u')';
    case Assistant::claude: return QStringLiteral("Claude through Claude Code");
    case Assistant::apiKey: return QStringLiteral("OpenRouter  (") + settings.apiModel() + u')';
  }
  return {};
}

QString commandTitle(Assistant a) {
  switch (a) {
    case Assistant::codex: return QStringLiteral("ChatGPT through Codex");
    case Assistant::claude: return QStringLiteral("Claude through Claude Code");
    case Assistant::apiKey: return QStringLiteral("OpenRouter API Key");
  }
  return {};
}
}  // namespace AssistantKind

AssistantSettings& AssistantSettings::shared() {
  static auto* instance = new AssistantSettings;  // lives as long as the preferences it reads
  return *instance;
}

Defaults& AssistantSettings::defaults() const { return PrivateStore::defaults(); }

QString AssistantSettings::stringOr(const QString& key, const QString& fallback) const {
  const QVariant v = defaults().value(key);
  return v.typeId() == QMetaType::QString ? v.toString() : fallback;
}

std::optional<QString> AssistantSettings::storedAssistant() const {
  const QVariant v = defaults().value(assistantKey);
  if (v.typeId() != QMetaType::QString) return std::nullopt;
  return v.toString();
}

QString AssistantSettings::codexModel() const { return stringOr(codexModelKey, defaultCodexModel); }

QString AssistantSettings::apiModel() const { return stringOr(apiModelKey, defaultApiModel); }

int AssistantSettings::timeLimitSeconds() const {
  const QVariant v = defaults().value(timeLimitKey);
  switch (v.typeId()) {
    case QMetaType::Int: case QMetaType::LongLong: case QMetaType::UInt: case QMetaType::ULongLong:
    case QMetaType::Double: break;
    default: return defaultTimeLimitSeconds;  // texts and truth values are no number of seconds
  }
  const double seconds = v.toDouble();
  if (!(seconds >= 1) || seconds != std::floor(seconds)) return defaultTimeLimitSeconds;
  return int(std::min(seconds, 24.0 * 3600));
}

namespace ModelMakers {
namespace {
struct MakerRow {
  ModelMaker maker;
  const char* raw;
  const char* firstPiece;  // the id's first piece that selects the maker
  const char* routeName;
};
constexpr MakerRow kMakers[] = {
    {ModelMaker::openai, "openai", "openai", "ChatGPT"},
    {ModelMaker::anthropic, "anthropic", "anthropic", "Claude"},
    {ModelMaker::google, "google", "google", "Gemini"},
    {ModelMaker::meta, "meta", "meta-llama", "Meta"},
    {ModelMaker::mistral, "mistral", "mistralai", "Mistral"},
    {ModelMaker::xai, "xai", "x-ai", "Grok"},
    {ModelMaker::deepseek, "deepseek", "deepseek", "DeepSeek"},
    {ModelMaker::qwen, "qwen", "qwen", "Qwen"},
    {ModelMaker::openrouter, "openrouter", nullptr, ""},
};

const MakerRow& row(ModelMaker m) {
  for (const MakerRow& r : kMakers)
    if (r.maker == m) return r;
  return kMakers[std::size(kMakers) - 1];
}
}  // namespace

QString rawValue(ModelMaker m) { return QString::fromLatin1(row(m).raw); }

std::optional<ModelMaker> fromRaw(const QString& text) {
  for (const MakerRow& r : kMakers)
    if (text == QLatin1StringView(r.raw)) return r.maker;
  return std::nullopt;
}

QString routeName(ModelMaker m) { return QString::fromLatin1(row(m).routeName); }

ModelMaker of(const QString& model) {
  if (!model.contains(u'/')) return ModelMaker::openrouter;
  const QStringList pieces = model.split(u'/', Qt::SkipEmptyParts);
  const QString first = pieces.isEmpty() ? QString() : pieces.first().toLower();
  for (const MakerRow& r : kMakers)
    if (r.firstPiece && first == QLatin1StringView(r.firstPiece)) return r.maker;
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
