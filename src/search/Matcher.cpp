#include "search/Matcher.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif
#endif

namespace Matcher {
namespace {
using Byte = unsigned char;

inline double floorAtOne(double score) { return score <= 1.0 ? 1.0 : score; }

// The boundary class as a table, so that the scan counts word starts without a branch.
struct BoundaryTable {
  unsigned char is[256] = {};
  constexpr BoundaryTable() {
    for (int c = 0; c < 256; ++c) is[c] = isBoundary(static_cast<unsigned char>(c)) ? 1 : 0;
  }
};
constexpr BoundaryTable kBoundary;

// The start bonus of a match that begins at `start`: the whole candidate, its beginning, a word
// start, or elsewhere.
inline double startBase(const Byte* c, size_t start, bool coversAll) {
  if (start == 0) return coversAll ? 600 : 350;
  return isBoundary(c[start - 1]) ? 250 : 100;
}

// The score of an alignment of a word of n bytes in a candidate of L bytes: its first and last
// matched bytes, its longest run and its word starts.
inline double alignedScore(const Byte* c, size_t n, size_t L, size_t first, size_t last, size_t maxRun, int boundaries) {
  const double base = startBase(c, first, n == L);
  const double gaps = double(last - first + 1) - double(n);
  const double raw = 20.0 * boundaries + (25.0 * double(maxRun) + base) - 5.0 * gaps - 0.6 * double(L);
  const double coverage = (double(maxRun) / double(n)) * 0.7 + 0.3;
  return floorAtOne(coverage * raw);
}

// The greedy left-most subsequence score of one word (n > 0) against a candidate of L >= n bytes.
// The greedy choice is the rule: a better alignment further right is never looked for.
double wordScore(const Byte* q, size_t n, const Byte* c, size_t L) {
  // Each query byte takes the first equal candidate byte after the previous match; memchr finds
  // it without looking at the bytes in between one by one. Word starts are counted from a table
  // rather than tested: which bytes precede a match is unpredictable, and a missed branch per
  // candidate costs more than the rest of the arithmetic.
  const Byte* end = c + L;
  const Byte* at = static_cast<const Byte*>(std::memchr(c, q[0], L));
  if (!at) return 0;
  const size_t first = size_t(at - c);
  size_t prev = first;
  size_t run = 1, maxRun = 1;
  int boundaries = (first == 0) | kBoundary.is[c[first == 0 ? 0 : first - 1]];
  for (size_t i = 1; i < n; ++i) {
    const Byte* from = c + prev + 1;
    if (from >= end) return 0;
    // Contiguous matches are common and need no search.
    at = *from == q[i] ? from : static_cast<const Byte*>(std::memchr(from + 1, q[i], size_t(end - from - 1)));
    if (!at) return 0;
    const size_t p = size_t(at - c);
    run = (p == prev + 1) ? run + 1 : 1;
    if (run > maxRun) maxRun = run;
    boundaries += kBoundary.is[c[p - 1]];
    prev = p;
  }
  return alignedScore(c, n, L, first, prev, maxRun, boundaries);
}

#if defined(__SSE2__)
// The same greedy rule over a candidate shorter than 64 bytes that may be read 64 bytes past its
// start, given each query byte's positions in the candidate as one bit set (`Positions`, from a
// few vector compares): the next match is the lowest set bit after the previous one. Whether a
// byte matches next to the previous one, and whether it matches at all, is unpredictable from one
// name to the next: no branch depends on it. A missing byte lands on bit 63, past every real
// position, and stays there.
template <typename Positions>
inline double wordScoreFromPositions(const Byte* q, size_t n, const Byte* c, size_t L, const Positions& positions) {
  constexpr uint64_t kMissing = uint64_t(1) << 63;
  const uint64_t starts = positions(q[0]);
  if (starts == 0) return 0;
  const size_t first = size_t(__builtin_ctzll(starts));
  size_t prev = first;
  size_t run = 1, maxRun = 1;
  int boundaries = (first == 0) | kBoundary.is[c[first == 0 ? 0 : first - 1]];
  for (size_t i = 1; i < n; ++i) {
    const size_t p = size_t(__builtin_ctzll((positions(q[i]) & (~uint64_t(0) << prev << 1)) | kMissing));
    run = p == prev + 1 ? run + 1 : 1;
    maxRun = run > maxRun ? run : maxRun;
    boundaries += kBoundary.is[c[p - 1]];
    prev = p;
  }
  if (prev == 63) return 0;
  return alignedScore(c, n, L, first, prev, maxRun, boundaries);
}

// Positions from `Vectors` compares of 16 bytes.
template <int Vectors>
struct NarrowPositions {
  __m128i v[Vectors];
  uint64_t valid;
  NarrowPositions(const Byte* c, size_t L) : valid((uint64_t(1) << L) - 1) {
    for (int k = 0; k < Vectors; ++k) v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c) + k);
  }
  uint64_t operator()(Byte b) const {
    const __m128i wanted = _mm_set1_epi8(char(b));
    uint64_t bits = 0;
    for (int k = 0; k < Vectors; ++k)
      bits |= uint64_t(uint16_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v[k], wanted)))) << (16 * k);
    return bits & valid;
  }
};

