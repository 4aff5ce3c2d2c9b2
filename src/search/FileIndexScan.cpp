// The scan: the names of a chunk tested against the query's masks, the few that pass scored by
// the matcher, the best kept; the chunks scanned in parallel.
#include <algorithm>
#include <functional>
#include <vector>
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "foundation/ConcurrentLoop.h"
#include "search/FileIndex.h"
#include "search/FileIndexParts.h"
#include "search/Matcher.h"

using namespace FileIndexParts;

uint32_t FileIndex::symbolMask(const char* bytes, size_t count, bool skipWhiteSpace) {
  uint32_t mask = 0;
  for (size_t i = 0; i < count; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c >= 'a' && c <= 'z') continue;  // the letter mask's part
    if (skipWhiteSpace && Matcher::isWhiteSpace(c)) continue;
    mask |= 1u << (c >= '0' && c <= '9' ? c - '0' : 10 + c % 22);
  }
  return mask;
}

namespace {
// The worse of two candidates: the lower score, or the later entry at the same score.
bool worse(const FileIndex::Candidate& a, const FileIndex::Candidate& b) {
  return a.score < b.score || (a.score == b.score && a.index > b.index);
}
}  // namespace

namespace {
// What a name's masks must hold for one query. A word with a repeated letter also asks the name
// to repeat it (`repeats`, else 0); `firstField` of the masks is `wantedFirst` where the name may
// start with the word's first byte.
struct MaskTest {
  uint64_t wanted;
  uint32_t repeats;
  uint64_t firstField;
  uint64_t wantedFirst;
};

// Marks entry k in the bits of its word of 64.
template <bool Repeating>
inline void markOne(const uint64_t* masks, const uint32_t* repeats, size_t k, const MaskTest& test, uint64_t& first,
                    uint64_t& later) {
  const uint64_t m = masks[k];
  uint64_t passes = (m & test.wanted) == test.wanted;
  if constexpr (Repeating) passes &= (repeats[k] & test.repeats) == test.repeats;
  const uint64_t starts = (m & test.firstField) == test.wantedFirst;
  first |= (passes & starts) << (k % 64);
  later |= (passes & (starts ^ 1)) << (k % 64);
}

// Marks entries by their masks, 64 to a word: bit k of `firstBits[w]` says entry 64w + k passes
// the test and may start with the word's first byte, of `laterBits[w]` that it passes but cannot.
// Most entries fail: the set bits are then visited without a branch per entry.
template <bool Repeating>
void markWordsPlain(const uint64_t* masks, const uint32_t* repeats, size_t count, const MaskTest& test,
                    uint64_t* firstBits, uint64_t* laterBits) {
  for (size_t w = 0; w * 64 < count; ++w) {
    uint64_t first = 0, later = 0;
    for (size_t k = w * 64; k < std::min(count, w * 64 + 64); ++k)
      markOne<Repeating>(masks, repeats, k, test, first, later);
    firstBits[w] = first;
    laterBits[w] = later;
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
#define BREVANE_WIDE_MARKS 1
// The same four entries at a time, where the processor has 32-byte compares.
template <bool Repeating>
__attribute__((target("avx2"))) void markWordsWide(const uint64_t* masks, const uint32_t* repeats, size_t count,
                                                   const MaskTest& test, uint64_t* firstBits, uint64_t* laterBits) {
  const __m256i wanted = _mm256_set1_epi64x(int64_t(test.wanted));
  const __m256i field = _mm256_set1_epi64x(int64_t(test.firstField));
  const __m256i wantedFirst = _mm256_set1_epi64x(int64_t(test.wantedFirst));
  const __m128i wantedRepeats = _mm_set1_epi32(int32_t(test.repeats));
  for (size_t w = 0; w * 64 < count; ++w) {
    const size_t end = std::min(count, w * 64 + 64);
    uint64_t first = 0, later = 0;
    size_t k = w * 64;
    for (; k + 4 <= end; k += 4) {
      const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(masks + k));
      auto passes =
          unsigned(_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(_mm256_and_si256(m, wanted), wanted))));
      if constexpr (Repeating) {
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(repeats + k));
        passes &= unsigned(
            _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(r, wantedRepeats), wantedRepeats))));
      }
      const auto starts =
          unsigned(_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(_mm256_and_si256(m, field), wantedFirst))));
      first |= uint64_t(passes & starts) << (k % 64);
      later |= uint64_t(passes & ~starts) << (k % 64);
    }
    for (; k < end; ++k) markOne<Repeating>(masks, repeats, k, test, first, later);
    firstBits[w] = first;
    laterBits[w] = later;
  }
}
#endif

