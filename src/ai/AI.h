#pragma once
// The assistant runner: finds the local "claude" and "codex" tools, decides who answers (a tool
// run as a child process, the OpenRouter service through the stored key, or the fake assistant
// under the control channel), streams the answer to the caller piece by piece on the caller's
// queue and ends it with exactly one finish. A failure reaches the caller as one sentence before
// the finish: apart from the pieces for a caller that must never take it for an answer, or among
// them for one that only shows what came. It also turns file-search sentences into a SmartQuery.
#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>
#include <QDate>
#include <QSet>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "ai/AIFailure.h"
#include "ai/AIRoute.h"
#include "ai/ChatHistory.h"
#include "search/SmartQuery.h"
#include "foundation/Delivery.h"
#include "foundation/RecentCache.h"

class SerialQueue;
namespace ChildProcess {
class Stop;
}

enum class AIBackend { claude, codex };

namespace AIBackends {
QString rawValue(AIBackend tool);  // "claude", "codex"
AIBackend serving(Assistant assistant);  // the tool that answers for a local assistant
}  // namespace AIBackends

// Answers in place of every assistant while the control channel is on (the fake assistant of
// the control channel installs itself here).
class StandInAssistant {
 public:
  virtual ~StandInAssistant() = default;
  virtual bool isOn() const = 0;
  // The pieces, or a failure, then the finish, all through `deliveringOn`.
  virtual void ask(const QString& prompt, DeliveryQueue deliveringOn, std::function<void(const QString&)> onChunk,
                   std::function<void(const AIFailure&)> onFailure, std::function<void()> onFinish) = 0;
};

class AI {
 public:
  using Chunk = std::function<void(const QString&)>;
  using Finish = std::function<void()>;
  using Failure = std::function<void(const AIFailure&)>;

  static AI& shared();
  ~AI();

  // ---- Who answers ----
  // The tool's path: the first executable of its usual places, then of the user's PATH. Under
  // the control channel only the places inside the run's own home count, and a tool the checks
  // hide counts as missing. Asked anew on every call.
  std::optional<QString> executable(AIBackend tool) const;
  bool isConfigured(Assistant assistant) const;
  // Some route can answer now.
  bool isAvailable() const;
  // The route of a question that names none.
  AIRoute defaultRoute() const;
  // "Codex is not installed" when the chosen tool is missing and the other answers instead.
  std::optional<QString> fallbackNote() const;
  // The local tool that answers when no key is used: the chosen one when installed, else the other.
  AIBackend activeBackend() const;
  // The chosen assistant is OpenRouter through the stored key.
  bool usesStoredKey() const;

  // ---- Answers ----
  // Returns at once. `onChunk` gets every piece of the answer, `onFailure` the failure when the
  // answer fails (once, possibly after some pieces), and `onFinish` follows once, all through
  // `deliveringOn`. A new question stops the one before.
  void ask(const QString& question, const ChatHistory& history, const QStringList& images,
           const std::optional<AIRoute>& route, DeliveryQueue deliveringOn, Chunk onChunk, Failure onFailure,
           Finish onFinish);
  // The same, with a failure's sentence delivered as one more piece of the answer (for callers
  // that only report what came back).
  void ask(const QString& question, const ChatHistory& history, const QStringList& images,
           const std::optional<AIRoute>& route, DeliveryQueue deliveringOn, Chunk onChunk, Finish onFinish);
  // Stops the answer in progress (and a running translation); the stopped answer still ends with
  // its finish. Returns without waiting for any child.
  void stopRunning();
  bool isAnswering() const;

  // ---- File-search sentences ----
  // The completion runs once on the main thread: with the query, or nothing when the sentence
  // cannot be translated. A sentence translated before is answered from a bounded cache at once.
  void translate(const QString& sentence, std::function<void(std::optional<SmartQuery>)> completion);
  static constexpr qsizetype kTranslationCacheSize = 256;
  static QString translationInstruction();
  static QString translationRequest(const QString& sentence, const QDate& today);
  static QString translationKey(const QString& sentence);
  // The last text of a codex output's lines (an error line included); empty when none gives one.
  static QString codexFinalMessage(const QString& output);
  // The "result" text of a claude JSON output, else the output unchanged.
  static QString unwrapResult(const QString& output);
  // The JSON object between the first "{" and the last "}" (code fences removed) as a SmartQuery.
  static std::optional<SmartQuery> decodeSmartQuery(const QString& reply);

