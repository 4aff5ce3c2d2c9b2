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
// ---- Marking names by their masks ----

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

using Candidate = FileIndex::Candidate;
using Snapshot = FileIndex::Snapshot;

// The worse of two candidates: the lower score, or the later entry at the same score.
bool worse(const Candidate& a, const Candidate& b) {
  return a.score < b.score || (a.score == b.score && a.index > b.index);
}

// Mask tests and scores are taken a block of names at a time.
constexpr size_t kBlock = 512;

// ---- The best of a chunk, and the bounds it sets ----

// A chunk's best `limit` candidates by score, and at equal scores by the earlier entry, whatever
// order they are met in: a heap with the worst kept candidate on top.
//
// Once the list is full a name enters only by beating its worst. For one word the matcher's score
// has a ceiling that falls as names grow longer (`Matcher::maxWordScore`): names of `longest`
// bytes or more (but the word's own length) cannot beat the worst and are passed over unmatched
// (256: none is). Names that do not start with the word's first byte have a lower ceiling, and are
// passed over from `longestElsewhere` on. The bounds only ever fall, as the worst only rises.
class BestOfChunk {
 public:
  BestOfChunk(std::vector<Candidate>& best, size_t limit, const Matcher::Query& query)
      : best_(best), limit_(limit), query_(query), wordLength_(query.count) {
    best_.clear();
    best_.reserve(limit);
  }

  // Keeps an entry's score if it is among the best so far; whether it matched.
  bool keep(size_t entry, double score) {
    if (score <= 0) return false;
    const Candidate found{int32_t(entry), score};
    if (best_.size() < limit_) {
      best_.push_back(found);
      std::push_heap(best_.begin(), best_.end(), better);
      lowerBounds();
    } else if (worse(best_.front(), found)) {
      std::pop_heap(best_.begin(), best_.end(), better);
      best_.back() = found;
      std::push_heap(best_.begin(), best_.end(), better);
      lowerBounds();
    }
    FILE_INDEX_CHECK(best_.size() <= limit_ && std::is_heap(best_.begin(), best_.end(), better),
                     "the kept candidates are a heap of at most the limit, the worst on top");
    return true;
  }

  // Whether a name of this length that may start with the word's first byte can still enter.
  bool mayEnter(size_t length) const { return length < longest_ || length == wordLength_; }
  // The same for a name that does not start with it.
  bool mayEnterElsewhere(size_t length) const { return length < longestElsewhere_; }

  // In a debug build: that a name passed over (by its length, or after its score was taken while
  // the bounds fell) could not have entered: its ceiling and its score do not beat the worst.
  void checkPassedOver(const char* bytes, size_t start, size_t length) const {
    if constexpr (kFileIndexChecks) {
      FILE_INDEX_CHECK(!query_.severalWords && best_.size() == limit_, "only a full list passes names over");
      const double worst = best_.front().score;
      const bool fromFirstByte = length > 0 && bytes[start] == query_.bytes[0];
      FILE_INDEX_CHECK(Matcher::maxWordScore(query_.bytes, query_.count, length, fromFirstByte) < worst,
                       "a name passed over has a ceiling below the worst kept score");
      FILE_INDEX_CHECK(Matcher::scoreWord(query_.bytes, query_.count, bytes, start, length) < worst,
                       "a name passed over scores below the worst kept score");
    }
  }

  // Best first; at equal scores the earlier entry first.
  void finish() { std::sort(best_.begin(), best_.end(), better); }

 private:
  // The heap's order, as a type of its own so that every comparison is inlined.
  struct Better {
    bool operator()(const Candidate& a, const Candidate& b) const { return worse(b, a); }
  };
  static constexpr Better better{};

