// The control channel's assistant families: "fake-assistant" (the fake that answers in place of
// every assistant), "key" (the OpenRouter key, the model, the service's model list and one
// question through the runner) and "settings openrouter" (the key section of the settings window,
// the stand-in service and the stand-in key store). No command text of these families is ever
// written to the log: it may hold a key.
#include <QSemaphore>

#include "ai/AI.h"
#include "ai/APIKeyStore.h"
#include "ai/OpenRouterAccount.h"
#include "ai/OpenRouterClient.h"
#include "ai/OpenRouterKeySection.h"
#include "control/CommandSupport.h"
#include "control/TestAssistant.h"
#include "foundation/Defaults.h"
#include "foundation/SerialQueue.h"
#include "foundation/Text.h"
#include "settings/SettingsWindow.h"
#include "shell/AppDelegate.h"

namespace {
// Callbacks a blocked command waits for arrive here, never on the main thread it blocks.
SerialQueue& replies() {
  static auto* queue = new SerialQueue(QStringLiteral("brevane.control.key"));  // late pieces may still come
  return *queue;
}

// Waiting limits in seconds for the blocked commands, multiplied by 1000 where tryAcquire() takes
// milliseconds.
constexpr int kAskSeconds = 60;
constexpr int kModelsSeconds = 30;

const QString kOpenRouterHelp = QStringLiteral(
    "settings openrouter commands: state, type <text>, save, remove, model <name or id>, search <text>, fake accept "
    "<key>|offline on|off|models fail|ok|log, keychain real|ok|locked|error <status>|fail add|update <status>");
const QString kKeychainUsage =
    QStringLiteral("usage: settings openrouter keychain real|ok|locked|error <status>|fail add|update <status>");
const QString kFakeUsage = QStringLiteral("usage: settings openrouter fake accept <key>|offline on|off|models fail|ok|log");

// Spaces, tabs and line feeds off both ends.
QString trimAnswer(const QString& text) {
  // The first loop stops at the end of the text, so blanks alone give an empty string: two spaces
  // end with from and to both at 2. Other white space, such as a carriage return, is kept.
  qsizetype from = 0;
  qsizetype to = text.size();
  const auto blank = [](QChar c) { return c == u' ' || c == u'\t' || c == u'\n'; };
  while (from < to && blank(text[from])) ++from;
  while (to > from && blank(text[to - 1])) --to;
  return text.mid(from, to - from);
}

// Sends one question and blocks the calling thread until the answer is complete or the time is up.
// Pieces collect on the replies queue, the semaphore wakes the caller, and the text is then copied
// out on that same queue.
QString askOnce(const QString& question) {
  struct Answer {
    QString text;
    bool finished = false;
  };
  // Held by shared pointers that the callbacks copy, because after a timeout a callback may still
  // run when this function has already returned.
  auto answer = std::make_shared<Answer>();  // touched only on the replies queue
  auto done = std::make_shared<QSemaphore>(0);
  AI::shared().ask(
      question, {}, {}, std::nullopt, DeliveryQueues::serial(replies()),
      [answer](const QString& piece) { answer->text += piece; },
      [answer, done] {
        answer->finished = true;
        done->release();
      });
  // The result is not checked: the text and the finished flag, read below, decide the reply.
  done->tryAcquire(1, kAskSeconds * 1000);
  QString text;
  bool finished = false;
  // Reading on the queue that writes the answer means no lock is needed and no piece can be
  // appended halfway through the copy.
  replies().sync([&] {
    text = trimAnswer(answer->text);
    finished = answer->finished;
  });
  // Text comes before the flag, so a partial answer at the time limit is returned like a complete
  // one. The flag only separates an empty answer from one that never finished.
  if (!text.isEmpty()) return QStringLiteral("answer: ") + text;
  return finished ? QStringLiteral("answer: (empty)") : QStringLiteral("answer: (timed out)");
}

// Waits for a single callback in the way askOnce() waits for its last one, and returns either the
// model ids, one on each line, or the failure message.
QString listModels() {
  auto box = std::make_shared<QString>();  // touched only on the replies queue
  auto done = std::make_shared<QSemaphore>(0);
  OpenRouterClient::shared().availableModels(
      DeliveryQueues::serial(replies()),
      [box, done](std::optional<QList<OpenRouterModel>> models, std::optional<QString> message) {
        if (models) {
          QStringList ids;
          for (const OpenRouterModel& m : *models) ids << m.id;
          *box = ids.join(u'\n');
        } else {
          *box = QStringLiteral("models unavailable: ") + message.value_or(QStringLiteral("unknown"));
        }
        done->release();
      });
  // On a timeout the box is not read. A late callback can still fill it, since it holds its own
  // shared pointer.
  if (!done->tryAcquire(1, kModelsSeconds * 1000)) return QStringLiteral("models unavailable: timed out");
  QString text;
  replies().sync([&] { text = *box; });
  return text;
}

std::optional<int32_t> status32(const QString& text) {
  const auto value = CommandSupport::parseInteger(text);
  // The range is checked before the cast, which would otherwise change the number: 2147483648
  // gives nullopt instead of turning negative.
  if (!value || *value < INT32_MIN || *value > INT32_MAX) return std::nullopt;
  return int32_t(*value);
}

QString keychainCommand(const QString& argument) {
  APIKeyStore& store = APIKeyStore::shared();
  const auto useStandIn = [&](std::optional<int32_t> status, const QString& reply) {
    return store.useStandIn(status) ? QStringLiteral("keychain: ") + reply : QStringLiteral("refused");
  };
  if (argument == u"real") return useStandIn(std::nullopt, QStringLiteral("real"));
  if (argument == u"ok") return useStandIn(0, QStringLiteral("stand-in answering 0"));
  if (argument == u"locked") return useStandIn(-25308, QStringLiteral("stand-in answering -25308"));
  // Empty parts are skipped, so extra spaces do no harm: "error   5" still splits into two words.
  const QStringList words = argument.split(u' ', Qt::SkipEmptyParts);
  if (words.size() == 2 && words[0] == u"error") {
    const auto status = status32(words[1]);
    if (!status) return kKeychainUsage;
    return useStandIn(*status, QStringLiteral("stand-in answering ") + QString::number(*status));
  }
  if (words.size() == 3 && words[0] == u"fail") {
    const auto status = status32(words[2]);
    if (!status) return kKeychainUsage;
    if (!store.failStandIn(words[1], *status)) return QStringLiteral("refused: needs the stand-in, and add or update");
    return QStringLiteral("keychain: stand-in failing every ") + words[1] + QStringLiteral(" with ") +
           QString::number(*status);
  }
  return kKeychainUsage;
}
}  // namespace

