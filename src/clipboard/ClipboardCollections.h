#pragma once
// Named groups of clipboard entries ("clipboard-collections.json"). Membership lives in each
// history entry's `collectionIDs`; this store keeps the collections themselves. An entry in any
// collection is never trimmed from the history.
#include <QDateTime>
#include <QList>
#include <QString>
#include <memory>
#include <mutex>
#include <optional>

class ClipboardHistory;
class SerialQueue;

struct ClipboardCollection {
  QString id;
  QString name;
  QDateTime createdAt;
  bool operator==(const ClipboardCollection&) const = default;
};

class ClipboardCollections {
 public:
  static ClipboardCollections& shared();
  // A store over its own file and history (tests).
  ClipboardCollections(QString file, ClipboardHistory& history);
  ~ClipboardCollections();

  QList<ClipboardCollection> all();
  std::optional<ClipboardCollection> collection(const QString& id);
  // The first whose name is the same ignoring case and accents.
  std::optional<ClipboardCollection> collectionNamed(const QString& name);
  // The collection of that name, made when there is none; nothing for a blank name.
  std::optional<ClipboardCollection> create(const QString& typedName);
  bool add(const QString& itemID, const QString& collectionID);
  bool remove(const QString& itemID, const QString& collectionID);
  bool loadFailed();
  void flush();

  static QByteArray encode(const QList<ClipboardCollection>& list);
  static std::optional<QList<ClipboardCollection>> decode(const QByteArray& bytes);

 private:
  void loadOnce();  // under the lock
  void persist();   // under the lock

  QString file_;
  ClipboardHistory& history_;
  std::mutex lock_;
  QList<ClipboardCollection> list_;
  bool loaded_ = false;
  bool loadFailed_ = false;
  std::unique_ptr<SerialQueue> writes_;
};
