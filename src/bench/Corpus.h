#pragma once
// The synthetic home folder of the search benchmark, made in memory from a fixed seed and fixed
// tables, so every machine and every run measures the same data: file and folder paths for the
// file-name index, and the applications and browser history the other sources search. Any change
// of a table, a threshold or the order of the draws changes the data, and so the fingerprint two
// runs are compared by.
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <utility>

#include "bench/SplitMix64.h"
#include "clipboard/ClipboardHistory.h"
#include "frontapp/InlineNavigation.h"
#include "search/BrowserSearch.h"

struct Corpus {
  static constexpr uint64_t kSeed = 20261008;
  static constexpr uint64_t kClipboardSeed = 20261009;
  static constexpr uint64_t kBrowserSeed = 20261010;
  static constexpr uint64_t kNavigationSeed = 20261011;

  QStringList paths;    // absolute, in the order they were added; a folder before its contents
  QList<bool> dirs;     // parallel to `paths`: true for a folder
  QSet<QString> seen;   // every path lower-cased: no two entries differ only in letter case
  qsizetype limit = 0;  // the number of entries asked for

  // Exactly `entries` paths below `home` (no trailing slash); none for entries ≤ 0.
  static Corpus generate(qsizetype entries, const QString& home);

  // Adds the folder and every missing folder above it up to `home`; false once the corpus is full.
  bool addDirectory(const QString& path, const QString& home);
  void addFile(const QString& path, const QString& home);

  void addRepository(const QString& home, int number, SplitMix64& rng);
  void addDocument(const QString& home, SplitMix64& rng);
  void addDownload(const QString& home, SplitMix64& rng);
  void addPhoto(const QString& home, SplitMix64& rng);
  void addDesktop(const QString& home, SplitMix64& rng);

  struct Day {
    int year;
    int month;
    int day;
  };
  static Day date(SplitMix64& rng);

  // ---- The other sources' data ----
  // 213 applications as (name, path); no draws.
  static QList<std::pair<QString, QString>> applications();
  // 500 clipboard entries, newest first, ten minutes apart; file lists lie in the home folder.
  static QList<ClipboardHistory::Item> clipboard();
  // 12000 visits: 4000 each for Safari, Chrome and Arc, in that order.
  static QList<BrowserSearch::Entry> browserHistory();
  // A made-up front application "Pages" (process 0) with 260 menu commands and 24 windows.
  static InlineNavigation::Snapshot navigation();
};
