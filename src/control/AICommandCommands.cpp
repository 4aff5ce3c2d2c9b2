// The "aicommand" family: the AI command panel driven as its shortcut, its keys and a click
// would, its picture, the session-bus entry, the shortcut, the saved prompts and their settings.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include "control/CommandSupport.h"
#include "foundation/PrivateStore.h"
#include "foundation/Text.h"
#include "platform/x11/Pasteboard.h"
#include "platform/x11/RunningApplications.h"
#include "settings/AICommandSettingsView.h"
#include "settings/SettingsWindow.h"
#include "platform/x11/HotKey.h"
#include "shell/AppDelegate.h"
#include "snippets/AICommandController.h"
#include "snippets/AICommandPanel.h"
#include "snippets/AICommandServices.h"
#include "snippets/AICommands.h"
#include "snippets/TextActionSettings.h"
#include "ui/BrevaneTextField.h"

namespace {
const QString kHelp = QStringLiteral(
    "aicommand press | snapshot | list | filter <text> | choose <name> | key <return|escape|down|up|cmd+c> | image "
    "<path> | service <user data>|<text> | services | shortcut [<spec>|off] | prompts <…> | settings-pane | "
    "settings-add <name>|<instruction>");
const QString kPromptsHelp = QStringLiteral(
    "aicommand prompts list | add <name>|<instruction> | edit <name>|<name>|<instruction> | delete <name> | move "
    "<name> <position> | store | readfile <path>");
const QString kNotBuilt = QStringLiteral("the AI command settings were not built");

// Returns a copy of the first saved prompt whose name matches exactly, case included. Where two
// prompts share a name, edit, delete and move reach only the first.
std::optional<SavedPrompt> promptNamed(const QString& name) {
  for (const SavedPrompt& p : SavedPromptStore::shared().items())
    if (p.name == name) return p;
  return std::nullopt;
}

// Runs one "aicommand prompts" word against the shared store. Prompts are found by name here and
// then changed through their id; a word that matches no branch gets the help text.
QString promptsCommand(const QString& rest) {
  const auto [sub, argument] = CommandSupport::splitSubcommand(rest);
  SavedPromptStore& store = SavedPromptStore::shared();
  if (sub == u"list") {
    const QList<SavedPrompt> prompts = store.items();
    QStringList lines{QStringLiteral("count: ") + QString::number(prompts.size())};
    for (qsizetype i = 0; i < prompts.size(); ++i)
      lines << QStringLiteral("[%1] ").arg(i) + prompts[i].name + QStringLiteral(" | ") + prompts[i].instruction;
    return lines.join(u'\n');
  }
  if (sub == u"add") {
    // The split must give exactly two parts, so an instruction that itself holds a '|' is answered
    // with the usage line.
    const QStringList parts = argument.split(u'|');
    if (parts.size() != 2) return QStringLiteral("usage: aicommand prompts add <name>|<instruction>");
    const std::optional<SavedPrompt> added = store.add(parts[0], parts[1]);
    return added ? QStringLiteral("added: ") + added->name : store.tooLarge();
  }
  if (sub == u"edit") {
    const QStringList parts = argument.split(u'|');
    // The name is looked up only when there are three parts, so a wrong count and an unknown name
    // both end in the usage line. "Fix|Fix it|Correct the text" finds Fix, renames it to "Fix it"
    // and replaces its instruction.
    const auto prompt = parts.size() == 3 ? promptNamed(parts[0]) : std::nullopt;
    if (!prompt) return QStringLiteral("usage: aicommand prompts edit <current name>|<name>|<instruction>");
    if (store.update(prompt->id, parts[1], parts[2]) == StoreChange::tooLarge) return store.tooLarge();
    return QStringLiteral("edited: ") + parts[1];
  }
  if (sub == u"delete") {
    const auto prompt = promptNamed(argument);
    if (!prompt) return QStringLiteral("no saved prompt called ") + argument;
    store.remove(prompt->id);
    return QStringLiteral("deleted: ") + argument;
  }
  if (sub == u"move") {
    // The position is what follows the last space, because a name may hold spaces itself: "Fix my
    // text 2" gives the name "Fix my text" and position 2. Without a space, or with a last word
    // that is not an integer, no lookup is made and the usage line is returned.
    const qsizetype blank = argument.lastIndexOf(u' ');
    const auto position = blank < 0 ? std::nullopt : CommandSupport::parseInteger(argument.mid(blank + 1));
    const auto prompt = position ? promptNamed(argument.left(blank)) : std::nullopt;
    if (!prompt) return QStringLiteral("usage: aicommand prompts move <name> <position>");
    if (!store.move(prompt->id, *position)) return QStringLiteral("could not move");
    return QStringLiteral("moved: ") + prompt->name + QStringLiteral(" to ") + QString::number(*position);
  }
  if (sub == u"store") {
    // Flushed first, so that the permissions below are read after any pending write.
    store.flush();
    const QString path = PrivateStore::url(QStringLiteral("ai-prompts.json"));
    return QStringLiteral("path: ") + path + QStringLiteral("\npermissions: ") + PrivateStore::permissions(path);
  }
  if (sub == u"readfile") {
    const std::optional<QByteArray> raw = CommandSupport::readArgumentFile(argument);
    if (!raw) return QStringLiteral("could not read that file");
    QString error;
    // Decoding gives a separate list that is only printed; nothing from the file is added to the
    // shared store here.
    const auto prompts = SavedPromptStore::decode(*raw, &error);
    if (!prompts) return QStringLiteral("could not decode: ") + error;
    QStringList lines;
    // A prompt read without an identifier is given a fresh one: the raw file says which had none.
    const QJsonArray elements = QJsonDocument::fromJson(*raw).array();
    // Pairs each decoded prompt with the raw element at the same index, which relies on decode()
    // keeping the file's order and dropping no element. An index past the end or an element that
    // is not an object yields an empty value, so it counts as having no identifier.
    for (qsizetype i = 0; i < prompts->size(); ++i) {
      const QJsonValue id = elements.at(i).toObject().value(QStringLiteral("id"));
      // An identifier that is an empty string or not a string at all is reported as missing too.
      const bool present = id.isString() && !id.toString().isEmpty();
      lines << (*prompts)[i].name + QStringLiteral(" | ") + (*prompts)[i].instruction + QStringLiteral(" | id: ") +
                   (present ? QStringLiteral("present") : QStringLiteral("missing"));
    }
    return lines.join(u'\n');
  }
  return kPromptsHelp;
}
}  // namespace

