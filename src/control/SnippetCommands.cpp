// The "snippet" family (the snippet store, expansion, rows, shortcuts and the text typer) and the
// "expander" family (the typing expander, fed simulated typing into the text test host).
#include <QDateTime>
#include <QStringList>

#include "control/CommandSupport.h"
#include "control/ControlServer.h"
#include "foundation/BrevaneSettings.h"
#include "foundation/Characters.h"
#include "foundation/Testing.h"
#include "frontapp/TestHostWindow.h"
#include "frontapp/WorkingApplication.h"
#include "platform/x11/Pasteboard.h"
#include "settings/SettingsWindow.h"
#include "settings/TypingExpansionSettingsView.h"
#include "shell/AppDelegate.h"
#include "snippets/SnippetHotKeys.h"
#include "snippets/SnippetStore.h"
#include "snippets/TextTyper.h"
#include "snippets/TypingExpander.h"

namespace {
const QString kSnippetHelp =
    QStringLiteral("snippet list | add | expand | results | delete | move | hotkey | return | shortcuts | fire | type | reset");
const QString kExpanderHelp = QStringLiteral(
    "expander on | off | status | prefix <text> | feed <text> | buffer | secure on|off|real | settings-pane | "
    "settings-click");
const QString kNoSnippet = QStringLiteral("no snippet with that identifier");

// Turns the two characters backslash and n into one line feed, so a one-line command can carry a
// text of several lines. The parameter is a copy, so the caller's string is not changed.
QString unescaped(QString text) { return text.replace(QStringLiteral("\\n"), QStringLiteral("\n")); }

// Gives one line a snippet: identifier, trigger and name, in the order of the list. The identifier
// comes first because delete, move, hotkey and return all ask for it.
QString listing(const QList<Snippet>& snippets) {
  QStringList lines;
  for (const Snippet& s : snippets) lines << s.id + QStringLiteral(" | ") + s.trigger + QStringLiteral(" | ") + s.name;
  return lines.join(u'\n');
}

// Changes one snippet, then takes its shortcuts again; the reply is the shortcuts' report.
QString changeAndReload(const QString& id, const std::function<void(Snippet&)>& change) {
  // "Unchanged" is answered as an unknown identifier, and "too large" with the store's own
  // sentence. Both return before the reload, so the registered shortcuts are left alone when
  // nothing was stored.
  const StoreChange changed = SnippetStore::shared().update(id, change);
  if (changed == StoreChange::unchanged) return kNoSnippet;
  if (changed == StoreChange::tooLarge) return SnippetStore::shared().tooLarge();
  // The reload has to come before describe(), or the reply would tell of the shortcuts from before
  // the change.
  SnippetHotKeys::shared().reload();
  return SnippetHotKeys::shared().describe();
}

// Decodes a snippet file and lists what it holds; the decoded snippets are only printed here, not
// added to the store. A file that cannot be read and one that cannot be decoded get different
// replies, the second with the decoder's reason.
QString readFile(const QString& path) {
  const std::optional<QByteArray> bytes = CommandSupport::readArgumentFile(path);
  if (!bytes) return QStringLiteral("could not read that file");
  QString error;
  const std::optional<QList<Snippet>> snippets = SnippetStore::decode(*bytes, &error);
  if (!snippets) return QStringLiteral("could not decode: ") + error;
  QStringList lines;
  // The hotkey stands in quotes so that a snippet without one shows as '' and not as a gap.
  for (const Snippet& s : *snippets)
    lines << s.name + QStringLiteral(" | ") + s.body + QStringLiteral(" | hotkey: '") + s.hotkey +
                 QStringLiteral("' | pressReturn: ") + (s.pressReturn ? QStringLiteral("true") : QStringLiteral("false"));
  return lines.join(u'\n');
}
}  // namespace

