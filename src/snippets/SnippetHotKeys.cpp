/*
 * Gives snippets global shortcuts and runs a press through to typed text. reload() sorts the
 * snippets that have a shortcut into two maps keyed by snippet identifier: shortcuts held, and
 * reasons for refusal. A press calls fire(), which looks the snippet up, has the store expand its
 * placeholders and hands the text to the typer. The clipboard or the typing may answer after
 * fire() has returned, so the final result line travels through callbacks and is kept for
 * describe(). The hooks installed at the end let item shortcuts use the same lookups and the same
 * fire().
 */
#include "snippets/SnippetHotKeys.h"

#include <QDateTime>
#include <QStringList>

#include "foundation/BrevaneLog.h"
#include "foundation/Characters.h"
#include "foundation/HotKeySpec.h"
#include "foundation/Testing.h"
#include "foundation/Text.h"
#include "frontapp/ItemHotKeys.h"
#include "platform/x11/HotKey.h"
#include "snippets/SnippetStore.h"
#include "snippets/TextTyper.h"
#include "updates/UsageData.h"

// Made on first use and never deleted, so the `this` that fire() hands to late callbacks stays
// valid.
SnippetHotKeys& SnippetHotKeys::shared() {
  static SnippetHotKeys* instance = new SnippetHotKeys();
  return *instance;
}

// Defined here because the header only declares HotKey: destroying the map of unique_ptr needs the
// complete type.
SnippetHotKeys::SnippetHotKeys() = default;
SnippetHotKeys::~SnippetHotKeys() = default;

void SnippetHotKeys::reload() {
  // Both maps are emptied before anything else, so entries of deleted snippets or of removed
  // shortcuts do not linger.
  registered_.clear();
  problems_.clear();
  if (Testing::isHeadless()) return;
  for (const Snippet& snippet : SnippetStore::shared().items()) {
    if (snippet.hotkey.isEmpty()) continue;
    const std::optional<HotKeySpec> spec = HotKeySpec::parse(snippet.hotkey);
    if (!spec) {
      problems_[snippet.id] = snippet.hotkey + QStringLiteral(" is not a shortcut.");
      continue;
    }
    // The handler keeps only the identifier, so a press types the snippet as it stands then, edits
    // since the last reload included. A changed shortcut does need a reload.
    HotKey::Made made = HotKey::make(*spec, [id = snippet.id] { SnippetHotKeys::shared().fire(id); });
    if (made.hotKey) registered_[snippet.id] = std::move(made.hotKey);
    else problems_[snippet.id] = made.error ? made.error->message() : QStringLiteral("That shortcut could not be taken.");
  }
  BrevaneLog::trace(QStringLiteral("snippet shortcuts: %1 taken, %2 refused").arg(registered_.size()).arg(problems_.size()));
}

namespace {
// Types the expansion as a snippet's shortcut does, and hands the result line after its name to
// `done`. The whole text is typed; the caret stays where typing left it.
void type(const Snippet& snippet, const SnippetStore::Expansion& expansion, std::function<void(const QString&)> done) {
  TextTyper::type(expansion.text, snippet.pressReturn, [pressReturn = snippet.pressReturn, done](const TextTyper::Outcome& outcome) {
    QString result = outcome.describe();
    if (outcome.kind == TextTyper::Outcome::Kind::typed) {
      // Only typing that ended as `typed` counts as a use; other outcomes are just described.
      UsageData::shared().record(UsageData::Event::snippetUsed);
      if (pressReturn) result += QStringLiteral(", then Return");
    }
    done(result);
  });
}
}  // namespace

QString SnippetHotKeys::fire(const QString& snippetID, std::function<void(const QString&)> settled) {
  const std::optional<Snippet> snippet = SnippetStore::shared().snippet(snippetID);
  if (!snippet) {
    lastOutcome_ = QStringLiteral("no snippet with that identifier");
    if (settled) settled(lastOutcome_);
    return lastOutcome_;
  }
  // Shared with the callback, which may outlive this call. If `finish` has run by the time
  // expandNow returns, the flag is true and the real result is returned; otherwise the caller gets
  // "<name>: being typed" and `settled` brings the result later.
  auto typed = std::make_shared<bool>(false);
  SnippetStore::expandNow(snippet->body, [this, snippet = *snippet, settled, typed](
                                             const std::optional<SnippetStore::Expansion>& expansion) {
    const auto finish = [this, name = snippet.name, settled, typed](const QString& result) {
      lastOutcome_ = name + QStringLiteral(": ") + result;
      *typed = true;
      if (settled) settled(lastOutcome_);
    };
    // No expansion means that the clipboard's owner did not answer: nothing is typed, but the
    // caller is still told.
    if (!expansion) return finish(QStringLiteral("not typed, ") + SnippetStore::kClipboardUnanswered);
    type(snippet, *expansion, finish);
  });
  if (*typed) return lastOutcome_;
  return snippet->name + QStringLiteral(": being typed");
}

QString SnippetHotKeys::describe() const {
  QStringList lines{QStringLiteral("snippetHotKeys: ") + QString::number(registered_.size())};
  for (const Snippet& snippet : SnippetStore::shared().items()) {
    if (snippet.hotkey.isEmpty()) continue;
    const auto problem = problems_.find(snippet.id);
    lines << QStringLiteral("  ") + snippet.hotkey + QStringLiteral("  ") + snippet.name + QStringLiteral("  ") +
                 (problem != problems_.end() ? problem->second : QStringLiteral("registered")) +
                 (snippet.pressReturn ? QStringLiteral("  then Return") : QString());
  }
  lines << QStringLiteral("typingPermission: ") + Text::boolean(TextTyper::canSendKeys()());
  lines << QStringLiteral("lastTyped: ") + lastOutcome_;
  return lines.join(u'\n');
}

void SnippetHotKeys::resetForTesting() {
  registered_.clear();
  problems_.clear();
  lastOutcome_ = QStringLiteral("nothing has been pressed");
}

void SnippetHotKeys::installItemShortcutHooks() {
  ItemSnippetHooks hooks;
  hooks.name = [](const QString& id) -> std::optional<QString> {
    const std::optional<Snippet> snippet = SnippetStore::shared().snippet(id);
    if (!snippet) return std::nullopt;
    return snippet->name;
  };
  hooks.typedBy = [](const HotKeySpec& spec) -> std::optional<QString> {
    for (const Snippet& snippet : SnippetStore::shared().items()) {
      // Compared as parsed shortcuts, not as text; one that does not parse matches nothing.
      const std::optional<HotKeySpec> own = HotKeySpec::parse(snippet.hotkey);
      if (own && *own == spec) return snippet.name;
    }
    return std::nullopt;
  };
  hooks.type = [](const QString& id) { return SnippetHotKeys::shared().fire(id); };
  hooks.length = [](const QString& id) -> qsizetype {
    const std::optional<Snippet> snippet = SnippetStore::shared().snippet(id);
    if (!snippet) return 0;
    // Measured without asking another program for its clipboard, so the count can be lower than
    // what is later typed.
    return Characters::count(SnippetStore::expandKnown(snippet->body).text);
  };
  ItemHotKeys::snippets = std::move(hooks);
}
