#pragma once
// Which models may be chosen for each assistant, and how a model id is shown. The codex tool's
// list comes from the tool's own models cache (read only); the others are built in.
#include <QString>
#include <QStringList>

#include "foundation/Assistant.h"

namespace ChatModels {
// In menu order; never fails (a problem gives a shorter list).
QStringList models(Assistant assistant);
// "openai/gpt-5.6-luna" gives "GPT-5.6 Luna"; an id under "openrouter/" or an empty one gives
// "OpenRouter".
QString displayName(const QString& model);
// The codex tool's listed models by priority, with the chosen codex model first when the cache
// does not list it; read afresh on every call.
QStringList codexModels();
// ~/.codex/models_cache.json, or under the control channel "BREVANE_CODEX_MODELS_CACHE" when set.
QString codexCacheURL();

inline const QStringList claudeModels{QString(), QStringLiteral("fable"), QStringLiteral("opus"),
                                      QStringLiteral("sonnet"), QStringLiteral("haiku")};
inline const QStringList openRouterSuggestions{QStringLiteral("openai/gpt-5.6-luna"),
                                               QStringLiteral("anthropic/claude-sonnet-5.5"),
                                               QStringLiteral("google/gemini-3.8-flash"),
                                               QStringLiteral("openrouter/auto")};
}  // namespace ChatModels