std::optional<QString> AppDelegate::handleTestAssistantCommand(const QString& verb, const QString& rest) {
  if (verb != u"fake-assistant") return std::nullopt;
  return TestAssistant::shared().command(rest);
}

std::optional<QString> AppDelegate::handleKeyCommand(const QString& verb, const QString& rest) {
  if (verb != u"key") return std::nullopt;
  const auto [sub, raw] = CommandSupport::splitSubcommand(rest);
  // Trimmed first, so a key or question made only of blanks counts as empty and gets the usage
  // line.
  const QString argument = Text::trimBlanks(raw);
  APIKeyStore& store = APIKeyStore::shared();
  if (sub == u"set") {
    if (argument.isEmpty()) return QStringLiteral("usage: key set <value>");
    // save() returns a status where 0 means stored, unlike clear() below, which returns true on
    // success.
    return store.save(argument) == 0 ? QStringLiteral("key stored") : QStringLiteral("key not stored");
  }
  if (sub == u"status") {
    const QString model = QStringLiteral(", model: ") + AssistantSettings::shared().apiModel();
    // Presence and reading are asked separately, because a key can exist and still fail to read,
    // which shows as "present, readable: no". The reply gives the saved ending, not the key.
    if (!store.hasKey()) return QStringLiteral("key: absent") + model;
    return QStringLiteral("key: present, readable: ") + (store.read() ? QStringLiteral("yes") : QStringLiteral("no")) +
           QStringLiteral(", ending: ") + store.savedEnding().value_or(QStringLiteral("none")) + model;
  }
  if (sub == u"clear") return store.clear() ? QStringLiteral("key cleared") : QStringLiteral("key not cleared");
  if (sub == u"model") {
    // Without an argument the model is only reported. Otherwise the setting is written and read
    // back, so the reply shows what apiModel() now returns.
    if (!argument.isEmpty()) AssistantSettings::shared().defaults().set(AssistantSettings::apiModelKey, argument);
    return QStringLiteral("model: ") + AssistantSettings::shared().apiModel();
  }
  if (sub == u"models") return listModels();
  if (sub == u"ask") {
    if (argument.isEmpty()) return QStringLiteral("usage: key ask <question>");
    return askOnce(argument);
  }
  // Any other word is one of the panel's key names, for the core "key" command.
  return std::nullopt;
}

