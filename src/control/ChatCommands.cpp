// The control channel's "chat" family: the conversation state of the panel, the model and attach
// menus of the chat controls, attachments, the request a question would make, the transcript's
// rendering, its Copy buttons and scrolling, and the saved conversations with their setting.
#include <QMenu>
#include <QPointer>
#include <QScrollBar>

#include "ai/AI.h"
#include "chat/ChatAttachments.h"
#include "shell/ChatControls.h"
#include "shell/ChatTranscriptView.h"
#include "chat/ConversationSettingsView.h"
#include "chat/ConversationStore.h"
#include "control/CommandSupport.h"
#include "control/ControlServer.h"
#include "engine/SearchEngine.h"
#include "foundation/PrivateStore.h"
#include "foundation/Text.h"
#include "platform/x11/Pasteboard.h"
#include "ui/PillLabel.h"
#include "ui/KeyboardButton.h"
#include "shell/AppDelegate.h"
#include "shell/LauncherPanel.h"
#include "shell/PanelContentView.h"
#include "ui/ResultIcons.h"

namespace {
// The answer for a "chat" subcommand that none of the branches in handleChatCommand takes, an
// empty one included. It is plain text kept by hand, so a new branch needs its own entry here.
const QString kHelp = QStringLiteral(
    "chat state | models | attach-menu | model <assistant> <model|default> | attach clipboard|screenshot|file "
    "<path>|fixture <path>|selected | shortcut [shift+]<key> | detach <n> | invocation [<assistant> <model>] | render | "
    "copy-code <n> | scroll top|bottom|report | maker <model id> | saved | saved-ready | settings-report | "
    "settings-delete <id> | settings-delete-all");
const QString kNoSetting = QStringLiteral("the conversations setting is not on screen");

// Strips spaces and tabs from both ends and leaves other whitespace, such as newlines, in place.
// For "  x y " the ends stop at a = 2 and b = 5, so mid(2, 3) gives "x y"; an all-blank string
// makes a meet b and gives an empty one.
QString trimBlanks(const QString& s) {
  qsizetype a = 0, b = s.size();
  while (a < b && (s[a] == u' ' || s[a] == u'\t')) ++a;
  while (b > a && (s[b - 1] == u' ' || s[b - 1] == u'\t')) --b;
  return s.mid(a, b - a);
}

// Gives the first word and everything after it, with the spacing inside the remainder kept, so a
// file path may contain spaces: "file /tmp/a b.png" gives "file" and "/tmp/a b.png". Text without
// a word gives two empty strings.
std::pair<QString, QString> firstAndRest(const QString& text) {
  const QStringList parts = text.split(u' ', Qt::SkipEmptyParts);
  if (parts.isEmpty()) return {};
  // The search for the separator starts at the first word, because a leading space would otherwise
  // be taken for it. In "  file a" the word starts at 2, the separator is found at 6 and the rest
  // is "a".
  const qsizetype space = text.indexOf(u' ', text.indexOf(parts.first()));
  return {parts.first(), space < 0 ? QString() : trimBlanks(text.mid(space + 1))};
}

QString summaries(const QList<ChatAttachment>& list) {
  QStringList out;
  for (const ChatAttachment& a : list) out << ChatAttachmentText::summary(a);
  return out.join(QStringLiteral("; "));
}

// One fact per line, read from the engine without changing it. "route" is the route in effect,
// while "routeChosen" says "settings" when the engine holds no route of its own.
QString stateReport(const SearchEngine& engine) {
  QStringList lines;
  lines << QStringLiteral("mode: ") +
               (engine.mode() == SearchEngine::Mode::conversation ? QStringLiteral("conversation") : QStringLiteral("search"));
  lines << QStringLiteral("route: ") + engine.effectiveRoute().displayName();
  lines << QStringLiteral("routeChosen: ") +
               (engine.route() ? AssistantKind::rawValue(engine.route()->assistant) + u' ' + engine.route()->model
                               : QStringLiteral("settings"));
  lines << QStringLiteral("conversation: ") + engine.conversationID.value_or(QStringLiteral("none"));
  lines << QStringLiteral("pending: ") + summaries(engine.pendingAttachments());
  lines << QStringLiteral("status: ") + engine.status();
  lines << QStringLiteral("thinking: ") + Text::boolean(engine.isThinking());
  const auto& turns = engine.transcript();
  // The index is the turn's place in the whole transcript, so the numbers skip over turns without
  // attachments.
  for (qsizetype i = 0; i < turns.size(); ++i)
    if (!turns[i].attachments.isEmpty())
      lines << QStringLiteral("turn[%1] attachments: ").arg(i) + summaries(turns[i].attachments);
  // Image files are listed for the sent turns first and then for the pending attachments; an
  // attachment without an image path adds no line.
  for (const auto& turn : turns)
    for (const ChatAttachment& a : turn.attachments)
      if (!a.imagePath.isEmpty()) lines << QStringLiteral("imageFile: ") + a.imagePath;
  for (const ChatAttachment& a : engine.pendingAttachments())
    if (!a.imagePath.isEmpty()) lines << QStringLiteral("imageFile: ") + a.imagePath;
  return lines.join(u'\n');
}

// Describes the whole pending list, not just the latest addition. If the list is empty the
// engine's status follows as the explanation; otherwise the status is added when there is one, so
// a message about one attachment still shows beside earlier ones.
QString attachReply(const SearchEngine& engine) {
  if (engine.pendingAttachments().isEmpty()) return QStringLiteral("nothing attached: ") + engine.status();
  QString reply = QStringLiteral("pending: ") + summaries(engine.pendingAttachments());
  if (!engine.status().isEmpty()) reply += QStringLiteral("\nstatus: ") + engine.status();
  return reply;
}

QString savedReport() {
  ConversationStore& store = ConversationStore::shared();
  // The flush comes before the summaries and the file's permissions are read, so both describe the
  // store after it.
  store.flush();
  const QList<ConversationSummary> all = store.summaries();
  QStringList lines{QStringLiteral("count: %1").arg(all.size()), QStringLiteral("path: ") + store.file(),
                    QStringLiteral("permissions: ") + PrivateStore::permissions(store.file()),
                    QStringLiteral("loadFailed: ") + (store.loadFailed() ? QStringLiteral("true") : QStringLiteral("false")),
                    QStringLiteral("searchPrepared: ") + Text::boolean(store.searchPrepared())};
  // The texts go through a single arg() call, which fills the places in one pass, so a title that
  // itself contains "%3" is printed as it stands.
  for (const ConversationSummary& c : all)
    lines << QStringLiteral("[%1] %2  turns=%3  assistant=%4  model=%5")
                 .arg(c.id, c.title, QString::number(c.turns), c.assistant, c.model);
  return lines.join(u'\n');
}

QString scrollReport(ChatTranscriptView* view) {
  return QStringLiteral("scrollY: %1\ncontentHeight: %2\nvisibleHeight: %3\nshowingEnd: %4\nfollowing: %5")
      .arg(view->verticalScrollBar()->value())
      .arg(qint64(view->contentHeight()))
      .arg(view->viewport()->height())
      .arg(view->isShowingEnd() ? QStringLiteral("true") : QStringLiteral("false"))
      .arg(view->following() ? QStringLiteral("true") : QStringLiteral("false"));
}
}  // namespace

