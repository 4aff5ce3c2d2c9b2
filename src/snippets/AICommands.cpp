/*
 * Supplies the AI commands and keeps the user's saved prompts. The commands are a fixed table, a
 * translation for each listed language, and the saved prompts, which are read from the store at
 * each request so that an edit shows at the next one. Lookups by identifier or typed text search
 * that joined list first, and only then make up a translation for another language. The second
 * half is a thin layer over `JsonListStore`, giving it the JSON form of a prompt and a size limit.
 */
#include "snippets/AICommands.h"

#include <QJsonObject>
#include <QUuid>

#include "foundation/Characters.h"
#include "foundation/PrivateStore.h"
#include "foundation/Shutdown.h"
#include "foundation/Text.h"

namespace {
const QStringList& builtInLanguages() {
  static const QStringList languages{QStringLiteral("Spanish"),    QStringLiteral("French"),
                                     QStringLiteral("German"),     QStringLiteral("Italian"),
                                     QStringLiteral("Portuguese"), QStringLiteral("Japanese"),
                                     QStringLiteral("Chinese (Simplified)"), QStringLiteral("Korean")};
  return languages;
}

struct Fixed {
  const char* id;
  const char* name;
  const char* instruction;
  const char* symbol;
};

constexpr Fixed kFixed[] = {
    {"builtin:fix", "Fix Spelling and Grammar",
     "Fix the spelling and grammar of the following text. Keep its meaning, tone and formatting.", "checkmark.circle"},
    {"builtin:shorter", "Make Shorter", "Rewrite the following text to be shorter, keeping everything important.",
     "arrow.down.right.and.arrow.up.left"},
    {"builtin:friendlier", "Make Friendlier",
     "Rewrite the following text to sound friendlier and warmer, keeping its meaning.", "face.smiling"},
    {"builtin:formal", "Make More Formal",
     "Rewrite the following text in a more formal, professional tone, keeping its meaning.", "briefcase"},
    {"builtin:summarize", "Summarize", "Summarize the following text in a few sentences.", "list.bullet"},
    {"builtin:explain", "Explain", "Explain the following text in plain language.", "questionmark.circle"},
    {"builtin:english", "Translate to English", "Translate the following text into English.", "globe"},
};

QString newIdentifier() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

// Whether `query` stands in `name` at its start or right after a space.
bool containsAtWordStart(const QString& name, const QString& query) {
  // Both strings must already be in lower case. In "translate to english", "eng" is accepted
  // because a space stands before it, while "late" is found at position 5 after an "s" and passed
  // over. A bracket does not count as a space, so "simplified" does not find "chinese
  // (simplified)".
  for (qsizetype at = name.indexOf(query); at >= 0; at = name.indexOf(query, at + 1))
    if (at == 0 || name[at - 1] == u' ') return true;
  return false;
}

// Digits, line breaks, full stops and other punctuation are refused, so a typed language name
// cannot bring them into the instruction.
bool isLanguageCharacter(char32_t c) {
  return QChar::isLetter(c) || c == U' ' || c == U'(' || c == U')' || c == U'-' || c == U'\'';
}
}  // namespace

// ---- Commands ----

const QList<AICommand>& AICommand::builtIn() {
  static const QList<AICommand> commands = [] {
    QList<AICommand> out;
    for (const Fixed& f : kFixed)
      out << AICommand{QString::fromLatin1(f.id), QString::fromUtf8(f.name), QString::fromUtf8(f.instruction), false};
    // The translations follow the fixed commands, in the order of the language list; this is also
    // the order in which matches are returned.
    for (const QString& language : builtInLanguages()) out << translation(language);
    return out;
  }();
  return commands;
}

QList<AICommand> AICommand::all() {
  QList<AICommand> out = builtIn();
  // The "saved:" prefix keeps the prompts' identifiers apart from the built-in ones.
  for (const SavedPrompt& p : SavedPromptStore::shared().items())
    out << AICommand{QStringLiteral("saved:") + p.id, p.name, p.instruction, true};
  return out;
}

