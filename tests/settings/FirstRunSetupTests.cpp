// The first-run record and the assistant detections.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "foundation/PrivateStore.h"
#include "settings/FirstRunSetup.h"
#include "support/TestEnvironment.h"

namespace {
using AssistantDetection::State;

// The record counts as completed when it is a JSON object whose member is the boolean true. A
// string, a number, an array, broken JSON and empty input read as not completed, so a damaged
// record leads back to the setup.
TEST(FirstRunRecord, OnlyACompletedTrueMemberCounts) {
  const struct {
    const char* json;
    bool completed;
  } cases[] = {
      {R"({"completed":true})", true},
      {R"({"completed": true, "later": 1})", true},
      {R"({"completed":false})", false},
      {"{}", false},
      {R"({"completed":"yes"})", false},
      {R"({"completed":1})", false},
      {"[true]", false},
      {"not json", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(FirstRunSetup::decodeCompleted(c.json), c.completed) << c.json;
  EXPECT_EQ(FirstRunSetup::encodedCompleted(), QByteArray(R"({"completed":true})"));
  // Braces and colon take 3 bytes, the quoted name 11 and true 4, so the record has no spaces or
  // line end.
  EXPECT_EQ(FirstRunSetup::encodedCompleted().size(), 18);
}

TEST(FirstRunRecord, FinishingWritesOnceAndNeverRewritesACompletedRecord) {
  const QString path = PrivateStore::url(QStringLiteral("setup.json"));
  // Without a file the answer must be false, so a record left from before has to go first.
  PrivateStore::remove(path);
  EXPECT_FALSE(FirstRunSetup::isCompleted());
  TestEnvironment::writeFile(path, R"({"completed":false})");
  EXPECT_FALSE(FirstRunSetup::isCompleted());
  FirstRunSetup::recordCompleted();
  EXPECT_TRUE(FirstRunSetup::isCompleted());
  // The file is readable and writable by its owner alone.
  EXPECT_EQ(PrivateStore::permissions(path), "600");
  // A completed record with more in it stays as it is when the setup is run again.
  TestEnvironment::writeFile(path, R"({"completed":true,"note":"kept"})");
  // Writing the record afresh would lose the note, so the bytes must be unchanged afterwards.
  FirstRunSetup::recordCompleted();
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), QByteArray(R"({"completed":true,"note":"kept"})"));
  PrivateStore::remove(path);
}

TEST(AssistantDetectionTest, ExecutablesAndSignInFiles) {
  const QString home = TestEnvironment::makeFolder(QStringLiteral("ai-detection"));
  const QString tool = QStringLiteral("/usr/bin/tool");
  // Without an executable the answer is settled, whatever the home folder holds; with one, the
  // missing sign-in files decide.
  EXPECT_EQ(AssistantDetection::codexState(std::nullopt, home), State::notInstalled);
  EXPECT_EQ(AssistantDetection::claudeState(std::nullopt, home), State::notInstalled);
  EXPECT_EQ(AssistantDetection::codexState(tool, home), State::notSignedIn);
  EXPECT_EQ(AssistantDetection::claudeState(tool, home), State::notSignedIn);
  // An empty sign-in file is a sign-in; the contents are the tool's.
  TestEnvironment::writeFile(home + "/.codex/auth.json", "");
  EXPECT_EQ(AssistantDetection::codexState(tool, home), State::signedIn);

  // The second row shows that the name counts even as a plain string in an array, not just as a
  // member with an account in it. The third shows that its case matters.
  const struct {
    const char* contents;
    State state;
  } claude[] = {
      {R"({"oauthAccount":{"email":"a@b"}})", State::signedIn},
      {R"({"names":["oauthAccount"]})", State::signedIn},
      {R"({"oauthaccount":{}})", State::notSignedIn},
      {R"({"numStartups":3})", State::notSignedIn},
  };
  for (const auto& c : claude) {
    TestEnvironment::writeFile(home + "/.claude.json", c.contents);
    EXPECT_EQ(AssistantDetection::claudeState(tool, home), c.state) << c.contents;
  }
}

TEST(AssistantDetectionTest, AnEmptyHomeSettingFallsBackToTheHomeFolder) {
  // The variable is set but empty, and an empty path must not be taken for a home folder.
  qputenv("BREVANE_AI_HOME", "");
  EXPECT_EQ(AssistantDetection::home(), QDir::homePath());
  qputenv("BREVANE_AI_HOME", "/elsewhere");
  EXPECT_EQ(AssistantDetection::home(), "/elsewhere");
  // The environment belongs to the whole process, so a value left here would reach the tests that
  // follow.
  qunsetenv("BREVANE_AI_HOME");
}
}  // namespace
