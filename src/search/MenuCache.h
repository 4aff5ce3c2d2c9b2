#pragma once
// The last complete reading of each process's menus, served for 10 seconds so that reopening
// the panel quickly does not read the same application again. Main thread only.
#include <QHash>
#include <chrono>

#include "search/MenuReader.h"

class MenuCache {
 public:
  using Clock = std::chrono::steady_clock;
  struct Entry {
    MenuReading reading;
    Clock::time_point at;
  };

  static MenuCache& shared();

  // A fresh (under 10 seconds), complete, problem-free reading of that process, or nothing.
  std::optional<MenuReading> reading(int32_t pid, Clock::time_point now = Clock::now());
  void store(int32_t pid, MenuReading reading, Clock::time_point at = Clock::now());
  // Empties the entries and sets the hits back to 0.
  void clear();

  int hits() const { return hits_; }
  qsizetype count() const { return entries_.size(); }

 private:
  QHash<int32_t, Entry> entries_;
  int hits_ = 0;
};