void markWords(const uint64_t* masks, const uint32_t* repeats, size_t count, const MaskTest& test,
               uint64_t* firstBits, uint64_t* laterBits) {
  const bool repeating = test.repeats != 0;
#if defined(BREVANE_WIDE_MARKS)
  if (Matcher::wideCompares()) {
    if (repeating)
      markWordsWide<true>(masks, repeats, count, test, firstBits, laterBits);
    else
      markWordsWide<false>(masks, repeats, count, test, firstBits, laterBits);
    return;
  }
#endif
  if (repeating)
    markWordsPlain<true>(masks, repeats, count, test, firstBits, laterBits);
  else
    markWordsPlain<false>(masks, repeats, count, test, firstBits, laterBits);
}
}  // namespace

void FileIndex::scanChunk(const Snapshot& s, const Matcher::Query& query, size_t begin, size_t end, size_t limit,
                          std::vector<Candidate>& best, const ChunkMatches* narrowFrom, ChunkMatches* matched) {
  best.clear();
  if (limit == 0 || query.count == 0 || begin >= end) return;
  best.reserve(limit);
  const char* bytes = s.bytes.constData();
  const uint8_t* lens = s.lens.data();
  const uint32_t querySymbols = symbolMask(query.bytes, query.count, query.severalWords);
  const uint32_t queryMask = query.mask;
  const char* queryBytes = query.bytes;
  const size_t queryCount = query.count;
  const bool severalWords = query.severalWords;
  // The chunk's best by score, and at equal scores by the earlier entry, whatever order they are
  // met in: a heap with the worst kept candidate on top.
  const auto better = [](const Candidate& a, const Candidate& b) { return worse(b, a); };

  // Once the list is full a name enters only by beating its worst. For one word the matcher's
  // score has a ceiling that falls as names grow longer: names of `longest` bytes or more (but
  // the word's own length) cannot beat it and are passed over unmatched (256: none is). A chunk
  // of the table is visited shortest name first, so that the list fills with good scores early
  // and the rest of the chunk, longer names only, is left at once. Names that do not start with
  // the word's first byte have a lower ceiling, and are passed over from `longestElsewhere` on.
  size_t longest = 256;
  size_t longestElsewhere = 256;
  double ceiling = 0;  // of names `longest` - 1 bytes long, once computed
  double ceilingElsewhere = 0;
  const auto lowerCeiling = [&] {
    if (severalWords || best.size() < limit) return;
    const double worst = best.front().score;
    if (ceiling < worst) {
      while (longest > queryCount + 1 &&
             (ceiling = Matcher::maxWordScore(queryBytes, queryCount, longest - 1)) < worst)
        --longest;
    }
    if (ceilingElsewhere < worst) {
      while (longestElsewhere > queryCount + 1 &&
             (ceilingElsewhere = Matcher::maxWordScore(queryBytes, queryCount, longestElsewhere - 1, false)) < worst)
        --longestElsewhere;
    }
  };
  const auto firstByte = static_cast<unsigned char>(queryBytes[0]);
  const uint64_t queryFirst = firstByteCode(firstByte);
  // Keeps an entry's score if it is among the best so far; whether it matched.
  const auto keep = [&](size_t i, double score) {
    if (score <= 0) return false;
    const Candidate found{int32_t(i), score};
    if (best.size() < limit) {
      best.push_back(found);
      std::push_heap(best.begin(), best.end(), better);
      lowerCeiling();
    } else if (worse(best.front(), found)) {
      std::pop_heap(best.begin(), best.end(), better);
      best.back() = found;
      std::push_heap(best.begin(), best.end(), better);
      lowerCeiling();
    }
    return true;
  };
  // Scores one entry and keeps it if it is among the best so far; whether it matched.
  const auto consider = [&](size_t i, size_t start, size_t length) {
    return keep(i, severalWords ? Matcher::scoreWords(queryBytes, queryCount, bytes, start, length)
                                : Matcher::scoreWordReadingAhead(queryBytes, queryCount, bytes, start, length));
  };
  if (matched) {
    matched->complete = false;
    matched->first.clear();
    matched->later.clear();
  }
  // Block by block: first the mask tests without a branch, gathering the entries that pass,
  // then the matcher over those.
  constexpr size_t kBlock = 512;
  uint32_t passing[kBlock];

  if (!s.isChunk(begin, end)) {
    for (size_t blockStart = begin; blockStart < end; blockStart += kBlock) {
      const size_t blockEnd = std::min(blockStart + kBlock, end);
      size_t count = 0;
      for (size_t i = blockStart; i < blockEnd; ++i) {
        const char* name = bytes + s.starts[i];
        passing[count] = uint32_t(i);
        count += ((queryMask & ~Matcher::letterMask(name, lens[i])) | (querySymbols & ~symbolMask(name, lens[i]))) == 0;
      }
      for (size_t k = 0; k < count; ++k) {
        const size_t i = passing[k];
        const size_t length = lens[i];
        if (length >= longest && length != queryCount) continue;
        const size_t start = size_t(s.starts[i]);
        if (length >= longestElsewhere && static_cast<unsigned char>(bytes[start]) != firstByte) continue;
        consider(i, start, length);
      }
    }
    std::sort(best.begin(), best.end(), better);
    return;
  }

  // A whole chunk, shortest name first. One word is looked for in the names that start with its
  // first byte before the others: those hold the best scores, so the list fills with them and the
  // others, under the lower ceiling, are mostly passed over by length alone. The others that pass
  // the masks are set aside in order on the way. Which names are kept does not depend on the order
  // they are met in. Names are handled by their place in that order, whose length and offset
  // follow from the chunk's runs of one length: the scan reads every array front to back.
  const uint32_t* order = s.byLength.data();
  const uint64_t* both = s.byLengthMasks.data();
  const size_t firstRun = begin / chunkSize(s.count()) * Snapshot::kRunsPerChunk;
  const uint32_t* runPlaces = s.runPlaces.data() + firstRun;
  const uint32_t* runOffsets = s.runOffsets.data() + firstRun;
  // Where the names of a list of places in order lie: the run of each is found by moving on from
  // the last one's.
  struct Runs {
    const uint32_t* places;
    const uint32_t* offsets;
    size_t length = 0;
    void moveTo(size_t place) {
      while (place >= places[length + 1]) ++length;
    }
    size_t start(size_t place) const { return offsets[length] + (place - places[length]) * length; }
  };
  const uint64_t firstField = severalWords ? 0 : kFirstByteField;
  const uint64_t wantedFirst = queryFirst & firstField;
  bool complete = true;  // every name that passes the masks was scored

  // The names of a pass are scored a batch at a time (`Batch`): the matcher then has the query at
  // hand and fetches names ahead. The bounds may fall while a batch's scores are taken in, so each
  // name is held to them again then: a name scored for nothing changes nothing that is kept.
  constexpr size_t kBatchSize = 32;
  struct Batch {
    uint32_t places[kBatchSize];
    uint32_t starts[kBatchSize];
    uint8_t lengths[kBatchSize];
    double scores[kBatchSize];
    size_t count = 0;
  } batch;
  const auto scoreBatch = [&] {
    if (!severalWords) {
      Matcher::scoreWordReadingAhead(queryBytes, queryCount, bytes, batch.starts, batch.lengths, batch.count,
                                     batch.scores);
      return;
    }
    for (size_t k = 0; k < batch.count; ++k)
      batch.scores[k] = Matcher::scoreWords(queryBytes, queryCount, bytes, batch.starts[k], batch.lengths[k]);
  };
  // Scores a list of places in order and keeps what enters, noting the places that matched in
  // `matches`; false once `pastLast` says no later name can enter. Names `passedOver` says cannot
  // enter are not scored.
  const auto pass = [&](Runs& runs, const uint32_t* list, size_t count, auto pastLast, auto passedOver,
                        std::vector<uint32_t>* matches) {
    for (size_t at = 0; at < count;) {
      batch.count = 0;
      bool last = false;
      for (; at < count && batch.count < kBatchSize; ++at) {
        const uint32_t place = list[at];
        runs.moveTo(place);
        const size_t length = runs.length;
        if (pastLast(length)) {
          last = true;
          break;
        }
        const size_t start = runs.start(place);
        if (passedOver(length, start)) {
          complete = false;
          continue;
        }
        batch.places[batch.count] = place;
        batch.starts[batch.count] = uint32_t(start);
        batch.lengths[batch.count] = uint8_t(length);
        ++batch.count;
      }
      scoreBatch();
      for (size_t k = 0; k < batch.count; ++k) {
        const size_t length = batch.lengths[k];
        if (pastLast(length)) {
          complete = false;
          return false;
        }
        if (passedOver(length, batch.starts[k])) {
          complete = false;
          continue;
        }
        if (keep(order[batch.places[k]], batch.scores[k]) && matches) matches->push_back(batch.places[k]);
      }
      if (last) {
        complete = false;
        return false;
      }
    }
    return true;
  };
  // The names that may start with the word's first byte; false once no later one can enter.
  Runs firstRuns{runPlaces, runOffsets};
  const auto firstPass = [&](const uint32_t* list, size_t count) {
    return pass(
        firstRuns, list, count, [&](size_t length) { return length >= longest && length != queryCount; },
        [&](size_t length, size_t start) {
          return length >= longestElsewhere && static_cast<unsigned char>(bytes[start]) != firstByte;
        },
        matched ? &matched->first : nullptr);
  };
  // The others, under the lower ceiling.
  Runs laterRuns{runPlaces, runOffsets};
  const auto laterPass = [&](const uint32_t* list, size_t count) {
    pass(
        laterRuns, list, count, [&](size_t length) { return length >= longestElsewhere; },
        [](size_t, size_t) { return false; }, matched ? &matched->later : nullptr);
  };

  const uint64_t wantedMasks = uint64_t(queryMask) | uint64_t(querySymbols) << 32;
  const uint32_t* repeats = s.byLengthRepeats.data();
  const uint32_t wantedRepeats = severalWords ? 0 : Matcher::repeatedLetterMask(queryBytes, queryCount);
  const MaskTest test{wantedMasks, wantedRepeats, firstField, wantedFirst};
  if (narrowFrom && narrowFrom->complete) {
    // Only what the shorter query matched, in the order it was met, tested by this query's masks.
    const auto passes = [&](uint32_t place) {
      return (wantedMasks & ~both[place]) == 0 && (wantedRepeats & ~repeats[place]) == 0;
    };
    const std::vector<uint32_t>& first = narrowFrom->first;
    for (size_t at = 0; at < first.size(); at += kBlock) {
      size_t count = 0;
      for (size_t k = at; k < std::min(at + kBlock, first.size()); ++k) {
        passing[count] = first[k];
        count += passes(first[k]);
      }
      if (!firstPass(passing, count)) break;
    }
    std::vector<uint32_t> later;
    later.reserve(narrowFrom->later.size());
    for (const uint32_t place : narrowFrom->later)
      if (passes(place)) later.push_back(place);
    laterPass(later.data(), later.size());
  } else {
    uint64_t firstBits[kBlock / 64];
    uint64_t laterBits[kBlock / 64];
    uint32_t setAside[kBlock];
    thread_local std::vector<uint32_t> later;
    later.clear();
    for (size_t blockStart = begin; blockStart < end; blockStart += kBlock) {
      const size_t blockEnd = std::min(blockStart + kBlock, end);
      // Every later name is as long or longer: once no name of this length can enter, none can.
      const size_t shortest = lens[order[blockStart]];
      if (shortest >= longest && shortest != queryCount) {
        complete = false;
        break;
      }
      const size_t size = blockEnd - blockStart;
      markWords(both + blockStart, repeats + blockStart, size, test, firstBits, laterBits);
      size_t count = 0;
      size_t asideCount = 0;
      for (size_t w = 0; w * 64 < size; ++w) {
        const auto base = uint32_t(blockStart + w * 64);
        for (uint64_t bits = firstBits[w]; bits != 0; bits &= bits - 1)
          passing[count++] = base + uint32_t(__builtin_ctzll(bits));
        for (uint64_t bits = laterBits[w]; bits != 0; bits &= bits - 1)
          setAside[asideCount++] = base + uint32_t(__builtin_ctzll(bits));
      }
      later.insert(later.end(), setAside, setAside + asideCount);
      if (!firstPass(passing, count)) break;
    }
    laterPass(later.data(), later.size());
  }
  if (matched) matched->complete = complete;
  // Best first; at equal scores the earlier entry first.
  std::sort(best.begin(), best.end(), better);
}

