#pragma once
// Saved conversations: conversations.json in the private data folder, read once with lenient
// defaults for missing members, answered from memory, and written whole on its own queue after
// every change. Typing words from a conversation in the launcher finds it again.
#include <QDateTime>
#include <QList>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "foundation/JsonListStore.h"
#include "foundation/SearchResult.h"
#include "foundation/SerialQueue.h"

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

// A conversation as a list shows it: its members without its turns, and how many turns it has.
struct ConversationSummary {
  QString id;
  QString title;
  QDateTime created;
  QDateTime updated;
  QString assistant;
  QString model;
  qsizetype turns = 0;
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

  // Newest `updated` first; equal times keep their stored order. Every turn of every conversation
  // is read out of the stored text: a list that shows conversations takes `summaries`.
  QList<SavedConversation> all();
  // The same order, without the turns.
  QList<ConversationSummary> summaries();
  std::optional<SavedConversation> conversation(const QString& id);
  // As `conversation`, but never waiting for the file while it is still being read at the start
  // (`prepareSearch`): until then only the conversations saved meanwhile are known.
  std::optional<SavedConversation> known(const QString& id);
  // Stamps `updated` with now, replaces the stored one with the same id in place or appends. A
  // conversation that is stored already as it is (`updated` aside) is neither stamped nor written.
  // While the file is still being read at the start, the save waits with the store, not the caller,
  // and is made as soon as the file is in.
  void save(SavedConversation conversation);
  // The conversation saved last is left, and will be saved no further for now: what was kept to
  // save it quickly is given back.
  void leave();
  bool deleteConversation(const QString& id);
  void deleteAll();
  // Waits for the file to be read (with the saves that waited for it) and for every queued write.
  void flush();
  bool loadFailed();
  // What the file takes with the conversations as they are.
  qint64 bytes();
  QString file() const { return store_.file(); }

  // Launcher rows for a query: words found in conversations, or the newest ones for a beginning
  // of "conversations" or "chats". Safe on any thread: the engine asks it on its search queue.
  // While the file is still being read at the start it finds nothing and does not wait; the
  // handler given to `whenReady` is called once it is read, so the query can be asked again.
  QList<SearchResult> results(const QString& query, int limit);
  // Reads the file, and makes what finding conversations keeps, on a queue of the store's own, so
  // that nothing waits for either at the start.
  void prepareSearch();
  // Whether the file is read and every conversation can be found.
  bool searchPrepared() const;
  // How often the main thread has waited for the file to be read: what nothing at the start does.
  qint64 mainThreadWaits() const { return mainThreadWaits_; }
  // Calls `then` on the main thread once the file is read, starting to read it if nothing has, so
  // that a list of conversations shown meanwhile waits with the store, not on the main thread.
  void afterRead(std::function<void()> then);
  // Called on the main thread when a store's file has been read after a query found nothing for
  // want of it (the engine asks the query again).
  static void whenReady(std::function<void()> handler);
  // Bytes of stored text lower-cased for finding conversations so far: what queries cost.
  qint64 bytesLowered() const;
  // Bytes of stored turns read back into text for the excerpts of the rows found so far.
  qint64 bytesDecoded() const;
  // What finding conversations keeps beside the stored text: one filter a conversation.
  qint64 searchBytes();

  // A text as finding conversations reads it once stored, lower-cased; and a text the program
  // holds (a query's word) lower-cased in the same form. Exposed for tests: a word is found where
  // its form is part of the stored text's.
  static QByteArray loweredForFinding(const QString& text);
  static QByteArray formForFinding(const QString& text);
  static QString excerpt(const QString& text, const QString& word);
  static SearchResult result(const SavedConversation& conversation, const std::optional<QString>& excerpt);
  // The title a conversation gets from its first question: one line, at most 70 characters and
  // an ellipsis.
  static QString titleFrom(const QString& question);

  // The file's form (exposed for tests).
  static std::optional<QList<SavedConversation>> decode(const QByteArray& bytes, QString* error = nullptr);
  static QByteArray encode(const QList<SavedConversation>& conversations);

  // A turn as the store keeps it: its text in the file, and the store's count of changes when it
  // was made, so that what finds conversations learns which turns are new since it last looked.
  struct StoredTurn {
    QByteArray text;
    quint64 made = 0;
  };
  class SearchFilter;
  // A conversation as the store keeps it: its members, and its turns as the text the file holds
  // them in, about as large as the file; they are read out of it only when asked for.
  struct Record {
    QString id;
    QString title;
    QDateTime created;
    QDateTime updated;
    QString assistant;
    QString model;
    QList<StoredTurn> turns;
    qint64 turnBytes = 0;   // what the turns take in the file, with the commas between them
    quint64 revision = 0;   // the count of changes at its last change
    std::shared_ptr<SearchFilter> filter;  // shared by every copy of it, and kept on by a change
    bool operator==(const Record& other) const;
  };

 private:
  enum class Loading { notStarted, underWay, done };
  // Reads the file unless it is read already (waiting for a read underway), then makes the saves
  // that waited for it.
  void ready();
  void read();
  // The save itself, once the file is read.
  void put(const SavedConversation& conversation);
  // Tells the change to those who list conversations; an unreadable file's run tells nobody.
  void changed(StoreChange change);
  QList<Record> newestFirst();
  static std::mutex& readyLock();
  static std::function<void()>& readyHandlerLocked();
  static std::function<void()> readyHandler();
  QList<SearchResult> find(const QStringList& words, int limit);
  QString excerptOf(const Record& r, const QString& key);

  struct Following;
  std::unique_ptr<Following> following_;
  JsonListStore<Record> store_;
  std::atomic<Loading> loading_{Loading::notStarted};
  std::mutex readLock_;  // held while the file is read
  std::mutex waitingLock_;
  QList<SavedConversation> waiting_;  // saved while the file was still being read
  std::atomic<bool> missed_{false};
  std::atomic<qint64> mainThreadWaits_{0};
  std::atomic<quint64> changes_{0};
  // The search: one query at a time, over the conversations newest first as of the last change,
  // which a list takes without waiting for a query.
  std::mutex searchLock_;
  std::mutex sortLock_;
  QList<Record> sorted_;
  quint64 sortedAt_ = ~quint64(0);
  std::atomic<qint64> lowered_{0};
  std::atomic<qint64> decoded_{0};
  // Last, so that it is the first to go: its tasks read everything above.
  SerialQueue queue_{QStringLiteral("brevane.conversations.search")};
};
