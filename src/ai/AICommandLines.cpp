// The texts and bytes that pass between the program and the local assistant tools: the prompt
// with earlier turns, the tools' argument lists, the image message, the two output parsers and
// the description of an invocation for the control channel.
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringDecoder>

#include "ai/AI.h"
#include "ai/OpenRouterClient.h"
#include "foundation/Characters.h"
#include "foundation/RegularFile.h"

namespace {
constexpr qsizetype kHistoryTurns = 8;
constexpr qsizetype kHistoryBudget = 6000;
constexpr qsizetype kShownArgument = 80;

// No tool of the claude tool is offered to a question or a translation; the deny list stands
// behind that in case an older tool ignores the empty tool list's meaning.
const QString kNoTools = QString();
const QString kDeniedTools =
    QStringLiteral("Bash,Read,Glob,Grep,Edit,MultiEdit,Write,NotebookEdit,WebSearch,WebFetch,Task");

std::optional<QJsonObject> objectOf(QByteArrayView line) {
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(line.toByteArray(), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  return doc.object();
}

// Writes compactly with sorted keys and "/" unescaped (Qt writes object keys sorted already).
QByteArray compact(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }
}  // namespace

QString AI::answerInstruction() {
  return QStringLiteral("Answer directly and briefly. Use short paragraphs. Do not read or write files.");
}

QString AI::promptWithHistory(const QString& question, const ChatHistory& history) {
  if (history.isEmpty()) return question;
  QStringList kept;
  qsizetype budget = kHistoryBudget;
  const qsizetype first = std::max<qsizetype>(0, history.size() - kHistoryTurns);
  for (qsizetype i = history.size() - 1; i >= first; --i) {
    const QString block = QStringLiteral("Q: ") + history[i].first + QStringLiteral("\nA: ") + history[i].second;
    const qsizetype length = Characters::count(block);
    if (length <= budget) {
      kept.prepend(block);
      budget -= length;
      continue;
    }
    if (budget <= 200) break;
    kept.prepend(Characters::first(block, budget) + QStringLiteral("\u2026"));
    break;
  }
  QStringList parts{QStringLiteral("Earlier in this conversation:")};
  parts += kept;
  parts << QStringLiteral("Now answer this, using the exchange above as context:") << question;
  return parts.join(QStringLiteral("\n\n"));
}

QStringList AI::codexArguments(const QString& prompt, const QString& model, const QStringList& images) {
  QStringList args{QStringLiteral("exec")};
  for (const QString& image : images) args << QStringLiteral("-i") << image;
  args << QStringLiteral("--json") << QStringLiteral("--sandbox") << QStringLiteral("read-only")
       << QStringLiteral("--skip-git-repo-check") << QStringLiteral("--ephemeral");
  if (!model.isEmpty()) args << QStringLiteral("-m") << model;
  args << QStringLiteral("--") << prompt;
  return args;
}

AI::CLIInvocation AI::invocation(AIBackend tool, const QString& question, const ChatHistory& history,
                                 const QStringList& images, const QString& model) {
  // The prompt (the user's question, earlier turns, text selected in another program) always goes
  // on standard input: an argument is readable by every user of the machine for as long as the
  // tool runs.
  const QString p = promptWithHistory(question, history);
  CLIInvocation out;
  if (tool == AIBackend::codex) {
    out.arguments = codexArguments(kPromptOnInput, model, images);
    out.input = (answerInstruction() + QStringLiteral("\n\n") + p).toUtf8();
    return out;
  }
  out.arguments << QStringLiteral("-p");
  if (!images.isEmpty()) out.arguments << QStringLiteral("--input-format") << QStringLiteral("stream-json");
  out.arguments << QStringLiteral("--output-format") << QStringLiteral("stream-json")
                << QStringLiteral("--include-partial-messages") << QStringLiteral("--verbose")
                << QStringLiteral("--system-prompt") << answerInstruction() << QStringLiteral("--tools") << kNoTools
                << QStringLiteral("--disallowedTools") << kDeniedTools;
  if (!model.isEmpty()) out.arguments << QStringLiteral("--model") << model;
  out.arguments << QStringLiteral("--strict-mcp-config");
  out.input = images.isEmpty() ? std::optional(p.toUtf8()) : claudeImageMessage(p, images);
  return out;
}

std::optional<QByteArray> AI::claudeImageMessage(const QString& prompt, const QStringList& images) {
  QJsonArray content;
  content.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), prompt}});
  for (const QString& path : images) {
    // A regular file only: a FIFO named "shot.png" would block the question.
    const auto file = RegularFile::device(path);
    if (!file) continue;
    const QByteArray bytes = file->readAll();
    if (file->error() != QFileDevice::NoError) continue;
    content.append(QJsonObject{
        {QStringLiteral("type"), QStringLiteral("image")},
        {QStringLiteral("source"), QJsonObject{{QStringLiteral("type"), QStringLiteral("base64")},
                                               {QStringLiteral("media_type"), mediaType(path)},
                                               {QStringLiteral("data"), QString::fromLatin1(bytes.toBase64())}}}});
  }
  const QJsonObject message{
      {QStringLiteral("type"), QStringLiteral("user")},
      {QStringLiteral("message"), QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                                              {QStringLiteral("content"), content}}}};
  return compact(message) + '\n';
}

