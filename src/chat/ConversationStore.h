#pragma once
// Saved conversations: conversations.json in the private data folder, read once with lenient
// defaults for missing members, answered from memory, and written whole on its own queue after
// every change. Typing words from a conversation in the launcher finds it again.
#include <QDateTime>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

#include "foundation/JsonListStore.h"
#include "foundation/SearchResult.h"

struct SavedAttachment {
  QString kind = QStringLiteral("text");    // "text" or "image"
  QString source = QStringLiteral("file");  // "clipboard", "file" or "screenshot"
  QString name;
  QString text;
  bool truncated = false;
  bool operator==(const SavedAttachment&) const = default;
};

struct SavedTurn {
  QString question;
  QString answer;
  QList<SavedAttachment> attachments;
  bool operator==(const SavedTurn&) const = default;
};

struct SavedConversation {
  QString id;
  QString title;
  QDateTime created;
  QDateTime updated;
  QString assistant;  // "codex", "claude" or "apiKey" as stored; other texts are kept unchanged
  QString model;
  QList<SavedTurn> turns;
  bool operator==(const SavedConversation&) const = default;
};

class ConversationStore {
 public:
  static inline const QString didChange = QStringLiteral("brevane.conversations.didChange");
  // The most the file holds: a few thousand long conversations. A save that would pass it gives
  // up the conversations left alone longest (the user is told once), so the newest are always
  // kept; a conversation that passes it alone is not saved further.
  static constexpr qint64 kMaxBytes = 128 * 1024 * 1024;

  static ConversationStore& shared();
  // A store over its own file (tests), holding at most `maxBytes`; read at its first use.
  explicit ConversationStore(QString file, qint64 maxBytes = kMaxBytes);
  ~ConversationStore();
  ConversationStore(const ConversationStore&) = delete;
  ConversationStore& operator=(const ConversationStore&) = delete;

  // Newest `updated` first; equal times keep their stored order.
  QList<SavedConversation> all();
  std::optional<SavedConversation> conversation(const QString& id);
  // Stamps `updated` with now, replaces the stored one with the same id in place or appends. A
  // conversation that is stored already as it is (`updated` aside) is neither stamped nor written.
  void save(SavedConversation conversation);
  // The conversation saved last is left, and will be saved no further for now: what was kept to
  // write it quickly is given back.
  void leave();
  bool deleteConversation(const QString& id);
  void deleteAll();
  // Waits for every queued write.
  void flush() { store_.flush(); }
  bool loadFailed() { return store_.loadFailed(); }
  // What the file takes with the conversations as they are.
  qint64 bytes() { return store_.bytes(); }
  QString file() const { return store_.file(); }

  // Launcher rows for a query: words found in conversations, or the newest ones for a beginning
  // of "conversations" or "chats". Each conversation's text is lower-cased once, when a query
  // first meets it or its turns change, and kept so; a query then reads only the conversations
  // that may hold its words. Safe on any thread: the engine asks it on its search queue.
  QList<SearchResult> results(const QString& query, int limit);
  // Reads the file and lower-cases every conversation's text on a queue of the store's own, so
  // that the first query after the start does neither on the thread that asks it.
  void prepareSearch();
  // The characters lower-cased for finding conversations so far: what queries cost beyond reading.
  qint64 charactersLowered();
  // Whether the preparation has made every conversation's text.
  bool searchPrepared() const;
  static QString excerpt(const QString& text, const QString& word);
  static SearchResult result(const SavedConversation& conversation, const std::optional<QString>& excerpt);
  // The title a conversation gets from its first question: one line, at most 70 characters and
  // an ellipsis.
  static QString titleFrom(const QString& question);

  // The file's form (exposed for tests).
  static std::optional<QList<SavedConversation>> decode(const QByteArray& bytes, QString* error = nullptr);
  static QByteArray encode(const QList<SavedConversation>& conversations);

 private:
  // Tells the change to those who list conversations; an unreadable file's run tells nobody.
  void changed(StoreChange change);

  class WrittenTurns;
  class SearchTexts;
  // Before the store, so that it outlives the store's last write.
  std::unique_ptr<WrittenTurns> written_;
  JsonListStore<SavedConversation> store_;
  // After the store, so that its queue, which reads the store, ends first.
  std::unique_ptr<SearchTexts> search_;
};
