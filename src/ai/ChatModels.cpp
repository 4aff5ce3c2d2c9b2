#include "ai/ChatModels.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

#include "foundation/PrivateStore.h"
#include "foundation/Testing.h"

namespace ChatModels {
namespace {
struct Listed {
  qint64 priority = 0;
  std::optional<QString> slug;
};

// The members relied on of the tool's cache; any problem with the file or its list gives nothing.
QList<Listed> readCache() {
  // The tool's own file: read without following a planted link or blocking on a FIFO, and never
  // moved aside, since it is not ours.
  const auto bytes = PrivateStore::readOwnFile(codexCacheURL());
  if (!bytes) return {};
  const QJsonDocument doc = QJsonDocument::fromJson(*bytes);
  if (!doc.isObject()) return {};
  const QJsonValue models = doc.object().value(QStringLiteral("models"));
  if (!models.isArray()) return {};
  QList<Listed> out;
  for (const QJsonValue& v : models.toArray()) {
    if (!v.isObject()) return {};
    const QJsonObject o = v.toObject();
    const QJsonValue visibility = o.value(QStringLiteral("visibility"));
    if (visibility.isString() && visibility.toString() != u"list") continue;
    Listed entry;
    const QJsonValue priority = o.value(QStringLiteral("priority"));
    if (priority.isDouble() && priority.toDouble() == double(priority.toInteger())) entry.priority = priority.toInteger();
    const QJsonValue slug = o.value(QStringLiteral("slug"));
    if (slug.isString()) entry.slug = slug.toString();
    out << entry;
  }
  return out;
}
}  // namespace

QString codexCacheURL() {
  if (Testing::controlEnabled()) {
    const QString given = QString::fromLocal8Bit(qgetenv("BREVANE_CODEX_MODELS_CACHE"));
    if (!given.isEmpty()) return given;
  }
  return QDir::homePath() + QStringLiteral("/.codex/models_cache.json");
}

QStringList codexModels() {
  QList<Listed> listed = readCache();
  std::stable_sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) { return a.priority < b.priority; });
  QStringList out;
  for (const Listed& l : listed)
    if (l.slug) out << *l.slug;
  const QString current = AssistantSettings::shared().codexModel();
  if (!out.contains(current)) out.prepend(current);
  return out;
}

QStringList models(Assistant assistant) {
  switch (assistant) {
    case Assistant::codex: return codexModels();
    case Assistant::claude: return claudeModels;
    case Assistant::apiKey: {
      const QString current = AssistantSettings::shared().apiModel();
      QStringList out{current};
      for (const QString& m : openRouterSuggestions)
        if (m != current) out << m;
      return out;
    }
  }
  return {};
}

QString displayName(const QString& model) {
  const QStringList pieces = model.split(u'/', Qt::SkipEmptyParts);
  const QString base = pieces.isEmpty() ? model : pieces.last();
  if (model.startsWith(QStringLiteral("openrouter/")) || base.isEmpty()) return QStringLiteral("OpenRouter");
  QStringList words;
  for (const QString& piece : base.split(u'-', Qt::SkipEmptyParts)) {
    if (piece.front().isNumber() && !words.isEmpty() && words.last() == u"GPT") {
      words.last() = QStringLiteral("GPT-") + piece;
    } else if (piece.toLower() == u"gpt") {
      words << QStringLiteral("GPT");
    } else {
      words << piece.front().toUpper() + piece.mid(1);
    }
  }
  return words.join(u' ');
}
}  // namespace ChatModels
