#pragma once
// Per-item global shortcuts: any openable row of the panel (an application, a file, a folder, a
// quicklink, a snippet or a built-in command) can carry a shortcut of its own. This store keeps
// the assignments in item-shortcuts.json; registering and running them is ItemHotKeys.
//
// The store loads its file once, on the first use of any operation. A kind word this version does
// not know is kept as text, so a file written by a newer version survives a load and a save.
#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

#include "foundation/JsonListStore.h"

// What a shortcut opens; the raw values are the words written to the file.
enum class ItemShortcutKind { application, file, folder, quicklink, snippet, command };

namespace ItemShortcutKinds {
QString rawValue(ItemShortcutKind kind);
// Exactly the six words, case-sensitive; nothing for any other text.
std::optional<ItemShortcutKind> fromRaw(const QString& text);
}  // namespace ItemShortcutKinds

// What a shortcut is to open, before a shortcut exists.
struct ItemShortcutTarget {
  ItemShortcutKind kind = ItemShortcutKind::file;
  QString target;  // a path, or a quicklink, snippet or command identifier
  QString title;   // shown to the user
  bool operator==(const ItemShortcutTarget&) const = default;
};

// One stored assignment; every field is text (the kind too, see above).
struct ItemShortcut {
  QString id;      // upper-case UUID, made when first assigned
  QString hotkey;  // the shortcut's text form ("shift+cmd+v")
  QString kind;
  QString target;
  QString title;
  bool operator==(const ItemShortcut&) const = default;
};

class ItemShortcutStore {
 public:
  // The most the file holds: thousands of shortcuts, each naming a path or a title. A change that
  // would pass it is not made.
  static constexpr qint64 kMaxBytes = 16 * 1024 * 1024;

  static ItemShortcutStore& shared();
  // A store over its own file (tests), holding at most `maxBytes`; loads it on first use like the
  // shared one.
  explicit ItemShortcutStore(QString file, qint64 maxBytes = kMaxBytes);
  ItemShortcutStore(const ItemShortcutStore&) = delete;
  ItemShortcutStore& operator=(const ItemShortcutStore&) = delete;

  static QString newIdentifier();
  // The file format: a JSON array of objects with "id", "hotkey", "kind", "target" and "title",
  // written compactly in that key order. Reading treats every key as optional (a missing "id"
  // gets a fresh one), ignores keys it does not know, and fails the whole file when the top level
  // is no array, an element is no object, or one of the five keys holds something other than a
  // string or null; `error` then says where.
  static std::optional<QList<ItemShortcut>> decode(const QByteArray& bytes, QString* error = nullptr);
  static QByteArray encode(const QList<ItemShortcut>& items);
  static std::optional<ItemShortcut> decodeOne(const QJsonValue& element, qsizetype index, QString* error);
  static void encodeOne(const ItemShortcut& item, QByteArray& out);

  QList<ItemShortcut> all();
  // The first shortcut with the identifier.
  std::optional<ItemShortcut> item(const QString& id);
  // The first shortcut of the target's kind and target (the title is not compared).
  std::optional<ItemShortcut> item(const ItemShortcutTarget& target);
  // Appends without looking for an existing identifier, target or shortcut; false when the
  // shortcuts would pass their bound.
  bool add(const ItemShortcut& shortcut);
  // Changes the shortcut text of the first entry with the identifier; false (nothing written)
  // when there is none, or the change would pass the bound.
  bool update(const QString& id, const QString& hotkey);
  // Removes the first entry with the identifier; false (nothing written) when there is none.
  bool remove(const QString& id);

  // Reads the file on the store's own queue from now on (see JsonListStore::loadInBackground):
  // until it is in, the main thread finds the store empty; `loaded` follows on the main thread.
  void loadInBackground(std::function<void()> loaded = {}) { store_.loadInBackground(std::move(loaded)); }
  const QString& file() const { return store_.file(); }
  // The file could not be read or set aside: changes live in memory only, the file stays as it is.
  bool loadFailed() { return store_.loadFailed(); }
  // Returns once every write queued before the call has finished.
  void flush() { store_.flush(); }

 private:
  JsonListStore<ItemShortcut> store_;
};