std::optional<AICommand> AICommand::command(const QString& id) {
  for (const AICommand& c : all())
    if (c.id == id) return c;
  // Reached only when no listed command has the identifier. A saved prompt that has since been
  // deleted therefore yields nothing, while any "translate:" identifier yields a command.
  if (id.startsWith(u"translate:")) return translation(id.mid(QStringLiteral("translate:").size()));
  return std::nullopt;
}

AICommand AICommand::translation(const QString& language) {
  AICommand c;
  if (builtInLanguages().contains(language)) {
    QString word;
    // Only letters go into the identifier, so "Chinese (Simplified)" becomes
    // "builtin:chinesesimplified".
    for (const QChar ch : language.toLower())
      if (ch.isLetter()) word += ch;
    c.id = QStringLiteral("builtin:") + word;
  } else {
    // The identifier carries the whole name, so `command` can rebuild the same command from it
    // without its being stored anywhere.
    c.id = QStringLiteral("translate:") + language;
  }
  c.name = QStringLiteral("Translate to ") + language;
  c.instruction = QStringLiteral("Translate the following text into ") + language + u'.';
  return c;
}

std::optional<QString> AICommand::requestedLanguage(const QString& text) {
  QString rest = Text::trimBlanks(text).toLower();
  // 13 and 15 are the lengths of the two openings with their final space. Blanks at the ends are
  // already trimmed, so "translate to" with nothing after it matches neither.
  if (rest.startsWith(u"translate to ")) rest = rest.mid(13);
  else if (rest.startsWith(u"translate into ")) rest = rest.mid(15);
  else return std::nullopt;
  rest = Text::trimBlanks(rest);
  if (rest.isEmpty() || Characters::count(rest) > 40) return std::nullopt;
  // Checked as whole code points, so that a letter stored as two UTF-16 units is judged as one
  // letter.
  const QList<uint> points = rest.toUcs4();
  for (const uint c : points)
    if (!isLanguageCharacter(c)) return std::nullopt;
  QString out;
  bool startOfWord = true;
  // Puts a capital at the start of each word: "chinese (simplified)" becomes "Chinese
  // (Simplified)", the exact spelling `translation` needs to recognise a listed language. An
  // apostrophe does not start a new word.
  for (const uint c : points) {
    const char32_t changed = startOfWord ? QChar::toUpper(c) : QChar::toLower(c);
    out += QString::fromUcs4(&changed, 1);
    startOfWord = c == U' ' || c == U'(' || c == U')' || c == U'-';
  }
  return out;
}

QList<AICommand> AICommand::matching(const QString& query) {
  const QString folded = Text::trimBlanks(query).toLower();
  // Fewer than three characters give no matches at all, as a shorter query would fit too many
  // names.
  if (Characters::count(folded) < 3) return {};
  QList<AICommand> out;
  for (const AICommand& c : all())
    if (containsAtWordStart(c.name.toLower(), folded)) out << c;
  if (!out.isEmpty()) return out;
  // A language is made up only when no name matches. "translate to spa" finds the Spanish command,
  // "translate to welsh" makes a new one, and "translate into german" fits no name but still ends
  // at the listed German command.
  if (const auto language = requestedLanguage(query)) return {translation(*language)};
  return {};
}

QString AICommand::symbolName() const {
  // Tested first, so a saved prompt keeps its own symbol even if its name begins with "Translate
  // to".
  if (isSaved) return QStringLiteral("text.bubble");
  if (name.startsWith(u"Translate to ")) return QStringLiteral("globe");
  for (const Fixed& f : kFixed)
    if (id == QLatin1String(f.id)) return QString::fromLatin1(f.symbol);
  return QStringLiteral("sparkles");
}

// ---- Saved prompts ----

SavedPromptStore& SavedPromptStore::shared() {
  // Never deleted, so the store is still there when the exit handler flushes it.
  static auto* store = [] {
    auto* made = new SavedPromptStore(PrivateStore::url(QStringLiteral("ai-prompts.json")));
    Shutdown::onExit([made] { made->flush(); });
    return made;
  }();
  return *store;
}

