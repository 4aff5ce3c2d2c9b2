#include <gtest/gtest.h>

#include "foundation/BrevaneSettings.h"
#include "foundation/Defaults.h"
#include "foundation/Notifications.h"

namespace {
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BrevaneSettings::shared().defaults().resetForTesting();
    token_ = Notifications::shared().observe(NotificationNames::settingsDidChange,
                                             [this](const QVariant& key) { posted_ << key.toString(); });
  }
  void TearDown() override { Notifications::shared().remove(token_); }
  BrevaneSettings& settings() { return BrevaneSettings::shared(); }
  QStringList posted_;
  int token_ = 0;
};
}  // namespace

TEST_F(SettingsTest, EmptyStoreReport) {
  EXPECT_EQ(settings().report(), QStringList({
                                     "hotkey: opt+space",
                                     "showMenuBarIcon: true",
                                     "showInDock: true",
                                     "animateIcons: true",
                                     "closeAfterAction: true",
                                     "assistant: codex",
                                     "codexModel: gpt-5.6-luna",
                                     "answerSentencesAutomatically: true",
                                     "diagnosticLogging: false",
                                     "section: general",
                                 }));
}

TEST_F(SettingsTest, ApplyRepliesAndRefusals) {
  struct Case { const char* key; const char* value; const char* reply; };
  const Case cases[] = {
      {"showInDock", "YES", "showInDock: true"},
      {"showInDock", "y", "not a true or false value: y"},
      {"showInDock", " true", "not a true or false value:  true"},
      {"animateIcons", "off", "animateIcons: false"},
      {"diagnosticLogging", "1", "diagnosticLogging: true"},
      {"assistant", "Claude", "unknown assistant: Claude"},
      {"assistant", "apiKey", "assistant: apiKey"},
      {"codexModel", "   ", "the model name cannot be empty"},
      {"codexModel", " \tgpt-x  ", "codexModel: gpt-x"},
      {"section", "about", "section: about"},
      {"section", "About", "unknown section: About"},
  };
  for (const Case& c : cases) {
    const auto reply = settings().apply(c.key, c.value);
    ASSERT_TRUE(reply) << c.key;
    EXPECT_EQ(*reply, c.reply) << c.key << " " << c.value;
  }
  EXPECT_FALSE(settings().apply("hotkey", "cmd+space"));
  EXPECT_TRUE(settings().showInDock());
  EXPECT_FALSE(settings().animateIcons());
  const QStringList report = settings().report();
  EXPECT_EQ(report[5], "assistant: apiKey");
  EXPECT_EQ(report[6], "codexModel: gpt-x");
  EXPECT_EQ(report[9], "section: about");
}

TEST_F(SettingsTest, FalseStaysFalseAndEveryWritePostsOnce) {
  settings().setCloseAfterAction(false);
  EXPECT_FALSE(settings().closeAfterAction());
  settings().setSection(BrevaneSettings::Section::updates);
  EXPECT_EQ(posted_, QStringList({"closeAfterAction", "settingsSection"}));
  settings().apply("showInDock", "maybe");
  EXPECT_EQ(posted_.size(), 2);  // a refusal writes nothing
}

TEST_F(SettingsTest, UnknownStoredValuesReadAsDefaults) {
  settings().defaults().set("settingsSection", QStringLiteral("nowhere"));
  settings().defaults().set("hotkey", QStringLiteral("hyper+space"));
  settings().defaults().set("assistant", QStringLiteral("Codex"));
  EXPECT_EQ(settings().section(), BrevaneSettings::Section::general);
  const QStringList report = settings().report();
  EXPECT_EQ(report[0], "hotkey: opt+space");
  EXPECT_EQ(report[5], "assistant: codex");
}

TEST(SettingsBoolean, ReadsTheEightWords) {
  for (const char* t : {"true", "YES", "On", "1"}) EXPECT_EQ(BrevaneSettings::boolean(t), true) << t;
  for (const char* f : {"false", "No", "OFF", "0"}) EXPECT_EQ(BrevaneSettings::boolean(f), false) << f;
  for (const char* n : {"y", "", "2", " yes"}) EXPECT_FALSE(BrevaneSettings::boolean(n)) << n;
}
