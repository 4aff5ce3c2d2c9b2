#pragma once
// A map of bounded size that forgets the entry used least recently when a new one would pass the
// bound. Not locked: its owner keeps it on one thread or guards it.
#include <QHash>
#include <list>
#include <optional>
#include <utility>

template <typename Key, typename Value>
class RecentCache {
 public:
  explicit RecentCache(qsizetype capacity) : capacity_(capacity < 1 ? 1 : capacity) {}

  // The value, which becomes the most recently used entry; nothing when absent.
  std::optional<Value> take(const Key& key) {
    const auto found = index_.constFind(key);
    if (found == index_.constEnd()) return std::nullopt;
    order_.splice(order_.begin(), order_, found.value());
    return order_.front().second;
  }

  void put(const Key& key, Value value) {
    if (const auto found = index_.constFind(key); found != index_.constEnd()) {
      found.value()->second = std::move(value);
      order_.splice(order_.begin(), order_, found.value());
      return;
    }
    order_.emplace_front(key, std::move(value));
    index_.insert(key, order_.begin());
    if (qsizetype(order_.size()) > capacity_) {
      index_.remove(order_.back().first);
      order_.pop_back();
    }
  }

  bool contains(const Key& key) const { return index_.contains(key); }
  qsizetype size() const { return qsizetype(order_.size()); }
  qsizetype capacity() const { return capacity_; }
  void clear() {
    order_.clear();
    index_.clear();
  }

 private:
  using Entries = std::list<std::pair<Key, Value>>;
  qsizetype capacity_;
  Entries order_;  // most recently used first
  QHash<Key, typename Entries::iterator> index_;
};
