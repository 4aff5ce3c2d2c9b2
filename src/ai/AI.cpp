#include "ai/AI.h"

#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStringDecoder>

#include "ai/AnswerLimit.h"
#include "ai/OpenRouterClient.h"
#include "foundation/BrevaneLog.h"
#include "foundation/SerialQueue.h"
#include "foundation/Testing.h"
#include "platform/processes/ChildProcess.h"

namespace AIBackends {
QString rawValue(AIBackend tool) { return tool == AIBackend::claude ? QStringLiteral("claude") : QStringLiteral("codex"); }
AIBackend serving(Assistant assistant) { return assistant == Assistant::codex ? AIBackend::codex : AIBackend::claude; }
}  // namespace AIBackends

namespace {
// Homebrew's place on Linux, where the tools' installers may put them.
const QString kBrewBin = QStringLiteral("/home/linuxbrew/.linuxbrew/bin");

bool isExecutableFile(const QString& path) {
  const QFileInfo info(path);
  return info.isFile() && info.isExecutable();
}

// The user's PATH as absolute folders: a relative entry would make the lookup depend on the
// folder the program happened to start in.
QStringList searchPath() {
  QStringList out;
  for (const QString& entry : QString::fromLocal8Bit(qgetenv("PATH")).split(u':', Qt::SkipEmptyParts))
    if (entry.startsWith(u'/')) out << entry;
  return out;
}
}  // namespace

AI& AI::shared() {
  static auto* instance = new AI;  // answers may still arrive while the program ends
  return *instance;
}

AI::AI() : queue_(std::make_unique<SerialQueue>(QStringLiteral("brevane.ai"))) {}

AI::~AI() = default;

// ---------------------------------------------------------------------------------------------
// Who answers

std::optional<QString> AI::executable(AIBackend tool) const {
  const bool underTest = Testing::controlEnabled();
  if (underTest && hiddenForCheck().contains(tool)) return std::nullopt;
  const QString name = AIBackends::rawValue(tool);
  const QString home = QDir::homePath();
  QStringList candidates{home + QStringLiteral("/.local/bin/") + name};
  if (!underTest) candidates << kBrewBin + u'/' + name << QStringLiteral("/usr/local/bin/") + name;
  if (tool == AIBackend::claude) candidates << home + QStringLiteral("/.claude/local/claude");
  // Under the control channel a tool outside the run's own home never runs: a test's fake
  // scripts live there, and a real assistant must not answer a test.
  if (!underTest)
    for (const QString& folder : searchPath()) candidates << folder + u'/' + name;
  for (const QString& c : candidates)
    if (isExecutableFile(c)) return c;
  return std::nullopt;
}

bool AI::usesStoredKey() const { return AssistantSettings::shared().storedAssistant() == QStringLiteral("apiKey"); }

bool AI::isConfigured(Assistant assistant) const {
  if (assistant == Assistant::apiKey) return OpenRouterClient::hasKey();
  return executable(AIBackends::serving(assistant)).has_value();
}

AIBackend AI::activeBackend() const {
  const auto stored = AssistantSettings::shared().storedAssistant();
  const AIBackend preferred =
      stored == QStringLiteral("claude") || stored == QStringLiteral("apiKey") ? AIBackend::claude : AIBackend::codex;
  if (executable(preferred)) return preferred;
  const AIBackend other = preferred == AIBackend::claude ? AIBackend::codex : AIBackend::claude;
  if (executable(other)) return other;
  // Neither is installed: a failure names the tool the user chose (Claude Code when none was).
  return stored == QStringLiteral("codex") ? AIBackend::codex : AIBackend::claude;
}

AIRoute AI::defaultRoute() const {
  if (usesStoredKey()) return AIRoute{Assistant::apiKey, AssistantSettings::shared().apiModel()};
  if (activeBackend() == AIBackend::codex) return AIRoute{Assistant::codex, AssistantSettings::shared().codexModel()};
  return AIRoute{Assistant::claude, QString()};
}

std::optional<QString> AI::fallbackNote() const {
  if (usesStoredKey()) return std::nullopt;
  const AIBackend chosen =
      AssistantSettings::shared().storedAssistant() == QStringLiteral("claude") ? AIBackend::claude : AIBackend::codex;
  if (activeBackend() == chosen) return std::nullopt;
  return chosen == AIBackend::codex ? QStringLiteral("Codex is not installed") : QStringLiteral("Claude Code is not installed");
}

bool AI::isAvailable() const {
  if (standInAnswers()) return true;
  if (usesStoredKey()) return OpenRouterClient::hasKey();
  return executable(AIBackend::claude) || executable(AIBackend::codex);
}