std::optional<QString> AppDelegate::handleSnippetCommand(const QString& verb, const QString& rest) {
  if (verb != u"snippet") return std::nullopt;
  const auto [sub, argument] = CommandSupport::splitSubcommand(rest);
  SnippetStore& store = SnippetStore::shared();
  if (sub == u"list") return listing(store.items());
  if (sub == u"add") {
    const QStringList parts = argument.split(u'|');
    if (parts.size() < 3) return QStringLiteral("snippet add <name>|<trigger>|<body>");
    // The body is all that follows the second bar, joined again with its own bars: "a|b|c|d" gives
    // the name a, the trigger b and the body "c|d". Fewer than three parts were turned away above.
    const QString body = unescaped(parts.mid(2).join(u'|'));
    const std::optional<Snippet> added = store.add(parts[0], parts[1], body);
    // An empty result from add() is answered as a store grown too large.
    return added ? QStringLiteral("added ") + added->id : SnippetStore::shared().tooLarge();
  }
  if (sub == u"expand") {
    return ControlServer::answerLater([&](const ControlServer::Answer& answer) {
      // The callback holds its own copy of `answer`, so it stays valid however late the expansion
      // comes.
      SnippetStore::expandNow(unescaped(argument), [answer](const std::optional<SnippetStore::Expansion>& expansion) {
        // No expansion is reported as a pasteboard that did not answer. The return matters: it
        // keeps the lines below from reading an empty optional and from answering a second time.
        if (!expansion) return answer(Pasteboard::kUnanswered);
        answer(QStringLiteral("cursor: ") +
               (expansion->cursorOffset ? QString::number(*expansion->cursorOffset) : QStringLiteral("none")) +
               QStringLiteral("\ntext: ") + expansion->text);
      });
    });
  }
  if (sub == u"results") {
    QStringList lines;
    // At most five rows are asked for, and a row without a payload prints an empty text after the
    // bars.
    for (const SearchResult& row : store.results(argument, 5))
      lines << row.title + QStringLiteral(" || ") + row.payload.value_or(QString());
    return lines.isEmpty() ? QStringLiteral("no snippet matches") : lines.join(u'\n');
  }
  if (sub == u"delete") return store.remove(argument) ? QStringLiteral("deleted") : QStringLiteral("no such snippet");
  if (sub == u"move") {
    const QStringList pieces = argument.split(u' ', Qt::SkipEmptyParts);
    // There must be exactly two pieces, the second an integer. One piece, three pieces or a
    // position that is no number all leave `to` empty and get the usage line; doubled spaces do no
    // harm because empty parts are skipped.
    const std::optional<qint64> to = pieces.size() == 2 ? CommandSupport::parseInteger(pieces[1]) : std::nullopt;
    if (!to) return QStringLiteral("snippet move <id> <position>");
    return store.move(pieces[0], *to) ? QStringLiteral("moved") : QStringLiteral("could not move");
  }
  if (sub == u"hotkey") {
    const auto [id, spec] = CommandSupport::splitSubcommand(argument);
    if (id.isEmpty()) return QStringLiteral("usage: snippet hotkey <id> <spec>");
    // Only the identifier has to be there: an empty spec is written to the snippet as an empty
    // hotkey. The capture `spec = spec` makes a plain copy, since C++17 does not let a lambda
    // capture a structured binding by name.
    return changeAndReload(id, [spec = spec](Snippet& s) { s.hotkey = spec; });
  }
  if (sub == u"return") {
    // Splits at the first space: in "abc true" it is at 3, so the value is read from position 4
    // and the identifier is the first 3 characters. With no space, `value` stays empty and the
    // usage line returns before left() could be called with -1.
    const qsizetype space = argument.indexOf(u' ');
    const std::optional<bool> value =
        space < 0 ? std::nullopt : BrevaneSettings::boolean(argument.mid(space + 1));
    if (!value) return QStringLiteral("usage: snippet return <id> <true|false>");
    return changeAndReload(argument.left(space), [value](Snippet& s) { s.pressReturn = *value; });
  }
  if (sub == u"readfile") return readFile(argument);
  if (sub == u"shortcuts") return SnippetHotKeys::shared().describe();
  if (sub == u"fire")
    return ControlServer::answerLater(
        [&](const ControlServer::Answer& answer) { SnippetHotKeys::shared().fire(argument, answer); });
  if (sub == u"type") return TextTyper::type(argument).describe();
  if (sub == u"reset") {
    store.resetToDefaults();
    return QStringLiteral("reset");
  }
  return kSnippetHelp;
}

