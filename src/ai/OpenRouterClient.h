#pragma once
// The one object that talks to the OpenRouter web service: a streamed answer read as server-sent
// events as the bytes arrive (one in flight at a time), a one-shot completion and the model list.
// Each request is prepared on its own queue, where the stored key is read; the key goes only into
// the request's Authorization header and is never logged. Only https is spoken (and, under the
// control channel, plain http to a loopback test endpoint); redirects are not followed; a request
// that stays silent for 60 seconds is given up, and so is a streamed answer that brings no text
// for `kContentTimeoutMs`, however many keep-alive comments the service sends meanwhile.
#include <QByteArray>
#include <QByteArrayView>
#include <QJsonArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "ai/AIFailure.h"
#include "ai/ChatHistory.h"
#include "foundation/Delivery.h"

class SerialQueue;

// One model the service offers.
struct OpenRouterModel {
  QString id;
  QString name;  // the id when the service gives no name
  bool operator==(const OpenRouterModel&) const = default;
};

class OpenRouterClient {
 public:
  using Chunk = std::function<void(const QString&)>;
  using Finish = std::function<void()>;
  using Failure = std::function<void(const AIFailure&)>;

  static OpenRouterClient& shared();
  ~OpenRouterClient();

  // Whether a key is stored to answer with.
  static bool hasKey();

  // Streams an answer: pieces, a failure when it fails, then the end once, all through
  // `deliveringOn`. An answer past `AnswerLimit` ends there with its sentence, as a piece. A new
  // question or `cancel` ends the one before without more calls.
  void ask(const QString& question, const ChatHistory& history, const QString& model, const QStringList& images,
           DeliveryQueue deliveringOn, Chunk onChunk, Failure onFailure, Finish onFinish);
  // Any thread, any time.
  void cancel();
  // One answer to a system text and a user text; the completion runs once on the main thread with
  // the answer's text, or nothing on any failure.
  void complete(const QString& system, const QString& user, std::function<void(std::optional<QString>)> completion);
  // The service's models sorted by id; or no list and a sentence. Once, through `deliveringOn`.
  void availableModels(DeliveryQueue deliveringOn,
                       std::function<void(std::optional<QList<OpenRouterModel>>, std::optional<QString>)> completion);

  // ---- The texts and bytes of the exchange (no state) ----
  // The body `ask` would send, readable (keys sorted, long base64 runs shortened).
  static QString describeBody(const QString& question, const ChatHistory& history, const QString& model,
                              const QStringList& images);
  // The system message, the earlier turns that fit 8 turns and 6000 characters, and the question
  // with its readable images. `problem` gets a sentence when an image is too large to send.
  static QJsonArray messages(const QString& question, const ChatHistory& history, const QStringList& images,
                             QString* problem = nullptr);
  // The answer text of one event-stream line; nothing for anything else.
  static std::optional<QString> textFromEventLine(QByteArrayView line, const QString& key = {});
  static QString failureMessage(int status, const QByteArray& body, const QString& key = {});
  // The text with every occurrence of the key (of 8 characters or more) replaced by "[redacted]".
  static QString redacted(const QString& text, const QString& key);
  // Sorted by id as plain Unicode text, stable.
  static void sortById(QList<OpenRouterModel>& models);
  // The API base this run may reach, or nothing under the control channel without a loopback
  // test endpoint ("BREVANE_OPENROUTER_URL").
  static std::optional<QUrl> apiBase();

  static inline const QString noKeySentence =
      QStringLiteral("No OpenRouter key is stored. Add one in settings to use this path.");
  static inline const QString notUnderTestSentence = QStringLiteral("OpenRouter is not reached under the test channel.");
  static constexpr qsizetype kLineCap = 1024 * 1024;
  static constexpr qsizetype kFailureBodyCap = 64 * 1024;
  static constexpr qsizetype kImageCap = 20 * 1024 * 1024;
  static constexpr qsizetype kReplyCap = 16 * 1024 * 1024;
  static constexpr int kHistoryTurns = 8;
  static constexpr int kHistoryBudget = 6000;
  // How long a streamed answer may go without a piece of text. The service keeps a waiting
  // connection alive with comment lines, which the idle limit counts as traffic.
  static constexpr int kContentTimeoutMs = 120 * 1000;

  // How long a request may stay silent (tests shorten it).
  void setIdleTimeoutForTesting(int milliseconds);
  // How long an answer may go without text (tests shorten it).
  void setContentTimeoutForTesting(int milliseconds);
  // The sentence that ends an answer without text for that long.
  static QString noTextSentence(int milliseconds);

 private:
  OpenRouterClient();
  struct Stream;
  void onBytes(const std::shared_ptr<Stream>& stream, const QByteArray& bytes);
  void onEnd(const std::shared_ptr<Stream>& stream, int networkError, const QString& errorText);
  // Ends the answer with the sentence as its last piece (none when empty) and stops the request.
  void endEarly(const std::shared_ptr<Stream>& stream, const QString& sentence);
  int idleTimeout() const;
  int contentTimeout() const;

  std::unique_ptr<SerialQueue> credentials_;
  mutable std::mutex lock_;  // guards the streamed answer's state below
  std::shared_ptr<Stream> current_;
  qint64 generation_ = 0;
  int idleTimeoutMs_ = 60000;
  int contentTimeoutMs_ = kContentTimeoutMs;
};
