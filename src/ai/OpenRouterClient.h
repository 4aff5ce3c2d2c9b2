#pragma once
// The one object that talks to the OpenRouter web service: streamed answers, one-shot
// completions and the model list, each prepared with the stored key.
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "ai/ChatHistory.h"
#include "foundation/Delivery.h"

class OpenRouterClient {
 public:
  static OpenRouterClient& shared();

  // Whether a key is stored to answer with.
  static bool hasKey();

  // Streams an answer: pieces, then the end once, all through `deliveringOn`; a failure is one
  // sentence among the pieces. A new question or `cancel` ends the one before without more calls.
  void ask(const QString& question, const ChatHistory& history, const QString& model, const QStringList& images,
           DeliveryQueue deliveringOn, std::function<void(const QString&)> onChunk, std::function<void()> onFinish);
  void cancel();
  // One answer to a system text and a user text; the completion runs on the main thread with the
  // answer's text, or nothing on any failure.
  void complete(const QString& system, const QString& user, std::function<void(std::optional<QString>)> completion);
  // The body `ask` would send, readable, for the control channel.
  static QString describeBody(const QString& question, const ChatHistory& history, const QString& model,
                              const QStringList& images);

  static inline const QString noKeySentence =
      QStringLiteral("No OpenRouter key is stored. Add one in settings to use this path.");

 private:
  OpenRouterClient() = default;
};
