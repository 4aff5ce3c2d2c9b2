#include "ai/AIRoute.h"

#include "ai/ChatModels.h"

namespace {
const QString kDot = QStringLiteral(" \u00b7 ");

QString toolName(Assistant a) { return a == Assistant::codex ? QStringLiteral("ChatGPT") : QStringLiteral("Claude"); }

QString modelOrDefault(const QString& model) { return model.isEmpty() ? QStringLiteral("Default model") : model; }
}  // namespace

QString AIRoute::displayName() const {
  if (assistant != Assistant::apiKey) return toolName(assistant) + kDot + modelOrDefault(model);
  const ModelMaker maker = ModelMakers::of(model);
  if (maker == ModelMaker::openrouter) return QStringLiteral("OpenRouter") + kDot + modelOrDefault(model);
  return ModelMakers::routeName(maker) + kDot + ChatModels::displayName(model) + QStringLiteral(" via OpenRouter");
}

QString AIRoute::askTitle(const QString& question) const {
  const QString name = assistant == Assistant::apiKey ? ChatModels::displayName(model) : toolName(assistant);
  return QStringLiteral("Ask ") + name + QStringLiteral(": ") + question;
}

QString AIRoute::askSubtitle() const {
  if (assistant == Assistant::apiKey) return QStringLiteral("Answered here with your OpenRouter key");
  return QStringLiteral("Answered here with your ") + toolName(assistant) + QStringLiteral(" plan") + kDot +
         modelOrDefault(model);
}