std::optional<AI::StreamText> AI::textFromStreamLine(QByteArrayView line) {
  const auto object = objectOf(line);
  if (!object) return std::nullopt;
  QJsonValue event = object->value(QStringLiteral("event"));
  if (!event.isObject()) event = object->value(QStringLiteral("stream_event"));
  if (event.isObject()) {
    const QJsonValue delta = event.toObject().value(QStringLiteral("delta"));
    const QJsonValue text = delta.toObject().value(QStringLiteral("text"));
    if (delta.isObject() && text.isString()) return StreamText{text.toString(), StreamText::Kind::delta};
    return std::nullopt;
  }
  if (object->value(QStringLiteral("type")).toString() != u"assistant" || !object->value(QStringLiteral("type")).isString())
    return std::nullopt;
  const QJsonValue message = object->value(QStringLiteral("message"));
  const QJsonValue content = message.toObject().value(QStringLiteral("content"));
  if (!message.isObject() || !content.isArray()) return std::nullopt;
  QString joined;
  for (const QJsonValue& part : content.toArray()) {
    if (!part.isObject()) return std::nullopt;
    const QJsonValue text = part.toObject().value(QStringLiteral("text"));
    if (text.isString()) joined += text.toString();
  }
  if (joined.isEmpty()) return std::nullopt;
  return StreamText{joined, StreamText::Kind::message};
}

std::optional<QString> AI::textFromCodexLine(QByteArrayView line) {
  const auto object = objectOf(line);
  if (!object) return std::nullopt;
  const QJsonValue type = object->value(QStringLiteral("type"));
  const QJsonValue message = object->value(QStringLiteral("message"));
  if (type.isString() && type.toString() == u"error" && message.isString())
    return kCodexErrorPrefix + message.toString();
  const QJsonValue item = object->value(QStringLiteral("item"));
  if (!item.isObject()) return std::nullopt;
  const QJsonObject o = item.toObject();
  const QJsonValue itemType = o.value(QStringLiteral("type"));
  const QJsonValue text = o.value(QStringLiteral("text"));
  if (!itemType.isString() || itemType.toString() != u"agent_message" || !text.isString() || text.toString().isEmpty())
    return std::nullopt;
  return text.toString();
}

QString AI::mediaType(const QString& path) {
  const QString ext = QFileInfo(path).suffix().toLower();
  if (ext == u"png") return QStringLiteral("image/png");
  if (ext == u"gif") return QStringLiteral("image/gif");
  if (ext == u"webp") return QStringLiteral("image/webp");
  return QStringLiteral("image/jpeg");
}

QString AI::shortenBase64(const QString& text) {
  static const QRegularExpression run(QStringLiteral("[A-Za-z0-9+/=]{200,}"));
  QList<QRegularExpressionMatch> matches;
  for (auto it = run.globalMatch(text); it.hasNext();) matches << it.next();
  if (matches.isEmpty()) return text;
  QString out = text;
  for (qsizetype i = matches.size() - 1; i >= 0; --i) {
    const QRegularExpressionMatch& m = matches[i];
    // The alphabet is ASCII, so each unit is one character.
    out.replace(m.capturedStart(), m.capturedLength(),
                m.captured().left(12) + QStringLiteral("\u2026(") + QString::number(m.capturedLength()) +
                    QStringLiteral(" base64 characters)"));
  }
  return out;
}

QString AI::describeInvocation(const QString& question, const ChatHistory& history, const QStringList& images,
                               const AIRoute& route) {
  if (route.assistant == Assistant::apiKey)
    return QStringLiteral("openrouter body: ") + OpenRouterClient::describeBody(question, history, route.model, images);
  const AIBackend tool = AIBackends::serving(route.assistant);
  const CLIInvocation inv = invocation(tool, question, history, images, route.model);
  QStringList shown;
  for (const QString& a : inv.arguments) {
    QString s = Characters::count(a) > kShownArgument ? Characters::first(a, kShownArgument) + QStringLiteral("\u2026") : a;
    s.replace(u'\n', u' ');
    shown << s;
  }
  QString text = AIBackends::rawValue(tool) + QStringLiteral(" arguments: ") + shown.join(u' ');
  if (inv.input) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString input = decoder.decode(*inv.input);
    if (!decoder.hasError()) text += u'\n' + AIBackends::rawValue(tool) + QStringLiteral(" stdin: ") + shortenBase64(input);
  }
  return text;
}

QString AI::failureSentence(AIBackend tool, const QString& errorText) {
  const QString trimmed = errorText.trimmed();
  if (trimmed.isEmpty()) return QStringLiteral("No answer came back from ") + AIBackends::rawValue(tool) + u'.';
  return AIBackends::rawValue(tool) + QStringLiteral(" failed: ") + Characters::first(trimmed, 300);
}

QString AI::silenceSentence(AIBackend tool, std::chrono::milliseconds limit) {
  const qint64 seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
  return QStringLiteral("The answer was stopped because ") + AIBackends::rawValue(tool) + QStringLiteral(" sent nothing for ") +
         QString::number(seconds) + (seconds == 1 ? QStringLiteral(" second.") : QStringLiteral(" seconds."));
}

QString AI::missingToolSentence(AIBackend tool) {
  return tool == AIBackend::codex ? QStringLiteral("The Codex command line tool was not found.")
                                  : QStringLiteral("The Claude Code command line tool was not found.");
}
