#pragma once
// Our stand-in for a desktop metadata index: finds files under a set of folders by name,
// extension, modification date and words inside the documents, newest change first. The names
// come from the file-name index's table; only a folder the index does not cover (outside its
// roots, inside a folder it leaves out, or before its first table exists) is walked, and so are
// the media folders it leaves out, when they lie inside a searched folder. Dates are read only
// for the files whose names pass, and words inside documents are looked for with ripgrep,
// newest files first, until the limit is reached. Nothing inside a protected folder the user has
// not opened to the program is listed or read. One query runs on a background queue and can be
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

class FileIndex;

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

  // Tests: the index whose table answers (nothing: the shared one), and the ripgrep executable
  // (nothing: the installed one). Set them while no query runs.
  static void setIndexForTesting(const FileIndex* index);
  static void setToolForTesting(const std::optional<QString>& tool);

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
