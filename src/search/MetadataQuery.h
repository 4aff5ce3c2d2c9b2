#pragma once
// Our stand-in for a desktop metadata index: finds files under a set of folders by name,
// extension, modification date and words inside the documents, newest change first. Names come
// from the file-name index (or, for folders it does not cover, a walk of the folder); document
// text is read with the excerpt readers' bounds. One query runs on a background queue and can be
// stopped at any time; what it has found so far can be read while it runs.
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

struct MetadataItem {
  QString path;
  QString name;
  QDateTime contentChanged;
};

struct MetadataFilter {
  struct Term {
    QString folded;
    bool alsoContent = false;  // also satisfied by a word of the text starting with it, or the display name
  };
  QList<Term> terms;             // every one must hold
  QStringList extensions;        // folded, without dot; any one must end the name
  std::optional<QDateTime> after;   // changed at or after
  std::optional<QDateTime> before;  // changed at or before
  QStringList contentWords;      // folded; every one must start a word of the document's text
  bool filesOnly = false;
};

class MetadataQuery : public std::enable_shared_from_this<MetadataQuery> {
 public:
  // Starts gathering at once. `finished` runs on the main thread when gathering ends, unless the
  // query was stopped first.
  static std::shared_ptr<MetadataQuery> start(const QStringList& roots, const MetadataFilter& filter, int limit,
                                              std::function<void()> finished);

  // The items found so far, newest change first, at most the limit.
  QList<MetadataItem> results() const;
  // Stops gathering; `finished` is then never called.
  void stop();
  bool isStopped() const { return stopped_.load(); }

  // Whether the document's folded text holds the folded word at the start of a word.
  static bool startsAWord(const QString& foldedText, const QString& foldedWord);

 private:
  MetadataQuery(QStringList roots, MetadataFilter filter, int limit);
  void gather();

  const QStringList roots_;
  const MetadataFilter filter_;
  const int limit_;
  std::atomic<bool> stopped_{false};
  mutable std::mutex lock_;
  QList<MetadataItem> results_;
};