bool AI::standInAnswers() const {
  if (!Testing::controlEnabled()) return false;
  StandInAssistant* fake = standIn();
  return fake && fake->isOn();
}

// ---------------------------------------------------------------------------------------------
// Answers

void AI::ask(const QString& question, const ChatHistory& history, const QStringList& images,
             const std::optional<AIRoute>& route, DeliveryQueue deliveringOn, Chunk onChunk, Finish onFinish) {
  // The sentence follows whatever came before it after a blank line, as a paragraph of its own.
  auto cameBefore = std::make_shared<bool>(false);
  Chunk counted = [onChunk, cameBefore](const QString& piece) {
    *cameBefore = true;
    if (onChunk) onChunk(piece);
  };
  Failure asPiece = [onChunk, cameBefore](const AIFailure& failure) {
    if (onChunk) onChunk(*cameBefore ? QStringLiteral("\n\n") + failure.sentence : failure.sentence);
  };
  ask(question, history, images, route, std::move(deliveringOn), std::move(counted), std::move(asPiece),
      std::move(onFinish));
}

void AI::ask(const QString& question, const ChatHistory& history, const QStringList& images,
             const std::optional<AIRoute>& route, DeliveryQueue deliveringOn, Chunk onChunk, Failure onFailure,
             Finish onFinish) {
  qint64 number = 0;
  {
    std::lock_guard guard(lock_);
    number = ++answersStarted_;
    currentAnswer_ = number;
  }
  Finish finish = [this, number, onFinish = std::move(onFinish)] {
    {
      std::lock_guard guard(lock_);
      if (currentAnswer_ == number) currentAnswer_.reset();
    }
    if (onFinish) onFinish();
  };

  if (standInAnswers()) {
    stopAnswer();
    standIn()->ask(promptWithHistory(question, history), std::move(deliveringOn), std::move(onChunk),
                   std::move(onFailure), std::move(finish));
    return;
  }
  const AIRoute chosen = route.value_or(defaultRoute());
  if (chosen.assistant == Assistant::apiKey) {
    stopAnswer();
    OpenRouterClient::shared().ask(question, history, chosen.model, images, std::move(deliveringOn), std::move(onChunk),
                                   std::move(onFailure), std::move(finish));
    return;
  }
  const AIBackend tool = AIBackends::serving(chosen.assistant);
  const auto path = executable(tool);
  if (!path) {
    // Delivered like every other answer, on the caller's queue, never inside this call.
    deliveringOn([onFailure, tool] { onFailure(AIFailure{missingToolSentence(tool), true}); });
    deliveringOn(std::move(finish));
    return;
  }
  const CLIInvocation inv = invocation(tool, question, history, images, chosen.model);
  stopAnswer();
  runTool(tool, *path, inv, std::move(deliveringOn), std::move(onChunk), std::move(onFailure), std::move(finish));
}

