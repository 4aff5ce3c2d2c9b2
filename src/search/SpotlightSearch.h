#pragma once
// Runs a translated file-search sentence (a SmartQuery) over the chosen folders, or the home
// folder: names, extensions, dates and, when the sentence is about what is inside documents,
// their text. Delivers up to `limit` file rows, newest change first. The engine owns one and
// cancels it as new queries arrive.
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "search/SmartQuery.h"
#include "foundation/SearchResult.h"
#include "search/MetadataQuery.h"

class SpotlightSearch {
 public:
  using Completion = std::function<void(QList<SearchResult>)>;
  static constexpr int kTimeoutMs = 4000;
  // The name the home-folder scope goes by in reports.
  static inline const QString kHomeScope = QStringLiteral("kMDQueryScopeHome");

  SpotlightSearch() = default;
  ~SpotlightSearch();
  SpotlightSearch(const SpotlightSearch&) = delete;
  SpotlightSearch& operator=(const SpotlightSearch&) = delete;

  // Main thread. The completion runs at most once: with the rows, with an empty list on a
  // failure, or never when the search is cancelled first.
  void run(const SmartQuery& query, int limit, Completion completion);
  void cancel();
  bool isRunning() const { return query_ != nullptr; }

  // Of the first six folder texts, each existing absolute folder ("~" expanded) as a file
  // address ending in "/"; the home scope alone when none remains.
  static QStringList validScopes(const QStringList& folders);
  // The filter for a query; nothing when no part of it survives the clean-up.
  static std::optional<MetadataFilter> predicate(const SmartQuery& query);
  // Letters, marks, digits, space, "-", "_" and "." only, trimmed; 2 to 60 characters or nothing.
  static std::optional<QString> sanitize(const QString& text);
  static QString subtitle(const QString& path, const std::optional<QDateTime>& modified);

 private:
  void deliver();

  std::shared_ptr<MetadataQuery> query_;
  Completion completion_;
  int limit_ = 12;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