  void lowerBounds() {
    if (query_.severalWords || best_.size() < limit_) return;
    const double worst = best_.front().score;
    [[maybe_unused]] const size_t wasLongest = longest_, wasElsewhere = longestElsewhere_;
    if (ceiling_ < worst) {
      while (longest_ > query_.count + 1 &&
             (ceiling_ = Matcher::maxWordScore(query_.bytes, query_.count, longest_ - 1)) < worst)
        --longest_;
    }
    if (ceilingElsewhere_ < worst) {
      while (longestElsewhere_ > query_.count + 1 &&
             (ceilingElsewhere_ = Matcher::maxWordScore(query_.bytes, query_.count, longestElsewhere_ - 1, false)) <
                 worst)
        --longestElsewhere_;
    }
    FILE_INDEX_CHECK(longest_ <= wasLongest && longestElsewhere_ <= wasElsewhere, "the bounds only fall");
    FILE_INDEX_CHECK(longest_ == 256 || Matcher::maxWordScore(query_.bytes, query_.count, longest_) < worst,
                     "no name of `longest` bytes can beat the worst kept score");
    FILE_INDEX_CHECK(longestElsewhere_ == 256 ||
                         Matcher::maxWordScore(query_.bytes, query_.count, longestElsewhere_, false) < worst,
                     "no name of `longestElsewhere` bytes that starts otherwise can beat the worst kept score");
  }

  std::vector<Candidate>& best_;
  const size_t limit_;
  const Matcher::Query& query_;
  const size_t wordLength_;  // the query's, at hand for the bounds
  size_t longest_ = 256;
  size_t longestElsewhere_ = 256;
  double ceiling_ = 0;  // of names `longest_` - 1 bytes long, once computed
  double ceilingElsewhere_ = 0;
};

// ---- The scan of one chunk, pass by pass ----

// Where the names of a list of places in the scan's order lie (`Snapshot::byLength`): the places
// of a chunk are runs of names of one length, so the length and offset of each follow from its
// place, found by moving on from the last one's. The places of a list rise.
struct Runs {
  const uint32_t* places;
  const uint32_t* offsets;
  size_t length = 0;
  void moveTo(size_t place) {
    FILE_INDEX_CHECK(place >= places[length], "a list's places rise");
    while (place >= places[length + 1]) ++length;
  }
  size_t start(size_t place) const { return offsets[length] + (place - places[length]) * length; }
};

class ChunkScan {
 public:
  ChunkScan(const Snapshot& s, const Matcher::Query& query, size_t begin, size_t end, size_t limit,
            std::vector<Candidate>& best, FileIndex::ChunkMatches* matched)
      : s_(s),
        query_(query),
        begin_(begin),
        end_(end),
        best_(best, limit, query),
        matched_(matched),
        bytes_(s.bytes.constData()),
        firstByte_(static_cast<unsigned char>(query.bytes[0])),
        symbols_(FileIndex::symbolMask(query.bytes, query.count, query.severalWords)),
        test_(maskTest()) {
    if (matched_) {
      matched_->complete = false;
      matched_->first.clear();
      matched_->later.clear();
    }
  }

  // Entries [begin, end) that are not one of the table's chunks, in entry order, each tested by
  // the masks of its name as it comes. Nothing is learnt for narrowing.
  void entriesInOrder() {
    const uint8_t* lens = s_.lens.data();
    uint32_t passing[kBlock];
    for (size_t blockStart = begin_; blockStart < end_; blockStart += kBlock) {
      const size_t blockEnd = std::min(blockStart + kBlock, end_);
      size_t count = 0;
      for (size_t i = blockStart; i < blockEnd; ++i) {
        const char* name = bytes_ + s_.starts[i];
        passing[count] = uint32_t(i);
        count += ((query_.mask & ~Matcher::letterMask(name, lens[i])) |
                  (symbols_ & ~FileIndex::symbolMask(name, lens[i]))) == 0;
      }
      for (size_t k = 0; k < count; ++k) {
        const size_t i = passing[k];
        const size_t length = lens[i];
        const size_t start = size_t(s_.starts[i]);
        if (!best_.mayEnter(length) ||
            (!best_.mayEnterElsewhere(length) && static_cast<unsigned char>(bytes_[start]) != firstByte_)) {
          best_.checkPassedOver(bytes_, start, length);
          continue;
        }
        best_.keep(i, query_.severalWords
                          ? Matcher::scoreWords(query_.bytes, query_.count, bytes_, start, length)
                          : Matcher::scoreWordReadingAhead(query_.bytes, query_.count, bytes_, start, length));
      }
    }
    best_.finish();
  }