void AI::runTool(AIBackend tool, const QString& path, const CLIInvocation& inv, DeliveryQueue deliveringOn, Chunk onChunk,
                 Failure onFailure, Finish finish) {
  auto stop = std::make_shared<ChildProcess::Stop>();
  {
    std::lock_guard guard(lock_);
    running_ = stop;
  }
  ChildProcess::Spec spec;
  spec.program = path;
  spec.arguments = inv.arguments;
  spec.workingDirectory = QDir::homePath();
  spec.environment = leanEnvironment();
  spec.input = inv.input;
  // A long answer may take as long as it needs; only a tool that has gone silent, or that has
  // written more than any answer needs, is ended.
  spec.idleLimit = timeLimit();
  spec.outputLimit = AnswerLimit::kOutputBytes;
  queue_->async([this, tool, spec, stop, deliveringOn, onChunk, onFailure, finish] {
    bool delivered = false;
    bool sawDelta = false;
    AnswerLimit limit;
    QString toolError;  // the last error line of a codex run
    ChildProcess::Head errors(kErrorCap);
    ChildProcess::Handlers handlers;
    handlers.line = [&](QByteArrayView line) {
      if (line.isEmpty()) return true;
      std::optional<QString> text;
      if (tool == AIBackend::claude) {
        const auto piece = textFromStreamLine(line);
        if (!piece) return true;
        if (piece->kind == StreamText::Kind::delta) {
          sawDelta = true;
        } else if (sawDelta) {
          return true;  // the whole message repeats the deltas already delivered
        }
        text = piece->text;
      } else {
        text = textFromCodexLine(line);
        if (!text) return true;
        // An error line is no part of the answer: it says why none came, when none does.
        if (text->startsWith(kCodexErrorPrefix)) {
          toolError = *text;
          return true;
        }
        if (delivered) text = QStringLiteral("\n\n") + *text;
      }
      delivered = true;
      const QString shown = limit.take(*text);
      if (!shown.isEmpty()) deliveringOn([onChunk, shown] { onChunk(shown); });
      // Past the limit the tool is stopped: nothing more of its answer would be shown.
      return !limit.reached();
    };
    handlers.error = [&](QByteArrayView bytes) { errors.append(bytes); };
    ChildProcess::Outcome outcome;
    if (stop->requested()) {
      outcome.started = true;  // stopped while it waited for its turn: it ends as a stopped run does
    } else {
      outcome = ChildProcess::run(spec, handlers, stop);
    }
    {
      std::lock_guard guard(lock_);
      if (running_ == stop) running_.reset();
    }
    if (!outcome.started) {
      deliveringOn([onFailure, why = outcome.startError] {
        onFailure(AIFailure{QStringLiteral("Could not start the CLI: ") + why, true});
      });
    } else if (outcome.overOutputLimit) {
      deliveringOn([onFailure, sentence = AnswerLimit::outputSentence(AIBackends::rawValue(tool))] {
        onFailure(AIFailure{sentence, false});
      });
    } else if (outcome.idledOut) {
      // A cut answer says so, after whatever it had already said; no part of it is a result.
      deliveringOn([onFailure, sentence = silenceSentence(tool, spec.idleLimit)] { onFailure(AIFailure{sentence, false}); });
    } else if (!delivered) {
      const QString errorText = errors.text().trimmed();
      BrevaneLog::trace(QStringLiteral("assistant produced no output, status ") + QString::number(outcome.exitStatus) +
                            u':',
                        errorText);
      // Standard error or an error line means the tool refused (often: not signed in); silence
      // is only an empty answer.
      const AIFailure failure = !toolError.isEmpty() ? AIFailure{toolError, true}
                                                     : AIFailure{failureSentence(tool, errorText), !errorText.isEmpty()};
      deliveringOn([onFailure, failure] { onFailure(failure); });
    }
    deliveringOn(finish);
  });
}

void AI::stopAnswer() {
  OpenRouterClient::shared().cancel();
  std::shared_ptr<ChildProcess::Stop> child;
  {
    std::lock_guard guard(lock_);
    child = std::move(running_);
    running_.reset();
  }
  if (child) child->request();
}

void AI::stopRunning() {
  stopAnswer();
  std::shared_ptr<ChildProcess::Stop> translation;
  {
    std::lock_guard guard(lock_);
    translation = std::move(translating_);
    translating_.reset();
    currentAnswer_.reset();
  }
  if (translation) translation->request();
}

bool AI::isAnswering() const {
  std::lock_guard guard(lock_);
  return currentAnswer_.has_value();
}

std::chrono::milliseconds AI::timeLimit() const {
  return std::chrono::seconds(AssistantSettings::shared().timeLimitSeconds());
}

QByteArrayList AI::leanEnvironment() const {
  std::lock_guard guard(lock_);
  if (leanEnvironment_) return *leanEnvironment_;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  const QString inherited = env.value(QStringLiteral("PATH"));
  env.insert(QStringLiteral("MAX_THINKING_TOKENS"), QStringLiteral("0"));
  env.insert(QStringLiteral("PATH"), QStringList{kBrewBin, QStringLiteral("/usr/local/bin"), QStringLiteral("/usr/bin"),
                                                 QStringLiteral("/bin"), QDir::homePath() + QStringLiteral("/.local/bin"),
                                                 inherited}
                                         .join(u':'));
  env.remove(QStringLiteral("CLAUDECODE"));
  env.remove(QStringLiteral("CLAUDE_CODE_ENTRYPOINT"));
  QByteArrayList entries;
  for (const QString& entry : env.toStringList()) entries << entry.toLocal8Bit();
  leanEnvironment_ = entries;
  return *leanEnvironment_;
}

// ---------------------------------------------------------------------------------------------
// Control channel

QSet<AIBackend> AI::hiddenForCheck() const {
  std::lock_guard guard(lock_);
  return hiddenForCheck_;
}

void AI::setHiddenForCheck(QSet<AIBackend> tools) {
  std::lock_guard guard(lock_);
  hiddenForCheck_ = std::move(tools);
}

void AI::setStandIn(StandInAssistant* standIn) {
  std::lock_guard guard(lock_);
  standIn_ = standIn;
}

StandInAssistant* AI::standIn() const {
  std::lock_guard guard(lock_);
  return standIn_;
}
