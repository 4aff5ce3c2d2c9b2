/*
 * Checks how stored settings and model ids turn into what the user sees and can choose: display
 * names, makers, route texts, menu titles, the time limit and the model lists. The tests write to
 * the one settings store that the code under test reads, and some also steer it through
 * environment variables. The fixture clears the store around each test and unsets both variables
 * afterwards, so no test inherits another's choices. The cache variable counts only while the
 * control variable is set.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "ai/AIRoute.h"
#include "ai/ChatModels.h"
#include "foundation/Defaults.h"
#include "support/TestEnvironment.h"

namespace {
class RoutesTest : public ::testing::Test {
 protected:
  void SetUp() override { defaults().resetForTesting(); }
  void TearDown() override {
    defaults().resetForTesting();
    qunsetenv("BREVANE_CONTROL");
    qunsetenv("BREVANE_CODEX_MODELS_CACHE");
  }
  static Defaults& defaults() { return AssistantSettings::shared().defaults(); }
  // Returns the path of the written file, ready to be put into the cache variable.
  static QString writeCache(const QByteArray& json) {
    return TestEnvironment::writeFile(TestEnvironment::makeFolder("codex") + "/models_cache.json", json);
  }
};

struct NameCase {
  const char* model;
  const char* shown;
};
}  // namespace

TEST_F(RoutesTest, ModelDisplayNames) {
  // The maker before the slash is dropped, dashes become spaces and words get a capital, but "gpt"
  // keeps its dash to the next piece: "gpt-5-2" gives "GPT-5 2". Empty pieces from doubled slashes
  // or dashes vanish. "openrouter/auto" is a special case matched with its exact case, so
  // "OpenRouter/auto" falls through to the ordinary rule and gives "Auto".
  const NameCase cases[] = {
      {"openai/gpt-5.6-luna", "GPT-5.6 Luna"},
      {"anthropic/claude-sonnet-5.5", "Claude Sonnet 5.5"},
      {"google/gemini-3.8-flash", "Gemini 3.8 Flash"},
      {"gpt-5.6-luna", "GPT-5.6 Luna"},
      {"gpt-5-2", "GPT-5 2"},
      {"openrouter/auto", "OpenRouter"},
      {"OpenRouter/auto", "Auto"},
      {"", "OpenRouter"},
      {"x-ai/grok-5", "Grok 5"},
      {"meta-llama//llama--4", "Llama 4"},
  };
  for (const NameCase& c : cases) EXPECT_EQ(ChatModels::displayName(c.model), c.shown) << c.model;
}

TEST_F(RoutesTest, MakersGoByTheFirstPieceOnly) {
  // Case is ignored and an empty leading piece is skipped, but the piece must match in full:
  // "meta" is not "meta-llama". An id without a maker, such as "gpt-4o", falls back to openrouter
  // even though its name suggests one.
  const std::pair<const char*, ModelMaker> cases[] = {
      {"Anthropic/claude-opus", ModelMaker::anthropic}, {"/openai/gpt", ModelMaker::openai},
      {"meta/llama-4", ModelMaker::openrouter},         {"meta-llama/llama-4", ModelMaker::meta},
      {"gpt-4o", ModelMaker::openrouter},               {"x-ai/grok-5", ModelMaker::xai},
      {"mistralai/x", ModelMaker::mistral},             {"/", ModelMaker::openrouter},
  };
  for (const auto& [model, maker] : cases) EXPECT_EQ(ModelMakers::of(model), maker) << model;
}

TEST_F(RoutesTest, RouteTexts) {
  struct Case {
    AIRoute route;
    const char* name;
    const char* title;
    const char* subtitle;
  };
  // The plan routes show the model id as stored, with "Default model" for an empty one. A key
  // route shows the readable name and "via OpenRouter" only when the maker is recognised;
  // otherwise the name keeps the raw id, as with "gpt-4o", while the title still says "GPT-4o".
  const Case cases[] = {
      {{Assistant::codex, "gpt-5.6-luna"}, "ChatGPT \u00b7 gpt-5.6-luna", "Ask ChatGPT: what is DNS",
       "Answered here with your ChatGPT plan \u00b7 gpt-5.6-luna"},
      {{Assistant::claude, ""}, "Claude \u00b7 Default model", "Ask Claude: what is DNS",
       "Answered here with your Claude plan \u00b7 Default model"},
      {{Assistant::claude, "opus"}, "Claude \u00b7 opus", "Ask Claude: what is DNS",
       "Answered here with your Claude plan \u00b7 opus"},
      {{Assistant::apiKey, "openai/gpt-5.6-luna"}, "ChatGPT \u00b7 GPT-5.6 Luna via OpenRouter",
       "Ask GPT-5.6 Luna: what is DNS", "Answered here with your OpenRouter key"},
      {{Assistant::apiKey, "anthropic/claude-sonnet-5.5"}, "Claude \u00b7 Claude Sonnet 5.5 via OpenRouter",
       "Ask Claude Sonnet 5.5: what is DNS", "Answered here with your OpenRouter key"},
      {{Assistant::apiKey, "x-ai/grok-5"}, "Grok \u00b7 Grok 5 via OpenRouter", "Ask Grok 5: what is DNS",
       "Answered here with your OpenRouter key"},
      {{Assistant::apiKey, "openrouter/auto"}, "OpenRouter \u00b7 openrouter/auto", "Ask OpenRouter: what is DNS",
       "Answered here with your OpenRouter key"},
      {{Assistant::apiKey, "gpt-4o"}, "OpenRouter \u00b7 gpt-4o", "Ask GPT-4o: what is DNS",
       "Answered here with your OpenRouter key"},
      {{Assistant::apiKey, ""}, "OpenRouter \u00b7 Default model", "Ask OpenRouter: what is DNS",
       "Answered here with your OpenRouter key"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.route.displayName(), c.name) << c.name;
    EXPECT_EQ(c.route.askTitle("what is DNS"), c.title) << c.name;
    EXPECT_EQ(c.route.askSubtitle(), c.subtitle) << c.name;
  }
}

TEST_F(RoutesTest, MenuTitlesReadTheModelsEachTime) {
  EXPECT_EQ(AssistantKind::menuTitle(Assistant::codex), "ChatGPT through Codex  (gpt-5.6-luna)");
  EXPECT_EQ(AssistantKind::menuTitle(Assistant::apiKey), "OpenRouter  (openai/gpt-5.6-luna)");
  EXPECT_EQ(AssistantKind::menuTitle(Assistant::claude), "Claude through Claude Code");
  // An empty text is a stored value, not a missing one, so the parentheses stay empty instead of
  // showing the built-in model.
  defaults().set("codexModel", "");
  defaults().set("openRouterModel", "google/gemini-3.8-flash");
  EXPECT_EQ(AssistantKind::menuTitle(Assistant::codex), "ChatGPT through Codex  ()");
  EXPECT_EQ(AssistantKind::menuTitle(Assistant::apiKey), "OpenRouter  (google/gemini-3.8-flash)");
  // A value that is no text counts as nothing stored.
  defaults().set("codexModel", 5);
  EXPECT_EQ(AssistantSettings::shared().codexModel(), "gpt-5.6-luna");
  // Raw values are matched with their case, so a capital letter gives no assistant.
  EXPECT_FALSE(AssistantKind::fromRaw("Codex"));
}

TEST_F(RoutesTest, TimeLimitSetting) {
  // Only a positive whole number is accepted, and everything else gives 120 seconds. The number
  // 30.0 passes because it has no fraction; the text "30" does not.
  const std::pair<QVariant, int> cases[] = {
      {QVariant(), 120}, {QVariant(5), 5}, {QVariant(0), 120}, {QVariant(-3), 120},
      {QVariant(2.5), 120}, {QVariant("30"), 120}, {QVariant(30.0), 30},
  };
  for (const auto& [stored, seconds] : cases) {
    // An invalid QVariant stands for nothing stored. The key has to be removed then, or the value
    // of an earlier row would still be read.
    if (stored.isValid()) defaults().set("assistantTimeLimit", stored);
    else defaults().remove("assistantTimeLimit");
    EXPECT_EQ(AssistantSettings::shared().timeLimitSeconds(), seconds) << stored.toString().toStdString();
  }
}

TEST_F(RoutesTest, OpenRouterListPutsTheChosenModelFirst) {
  EXPECT_EQ(ChatModels::models(Assistant::apiKey),
            QStringList({"openai/gpt-5.6-luna", "anthropic/claude-sonnet-5.5", "google/gemini-3.8-flash", "openrouter/auto"}));
  // A chosen model that is already offered moves to the front and is not listed twice.
  defaults().set("openRouterModel", "google/gemini-3.8-flash");
  EXPECT_EQ(ChatModels::models(Assistant::apiKey),
            QStringList({"google/gemini-3.8-flash", "openai/gpt-5.6-luna", "anthropic/claude-sonnet-5.5", "openrouter/auto"}));
  // The empty choice matches none of the four offered models, so it is added in front and makes
  // five.
  defaults().set("openRouterModel", "");
  EXPECT_EQ(ChatModels::models(Assistant::apiKey).size(), 5);
  EXPECT_EQ(ChatModels::models(Assistant::apiKey).first(), "");
  EXPECT_EQ(ChatModels::models(Assistant::claude), QStringList({"", "fable", "opus", "sonnet", "haiku"}));
}

TEST_F(RoutesTest, CodexListComesFromTheToolsCache) {
  // Without this the cache variable set in the loop would be ignored and the home folder's file
  // read instead.
  qputenv("BREVANE_CONTROL", "1");
  struct Case {
    const char* json;
    const char* stored;  // nullptr: no codex model stored
    QStringList expected;
  };
  // Lower priorities come first and ties keep the file's order, so b and c precede a. A stored
  // model missing from the file goes in front, while a listed one stays in its place. Only the
  // text "hide" hides an entry, and an entry without a slug is skipped. One element of the wrong
  // kind discards the whole file, leaving just the current model. A fractional or absent priority
  // sorts ahead of 1, and repeated slugs are kept.
  const Case cases[] = {
      {R"({"models":[{"slug":"a","priority":3},{"slug":"b","priority":1},{"slug":"c","priority":1}]})", nullptr,
       {"gpt-5.6-luna", "b", "c", "a"}},
      {R"({"models":[{"slug":"a","priority":3},{"slug":"b","priority":1}]})", "a", {"b", "a"}},
      {R"({"models":[{"slug":"h","visibility":"hide"},{"slug":"v","visibility":7},{"priority":1}]})", "v", {"v"}},
      {R"({"models":[{"slug":"a"},"b"]})", nullptr, {"gpt-5.6-luna"}},
      {R"({"models":{"slug":"a"}})", nullptr, {"gpt-5.6-luna"}},
      {R"([1,2])", nullptr, {"gpt-5.6-luna"}},
      {"not json", "x", {"x"}},
      {R"({"models":[{"slug":"a","priority":2.5},{"slug":"b","priority":1},{"slug":"a"}]})", "", {"", "a", "a", "b"}},
  };
  for (const Case& c : cases) {
    // Rows with nullptr rely on this reset; otherwise they would see the model stored by the row
    // before.
    defaults().resetForTesting();
    if (c.stored) defaults().set("codexModel", c.stored);
    qputenv("BREVANE_CODEX_MODELS_CACHE", writeCache(c.json).toUtf8());
    // Nothing asks for a reload between rows, so each call has to read the file afresh to pass.
    EXPECT_EQ(ChatModels::models(Assistant::codex), c.expected) << c.json;
  }
}

TEST_F(RoutesTest, CacheLocationFollowsTheTestVariableOnlyUnderTheChannel) {
  qputenv("BREVANE_CODEX_MODELS_CACHE", "/elsewhere/cache.json");
  EXPECT_EQ(ChatModels::codexCacheURL(), QDir::homePath() + "/.codex/models_cache.json");
  // Holds only while the home folder has no cache file, so it must run before the write further
  // down.
  EXPECT_EQ(ChatModels::models(Assistant::codex), QStringList({"gpt-5.6-luna"}));
  qputenv("BREVANE_CONTROL", "1");
  EXPECT_EQ(ChatModels::codexCacheURL(), "/elsewhere/cache.json");
  TestEnvironment::writeFile(QDir::homePath() + "/.codex/models_cache.json", R"({"models":[{"slug":"home"}]})");
  qunsetenv("BREVANE_CODEX_MODELS_CACHE");
  // With the channel on but the variable gone, the home folder's file is read again.
  EXPECT_EQ(ChatModels::models(Assistant::codex), QStringList({"gpt-5.6-luna", "home"}));
}
