// Ranking of menu commands and windows: the worked scores, word scores across fields, ties and
// the empty query.
#include <gtest/gtest.h>

#include "foundation/TextFolding.h"
#include "frontapp/NavigationMatch.h"

namespace {
double scoreOf(const char* query, const char* field) {
  return NavigationMatch::score(TextFolding::foldedBytes(QString::fromUtf8(query)),
                                TextFolding::foldedBytes(QString::fromUtf8(field)));
}

TEST(NavigationMatch, WorkedScores) {
  const std::tuple<const char*, const char*, double> cases[] = {
      {"copy", "copy", 717.6},       {"copy", "copy link", 464.6},       {"link", "copy link", 364.6},
      {"cl", "copy link", 253.24},   {"cpy", "copy", 316.327},           {"c", "c", 644.4},
      {"w", "arrow", 122},           {"copy", "edit \u203a copy", 362.2}, {"x", "copy", 0},
  };
  for (const auto& [query, field, expected] : cases)
    EXPECT_NEAR(scoreOf(query, field), expected, 0.001) << query << " in " << field;
  // Folding removes case and accents before bytes are compared.
  EXPECT_GT(scoreOf("resume", "R\u00e9sum\u00e9"), 0);
  EXPECT_EQ(scoreOf("RESUME", "R\u00e9sum\u00e9"), scoreOf("resume", "r\u00e9sum\u00e9"));
  // Found only at the very end of a long field: still a match, at the floor.
  EXPECT_EQ(scoreOf("z", std::string(700, 'a').append(1, 'z').c_str()), 1);
  EXPECT_EQ(scoreOf("aaa", "aa"), 0);
}

struct Window {
  QString application;
  QString title;
  qint64 order;
};

QList<NavigationMatch::Field> windowFields(const Window& w) {
  return {{w.title, 1.0}, {w.application, 0.9}, {w.application + u' ' + w.title, 0.8}};
}

QList<std::pair<Window, double>> rankWindows(const QList<Window>& windows, const QString& query) {
  return NavigationMatch::rank<Window>(windows, query, [](const Window& w) { return w.order; }, windowFields);
}

TEST(NavigationMatch, WordsMayMatchInDifferentFields) {
  const auto ranked = rankWindows({{"Safari", "GitHub", 0}}, "safari git");
  ASSERT_EQ(ranked.size(), 1);
  EXPECT_GE(ranked[0].second, 509.022 - 0.001);
  // One word that matches nothing leaves no word score; no field matches the phrase either.
  EXPECT_TRUE(rankWindows({{"Safari", "GitHub", 0}}, "safari zebra").isEmpty());
}

TEST(NavigationMatch, AnEmptyQueryKeepsEverythingInOrderAndTiesGoByOrder) {
  const QList<Window> windows{{"B", "", 5}, {"A", "", 2}};
  const auto all = rankWindows(windows, " \t ");
  ASSERT_EQ(all.size(), 2);
  EXPECT_EQ(all[0].first.application, "B");
  EXPECT_EQ(all[0].second, 0);
  const auto tied = rankWindows({{"Notes", "Plan", 9}, {"Notes", "Plan", 3}}, "plan");
  ASSERT_EQ(tied.size(), 2);
  EXPECT_EQ(tied[0].first.order, 3);
}

TEST(NavigationMatch, TheLastMenuElementOutweighsThePath) {
  using Command = QStringList;
  const auto fields = [](const Command& path) -> QList<NavigationMatch::Field> {
    return {{path.isEmpty() ? QString() : path.last(), 1.0}, {path.join(QStringLiteral(" \u203a ")), 0.7}};
  };
  const auto ranked = NavigationMatch::rank<Command>({{"Edit", "Copy"}}, "copy", [](const Command&) { return 0; }, fields);
  ASSERT_EQ(ranked.size(), 1);
  EXPECT_NEAR(ranked[0].second, 717.6, 0.001);
}
}  // namespace
