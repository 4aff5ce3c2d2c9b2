#pragma once
// The AI text commands: the fifteen built in (seven rewrites and eight translations), the user's
// saved prompts, and translations into any language made on the spot. The command panel, the
// launcher rows and the D-Bus entry all look commands up and filter them here.
//
// The saved prompts live in ai-prompts.json in the user's order. Every operation of the store
// holds its lock from loading to queueing the write, so a reader never sees a half-changed list
// and the file always ends with the latest list.
#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

#include "foundation/JsonListStore.h"

struct AICommand {
  QString id;           // "builtin:<word>", "translate:<language>" or "saved:<prompt id>"
  QString name;         // shown in lists and matched by filters
  QString instruction;  // sent to the assistant ahead of the selected text
  bool isSaved = false;
  bool operator==(const AICommand&) const = default;

  // The fixed rewrites, then the translations into the eight built-in languages.
  static const QList<AICommand>& builtIn();
  // The built-in commands, then one per saved prompt; read afresh at each call.
  static QList<AICommand> all();
  // By identifier; a "translate:" identifier of no stored command is made on the spot.
  static std::optional<AICommand> command(const QString& id);
  // The launcher's matches: names containing the query from a word start (three characters at
  // least), or else the one translation a "translate to …" query asks for.
  static QList<AICommand> matching(const QString& query);
  static AICommand translation(const QString& language);
  // "Translate to <language>" / "translate into <language>": the language, capitalised; nothing
  // for anything else, for more than 40 characters or for characters no language name has.
  static std::optional<QString> requestedLanguage(const QString& text);
  // The name of the line symbol drawn beside the command.
  QString symbolName() const;
};

struct SavedPrompt {
  QString id;
  QString name;
  QString instruction;
  bool operator==(const SavedPrompt&) const = default;
};

class SavedPromptStore {
 public:
  static SavedPromptStore& shared();
  // The most the file holds: hundreds of long instructions. A change that would pass it is
  // refused as it is asked for, with `tooLarge` to say so.
  static constexpr qint64 kMaxBytes = 16 * 1024 * 1024;
  qint64 bound() const { return store_.bound(); }
  QString tooLarge() const;

  // A store over its own file (tests), holding at most `maxBytes`; the file is read on first use.
  explicit SavedPromptStore(QString file, qint64 maxBytes = kMaxBytes);
  SavedPromptStore(const SavedPromptStore&) = delete;
  SavedPromptStore& operator=(const SavedPromptStore&) = delete;

  // A JSON array of objects with "id", "name" and "instruction"; a missing member takes a new
  // identifier or the empty text, anything else that does not fit fails the whole file.
  static std::optional<QList<SavedPrompt>> decode(const QByteArray& bytes, QString* error = nullptr);
  static QByteArray encode(const QList<SavedPrompt>& prompts);

  QList<SavedPrompt> items();
  // The new prompt; nothing when the prompts would pass their bound.
  std::optional<SavedPrompt> add(const QString& name, const QString& instruction);
  // Changes what is given of the first prompt with the identifier: unchanged when there is none,
  // tooLarge (nothing changed) when the change would pass the bound.
  StoreChange update(const QString& id, const std::optional<QString>& name, const std::optional<QString>& instruction);
  bool remove(const QString& id);
  // Moves the prompt to position `to` of the list without it; false for an unknown prompt or a
  // position outside the list.
  bool move(const QString& id, qint64 to);

  // Reads the file on the store's own queue from now on (see JsonListStore::loadInBackground):
  // until it is in, the main thread finds the store empty; `loaded` follows on the main thread.
  void loadInBackground(std::function<void()> loaded = {}) { store_.loadInBackground(std::move(loaded)); }
  // The file was there but could neither be read nor set aside: nothing is written over it.
  bool loadFailed() { return store_.loadFailed(); }
  // Returns once the writes queued so far have finished.
  void flush() { store_.flush(); }
  const QString& file() const { return store_.file(); }

 private:
  JsonListStore<SavedPrompt> store_;
};