  // A whole chunk, shortest name first. One word is looked for in the names that may start with
  // its first byte before the others: those hold the best scores, so the list fills with them and
  // the others, under the lower ceiling, are mostly passed over by length alone. Which names are
  // kept does not depend on the order they are met in.
  void wholeChunk() {
    startRuns();
    const uint8_t* lens = s_.lens.data();
    uint32_t passing[kBlock];
    uint32_t setAside[kBlock];
    thread_local std::vector<uint32_t> later;
    later.clear();
    for (size_t blockStart = begin_; blockStart < end_; blockStart += kBlock) {
      const size_t blockEnd = std::min(blockStart + kBlock, end_);
      // Every later name is as long or longer: once no name of this length can enter, none can.
      const size_t shortest = lens[order()[blockStart]];
      if (!best_.mayEnter(shortest)) {
        best_.checkPassedOver(bytes_, size_t(s_.starts[order()[blockStart]]), shortest);
        complete_ = false;
        break;
      }
      size_t count = 0;
      size_t asideCount = 0;
      markBlock(blockStart, blockEnd, passing, count, setAside, asideCount);
      later.insert(later.end(), setAside, setAside + asideCount);
      if (!scoreFirstNames(passing, count)) break;
    }
    scoreOtherNames(later.data(), later.size());
    finishMatches();
  }

  // Only what a shorter query matched in this chunk (`from`, complete), in the order it was met,
  // tested by this query's masks.
  void narrowedChunk(const FileIndex::ChunkMatches& from) {
    checkPlaces(from.first, "the names matched before may start with the word");
    checkPlaces(from.later, "the other names matched before");
    startRuns();
    const uint64_t* masks = s_.byLengthMasks.data();
    const uint32_t* repeats = s_.byLengthRepeats.data();
    const MaskTest& test = test_;
    const auto passes = [&](uint32_t place) {
      return (test.wanted & ~masks[place]) == 0 && (test.repeats & ~repeats[place]) == 0;
    };
    uint32_t passing[kBlock];
    const std::vector<uint32_t>& first = from.first;
    for (size_t at = 0; at < first.size(); at += kBlock) {
      size_t count = 0;
      for (size_t k = at; k < std::min(at + kBlock, first.size()); ++k) {
        passing[count] = first[k];
        count += passes(first[k]);
      }
      if (!scoreFirstNames(passing, count)) break;
    }
    std::vector<uint32_t> later;
    later.reserve(from.later.size());
    for (const uint32_t place : from.later)
      if (passes(place)) later.push_back(place);
    scoreOtherNames(later.data(), later.size());
    finishMatches();
  }

 private:
  const uint32_t* order() const { return s_.byLength.data(); }

  // What a name's masks must hold for this query (in the scan's order, `Snapshot::byLengthMasks`).
  // (Made once, in the constructor.)
  MaskTest maskTest() const {
    const uint64_t firstField = query_.severalWords ? 0 : FileIndex::kFirstByteField;
    return {uint64_t(query_.mask) | uint64_t(symbols_) << 32,
            query_.severalWords ? 0 : Matcher::repeatedLetterMask(query_.bytes, query_.count), firstField,
            FileIndex::firstByteCode(firstByte_) & firstField};
  }

  // Runs of the chunk's places, from its first; only for a whole chunk.
  Runs runs() const {
    const size_t firstRun = begin_ / chunkSize(s_.count()) * Snapshot::kRunsPerChunk;
    return {s_.runPlaces.data() + firstRun, s_.runOffsets.data() + firstRun};
  }
  void startRuns() {
    firstRuns_ = runs();
    laterRuns_ = runs();
  }