// Returns no value for a verb other than "chat", which sets "not mine" apart from an answer. Each
// branch below returns, so the order of the tests matters only where two would match the same
// word.
std::optional<QString> AppDelegate::handleChatCommand(const QString& verb, const QString& rest) {
  if (verb != u"chat") return std::nullopt;
  SearchEngine* engine = SearchEngine::current();
  // The panel and the engine are dereferenced from here on without further checks, so this test
  // has to stay ahead of the lines below.
  if (!panel_ || !engine) return QStringLiteral("the panel does not exist yet");
  PanelContentView* content = panel_->content();
  ChatControls* chat = content->chat();
  ChatTranscriptView* transcript = content->transcriptView();
  const auto [sub, rawArgument] = CommandSupport::splitSubcommand(rest);
  const QString argument = trimBlanks(rawArgument);

  if (sub == u"state") return stateReport(*engine);
  if (sub == u"models" || sub == u"attach-menu") {
    // The titles are read after show(), since they belong to the menu shown last.
    if (sub == u"models") chat->show(chat->modelMenu(), chat->modelButton());
    else chat->show(chat->attachMenu(), chat->attachButton());
    return chat->lastMenuTitles().join(u'\n');
  }
  if (sub == u"model") {
    static const QString usage = QStringLiteral("usage: chat model <codex|claude|apiKey> <model|default>");
    const auto [name, model] = firstAndRest(argument);
    const std::optional<Assistant> assistant = AssistantKind::fromRaw(name);
    if (!assistant) return usage;
    // A missing model and the word "default" both become an empty model in the route: "chat model
    // codex default" chooses codex with no model named.
    const QString chosen = model.isEmpty() || model == u"default" ? QString() : model;
    // choose() hands back a reason when it refuses. On success the reply reads the effective route
    // again instead of echoing the argument, so it shows what the engine now uses.
    if (const auto refusal = engine->choose(AIRoute{*assistant, chosen})) return QStringLiteral("refused: ") + *refusal;
    return QStringLiteral("route: ") + engine->effectiveRoute().displayName();
  }
  if (sub == u"attach") {
    const auto [source, path] = firstAndRest(argument);
    if (source == u"clipboard" || source == u"screenshot") {
      // The clipboard's owner may take its time: the reply comes once the attachment has.
      return ControlServer::answerLater([&](const ControlServer::Answer& answer) {
        const QString title = source == u"clipboard" ? QStringLiteral("Clipboard") : QStringLiteral("Screenshot");
        chat->pick(title, chat->attachMenu());
        // The callback can run after this command has returned, when the engine may be gone: the
        // QPointer then reads as null, and the waiting caller still gets an answer. The answer
        // function is captured by copy for the same reason.
        QPointer<SearchEngine> weak(engine);
        engine->afterAttaching([weak, answer] {
          answer(weak ? attachReply(*weak) : QStringLiteral("the panel does not exist yet"));
        });
      });
    }
    if (source == u"file") {
      if (path.isEmpty()) return QStringLiteral("usage: chat attach file <path>");
      engine->attach(ChatAttachments::fromFile(path));
      return attachReply(*engine);
    }
    if (source == u"fixture") {
      if (path.isEmpty()) return QStringLiteral("usage: chat attach fixture <image path>");
      engine->attach(ChatAttachments::fixtureScreenshot(path));
      return attachReply(*engine);
    }
    // The action is looked up by the title that ResultActions gives it, so a renamed action needs
    // no change here. The pending list is added whatever the action replied.
    if (source == u"selected")
      return content->runActionNamed(ResultActions::title(ResultAction::attachToQuestion)) +
             QStringLiteral("\npending: ") + summaries(engine->pendingAttachments());
    return QStringLiteral("usage: chat attach clipboard | screenshot | file <path> | fixture <path> | selected");
  }
  if (sub == u"shortcut") {
    QString key = argument;
    // The prefix is six characters long, so "shift+a" leaves the key "a" with shift set.
    const bool shift = key.startsWith(QStringLiteral("shift+"));
    if (shift) key = key.mid(6);
    if (!content->handleChatShortcut(key, shift)) return QStringLiteral("shortcut not used");
    return QStringLiteral("shortcut used\n") + chat->lastMenuTitles().join(u'\n');
  }
  if (sub == u"detach") {
    // The range is checked before the cast to int, because 4294967296 would otherwise narrow to 0
    // and press the first attachment's button. pressRemove() stands last, so it runs only with a
    // valid number.
    const std::optional<qint64> index = CommandSupport::parseInteger(argument);
    if (!index || *index < 0 || *index > INT_MAX || !chat->pressRemove(int(*index)))
      return QStringLiteral("no attachment at ") + argument;
    return QStringLiteral("pending: ") + summaries(engine->pendingAttachments());
  }
  if (sub == u"invocation") {
    // Starts from the route in effect, and a known assistant in the argument replaces it for this
    // reply alone: choose() is not called, so the engine's own route stays. A name that is not an
    // assistant leaves the effective route in use.
    AIRoute route = engine->effectiveRoute();
    const auto [name, model] = firstAndRest(argument);
    if (const auto assistant = AssistantKind::fromRaw(name)) {
      QString chosen = model;
      if (chosen.isEmpty()) {
        // With no model named, codex and apiKey take theirs from the settings; for another
        // assistant the model stays empty.
        if (*assistant == Assistant::codex) chosen = AssistantSettings::shared().codexModel();
        else if (*assistant == Assistant::apiKey) chosen = AssistantSettings::shared().apiModel();
      }
      route = AIRoute{*assistant, chosen};
    }
    // The question is a fixed text, while the history and images come from the engine's request.
    // The route is passed separately, which is how the one built above takes effect.
    const ChatRequest request = engine->chatRequest(QStringLiteral("Invocation probe question"), true);
    return AI::describeInvocation(request.question, request.history, request.images, route);
  }
  if (sub == u"render") return transcript->renderReport();
  if (sub == u"copy-code") {
    const std::optional<qint64> index = CommandSupport::parseInteger(argument);
    if (!index || *index < 0 || *index > INT_MAX || !transcript->pressCopyButton(int(*index)))
      return QStringLiteral("no code block at ") + argument;
    // The reply is read back from the pasteboard after the button was pressed, so it shows what
    // arrived there and not what the transcript holds. Line breaks become a visible sign to keep
    // the copied code on one line.
    return CommandSupport::fromPasteboard(Pasteboards::general(), [](PasteboardReading& content) {
      QString copied = content.plainText().text;
      copied.replace(u'\n', QStringLiteral(" \u23CE "));
      return QStringLiteral("copied: ") + copied;
    });
  }
  if (sub == u"scroll") {
    // Any other argument, "report" and an empty one among them, moves nothing and just reads the
    // position.
    if (argument == u"top") transcript->scrollToTop();
    else if (argument == u"bottom") transcript->scrollToEnd();
    return scrollReport(transcript);
  }
  if (sub == u"maker") {
    const ModelMaker maker = ModelMakers::of(argument);
    // The route is built to get its display name and is not chosen, so asking about a model leaves
    // the conversation alone.
    return QStringLiteral("maker: ") + ModelMakers::rawValue(maker) + QStringLiteral("\nlogo: ") +
           ResultIcons::logoName(maker) + QStringLiteral("\nroute: ") + AIRoute{Assistant::apiKey, argument}.displayName();
  }
  if (sub == u"saved") return savedReport();
  // Whether the saved conversations' file is read, and how often the main thread waited for it,
  // asked without waiting for it.
  if (sub == u"saved-ready") {
    const ConversationStore& store = ConversationStore::shared();
    return QStringLiteral("searchPrepared: ") + Text::boolean(store.searchPrepared()) +
           QStringLiteral("\nmainThreadWaits: ") + QString::number(store.mainThreadWaits());
  }
  // The three commands work through the settings view on screen, so its presence is checked once
  // for all of them.
  if (sub == u"settings-report" || sub == u"settings-delete" || sub == u"settings-delete-all") {
    ConversationSettingsView* view = ConversationSettingsView::current();
    if (!view) return kNoSetting;
    if (sub == u"settings-report") return view->report();
    if (sub == u"settings-delete") {
      if (!view->deleteForTesting(argument))
        return QStringLiteral("no saved conversation ") + argument + QStringLiteral(" in the list");
      ConversationStore::shared().flush();
      return QStringLiteral("deleted\n") + view->report();
    }
    // Clicking the button takes the path a user's press would take. The store is flushed before
    // the view reports, as after a single deletion.
    view->deleteAllButton()->click();
    ConversationStore::shared().flush();
    return QStringLiteral("deleted all\n") + view->report();
  }
  return kHelp;
}
