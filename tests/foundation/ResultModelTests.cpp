#include <gtest/gtest.h>

#include "foundation/SearchResult.h"

TEST(ResultModel, KindsAreMadeOnlyFromExactRawValues) {
  EXPECT_EQ(ResultKinds::fromRaw("hint"), ResultKind::hint);
  EXPECT_EQ(ResultKinds::fromRaw("application"), ResultKind::application);
  for (const char* bad : {"Application", "files", ""}) EXPECT_FALSE(ResultKinds::fromRaw(bad)) << bad;
}

TEST(ResultModel, ActionsListTwelveTitlesInOrder) {
  const auto& all = ResultActions::allCases();
  ASSERT_EQ(all.size(), 12);
  EXPECT_EQ(all.front(), ResultAction::open);
  EXPECT_EQ(all.back(), ResultAction::assignShortcut);
  EXPECT_EQ(ResultActions::title(ResultAction::copyText), "Copy");
  EXPECT_EQ(ResultActions::title(ResultAction::revealInFinder), "Show in Folder");
  EXPECT_EQ(ResultActions::title(ResultAction::preview), "Preview");
  QStringList titles;
  for (ResultAction a : all) titles << ResultActions::title(a);
  EXPECT_EQ(titles.removeDuplicates(), 0);
  EXPECT_EQ(ResultActions::fromTitle("Copy Path"), ResultAction::copyPath);
  EXPECT_FALSE(ResultActions::fromTitle("copy path"));
}

TEST(ResultModel, ModesCycleInDeclarationOrder) {
  QStringList raw;
  for (PanelMode m : PanelModes::allCases()) raw << PanelModes::rawValue(m);
  EXPECT_EQ(raw, QStringList({"everything", "ask", "files", "clipboard"}));
  EXPECT_FALSE(PanelModes::fromRaw("Files"));
}

TEST(ResultModel, IconsCompareByCaseAndValues) {
  EXPECT_EQ(ResultIcon::file("/a"), ResultIcon::file("/a"));
  EXPECT_NE(ResultIcon::file("/a"), ResultIcon::symbol("/a"));
  EXPECT_NE(ResultIcon::app("x", "s"), ResultIcon::app("x", "t"));
  EXPECT_EQ(ResultIcon::maker(ModelMakers::of("meta-llama/llama")), ResultIcon::maker(ModelMaker::meta));
  EXPECT_EQ(ModelMakers::of("gpt-5"), ModelMaker::openrouter);
}