// One candidate that may be read 64 bytes past its start, by 16-byte compares where it is short.
// Names come to the file index's scan shortest first, so the branches are rarely missed.
inline double readingAheadNarrow(const Byte* q, size_t n, const Byte* c, size_t L) {
  if (L <= 16) return wordScoreFromPositions(q, n, c, L, NarrowPositions<1>(c, L));
  if (L <= 32) return wordScoreFromPositions(q, n, c, L, NarrowPositions<2>(c, L));
  if (L < kReadAhead) return wordScoreFromPositions(q, n, c, L, NarrowPositions<4>(c, L));
  return wordScore(q, n, c, L);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define BREVANE_WIDE_MATCHER 1
// The same with compares of 32 bytes, where the processor has them: a name of 17 to 32 bytes takes
// one compare per query byte instead of two, and a longer one two instead of four.
#define BREVANE_WIDE __attribute__((target("avx2")))
template <int Vectors>
struct WidePositions {
  __m256i v[Vectors];
  uint64_t valid;
  BREVANE_WIDE WidePositions(const Byte* c, size_t L) : valid((uint64_t(1) << L) - 1) {
    for (int k = 0; k < Vectors; ++k) v[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c) + k);
  }
  BREVANE_WIDE uint64_t operator()(Byte b) const {
    const __m256i wanted = _mm256_set1_epi8(char(b));
    uint64_t bits = 0;
    for (int k = 0; k < Vectors; ++k)
      bits |= uint64_t(uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v[k], wanted)))) << (32 * k);
    return bits & valid;
  }
};

// The same by 32-byte compares from 17 bytes on.
BREVANE_WIDE inline double readingAheadWide(const Byte* q, size_t n, const Byte* c, size_t L) {
  if (L <= 16) return wordScoreFromPositions(q, n, c, L, NarrowPositions<1>(c, L));
  if (L <= 32) return wordScoreFromPositions(q, n, c, L, WidePositions<1>(c, L));
  if (L < kReadAhead) return wordScoreFromPositions(q, n, c, L, WidePositions<2>(c, L));
  return wordScore(q, n, c, L);
}

// Read during static initialisation, so the processor's features are looked up first.
bool processorHasWideCompares() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}
std::atomic<bool> gWide{processorHasWideCompares()};
#endif
#endif

// Scores candidates of one buffer in the order the scan meets them, each one's bytes fetched a
// few candidates ahead: they are rarely at hand by the time it comes to them.
constexpr size_t kFetchAhead = 8;
template <double (*One)(const Byte*, size_t, const Byte*, size_t)>
inline void scoreEach(const Byte* q, size_t n, const Byte* buffer, const uint32_t* starts, const uint8_t* lengths,
                      size_t count, double* scores) {
  for (size_t k = 0; k < count; ++k) {
    if (k + kFetchAhead < count) __builtin_prefetch(buffer + starts[k + kFetchAhead]);
    scores[k] = lengths[k] < n ? 0 : One(q, n, buffer + starts[k], lengths[k]);
  }
}

#if defined(BREVANE_WIDE_MATCHER)
// Everything it calls is drawn into it, so that the compares stay in registers.
BREVANE_WIDE __attribute__((flatten)) void scoreEachWide(const Byte* q, size_t n, const Byte* buffer,
                                                         const uint32_t* starts, const uint8_t* lengths, size_t count,
                                                         double* scores) {
  scoreEach<readingAheadWide>(q, n, buffer, starts, lengths, count, scores);
}
#endif
}  // namespace

void setWideComparesForTesting(bool on) {
#if defined(BREVANE_WIDE_MATCHER)
  gWide.store(on && processorHasWideCompares(), std::memory_order_relaxed);
#else
  (void)on;
#endif
}

bool wideCompares() {
#if defined(BREVANE_WIDE_MATCHER)
  return gWide.load(std::memory_order_relaxed);
#else
  return false;
#endif
}

