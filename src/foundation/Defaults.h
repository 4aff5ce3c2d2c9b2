#pragma once
// The preferences store: typed keys kept in one small JSON file per suite name, read and written
// from any thread. Values are QVariant holding bool, integer, double, text, bytes, lists or maps.
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <atomic>
#include <mutex>

class Defaults {
 public:
  // One store per suite name for the life of the process.
  static Defaults& suite(const QString& name);
  // A store over a file of its own (the suites use this; tests reopen a file with it).
  Defaults(QString name, QString path);

  QString suiteName() const { return name_; }
  QString filePath() const { return path_; }

  bool contains(const QString& key) const;
  QVariant value(const QString& key) const;
  // The store's own Bool reading: a bool as is, a number when not zero, a text by its first
  // significant character (Y, y, T, t or 1-9 after blanks, a sign and zeros); false when absent.
  bool boolValue(const QString& key) const;
  qint64 integerValue(const QString& key) const;
  QString stringValue(const QString& key) const;  // empty unless the value is text

  // Each change is written to the file before the call returns; false when it could not be (the
  // change still holds in memory for this run).
  bool set(const QString& key, const QVariant& value);
  bool remove(const QString& key);

  // Drops every key (tests only).
  void resetForTesting();

  static bool readBool(const QVariant& value);

 private:
  Defaults(QString name, QString path, bool loadNow);
  void ensureLoaded();
  void load();
  bool persist();

  QString name_;
  QString path_;
  mutable std::mutex lock_;
  std::mutex writeLock_;
  std::recursive_mutex loadLock_;
  std::atomic<bool> loaded_{false};
  bool loading_ = false;  // under loadLock_
  QVariantMap values_;
};
