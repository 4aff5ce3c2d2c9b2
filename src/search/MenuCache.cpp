/*
 * Keeps one timed menu reading per process id and hands it out only while it is fresh and usable.
 */
#include "search/MenuCache.h"

MenuCache& MenuCache::shared() {
  static MenuCache cache;
  return cache;
}

std::optional<MenuReading> MenuCache::reading(int32_t pid, Clock::time_point now) {
  const auto it = entries_.constFind(pid);
  if (it == entries_.constEnd()) return std::nullopt;
  if (now - it->at >= std::chrono::seconds(10)) return std::nullopt;
  if (!it->reading.complete || it->reading.problem) return std::nullopt;
  ++hits_;
  return it->reading;
}

void MenuCache::store(int32_t pid, MenuReading reading, Clock::time_point at) {
  // An incomplete reading also replaces the earlier one, so reading() then returns nothing.
  entries_.insert(pid, Entry{std::move(reading), at});
}

void MenuCache::clear() {
  entries_.clear();
  hits_ = 0;
}