  // ---- Command lines and output (no state) ----
  struct CLIInvocation {
    QStringList arguments;            // without the tool's own path
    std::optional<QByteArray> input;  // standard input; nothing: the null device
    bool operator==(const CLIInvocation&) const = default;
  };
  struct StreamText {
    enum class Kind { delta, message };
    QString text;
    Kind kind = Kind::delta;
    bool operator==(const StreamText&) const = default;
  };
  static QString answerInstruction();
  // The question, with the earlier turns (at most 8, within 6000 characters) in front of it.
  static QString promptWithHistory(const QString& question, const ChatHistory& history);
  // The arguments of "codex exec"; the prompt comes last, after "--", so no text of the user's is
  // ever read as an option.
  static QStringList codexArguments(const QString& prompt, const QString& model, const QStringList& images);
  static CLIInvocation invocation(AIBackend tool, const QString& question, const ChatHistory& history,
                                  const QStringList& images, const QString& model);
  // The claude tool's standard-input message carrying the prompt and the readable images.
  static std::optional<QByteArray> claudeImageMessage(const QString& prompt, const QStringList& images);
  static std::optional<StreamText> textFromStreamLine(QByteArrayView line);
  // The text of a codex output line; an error line reads as kCodexErrorPrefix and its message.
  static std::optional<QString> textFromCodexLine(QByteArrayView line);
  static inline const QString kCodexErrorPrefix = QStringLiteral("Codex error: ");
  static QString mediaType(const QString& path);
  static QString shortenBase64(const QString& text);
  // What a question would run, for the control channel; looks for no tool.
  static QString describeInvocation(const QString& question, const ChatHistory& history, const QStringList& images,
                                    const AIRoute& route);
  // The sentence of a run that delivered nothing.
  static QString failureSentence(AIBackend tool, const QString& errorText);
  static QString missingToolSentence(AIBackend tool);
  // The sentence that ends an answer the idle limit cut off.
  static QString silenceSentence(AIBackend tool, std::chrono::milliseconds limit);
  // The prompt argument of "codex exec" that has it read the prompt from standard input.
  static inline const QString kPromptOnInput = QStringLiteral("-");
  static constexpr qsizetype kErrorCap = 64 * 1024;
  static constexpr qsizetype kOutputCap = 16 * 1024 * 1024;

  // ---- Environment of the tools ----
  // Built once, at first use: the program's own environment with the tools' places on PATH,
  // thinking tokens off and the variables of an enclosing Claude Code session removed.
  QByteArrayList leanEnvironment() const;

  // ---- Control channel ----
  QSet<AIBackend> hiddenForCheck() const;
  void setHiddenForCheck(QSet<AIBackend> tools);
  void setStandIn(StandInAssistant* standIn);
  StandInAssistant* standIn() const;
  // Forgets the translations made so far (tests).
  void clearTranslationCacheForTesting();
  qsizetype translationCacheSizeForTesting() const;

 private:
  AI();
  bool standInAnswers() const;
  void stopAnswer();
  void runTool(AIBackend tool, const QString& path, const CLIInvocation& invocation, DeliveryQueue deliveringOn,
               Chunk onChunk, Failure onFailure, Finish finish);
  void runOnce(const QString& path, const QStringList& arguments, const QByteArray& input,
               std::function<void(std::optional<QString>)> completion);
  std::chrono::milliseconds timeLimit() const;

  std::unique_ptr<SerialQueue> queue_;
  mutable std::mutex lock_;  // guards everything below
  std::shared_ptr<ChildProcess::Stop> running_;      // the answer's child, while it runs
  std::shared_ptr<ChildProcess::Stop> translating_;  // the translation's child, while it runs
  std::optional<qint64> currentAnswer_;
  qint64 answersStarted_ = 0;
  QSet<AIBackend> hiddenForCheck_;
  StandInAssistant* standIn_ = nullptr;
  mutable std::optional<QByteArrayList> leanEnvironment_;
  // Main thread only.
  RecentCache<QString, SmartQuery> translationCache_{kTranslationCacheSize};
};
