// File-search sentences into a SmartQuery: the instruction, the request with today's date, one
// run of the assistant, the reply cut down to its JSON object, and a bounded cache of what was
// translated before.
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

#include "ai/AI.h"
#include "ai/OpenRouterClient.h"
#include "foundation/MainThread.h"
#include "foundation/SerialQueue.h"
#include "foundation/Text.h"
#include "platform/processes/ChildProcess.h"

namespace {
const QString kFence = QStringLiteral("```");
}

QString AI::translationInstruction() {
  return QStringList{
      QStringLiteral("You convert a file-search sentence into a JSON filter. Output only the JSON object. Never explain, "
                     "never ask a question, never offer to help."),
      QString(),
      QStringLiteral("Schema:"),
      QStringLiteral("{\"terms\":[string],\"extensions\":[string],\"after\":\"YYYY-MM-DD\"|null,\"before\":\"YYYY-MM-"
                     "DD\"|null,\"folders\":[string],\"searchContents\":bool}"),
      QString(),
      QStringLiteral("Rules:"),
      QStringLiteral("- terms: distinctive keywords only. Drop filler such as \"find\", \"my\", \"the\", \"file\"."),
      QStringLiteral("- extensions: bare extensions such as \"pdf\", \"docx\". Empty when unspecified."),
      QStringLiteral("- folders: absolute paths or ~ paths only when the user names a location."),
      QStringLiteral("- searchContents: true when the request describes what is inside the document rather than its name."),
      QStringLiteral("- Resolve relative dates against the supplied current date."),
  }
      .join(u'\n');
}

QString AI::translationRequest(const QString& sentence, const QDate& today) {
  return QStringLiteral("Current date: ") + today.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral("\nRequest: ") +
         sentence;
}

QString AI::translationKey(const QString& sentence) { return Text::trimBlanks(sentence.toLower()); }

QString AI::codexFinalMessage(const QString& output) {
  QString last;
  QString normalised = output;
  normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  for (const QChar separator : {QChar(u'\r'), QChar(0x2028), QChar(0x2029)}) normalised.replace(separator, u'\n');
  for (const QString& line : normalised.split(u'\n'))
    if (const auto text = textFromCodexLine(line.toUtf8())) last = *text;
  return last;
}

QString AI::unwrapResult(const QString& output) {
  const QJsonDocument doc = QJsonDocument::fromJson(output.toUtf8());
  const QJsonValue result = doc.object().value(QStringLiteral("result"));
  if (doc.isObject() && result.isString()) return result.toString();
  return output;
}

std::optional<SmartQuery> AI::decodeSmartQuery(const QString& reply) {
  QString text = reply.trimmed();
  if (text.startsWith(kFence)) {
    text.remove(kFence + QStringLiteral("json"));
    text.remove(kFence);
    text = text.trimmed();
  }
  const qsizetype open = text.indexOf(u'{');
  const qsizetype close = text.lastIndexOf(u'}');
  if (open < 0 || close < 0 || close < open) return std::nullopt;
  return SmartQuery::fromJson(text.mid(open, close - open + 1).toUtf8());
}

void AI::translate(const QString& sentence, std::function<void(std::optional<SmartQuery>)> completion) {
  const QString key = translationKey(sentence);
  if (auto cached = translationCache_.take(key)) {
    completion(std::move(cached));
    return;
  }
  const QString request = translationRequest(sentence, QDate::currentDate());
  // A successful translation is remembered; the cache lives on the main thread, where every
  // completion below arrives.
  auto finish = [this, key, completion](const std::optional<QString>& reply, bool remember) {
    std::optional<SmartQuery> query;
    if (reply) query = decodeSmartQuery(*reply);
    if (query && remember) translationCache_.put(key, *query);
    completion(query);
  };

  if (standInAnswers()) {
    auto collected = std::make_shared<QString>();
    auto failed = std::make_shared<bool>(false);
    standIn()->ask(
        request, DeliveryQueues::main(), [collected](const QString& piece) { *collected += piece; },
        [failed](const AIFailure&) { *failed = true; },
        [collected, failed, finish] { finish(*failed ? std::nullopt : std::optional(*collected), false); });
    return;
  }
  if (usesStoredKey()) {
    OpenRouterClient::shared().complete(translationInstruction(), request,
                                        [finish](std::optional<QString> reply) { finish(reply, true); });
    return;
  }
  const AIBackend tool = activeBackend();
  const auto path = executable(tool);
  if (!path) {
    completion(std::nullopt);
    return;
  }
  // The sentence goes on standard input, as a question does, never among the arguments.
  QStringList args;
  QByteArray input;
  if (tool == AIBackend::codex) {
    args = codexArguments(kPromptOnInput, AssistantSettings::shared().codexModel(), {});
    input = (translationInstruction() + QStringLiteral("\n\n") + request).toUtf8();
  } else {
    args = {QStringLiteral("-p"),
            QStringLiteral("--model"),
            QStringLiteral("haiku"),
            QStringLiteral("--output-format"),
            QStringLiteral("json"),
            QStringLiteral("--system-prompt"),
            translationInstruction(),
            QStringLiteral("--tools"),
            QString(),
            QStringLiteral("--disallowedTools"),
            QStringLiteral("Bash,Read,Glob,Grep,Edit,MultiEdit,Write,NotebookEdit,WebSearch,WebFetch,Task"),
            QStringLiteral("--strict-mcp-config")};
    input = request.toUtf8();
  }
  runOnce(*path, args, input, [tool, finish](std::optional<QString> output) {
    if (!output) return finish(std::nullopt, false);
    finish(tool == AIBackend::codex ? codexFinalMessage(*output) : unwrapResult(*output), true);
  });
}

void AI::runOnce(const QString& path, const QStringList& arguments, const QByteArray& input,
                 std::function<void(std::optional<QString>)> completion) {
  auto stop = std::make_shared<ChildProcess::Stop>();
  {
    std::lock_guard guard(lock_);
    translating_ = stop;
  }
  ChildProcess::Spec spec;
  spec.program = path;
  spec.arguments = arguments;
  spec.input = input;
  spec.workingDirectory = QDir::homePath();
  spec.environment = leanEnvironment();
  spec.timeLimit = timeLimit();
  queue_->async([this, spec, stop, completion = std::move(completion)] {
    QByteArray output;
    bool overflow = false;
    ChildProcess::Handlers handlers;
    handlers.line = [&](QByteArrayView line) {
      if (output.size() + line.size() + 1 > kOutputCap) {
        overflow = true;
        return false;
      }
      output.append(line);
      output.append('\n');
      return true;
    };
    ChildProcess::Outcome outcome;
    if (!stop->requested()) outcome = ChildProcess::run(spec, handlers, stop);
    {
      std::lock_guard guard(lock_);
      if (translating_ == stop) translating_.reset();
    }
    std::optional<QString> text;
    if (outcome.started && !outcome.stopped && !overflow) {
      QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
      QString decoded = decoder.decode(output);
      if (!decoder.hasError()) text = std::move(decoded);
    }
    MainThread::async([completion, text] { completion(text); });
  });
}

void AI::clearTranslationCacheForTesting() { translationCache_.clear(); }

qsizetype AI::translationCacheSizeForTesting() const { return translationCache_.size(); }
