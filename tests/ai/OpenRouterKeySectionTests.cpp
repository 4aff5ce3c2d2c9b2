// The OpenRouter key section over the stand-in service and key store: the model box's completion
// and what committing its text stores, and the key field's form check.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>

#include "ai/APIKeyStore.h"
#include "ai/OpenRouterAccount.h"
#include "ai/OpenRouterKeySection.h"
#include "foundation/Assistant.h"
#include "foundation/Defaults.h"
#include "settings/SettingsWindow.h"
#include "support/LocalHttpServer.h"
#include "support/TestEnvironment.h"

namespace {
QString line(const QStringList& lines, const QString& start) {
  for (const QString& l : lines)
    if (l.startsWith(start)) return l;
  return {};
}

class KeySectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qputenv("BREVANE_CONTROL", "1");
    TestEnvironment::useStoreSuffix(".unit");
    AssistantSettings::shared().defaults().remove(AssistantSettings::apiModelKey);
    ASSERT_TRUE(APIKeyStore::shared().useStandIn(0));
    OpenRouterAccount::clearCachedModels();
    section_ = std::make_unique<OpenRouterKeySection>(owner_);
    ASSERT_TRUE(pumpUntil([&] { return line(section_->report(), "models: ").startsWith("models: loaded"); }));
  }
  void TearDown() override {
    section_.reset();
    AssistantSettings::shared().defaults().remove(AssistantSettings::apiModelKey);
    APIKeyStore::shared().useStandIn(std::nullopt);
    TestEnvironment::clearStoreSuffix();
    qunsetenv("BREVANE_CONTROL");
  }
  SettingsWindowController owner_;
  std::unique_ptr<OpenRouterKeySection> section_;
};
}  // namespace

TEST_F(KeySectionTest, TypingCompletesThroughEveryModelByNameThenById) {
  const std::pair<QString, QString> cases[] = {
      {"goo", "google: Gemini Stand-in Flash"},  // the typed letters keep their case
      {"GOOGLE: gemini stand-in p", "GOOGLE: gemini stand-in pro"},
      {"openai/", "openai/gpt-5.6-luna"},
      {"standin/model-1", "standin/model-1"},
      {"nothing like it", ""},
      {"", ""},
  };
  for (const auto& [typed, completed] : cases) EXPECT_EQ(section_->completedString(typed), completed) << typed.toStdString();
}

TEST_F(KeySectionTest, CommittingTheBoxStoresAnIdAndShowsItsName) {
  struct Case {
    QString typed;
    QString stored;  // empty: nothing stored
    QString shown;
  };
  const Case cases[] = {
      {"Google: Gemini Stand-in Pro", "google/gemini-standin-pro", "Google: Gemini Stand-in Pro"},
      {"  my/own-model\t", "my/own-model", "my/own-model"},
      {"google: gemini stand-in pro", "google: gemini stand-in pro", "google: gemini stand-in pro"},  // names match exactly
      {"openai/gpt-5.6-mini", "openai/gpt-5.6-mini", "OpenAI: GPT-5.6 Mini"},
      {"   ", "", "OpenAI: GPT-5.6 Mini"},  // an emptied box shows the current model again
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    section_->typeModel(c.typed);
    section_->commitModel();
    if (!c.stored.isEmpty()) {
      EXPECT_EQ(AssistantSettings::shared().apiModel(), c.stored);
    }
    EXPECT_EQ(qobject_cast<QComboBox*>(section_->modelBox())->currentText(), c.shown);
  }
  EXPECT_EQ(line(section_->report(), "modelNote: "),
            "modelNote: Uses openai/gpt-5.6-mini. Type to search the list, or type a model id.");
}

TEST_F(KeySectionTest, FilteringListsMatchesOrEverything) {
  const std::pair<QString, QString> cases[] = {
      {"goo", "models: loaded, 40 in all, 2 listed: Google: Gemini Stand-in Flash | Google: Gemini Stand-in Pro"},
      {"QWEN", "models: loaded, 40 in all, 1 listed: Qwen: Qwen Stand-in Max"},
      {"nothing like it", "models: loaded, 40 in all, 40 listed: Anthropic: Claude Stand-in Haiku | Anthropic: Claude "
                          "Stand-in Sonnet | DeepSeek: DeepSeek Stand-in Chat"},
      {"OpenAI: GPT-5.6 Luna", "models: loaded, 40 in all, 40 listed: Anthropic: Claude Stand-in Haiku | Anthropic: "
                               "Claude Stand-in Sonnet | DeepSeek: DeepSeek Stand-in Chat"},  // the current model
  };
  for (const auto& [text, report] : cases) {
    section_->filter(text);
    EXPECT_EQ(line(section_->report(), "models: "), report) << text.toStdString();
  }
}

TEST_F(KeySectionTest, ASaveThatCannotStartSendsNothing) {
  const qsizetype calls = OpenRouterAccount::FakeOpenRouter::shared().log.size();
  section_->save();  // an empty field
  section_->typeKey("   ");
  section_->save();
  EXPECT_EQ(line(section_->report(), "saveKey: "), "saveKey: disabled");
  section_->typeKey("or-v1-missing-its-start");
  section_->save();
  EXPECT_EQ(line(section_->report(), "keyStatus: "),
            "keyStatus: That does not look like an OpenRouter key. They begin with sk-.");
  section_->typeKey("sk-or-v1-wellformed");
  section_->save();
  EXPECT_EQ(line(section_->report(), "checking: "), "checking: yes");
  section_->save();  // while the check runs
  EXPECT_TRUE(pumpUntil([&] { return line(section_->report(), "checking: ") == "checking: no"; }));
  EXPECT_EQ(line(section_->report(), "keyStatus: "), "keyStatus: OpenRouter did not accept this key.");
  EXPECT_EQ(line(section_->report(), "keyField: "), "keyField: 19 characters, placeholder 'Paste or type your key'");
  EXPECT_EQ(OpenRouterAccount::FakeOpenRouter::shared().log.size(), calls + 1);
}