// Is called from handleTextActionsCommand(), which has already split the rest and turned each
// written \n in the argument into a line feed, so nothing here unescapes again.
QString AppDelegate::expanderCommand(const QString& sub, const QString& argument) {
  TypingExpander& expander = TypingExpander::shared();
  if (sub == u"on") return expander.setEnabled(true);
  if (sub == u"off") return expander.setEnabled(false);
  if (sub == u"status") return expander.status();
  if (sub == u"prefix") {
    // setPrefix() gives back a sentence when it refuses the prefix and nothing when it takes it.
    if (const std::optional<QString> refusal = expander.setPrefix(argument)) return QStringLiteral("refused: ") + *refusal;
    return expander.status();
  }
  if (sub == u"feed") {
    feedExpander(argument);
    return expander.status();
  }
  if (sub == u"buffer") {
    // The quotes make spaces at either end of the buffer visible.
    return QStringLiteral("buffer: '") + expander.buffer + QStringLiteral("'\nbufferLength: ") +
           QString::number(Characters::count(expander.buffer)) + QStringLiteral("\ncapacity: ") +
           QString::number(expander.capacity());
  }
  if (sub == u"secure") {
    // The override has three states: "on" and "off" force an answer, and "real" empties the
    // optional so that nothing is forced any more.
    if (argument == u"on") expander.secureInputForTesting = true;
    else if (argument == u"off") expander.secureInputForTesting = false;
    else if (argument == u"real") expander.secureInputForTesting.reset();
    else return QStringLiteral("usage: expander secure on|off|real");
    return expander.status();
  }
  if (sub == u"settings-pane" || sub == u"settings-click") {
    openSettings();
    // The order counts: the window is opened first, then the snippets section is shown, and only
    // then is the view looked up. The controller is fetched after openSettings() for the same
    // reason.
    if (SettingsWindowController* settings = settingsController()) settings->show(BrevaneSettings::Section::snippets);
    TypingExpansionSettingsView* view = TypingExpansionSettingsView::current();
    if (!view) return QStringLiteral("the expansion settings were not built");
    if (sub == u"settings-pane") return view->describe();
    view->clickToggle();
    // Both sides are reported after the click, so a test can compare what the view shows with the
    // expander's own state.
    return view->describe() + u'\n' + expander.status();
  }
  return kExpanderHelp;
}

// Plays a text as if it were typed, one token or one character at a time, to the test host and the
// expander alike. With an empty host, "ab{back}c" inserts a and b, deletes the b and inserts c:
// the expander receives four inputs, and the host holds "ac" if the expander itself changes
// nothing. The position goes 0, 1, 2, 8, 9.
void AppDelegate::feedExpander(const QString& text) {
  TypingExpander& expander = TypingExpander::shared();
  TextTestHost* host = nullptr;
  // Without the control channel `host` stays null, and the expander alone receives the input.
  if (Testing::controlEnabled()) {
    WorkingApplication::shared().remember(std::nullopt);
    host = &TestHostWindow::ensure();
  }
  using Kind = TypingExpander::Input::Kind;
  const std::pair<QString, Kind> tokens[] = {{QStringLiteral("{back}"), Kind::backspace},
                                             {QStringLiteral("{return}"), Kind::boundary},
                                             {QStringLiteral("{click}"), Kind::click},
                                             {QStringLiteral("{switch}"), Kind::applicationSwitch}};
  qsizetype at = 0;
  while (at < text.size()) {
    const QStringView rest = QStringView(text).mid(at);
    bool token = false;
    for (const auto& [word, kind] : tokens) {
      if (!rest.startsWith(word)) continue;
      // Only a backspace edits the host; the other three tokens go to the expander alone. The host
      // is changed before the expander hears of the key, here and for typed characters, so
      // whatever the expander does in response meets a text that is up to date.
      if (kind == Kind::backspace && host) host->deleteBackward();
      expander.receive({kind, {}});
      at += word.size();
      token = true;
      break;
    }
    if (token) continue;
    // A brace that starts no known token is typed like any other character. One character may take
    // several QChars, so the position moves on by its length. Without an end, the whole remainder
    // is taken, which is never empty here, so the loop cannot stall.
    const qsizetype end = Characters::endOfFirst(rest, 1).value_or(rest.size());
    const QString character = rest.left(end).toString();
    if (host) host->insertText(character);
    expander.receive(TypingExpander::Input::typed(character));
    at += end;
  }
}