// Runs one "aicommand" word through the shared controller. The press, filter, choose, key and
// service branches finish with controller.snapshot(), so their reply shows the panel after the
// action.
QString AppDelegate::aiCommand(const QString& sub, const QString& argument) {
  AICommandController& controller = AICommandController::shared();
  if (sub == u"press") {
    // The frontmost application is remembered before the panel opens, since opening it could
    // change which one is in front.
    WorkingApplication::shared().remember(RunningApplications::shared().frontmostApplication());
    controller.open(std::nullopt, UsageData::Event::aiCommandFromShortcut);
    return controller.snapshot();
  }
  if (sub == u"snapshot") return controller.snapshot();
  if (sub == u"list") {
    QStringList names;
    for (const AICommand& c : AICommand::all()) names << c.name;
    return names.join(u'\n');
  }
  if (sub == u"filter") {
    // Both the visible field and the controller's filter are set, so the text shown and the list
    // agree without relying on the field to announce its change.
    controller.view()->field()->setText(argument);
    controller.setFilter(argument);
    return controller.snapshot();
  }
  if (sub == u"choose") {
    // A name is tried only in the choosing state. Any other state gets its own message with the
    // snapshot, which tells a wrong moment from an unknown name.
    if (controller.state != AICommandController::State::choosing)
      return QStringLiteral("not choosing a command\n") + controller.snapshot();
    if (!controller.choose(argument)) return QStringLiteral("no command called ") + argument;
    return controller.snapshot();
  }
  if (sub == u"key") {
    // Return, down and up pass through handleKey() as numeric key codes, while escape and cmd+c
    // call cancel() and copyResult() directly and so do not exercise the controller's key
    // handling.
    if (argument == u"return") controller.handleKey(36);
    else if (argument == u"escape") controller.cancel();
    else if (argument == u"down") controller.handleKey(125);
    else if (argument == u"up") controller.handleKey(126);
    else if (argument == u"cmd+c") controller.copyResult();
    else return QStringLiteral("unknown key: ") + argument;
    return controller.snapshot();
  }
  if (sub == u"image") return controller.panel()->writeImage(argument);
  if (sub == u"service") {
    const QStringList parts = argument.split(u'|');
    if (parts.size() != 2) return QStringLiteral("usage: aicommand service <user data>|<text>");
    // Each call makes its own pasteboard with a fresh UUID in its name, so the text is handed over
    // without going through the general clipboard and two calls cannot mix their contents.
    const std::unique_ptr<Pasteboard> board =
        Pasteboards::makePrivate(QStringLiteral("com.mirelquist.brevane.service.") + QUuid::createUuid().toString(QUuid::WithoutBraces));
    board->clearContents();
    board->setString(parts[1]);
    // The first part goes along as the user data, the second is already on the board as the text.
    // A returned value is the reason for a refusal; an empty optional means the call was taken.
    const std::optional<QString> refusal = AICommandServices::shared().perform(*board, parts[0]);
    // Released only once perform() has returned, because that call works on the board by
    // reference.
    board->release();
    if (refusal) return QStringLiteral("refused: ") + *refusal;
    return controller.snapshot();
  }
  if (sub == u"services") {
    QStringList lines;
    for (const AICommandServices::Item& item : AICommandServices::items()) {
      QString runs = QStringLiteral("the command list");
      // The id "choose" means the command list itself, so it is not looked up. Any other id that
      // matches no command is printed as "unknown".
      if (item.commandID != u"choose") {
        const auto command = AICommand::command(item.commandID);
        runs = command ? command->name : QStringLiteral("unknown");
      }
      lines << QStringLiteral("item: ") + item.title + QStringLiteral(" -> ") + runs;
    }
    // The entry is a method of the program's own bus object, so it always answers the call.
    lines << QStringLiteral("respondsToMessage: true");
    lines << QStringLiteral("providerRegistered: ") + Text::boolean(AICommandServices::shared().isInstalled());
    lines << QStringLiteral("lastCall: ") + AICommandServices::shared().lastCall;
    return lines.join(u'\n');
  }
  if (sub == u"shortcut") {
    if (!argument.isEmpty()) {
      // Without an argument the shortcut is only reported. "off" is passed on as an empty string,
      // and a returned value is a refusal that ends the command before the report.
      if (const auto refusal = controller.setShortcut(argument == u"off" ? QString() : argument))
        return QStringLiteral("refused: ") + *refusal;
    }
    // The saved setting and the live hot key are read separately, so a shortcut that is stored but
    // not registered shows up as "registered: none".
    const HotKey* hotKey = controller.hotKey();
    return QStringLiteral("aiCommandShortcut: ") + TextActionSettings::current().aiCommandShortcut +
           QStringLiteral("\nregistered: ") + (hotKey ? hotKey->spec().spec() : QStringLiteral("none"));
  }
  if (sub == u"prompts") return promptsCommand(argument);
  // Opens the settings window before asking for its controller, switches to the assistant section
  // and returns the view now in place. The result can be null, so both callers check it before
  // use.
  const auto openPane = [this]() -> AICommandSettingsView* {
    openSettings();
    if (settingsController()) settingsController()->show(BrevaneSettings::Section::assistant);
    return AICommandSettingsView::current();
  };
  if (sub == u"settings-pane") {
    AICommandSettingsView* view = openPane();
    return view ? view->describe() : kNotBuilt;
  }
  if (sub == u"settings-add") {
    const QStringList parts = argument.split(u'|');
    if (parts.size() != 2) return QStringLiteral("usage: aicommand settings-add <name>|<instruction>");
    AICommandSettingsView* view = openPane();
    if (!view) return kNotBuilt;
    // The steps follow the form's own order: start a new prompt, fill both fields, then save. The
    // form message is read after save(), so the reply carries the outcome of saving.
    view->newPrompt();
    view->nameField()->setText(parts[0]);
    view->instructionField()->setText(parts[1]);
    view->save();
    return view->formMessage() + u'\n' + view->describe();
  }
  return kHelp;
}
