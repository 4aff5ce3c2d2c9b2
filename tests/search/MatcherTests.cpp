#include <gtest/gtest.h>

#include <QByteArray>
#include <cctype>
#include <ostream>
#include <random>
#include <string>
#include <vector>
#include <QString>

#include "foundation/TextFolding.h"
#include "search/Matcher.h"

namespace {
// Scores a query against a candidate the way every source does (mask pre-test, then the word rule).
double sourceScore(const QByteArray& query, const QByteArray& candidate) {
  const Matcher::Query q(query);
  return Matcher::score(q, Matcher::letterMask(candidate), candidate);
}
double word(const QByteArray& q, const QByteArray& c) {
  return Matcher::scoreWord(q.constData(), size_t(q.size()), c.constData(), 0, size_t(c.size()));
}
double words(const QByteArray& q, const QByteArray& c) {
  return Matcher::scoreWords(q.constData(), size_t(q.size()), c.constData(), 0, size_t(c.size()));
}
double phrase(const QByteArray& q, size_t n, const QByteArray& c) {
  return Matcher::phraseScore(q.constData(), size_t(q.size()), n, c.constData(), 0, size_t(c.size()));
}

struct Figure {
  const char* query;
  const char* candidate;
  double expected;
};

void PrintTo(const Figure& f, std::ostream* os) { *os << f.query << " / " << f.candidate; }

std::string figureName(const ::testing::TestParamInfo<Figure>& info) {
  std::string name;
  for (const char* part : {info.param.query, "_vs_", info.param.candidate})
    for (const char* c = part; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) || *c == '_' ? *c : '_';
  return name;
}

class MatcherFigures : public ::testing::TestWithParam<Figure> {};

TEST_P(MatcherFigures, ScoreAsWorkedOut) {
  const Figure& f = GetParam();
  EXPECT_NEAR(sourceScore(f.query, f.candidate), f.expected, 1e-9) << f.query << " / " << f.candidate;
}

INSTANTIATE_TEST_SUITE_P(
    WorkedFigures, MatcherFigures,
    ::testing::Values(
        Figure{"saf", "safari", 441.4},
        Figure{"safari", "safari", 766.4},
        Figure{"vsc", "visual studio code", 344.2 * (0.7 / 3.0 + 0.3)},  // 183.57333...
        Figure{"ari", "safari", 136.4 * (0.7 * 2.0 / 3.0 + 0.3)},       // 104.57333...: greedy takes the first 'a'
        Figure{"foo bar", "foo-bar.txt", 558.4},                       // phrase beats the word average 388.4
        Figure{"bar foo", "foo-bar.txt", 388.4},                       // no phrase in that order: the average
        Figure{"vs code", "visual studio code", 302.84},               // 'vs' is only a subsequence
        Figure{"foo bar", "foobar", 791.4},                            // phrase without separators, gaps 0
        Figure{"vsc", "vsc", 693.2},                                   // whole initials
        Figure{"code", "visual studio code", 359.2},                   // word start after a space
        Figure{"cba", "abc", 0},                                       // passes the mask, wrong order
        Figure{"xyz", "abc", 0}),
    figureName);                                     // fails the mask

TEST(Matcher, LongWeakMatchIsFlooredAtExactlyOne) {
  QByteArray name(299, 'a');
  name.append('z');
  const double s = word("z", name);
  EXPECT_EQ(s, 1.0);
  EXPECT_EQ(sourceScore("z", name), 1.0);
}

TEST(Matcher, OnlyBoundaryBytesMakeAWordStart) {
  // 'b' after one byte of 'a?b': 293.2 at a word start (b = 1, base 250), else 123.2 (base 100).
  const QByteArray boundaries(" (-./[_");
  for (int byte = 1; byte < 256; ++byte) {
    if (byte == 'b') continue;
    const QByteArray candidate = QByteArray("a") + char(byte) + "b";
    EXPECT_NEAR(word("b", candidate), boundaries.contains(char(byte)) ? 293.2 : 123.2, 1e-9) << byte;
  }
  // Every later match after a boundary counts too: 'ab' against 'x(a[b' has b = 2.
  EXPECT_NEAR(word("ab", "x(a[b"), (40.0 + 25 + 250 - 5 - 3) * 0.65, 1e-9);
}

TEST(Matcher, WordScoreEdges) {
  EXPECT_EQ(word("", "abc"), 0);
  EXPECT_EQ(word("abcd", "abc"), 0);  // longer than the candidate
  EXPECT_EQ(word("ac", "ab"), 0);     // not a subsequence
  // A slice of a flat buffer scores like the same bytes alone.
  const QByteArray flat = "xxxsafarixxx";
  EXPECT_NEAR(Matcher::scoreWord("saf", 3, flat.constData(), 3, 6), 441.4, 1e-9);
}

TEST(Matcher, SeveralWordsNeedEveryWord) {
  // One word longer than the candidate, or one word missing, makes the whole score 0.
  EXPECT_EQ(words("foo barbazquux", "foo-bar"), 0);
  EXPECT_EQ(words("foo zap", "foo-bar.txt"), 0);
  EXPECT_GT(words("foo bar", "foo-bar.txt"), 0);
  // White space only.
  EXPECT_EQ(words("   ", "abc"), 0);
  EXPECT_EQ(phrase("   ", 0, "abc"), 0);
  EXPECT_EQ(words("", "abc"), 0);
}

TEST(Matcher, PhraseScoreDetails) {
  EXPECT_NEAR(phrase("foo bar", 2, "foo-bar.txt"), 558.4, 1e-9);
  EXPECT_EQ(phrase("bar foo", 2, "foo-bar.txt"), 0);
  EXPECT_EQ(phrase("foo", 1, ""), 0);
  // Several separators are skipped between words; the first start that succeeds wins.
  EXPECT_GT(phrase("a b", 2, "x a - _b"), 0);
  // Surrounding white space in the query is ignored.
  EXPECT_NEAR(phrase("  foo bar  ", 2, "foo-bar.txt"), 558.4, 1e-9);
}

TEST(Matcher, SeveralWordsDetection) {
  struct Case {
    const char* text;
    bool several;
  } cases[] = {{"", false}, {"   ", false}, {"abc", false}, {" abc ", false},
               {"a b", true}, {"\tab\ncd", true}, {"ab  ", false}, {"  a\r b", true}};
  for (const auto& c : cases)
    EXPECT_EQ(Matcher::hasSeveralWords(c.text, strlen(c.text)), c.several) << '"' << c.text << '"';
}

TEST(Matcher, LetterMasks) {
  EXPECT_EQ(Matcher::letterMask(QByteArray("")), 0u);
  EXPECT_EQ(Matcher::letterMask(QByteArray("a")), 1u);
  EXPECT_EQ(Matcher::letterMask(QByteArray("z")), 1u << 25);
  EXPECT_EQ(Matcher::letterMask(QByteArray("09")), 1u << 26);
  EXPECT_EQ(Matcher::letterMask(QByteArray("-. _/\xc3\xa9")), 0u);  // punctuation and non-ASCII set nothing
  EXPECT_TRUE(Matcher::passesMask(Matcher::letterMask(QByteArray("cba")), Matcher::letterMask(QByteArray("abc"))));
  EXPECT_FALSE(Matcher::passesMask(Matcher::letterMask(QByteArray("ab1")), Matcher::letterMask(QByteArray("abc"))));
  const auto repeated = [](const char* text) { return Matcher::repeatedLetterMask(text, strlen(text)); };
  EXPECT_EQ(repeated("abc"), 0u);
  EXPECT_EQ(repeated("report"), 1u << ('r' - 'a'));
  EXPECT_EQ(repeated("a-b.a_b"), 3u);
  EXPECT_EQ(repeated("aaa 11 .."), 1u);  // digits and punctuation are not counted
}

TEST(Matcher, FoldedNamesMatchAcrossCaseAndAccents) {
  const QByteArray name = TextFolding::foldedBytes(u"Café Menu");
  EXPECT_NEAR(sourceScore(TextFolding::foldedBytes(u"CAFE"), name), sourceScore("cafe", "cafe menu"), 1e-9);
  EXPECT_GT(sourceScore("cafe", name), 0);
}

// The file index scores names in a padded buffer many bytes at a time, one by one or many in one
// call; whatever lies past a name (here other names' bytes), the score is the byte-by-byte
// rule's, up to and past the longest name it reads that way, and for names shorter than the word.
TEST(Matcher, ReadingAheadScoresAsTheByteByByteRule) {
  for (const bool wide : {false, true}) {
    Matcher::setWideComparesForTesting(wide);
    const char* way = wide ? ", 32-byte compares" : ", 16-byte compares";
    std::mt19937 random(5);
    const std::string alphabet = "abcab-._ (cd";
    for (int round = 0; round < 40000; ++round) {
      const size_t n = 1 + random() % 5;
      const size_t length = n + random() % 70;
      std::string word, buffer;
      for (size_t k = 0; k < n; ++k) word += alphabet[random() % alphabet.size()];
      const size_t start = random() % 8;
      for (size_t k = 0; k < start + length + Matcher::kReadAhead; ++k) buffer += alphabet[random() % alphabet.size()];
      if (random() % 3 == 0) buffer.replace(start + random() % (length - n + 1), n, word);
      ASSERT_EQ(Matcher::scoreWordReadingAhead(word.data(), n, buffer.data(), start, length),
                Matcher::scoreWord(word.data(), n, buffer.data(), start, length))
          << word << " in " << buffer.substr(start, length) << way;
    }
    // Many names of one buffer in one call.
    for (int round = 0; round < 200; ++round) {
      const size_t n = 1 + random() % 5;
      std::string word, buffer;
      for (size_t k = 0; k < n; ++k) word += alphabet[random() % alphabet.size()];
      std::vector<uint32_t> starts;
      std::vector<uint8_t> lengths;
      for (int name = 0; name < 100; ++name) {
        starts.push_back(uint32_t(buffer.size()));
        lengths.push_back(uint8_t(random() % 70));
        for (size_t k = 0; k < lengths.back(); ++k) buffer += alphabet[random() % alphabet.size()];
        if (random() % 3 == 0 && lengths.back() >= n) buffer.replace(starts.back() + random() % (lengths.back() - n + 1), n, word);
      }
      buffer.append(Matcher::kReadAhead, ' ');
      std::vector<double> scores(starts.size());
      Matcher::scoreWordReadingAhead(word.data(), n, buffer.data(), starts.data(), lengths.data(), starts.size(),
                                     scores.data());
      for (size_t k = 0; k < starts.size(); ++k)
        ASSERT_EQ(scores[k], Matcher::scoreWord(word.data(), n, buffer.data(), starts[k], lengths[k]))
            << word << " in " << buffer.substr(starts[k], lengths[k]) << way;
    }
  }
  Matcher::setWideComparesForTesting(true);
}
}  // namespace
