#pragma once
// The seeded generator of the synthetic benchmark data: the published SplitMix64 sequence. Every
// operation is exactly one draw, so the data depends only on the seed and the order of the draws.
#include <cstdint>

struct SplitMix64 {
  uint64_t state;

  explicit SplitMix64(uint64_t seed) : state(seed) {}

  uint64_t next() {
    state += 0x9E3779B97F4A7C15ULL;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }

  // 0 … n − 1; n must be above 0.
  int64_t uniform(int64_t n) { return int64_t(next() % uint64_t(n)); }

  // [0, 1) with 53 bits.
  double fraction() { return double(next() >> 11) * 0x1.0p-53; }

  template <typename Table>
  const auto& pick(const Table& table) {
    return table[size_t(uniform(int64_t(std::size(table))))];
  }
};
