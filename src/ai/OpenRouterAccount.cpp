#include "ai/OpenRouterAccount.h"

#include <QCollator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include "ai/APIKeyStore.h"
#include "foundation/MainThread.h"
#include "foundation/Testing.h"
#include "platform/NetworkThread.h"

namespace OpenRouterAccount {
namespace {
std::optional<QList<OpenRouterModel>> cachedModels;

const QString kApiBase = QStringLiteral("https://openrouter.ai/api/v1/");
constexpr qsizetype kReplyCap = 16 * 1024 * 1024;
}  // namespace

Transport& transport() {
  static Transport* chosen = Testing::controlEnabled() ? static_cast<Transport*>(&FakeOpenRouter::shared())
                                                       : static_cast<Transport*>(new NetworkTransport);
  return *chosen;
}

KeyCheck keyCheck(std::optional<int> status) {
  if (!status) return KeyCheck::unreachable;
  if (*status == 200) return KeyCheck::works;
  if (*status == 408 || *status == 429) return KeyCheck::unreachable;
  if (*status >= 400 && *status <= 499) return KeyCheck::refused;
  return KeyCheck::unreachable;
}

void check(const QString& key, std::function<void(KeyCheck)> completion) {
  transport().get(QStringLiteral("key"), key, [completion](std::optional<int> status, QByteArray) {
    completion(keyCheck(status));
  });
}

void checkThenSave(const QString& key, std::function<void(SaveResult)> completion) {
  check(key, [key, completion](KeyCheck outcome) {
    if (outcome == KeyCheck::refused) {
      completion({false, QStringLiteral("OpenRouter did not accept this key."), true});
      return;
    }
    APIKeyStore& store = APIKeyStore::shared();
    const int32_t status = store.save(key);
    if (status != 0) {
      completion({false, store.saveProblem(status), true});
    } else if (outcome == KeyCheck::works) {
      completion({true, QStringLiteral("Saved in your secret store. Key works."), false});
    } else {
      completion({true, QStringLiteral("Saved. Brevane could not reach OpenRouter to check it."), false});
    }
  });
}

std::optional<QList<OpenRouterModel>> parseModels(std::optional<int> status, const QByteArray& body) {
  if (status != 200) return std::nullopt;
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  const QJsonValue data = doc.object().value(QStringLiteral("data"));
  if (!data.isArray()) return std::nullopt;
  QList<OpenRouterModel> models;
  for (const QJsonValue& v : data.toArray()) {
    if (!v.isObject()) return std::nullopt;
    const QJsonObject o = v.toObject();
    const QString id = o.value(QStringLiteral("id")).toString();
    if (!o.value(QStringLiteral("id")).isString() || id.isEmpty()) continue;
    const QJsonValue name = o.value(QStringLiteral("name"));
    models << OpenRouterModel{id, name.isString() && !name.toString().isEmpty() ? name.toString() : id};
  }
  if (models.isEmpty()) return std::nullopt;
  // By name as a reader of this locale sorts, without regard to case; not numeric, so "10" comes
  // before "2".
  QCollator collator;
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  collator.setNumericMode(false);
  std::stable_sort(models.begin(), models.end(),
                   [&](const OpenRouterModel& a, const OpenRouterModel& b) { return collator.compare(a.name, b.name) < 0; });
  return models;
}

void models(std::function<void(std::optional<QList<OpenRouterModel>>)> completion) {
  if (cachedModels) {
    completion(cachedModels);
    return;
  }
  transport().get(QStringLiteral("models"), std::nullopt, [completion](std::optional<int> status, QByteArray body) {
    const auto list = parseModels(status, body);
    if (list) cachedModels = list;
    completion(list);
  });
}

void clearCachedModels() { cachedModels.reset(); }

void NetworkTransport::get(const QString& path, const std::optional<QString>& key,
                           std::function<void(std::optional<int>, QByteArray)> completion) {
  const auto answer = [completion](std::optional<int> status, QByteArray body) {
    MainThread::async([completion, status, body] { completion(status, body); });
  };
  // Under the control channel the stand-in answers; nothing else may reach the network then.
  const QUrl url = QUrl(kApiBase).resolved(QUrl(path));
  if (Testing::controlEnabled() || !url.isValid() || url.scheme() != u"https") return answer(std::nullopt, {});
  QNetworkRequest request(url);
  request.setRawHeader("Accept", "application/json");
  if (key) request.setRawHeader("Authorization", "Bearer " + key->toUtf8());
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  request.setTransferTimeout(15000);
  NetworkThread::post([request, answer](QNetworkAccessManager& nam) {
    QNetworkReply* reply = nam.get(request);
    auto body = std::make_shared<QByteArray>();
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, body] {
      body->append(reply->readAll());
      if (body->size() > kReplyCap) reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, body, answer] {
      const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
      if (status.isValid() && body->size() <= kReplyCap) answer(status.toInt(), *body);
      else answer(std::nullopt, {});
      reply->deleteLater();
    });
  });
}

