#pragma once
// The one fuzzy scoring rule behind every name-based row source: applications, files, browser
// history, clipboard, menus and windows. It compares a folded query with one folded candidate
// and returns a score: 0 is no match, every match scores at least 1, higher is better.
//
// Both sides are folded bytes (`TextFolding::foldedBytes`). A candidate is a slice of a byte
// buffer (buffer, start, length) so that a source can keep all its names in one flat array and
// score them in place. Nothing here allocates, locks or keeps state: the file index runs it over
// hundreds of thousands of names per keystroke on several threads at once.
#include <QByteArray>
#include <cstddef>
#include <cstdint>

namespace Matcher {

// Byte classes.
constexpr bool isWhiteSpace(unsigned char c) { return c == 9 || c == 10 || c == 13 || c == 32; }
// A candidate byte after which a match counts as the start of a word.
constexpr bool isBoundary(unsigned char c) {
  return c == ' ' || c == '(' || c == '-' || c == '.' || c == '/' || c == '[' || c == '_';
}
// Bytes skipped between the words of a phrase; the word breaks of application initials.
constexpr bool isSeparator(unsigned char c) { return c == ' ' || c == '-' || c == '.' || c == '_'; }

// Bit (byte - 'a') for each letter a-z, bit 26 for any digit; nothing for other bytes.
inline uint32_t letterMask(const char* bytes, size_t count) {
  uint32_t mask = 0;
  for (size_t i = 0; i < count; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c >= 'a' && c <= 'z')
      mask |= 1u << (c - 'a');
    else if (c >= '0' && c <= '9')
      mask |= 1u << 26;
  }
  return mask;
}
inline uint32_t letterMask(const QByteArray& bytes) { return letterMask(bytes.constData(), size_t(bytes.size())); }
// Bit (byte - 'a') for each letter a-z that occurs at least twice. One word matches a candidate
// only where each of its letters occurs at least as often, so a word's repeated letters must be
// repeated in the candidate too.
inline uint32_t repeatedLetterMask(const char* bytes, size_t count) {
  uint32_t once = 0;
  uint32_t twice = 0;
  for (size_t i = 0; i < count; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 'a' || c > 'z') continue;
    const uint32_t bit = 1u << (c - 'a');
    twice |= once & bit;
    once |= bit;
  }
  return twice;
}

// Necessary, never sufficient, for a match: every letter class of the query occurs in the candidate.
constexpr bool passesMask(uint32_t queryMask, uint32_t candidateMask) { return (queryMask & ~candidateMask) == 0; }

// True when the bytes hold a second word.
bool hasSeveralWords(const char* query, size_t count);
// One word against the candidate slice.
double scoreWord(const char* query, size_t queryCount, const char* buffer, size_t start, size_t len);
// How far past a candidate's start `scoreWordReadingAhead` may read.
constexpr size_t kReadAhead = 64;
// `scoreWord`, the same score, for a buffer that can be read `kReadAhead` bytes past the
// candidate's start whatever its length: short candidates are then compared many bytes at a time.
double scoreWordReadingAhead(const char* query, size_t queryCount, const char* buffer, size_t start, size_t len);
// The same for `count` candidates of one buffer at once, met in order: `scores[k]` for the one at
// `starts[k]`, `lengths[k]` bytes long.
void scoreWordReadingAhead(const char* query, size_t queryCount, const char* buffer, const uint32_t* starts,
                           const uint8_t* lengths, size_t count, double* scores);
// It compares 32 bytes at a time where the processor can, 16 otherwise; the tests hold both to
// the same scores (turning it on where the processor cannot leaves it off).
void setWideComparesForTesting(bool on);
// Whether 32-byte compares are in use; the file index's scan follows the same switch.
bool wideCompares();
// Several words: every word must match on its own; the phrase only ever raises the score.
double scoreWords(const char* query, size_t queryCount, const char* buffer, size_t start, size_t len);
// The query's words as one contiguous phrase (separators allowed between them).
double phraseScore(const char* query, size_t queryCount, size_t words, const char* buffer, size_t start, size_t len);

// The highest score `scoreWord` can give the word (n bytes) in a candidate of `len` bytes: the
// whole word in one run from the candidate's first byte, where every run start and every byte
// after a boundary byte of the word itself counts as a word start. Any other alignment scores
// less (fewer boundaries, a gap, or a shorter run and so a smaller coverage). It falls as the
// candidate grows, so a caller that needs a score above some value can pass over long names.
// A candidate whose first byte is not the word's own cannot match from its first byte, and so
// never earns more than a word start's bonus there: `fromFirstByte` false gives that lower ceiling.
inline double maxWordScore(const char* word, size_t n, size_t len, bool fromFirstByte = true) {
  if (n == 0 || len < n) return 0;
  int boundaries = 1;
  for (size_t i = 0; i + 1 < n; ++i) boundaries += isBoundary(static_cast<unsigned char>(word[i])) ? 1 : 0;
  const double start = !fromFirstByte ? 250.0 : n == len ? 600.0 : 350.0;
  // The matcher's own sum, in its own order, so that the ceiling is never below a real score.
  const double raw = 20.0 * boundaries + (25.0 * double(n) + start) - 0.6 * double(len);
  return raw <= 1.0 ? 1.0 : raw;
}

// A query prepared once per search: its bytes, mask and word rule.
struct Query {
  const char* bytes = nullptr;
  size_t count = 0;
  uint32_t mask = 0;
  bool severalWords = false;

  Query() = default;
  Query(const char* b, size_t n) : bytes(b), count(n), mask(letterMask(b, n)), severalWords(hasSeveralWords(b, n)) {}
  // The bytes must outlive the query.
  explicit Query(const QByteArray& folded) : Query(folded.constData(), size_t(folded.size())) {}
};

// How every source scores a candidate: the mask pre-test, then the several-word or one-word rule.
inline double score(const Query& q, uint32_t candidateMask, const char* buffer, size_t start, size_t len) {
  if (!passesMask(q.mask, candidateMask)) return 0;
  return q.severalWords ? scoreWords(q.bytes, q.count, buffer, start, len)
                        : scoreWord(q.bytes, q.count, buffer, start, len);
}
// The same for a whole candidate kept as a byte array.
inline double score(const Query& q, uint32_t candidateMask, const QByteArray& candidate) {
  return score(q, candidateMask, candidate.constData(), 0, size_t(candidate.size()));
}

}  // namespace Matcher