  // Tests the masks of the names at places [blockStart, blockEnd) without a branch per name: the
  // places that pass and may start with the word's first byte go to `passing`, the others that
  // pass to `setAside`, each in order.
  void markBlock(size_t blockStart, size_t blockEnd, uint32_t* passing, size_t& count, uint32_t* setAside,
                 size_t& asideCount) const {
    uint64_t firstBits[kBlock / 64];
    uint64_t laterBits[kBlock / 64];
    const size_t size = blockEnd - blockStart;
    markWords(s_.byLengthMasks.data() + blockStart, s_.byLengthRepeats.data() + blockStart, size, test_, firstBits,
              laterBits);
    for (size_t w = 0; w * 64 < size; ++w) {
      const auto base = uint32_t(blockStart + w * 64);
      for (uint64_t bits = firstBits[w]; bits != 0; bits &= bits - 1)
        passing[count++] = base + uint32_t(__builtin_ctzll(bits));
      for (uint64_t bits = laterBits[w]; bits != 0; bits &= bits - 1)
        setAside[asideCount++] = base + uint32_t(__builtin_ctzll(bits));
    }
  }

  // The first pass: names that may start with the word's first byte. Those that do not have the
  // lower ceiling. False once no later name can enter.
  bool scoreFirstNames(const uint32_t* list, size_t count) {
    return scorePlaces(
        firstRuns_, list, count, [this](size_t length) { return !best_.mayEnter(length); },
        [this](size_t length, size_t start) {
          return !best_.mayEnterElsewhere(length) && static_cast<unsigned char>(bytes_[start]) != firstByte_;
        },
        matched_ ? &matched_->first : nullptr);
  }

  // The second pass: the names that cannot start with the word's first byte, under the lower
  // ceiling.
  void scoreOtherNames(const uint32_t* list, size_t count) {
    if constexpr (kFileIndexChecks) {
      Runs runs = this->runs();
      for (size_t k = 0; k < count; ++k) {
        runs.moveTo(list[k]);
        FILE_INDEX_CHECK(static_cast<unsigned char>(bytes_[runs.start(list[k])]) != firstByte_,
                         "the names of the second pass do not start with the query's first byte");
      }
    }
    scorePlaces(
        laterRuns_, list, count, [this](size_t length) { return !best_.mayEnterElsewhere(length); },
        [](size_t, size_t) { return false; }, matched_ ? &matched_->later : nullptr);
  }

  static constexpr size_t kBatchSize = 32;
  struct Batch {
    uint32_t places[kBatchSize];
    uint32_t starts[kBatchSize];
    uint8_t lengths[kBatchSize];
    double scores[kBatchSize];
    size_t count = 0;
  };

  // Scores a list of places in order, a batch at a time, and keeps what enters, noting the places
  // that matched in `matches`; false once `pastLast` says no later name can enter. Names
  // `passedOver` says cannot enter are not scored. A batch lets the matcher keep the query at hand
  // and fetch names ahead. The bounds may fall while a batch's scores are taken in, so each name
  // is held to them again then: a name scored for nothing changes nothing that is kept.
  template <typename PastLast, typename PassedOver>
  bool scorePlaces(Runs& held, const uint32_t* list, size_t count, PastLast pastLast, PassedOver passedOver,
                   std::vector<uint32_t>* matches) {
    // The runs and the batch are this function's own while it works, so that what it writes into
    // the batch is never taken to change them.
    Runs runs = held;
    Batch batch;
    const bool more = scoreBatches(runs, batch, list, count, pastLast, passedOver, matches);
    held = runs;
    if (!more) complete_ = false;
    return more;
  }