FakeOpenRouter& FakeOpenRouter::shared() {
  static auto* instance = new FakeOpenRouter;
  return *instance;
}

const QList<OpenRouterModel>& FakeOpenRouter::fixtureModels() {
  static const QList<OpenRouterModel> models = [] {
    QList<OpenRouterModel> m{
        {"openai/gpt-5.6-luna", "OpenAI: GPT-5.6 Luna"},
        {"openai/gpt-5.6-mini", "OpenAI: GPT-5.6 Mini"},
        {"anthropic/claude-standin-sonnet", "Anthropic: Claude Stand-in Sonnet"},
        {"anthropic/claude-standin-haiku", "Anthropic: Claude Stand-in Haiku"},
        {"google/gemini-standin-pro", "Google: Gemini Stand-in Pro"},
        {"google/gemini-standin-flash", "Google: Gemini Stand-in Flash"},
        {"meta-llama/llama-standin-70b", "Meta: Llama Stand-in 70B"},
        {"mistralai/mistral-standin-large", "Mistral: Mistral Stand-in Large"},
        {"deepseek/deepseek-standin-chat", "DeepSeek: DeepSeek Stand-in Chat"},
        {"qwen/qwen-standin-max", "Qwen: Qwen Stand-in Max"},
    };
    for (int n = 1; n <= 30; ++n)
      m << OpenRouterModel{QStringLiteral("standin/model-%1").arg(n), QStringLiteral("Stand-in: Model %1").arg(n)};
    return m;
  }();
  return models;
}

std::pair<std::optional<int>, QByteArray> FakeOpenRouter::answer(const QString& path, const std::optional<QString>& key) {
  log << QStringLiteral("GET ") + path + (key ? QStringLiteral(" with key") : QStringLiteral(" without key"));
  if (offline) return {std::nullopt, {}};
  if (path == u"key") {
    if (!key || !accepted.contains(*key)) return {401, R"({"error":{"message":"No auth credentials found","code":401}})"};
    const QJsonObject data{{QStringLiteral("label"), QStringLiteral("stand-in")},
                           {QStringLiteral("usage"), 0},
                           {QStringLiteral("limit"), QJsonValue::Null},
                           {QStringLiteral("is_free_tier"), false}};
    return {200, QJsonDocument(QJsonObject{{QStringLiteral("data"), data}}).toJson(QJsonDocument::Compact)};
  }
  if (path == u"models") {
    if (modelsFail) return {500, R"({"error":{"message":"stand-in failure"}})"};
    QJsonArray data;
    for (const OpenRouterModel& m : fixtureModels())
      data.append(QJsonObject{{QStringLiteral("id"), m.id}, {QStringLiteral("name"), m.name}});
    return {200, QJsonDocument(QJsonObject{{QStringLiteral("data"), data}}).toJson(QJsonDocument::Compact)};
  }
  return {404, {}};
}

void FakeOpenRouter::get(const QString& path, const std::optional<QString>& key,
                         std::function<void(std::optional<int>, QByteArray)> completion) {
  MainThread::async([this, path, key, completion] {
    const auto [status, body] = answer(path, key);
    completion(status, body);
  });
}
}  // namespace OpenRouterAccount
