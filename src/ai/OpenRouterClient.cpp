#include "ai/OpenRouterClient.h"

#include "foundation/MainThread.h"

OpenRouterClient& OpenRouterClient::shared() {
  static auto* instance = new OpenRouterClient;
  return *instance;
}

// No key can be stored yet, so the service is never asked.
bool OpenRouterClient::hasKey() { return false; }

void OpenRouterClient::ask(const QString&, const ChatHistory&, const QString&, const QStringList&,
                           DeliveryQueue deliveringOn, std::function<void(const QString&)> onChunk,
                           std::function<void()> onFinish) {
  deliveringOn([onChunk = std::move(onChunk)] { onChunk(noKeySentence); });
  deliveringOn(std::move(onFinish));
}

void OpenRouterClient::cancel() {}

void OpenRouterClient::complete(const QString&, const QString&, std::function<void(std::optional<QString>)> completion) {
  MainThread::async([completion = std::move(completion)] { completion(std::nullopt); });
}

QString OpenRouterClient::describeBody(const QString&, const ChatHistory&, const QString&, const QStringList&) {
  return QStringLiteral("could not encode");
}
