// The control channel's assistant families: "fake-assistant" (the fake that answers in place of
// every assistant) and "key" (the OpenRouter key, the model and one question through the
// runner).
#include <QSemaphore>
#include <atomic>

#include "ai/AI.h"
#include "control/CommandSupport.h"
#include "control/TestAssistant.h"
#include "foundation/SerialQueue.h"
#include "foundation/Text.h"
#include "shell/AppDelegate.h"

namespace {
// Callbacks a blocked command waits for arrive here, never on the main thread it blocks.
SerialQueue& replies() {
  static auto* queue = new SerialQueue(QStringLiteral("brevane.control.key"));  // late pieces may still come
  return *queue;
}

constexpr int kAskSeconds = 60;

// Spaces, tabs and line feeds off both ends.
QString trimAnswer(const QString& text) {
  qsizetype from = 0;
  qsizetype to = text.size();
  const auto blank = [](QChar c) { return c == u' ' || c == u'\t' || c == u'\n'; };
  while (from < to && blank(text[from])) ++from;
  while (to > from && blank(text[to - 1])) --to;
  return text.mid(from, to - from);
}

QString askOnce(const QString& question) {
  struct Answer {
    QString text;
    bool finished = false;
  };
  auto answer = std::make_shared<Answer>();  // touched only on the replies queue
  auto done = std::make_shared<QSemaphore>(0);
  AI::shared().ask(
      question, {}, {}, std::nullopt, DeliveryQueues::serial(replies()),
      [answer](const QString& piece) { answer->text += piece; },
      [answer, done] {
        answer->finished = true;
        done->release();
      });
  done->tryAcquire(1, kAskSeconds * 1000);
  QString text;
  bool finished = false;
  replies().sync([&] {
    text = trimAnswer(answer->text);
    finished = answer->finished;
  });
  if (!text.isEmpty()) return QStringLiteral("answer: ") + text;
  return finished ? QStringLiteral("answer: (empty)") : QStringLiteral("answer: (timed out)");
}
}  // namespace

std::optional<QString> AppDelegate::handleTestAssistantCommand(const QString& verb, const QString& rest) {
  if (verb != u"fake-assistant") return std::nullopt;
  return TestAssistant::shared().command(rest);
}

std::optional<QString> AppDelegate::handleKeyCommand(const QString& verb, const QString& rest) {
  if (verb != u"key") return std::nullopt;
  const auto [sub, raw] = CommandSupport::splitSubcommand(rest);
  const QString argument = Text::trimBlanks(raw);
  if (sub == u"ask") {
    if (argument.isEmpty()) return QStringLiteral("usage: key ask <question>");
    return askOnce(argument);
  }
  // Any other word is one of the panel's key names, for the core "key" command.
  return std::nullopt;
}