QString AppDelegate::fakeOpenRouterCommand(const QString& text) {
  using OpenRouterAccount::FakeOpenRouter;
  FakeOpenRouter& fake = FakeOpenRouter::shared();
  // Cut at the first space only, so the value keeps any further spaces.
  const qsizetype space = text.indexOf(u' ');
  const QString word = space < 0 ? text : text.left(space);
  const QString value = space < 0 ? QString() : text.mid(space + 1);
  if (word == u"accept") {
    if (value.isEmpty()) return QStringLiteral("usage: settings openrouter fake accept <key>");
    fake.accepted.insert(value);
    return QStringLiteral("stand-in accepts that key");
  }
  if (word == u"offline") {
    // Only the exact word "off" ends the offline state; any other value, even none, starts it.
    fake.offline = value != u"off";
    return QStringLiteral("stand-in offline: ") + Text::boolean(fake.offline);
  }
  if (word == u"models") {
    fake.modelsFail = value == u"fail";
    // The cached list is dropped so that an earlier answer does not hide the new behaviour.
    OpenRouterAccount::clearCachedModels();
    return QStringLiteral("stand-in models: ") + (fake.modelsFail ? QStringLiteral("failing") : QStringLiteral("answering"));
  }
  if (word == u"log") return fake.log.isEmpty() ? QStringLiteral("no calls") : fake.log.join(u'\n');
  return kFakeUsage;
}

QString AppDelegate::openRouterSettingsCommand(const QString& text) {
  const auto [sub, argument] = CommandSupport::splitSubcommand(text);
  if (sub == u"fake") return fakeOpenRouterCommand(argument);
  if (sub == u"keychain") return keychainCommand(argument);

  openSettings();
  SettingsWindowController* settings = settingsController();
  if (!settings) return QStringLiteral("settings window not open");
  // The section is shown only when another one is in front, so a "type" followed by a "save" works
  // on the rows as they stand.
  if (settings->section() != BrevaneSettings::Section::assistant) settings->show(BrevaneSettings::Section::assistant);
  // The cast gives null both when there is no section and when it is of another type; either way
  // the reply still includes the report.
  auto* section = dynamic_cast<OpenRouterKeySection*>(settings->openRouterSection.get());
  const auto report = [settings] { return settings->openRouterReport().join(u'\n'); };
  if (!section) return QStringLiteral("the OpenRouter rows are not showing\n") + report();
  // The empty branch is needed: "state" changes nothing, yet it must reach the shared report below
  // instead of the help text.
  if (sub == u"state" || sub.isEmpty()) {
  } else if (sub == u"type") {
    section->typeKey(argument);
  } else if (sub == u"save") {
    section->save();
  } else if (sub == u"remove") {
    section->remove();
  } else if (sub == u"model") {
    // "model" types the text and then commits it, while "search" types into the same field and
    // only filters.
    section->typeModel(argument);
    section->commitModel();
  } else if (sub == u"search") {
    section->typeModel(argument);
    section->filter(argument);
  } else {
    return kOpenRouterHelp;
  }
  return report();
}