  template <typename PastLast, typename PassedOver>
  bool scoreBatches(Runs& runs, Batch& batch, const uint32_t* list, size_t count, PastLast pastLast,
                    PassedOver passedOver, std::vector<uint32_t>* matches) {
    for (size_t at = 0; at < count;) {
      batch.count = 0;
      bool last = false;
      for (; at < count && batch.count < kBatchSize; ++at) {
        const uint32_t place = list[at];
        runs.moveTo(place);
        const size_t length = runs.length;
        const size_t start = runs.start(place);
        FILE_INDEX_CHECK(length == s_.lens[order()[place]] && start == size_t(s_.starts[order()[place]]),
                         "a place's run gives its name's length and offset");
        if (pastLast(length)) {
          best_.checkPassedOver(bytes_, start, length);
          last = true;
          break;
        }
        if (passedOver(length, start)) {
          best_.checkPassedOver(bytes_, start, length);
          complete_ = false;
          continue;
        }
        batch.places[batch.count] = place;
        batch.starts[batch.count] = uint32_t(start);
        batch.lengths[batch.count] = uint8_t(length);
        ++batch.count;
      }
      scoreBatch(batch);
      for (size_t k = 0; k < batch.count; ++k) {
        const size_t length = batch.lengths[k];
        if (pastLast(length)) {
          best_.checkPassedOver(bytes_, batch.starts[k], length);
          return false;
        }
        if (passedOver(length, batch.starts[k])) {
          best_.checkPassedOver(bytes_, batch.starts[k], length);
          complete_ = false;
          continue;
        }
        if (best_.keep(order()[batch.places[k]], batch.scores[k]) && matches) matches->push_back(batch.places[k]);
      }
      if (last) return false;
    }
    return true;
  }

  void scoreBatch(Batch& batch) const {
    if (!query_.severalWords) {
      Matcher::scoreWordReadingAhead(query_.bytes, query_.count, bytes_, batch.starts, batch.lengths, batch.count,
                                     batch.scores);
      return;
    }
    for (size_t k = 0; k < batch.count; ++k)
      batch.scores[k] = Matcher::scoreWords(query_.bytes, query_.count, bytes_, batch.starts[k], batch.lengths[k]);
  }

  // Only a chunk whose every name that passed the masks was scored can tell the next query what
  // it matched.
  void finishMatches() {
    if (matched_) {
      matched_->complete = complete_;
      checkPlaces(matched_->first, "the names matched that may start with the word");
      checkPlaces(matched_->later, "the other names matched");
    }
    best_.finish();
  }

  // In a debug build: that a list of places rises and lies in this chunk.
  void checkPlaces(const std::vector<uint32_t>& places, const char* what) const {
    if constexpr (kFileIndexChecks) {
      for (size_t k = 0; k < places.size(); ++k)
        FILE_INDEX_CHECK(places[k] >= begin_ && places[k] < end_ && (k == 0 || places[k - 1] < places[k]), what);
    }
  }

  const Snapshot& s_;
  const Matcher::Query& query_;
  const size_t begin_;
  const size_t end_;
  BestOfChunk best_;
  FileIndex::ChunkMatches* const matched_;
  const char* const bytes_;
  const unsigned char firstByte_;
  const uint32_t symbols_;  // the query's symbol mask
  const MaskTest test_;
  // Where the names of each pass's places lie.
  Runs firstRuns_{nullptr, nullptr};
  Runs laterRuns_{nullptr, nullptr};
  bool complete_ = true;  // every name that passes the masks was scored
};
}  // namespace

void FileIndex::scanChunk(const Snapshot& s, const Matcher::Query& query, size_t begin, size_t end, size_t limit,
                          std::vector<Candidate>& best, const ChunkMatches* narrowFrom, ChunkMatches* matched) {
  best.clear();
  if (limit == 0 || query.count == 0 || begin >= end) return;
  ChunkScan scan(s, query, begin, end, limit, best, matched);
  if (!s.isChunk(begin, end))
    scan.entriesInOrder();
  else if (narrowFrom && narrowFrom->complete)
    scan.narrowedChunk(*narrowFrom);
  else
    scan.wholeChunk();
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