bool hasSeveralWords(const char* query, size_t count) {
  const auto* q = reinterpret_cast<const Byte*>(query);
  size_t i = 0;
  while (i < count && isWhiteSpace(q[i])) ++i;
  if (i == count) return false;
  while (i < count && !isWhiteSpace(q[i])) ++i;
  while (i < count && isWhiteSpace(q[i])) ++i;
  return i < count;
}

double scoreWord(const char* query, size_t queryCount, const char* buffer, size_t start, size_t len) {
  if (queryCount == 0 || len < queryCount) return 0;
  return wordScore(reinterpret_cast<const Byte*>(query), queryCount, reinterpret_cast<const Byte*>(buffer) + start, len);
}

double scoreWordReadingAhead(const char* query, size_t queryCount, const char* buffer, size_t start, size_t len) {
  const auto from = uint32_t(start);
  const auto length = uint8_t(len);
  if (start != from || len != length) return scoreWord(query, queryCount, buffer, start, len);
  double score = 0;
  scoreWordReadingAhead(query, queryCount, buffer, &from, &length, 1, &score);
  return score;
}

void scoreWordReadingAhead(const char* query, size_t queryCount, const char* buffer, const uint32_t* starts,
                           const uint8_t* lengths, size_t count, double* scores) {
  const auto* q = reinterpret_cast<const Byte*>(query);
  const auto* b = reinterpret_cast<const Byte*>(buffer);
  if (queryCount == 0) {
    std::fill(scores, scores + count, 0.0);
    return;
  }
#if defined(BREVANE_WIDE_MATCHER)
  if (gWide.load(std::memory_order_relaxed)) return scoreEachWide(q, queryCount, b, starts, lengths, count, scores);
#endif
#if defined(__SSE2__)
  scoreEach<readingAheadNarrow>(q, queryCount, b, starts, lengths, count, scores);
#else
  scoreEach<wordScore>(q, queryCount, b, starts, lengths, count, scores);
#endif
}

double scoreWords(const char* query, size_t queryCount, const char* buffer, size_t start, size_t len) {
  if (queryCount < 1) return 0;
  const auto* q = reinterpret_cast<const Byte*>(query);
  const auto* c = reinterpret_cast<const Byte*>(buffer) + start;
  double sum = 0;
  size_t words = 0;
  size_t i = 0;
  while (i < queryCount) {
    while (i < queryCount && isWhiteSpace(q[i])) ++i;
    if (i == queryCount) break;
    const size_t wordStart = i;
    while (i < queryCount && !isWhiteSpace(q[i])) ++i;
    const size_t n = i - wordStart;
    if (len < n) return 0;
    const double s = wordScore(q + wordStart, n, c, len);
    if (s == 0) return 0;
    sum += s;
    ++words;
  }
  if (words == 0) return 0;
  const double average = sum / double(words);
  const double phrase = phraseScore(query, queryCount, words, buffer, start, len);
  return average > phrase ? average : phrase;
}

double phraseScore(const char* query, size_t queryCount, size_t words, const char* buffer, size_t start, size_t len) {
  const auto* q = reinterpret_cast<const Byte*>(query);
  const auto* c = reinterpret_cast<const Byte*>(buffer) + start;
  size_t qStart = 0;
  while (qStart < queryCount && isWhiteSpace(q[qStart])) ++qStart;
  if (qStart == queryCount || len == 0) return 0;
  const Byte head = q[qStart];

  for (size_t s = 0; s < len; ++s) {
    if (c[s] != head) continue;
    size_t p = s, qi = qStart, matchedBytes = 0;
    int boundaries = 0;
    bool ok = true;
    for (;;) {
      if (p == 0 || isBoundary(c[p - 1])) ++boundaries;
      // The word must follow contiguously.
      while (qi < queryCount && !isWhiteSpace(q[qi])) {
        if (p >= len || c[p] != q[qi]) {
          ok = false;
          break;
        }
        ++p;
        ++qi;
        ++matchedBytes;
      }
      if (!ok) break;
      while (qi < queryCount && isWhiteSpace(q[qi])) ++qi;
      if (qi == queryCount) break;
      while (p < len && isSeparator(c[p])) ++p;
    }
    if (!ok) continue;

    const double run = double(matchedBytes) + double(words) - 1.0;
    const size_t end = p;
    const double base = startBase(c, s, end == len);
    double gaps = double(end - s) - run;
    if (gaps < 0) gaps = 0;
    const double score = (25.0 * run + base) + 20.0 * boundaries - 5.0 * gaps - 0.6 * double(len);
    return floorAtOne(score);
  }
  return 0;
}

}  // namespace Matcher