namespace {
// Turns one JSON element into a prompt, or returns nothing and puts the reason in `error`, which
// may be null.
std::optional<SavedPrompt> decodePrompt(const QJsonValue& element, qsizetype i, QString* error) {
  const auto fail = [error](const QString& why) -> std::optional<SavedPrompt> {
    if (error) *error = why;
    return std::nullopt;
  };
  if (!element.isObject()) return fail(QStringLiteral("element %1 is not an object").arg(i));
  const QJsonObject object = element.toObject();
  SavedPrompt p;
  for (const auto& [key, field] : {std::pair{"id", &p.id}, std::pair{"name", &p.name}, std::pair{"instruction", &p.instruction}}) {
    const QJsonValue value = object.value(QLatin1String(key));
    // A member that is missing or null leaves its field empty; one of another type, such as a
    // number, fails the element.
    if (value.isUndefined() || value.isNull()) continue;
    if (!value.isString()) return fail(QStringLiteral("\"%1\" of element %2 is not a string").arg(QLatin1String(key)).arg(i));
    *field = value.toString();
  }
  // Gives an identifier to a prompt that came without one, since `update`, `remove` and `move`
  // find prompts by it. An empty string counts as present and is kept.
  if (!object.contains(QLatin1String("id")) || object.value(QLatin1String("id")).isNull()) p.id = newIdentifier();
  return p;
}

// The members in the order Qt's JSON writer sorts them, so the file reads as it always has.
void encodePrompt(const SavedPrompt& p, QByteArray& out) {
  out += '{';
  JsonListText::appendMember(out, "id", p.id);
  JsonListText::appendMember(out, "instruction", p.instruction);
  JsonListText::appendMember(out, "name", p.name);
  out += '}';
}

JsonListStore<SavedPrompt>::Format promptFormat(qint64 maxBytes = SavedPromptStore::kMaxBytes) {
  return {QStringLiteral("saved prompts"), QStringLiteral("brevane.prompts.io"), maxBytes, &decodePrompt, &encodePrompt, {}};
}
}  // namespace

SavedPromptStore::SavedPromptStore(QString file, qint64 maxBytes) : store_(std::move(file), promptFormat(maxBytes)) {}

QString SavedPromptStore::tooLarge() const {
  return QStringLiteral("Brevane keeps at most %1 of saved prompts, so this change was not made; shorten the "
                        "instruction or delete prompts you no longer need.")
      .arg(PrivateStore::sizeText(bound()));
}

std::optional<QList<SavedPrompt>> SavedPromptStore::decode(const QByteArray& bytes, QString* error) {
  return JsonListStore<SavedPrompt>::decodeText(bytes, promptFormat(), error);
}

QByteArray SavedPromptStore::encode(const QList<SavedPrompt>& prompts) {
  return JsonListStore<SavedPrompt>::encodeText(prompts, promptFormat());
}

QList<SavedPrompt> SavedPromptStore::items() { return store_.items(); }

std::optional<SavedPrompt> SavedPromptStore::add(const QString& name, const QString& instruction) {
  const SavedPrompt prompt{newIdentifier(), name, instruction};
  // Nothing is returned only when the store reports the list as too large; `tooLarge` has the
  // sentence for that case.
  if (store_.append(prompt) == StoreChange::tooLarge) return std::nullopt;
  return prompt;
}

StoreChange SavedPromptStore::update(const QString& id, const std::optional<QString>& name,
                                     const std::optional<QString>& instruction) {
  // A field passed as nothing keeps its value, while an empty string replaces it.
  return store_.update(id, [&](SavedPrompt& p) {
    if (name) p.name = *name;
    if (instruction) p.instruction = *instruction;
  });
}

bool SavedPromptStore::remove(const QString& id) { return store_.remove(id); }

bool SavedPromptStore::move(const QString& id, qint64 to) { return store_.move(id, to); }
