#pragma once
// Quicklinks: web address templates reached by a short keyword. Typing the keyword, a space and
// some words offers a row that opens the template with the words filled in. The store keeps the
// user's links in quicklinks.json, answers the panel's query with rows, builds the address for a
// keyword and a query, and opens it.
//
// The store checks nothing about names, keywords or addresses it is given; its callers do. `open`
// hands an address to the desktop's default handler for its scheme, except that a file address
// naming a program or a desktop entry is only shown in its folder: templates also arrive from
// imported files.
#include <QList>
#include <QString>
#include <mutex>
#include <optional>

#include "answers/LinkOpening.h"
#include "foundation/JsonListStore.h"
#include "foundation/SearchResult.h"

struct Quicklink {
  QString id;       // a fresh upper-case UUID for links the user adds, a fixed word for the defaults
  QString name;     // shown in rows
  QString keyword;  // compared lowercased
  QString url;      // every "{query}" stands for the typed words
  bool operator==(const Quicklink&) const = default;
};

class QuicklinkStore {
 public:
  // The most the file holds: thousands of addresses. A change that would pass it is refused as it
  // is asked for, with `tooLarge` to say so.
  static constexpr qint64 kMaxBytes = 16 * 1024 * 1024;
  qint64 bound() const { return store_.bound(); }
  QString tooLarge() const;
  // Room under the bound for links added one after another, and what a new one would take in
  // the file (an import's preview).
  using Room = JsonListStore<Quicklink>::Room;
  Room room() const { return store_.room(); }
  qint64 sizeOfNew(const QString& name, const QString& keyword, const QString& url) const;

  static QuicklinkStore& shared();
  // A store over its own file (tests), holding at most `maxBytes`; loads it at once.
  explicit QuicklinkStore(QString file, qint64 maxBytes = kMaxBytes);
  QuicklinkStore(const QuicklinkStore&) = delete;
  QuicklinkStore& operator=(const QuicklinkStore&) = delete;

  static const QList<Quicklink>& defaults();
  // The query's UTF-8 bytes percent-encoded, all but the unreserved characters (RFC 3986).
  static QString percentEncoded(const QString& query);
  // The link's address for a query: "{query}" replaced by the trimmed, encoded query.
  static QString resolved(const Quicklink& link, const QString& query);
  QList<Quicklink> links() const;
  std::optional<Quicklink> link(const QString& keyword) const;  // first whose keyword matches, any case
  std::optional<Quicklink> linkWithID(const QString& id) const;  // exact identifier

  // The new link, which takes the place of any with the same keyword; nothing when the links
  // would pass their bound.
  std::optional<Quicklink> add(const QString& name, const QString& keyword, const QString& url);
  // Unchanged when no link has the identifier, tooLarge (nothing changed) when the change would
  // pass the bound.
  StoreChange update(const QString& id, const std::optional<QString>& name, const std::optional<QString>& keyword,
                     const std::optional<QString>& url);
  bool deleteLink(const QString& id);
  bool move(const QString& id, qint64 index);
  // Puts the default links back (the control channel's "reset").
  void restoreDefaults();

  QList<SearchResult> results(const QString& query, int limit) const;
  std::optional<QString> resolve(const QString& keyword, const QString& query) const;
  // Opens an address (records it under the control channel), or shows a program it names in its
  // folder; true when that was done. When it was not, `problem` (if given) gets the sentence for
  // the status line. Whenever it returns true, `answered` (if given) follows once: at once under
  // the control channel, otherwise with the desktop's answer (LinkOpening::carryOut).
  bool open(const QString& text, QString* problem = nullptr, LinkOpening::Answered answered = {});
  std::optional<QString> lastOpened() const;

  // Reads the file on the store's own queue from now on (see JsonListStore::loadInBackground):
  // until it is in, the main thread finds the store empty; `loaded` follows on the main thread.
  void loadInBackground(std::function<void()> loaded = {}) { store_.loadInBackground(std::move(loaded)); }
  // Returns once every write queued before the call has finished.
  void flush() { store_.flush(); }
  const QString& file() const { return store_.file(); }
  // The file exists but could not be read or set aside: nothing is written over it this run.
  bool loadFailed() const { return store_.loadFailed(); }

 private:
  SearchResult row(const Quicklink& link, const QString& query) const;

  mutable JsonListStore<Quicklink> store_;
  mutable std::mutex lock_;  // guards `lastOpened_`
  std::optional<QString> lastOpened_;
};