bool FileIndex::narrows(const QByteArray& shorter, const QByteArray& longer) {
  if (shorter.isEmpty() || longer.size() <= shorter.size() || !longer.startsWith(shorter)) return false;
  // One word with a blank in it ("a " matches "a" then a blank) becomes other words as it grows.
  const bool blank = std::any_of(shorter.begin(), shorter.end(),
                                 [](char c) { return Matcher::isWhiteSpace(static_cast<unsigned char>(c)); });
  return !blank || Matcher::hasSeveralWords(shorter.constData(), size_t(shorter.size()));
}

std::vector<FileIndex::Candidate> FileIndex::scan(const Snapshot& s, const QByteArray& query, size_t limit,
                                                  const std::vector<ChunkMatches>* narrowFrom,
                                                  std::vector<ChunkMatches>* matched,
                                                  const std::function<double(size_t entry)>* weight) {
  const size_t n = s.count();
  if (n == 0 || query.isEmpty() || limit == 0) return {};
  const Matcher::Query q(query);
  const size_t chunks = size_t(chunkCount(n));
  const size_t size = chunkSize(n);
  if (narrowFrom && narrowFrom->size() != chunks) narrowFrom = nullptr;
  if (matched) matched->assign(chunks, {});
  std::vector<std::vector<Candidate>> found(chunks);
  ConcurrentLoop::run(chunks, [&](size_t k) {
    const size_t first = std::min(k * size, n);
    scanChunk(s, q, first, std::min(first + size, n), limit, found[k], narrowFrom ? &(*narrowFrom)[k] : nullptr,
              matched ? &(*matched)[k] : nullptr);
    // Each multiplier is a few reads all over the table: spread over the chunks' threads, they cost
    // a search a fraction of their time one after another.
    if (weight)
      for (Candidate& c : found[k]) c.ranked = rankedScore(s, c, (*weight)(size_t(c.index)));
  });
  // Chunk by chunk, in entry order, so that equal scores always rank the same way.
  std::vector<Candidate> all;
  size_t total = 0;
  for (const auto& list : found) total += list.size();
  all.reserve(total);
  for (const auto& list : found) all.insert(all.end(), list.begin(), list.end());
  return all;
}
