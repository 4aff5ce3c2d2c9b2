/*
 * Checks how a typed sentence becomes a SmartQuery: first the pure text steps of AI, then the
 * whole path through translate() with a shell script in place of the codex tool. The script adds a
 * line to a file at each run, so counting lines tells a remembered answer from a fresh one. The
 * fixture works on the shared AI and AssistantSettings objects, so it resets settings, cache and
 * tool folder before each test. RecentCache is tested apart from AI.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "ai/AI.h"
#include "foundation/Defaults.h"
#include "foundation/RecentCache.h"
#include "support/LocalHttpServer.h"
#include "support/TestEnvironment.h"

namespace {
const char* kObject = R"({"terms":["tax"],"extensions":["pdf"],"after":"2026-11-01","before":null,"folders":[],"searchContents":false})";

using Translated = std::optional<std::optional<SmartQuery>>;  // outer: the completion ran

// What kObject decodes to. The fields not set here rely on their defaults matching its null, []
// and false, so change the two together.
SmartQuery taxQuery() {
  SmartQuery q;
  q.terms = {"tax"};
  q.extensions = {"pdf"};
  q.after = "2026-11-01";
  return q;
}
}  // namespace

TEST(Translation, RepliesDecodeToTheirObject) {
  const QString fence = "```";
  struct Case {
    QString reply;
    std::optional<SmartQuery> query;
  };
  SmartQuery both;
  both.terms = {"a"};
  both.folders = {"~/Documents"};
  both.searchContents = true;
  // Fences and talk around the braces are dropped, absent or null dates are accepted, and unknown
  // keys are ignored. A wrong shape rejects the whole reply instead of giving a partial query:
  // folders missing, a list that is null or holds a number, a bool written as a string, a date
  // that is a number.
  const Case cases[] = {
      {kObject, taxQuery()},
      {"\n" + fence + "json\n" + kObject + "\n" + fence + "\n", taxQuery()},
      {fence + "\n" + kObject + "\n" + fence, taxQuery()},
      {QString("Here you go: ") + kObject + " Anything else?", taxQuery()},
      {R"({"terms":["a"],"extensions":[],"after":null,"before":null,"folders":["~/Documents"],"searchContents":true})", both},
      {R"({"terms":["a"],"extensions":[],"folders":["~/Documents"],"searchContents":true,"extra":1})", both},
      {R"({"terms":["a"],"extensions":[],"searchContents":true})", std::nullopt},
      {R"({"terms":["a"],"extensions":[],"folders":[],"searchContents":"true"})", std::nullopt},
      {R"({"terms":null,"extensions":[],"folders":[],"searchContents":true})", std::nullopt},
      {R"({"terms":["a",1],"extensions":[],"folders":[],"searchContents":true})", std::nullopt},
      {R"({"terms":[],"extensions":[],"folders":[],"searchContents":true,"after":5})", std::nullopt},
      {"} before {", std::nullopt},
      {"no object", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(AI::decodeSmartQuery(c.reply), c.query) << c.reply.toStdString();
}

TEST(Translation, ToolOutputs) {
  const QString inner = QString(kObject);
  QJsonObject wrapped{{"type", "result"}, {"result", inner}};
  EXPECT_EQ(AI::unwrapResult(QJsonDocument(wrapped).toJson()), inner);
  EXPECT_EQ(AI::unwrapResult(inner), inner);
  EXPECT_EQ(AI::unwrapResult("plain words"), "plain words");

  const QString first = R"({"type":"item.completed","item":{"type":"agent_message","text":"thinking"}})";
  // toJson() writes whole documents, so the string is wrapped in an array and the brackets are cut
  // off: ["a"] becomes "a". Pasted in raw, the quotes inside inner would end the JSON string
  // early.
  const QString second = QString(R"({"type":"item.completed","item":{"type":"agent_message","text":%1}})")
                             .arg(QString(QJsonDocument(QJsonArray{inner}).toJson(QJsonDocument::Compact)).mid(1).chopped(1));
  EXPECT_EQ(AI::codexFinalMessage(first + "\r\n" + second + "\n"), inner);
  // U+2028 ends a line here just as a line feed does, and an error event after a finished message
  // takes its place.
  EXPECT_EQ(AI::codexFinalMessage(second + "\u2028" + R"({"type":"error","message":"late"})"), "Codex error: late");
  EXPECT_EQ(AI::codexFinalMessage("nothing\nhere"), "");
}

TEST(Translation, RequestAndKey) {
  EXPECT_EQ(AI::translationRequest("find invoices", QDate(2026, 12, 13)),
            "Current date: 2026-12-13\nRequest: find invoices");
  EXPECT_EQ(AI::translationKey("  Find PDFs\t"), "find pdfs");
  EXPECT_EQ(AI::translationKey("Find PDFs\n"), "find pdfs\n");
  const QStringList lines = AI::translationInstruction().split(u'\n');
  ASSERT_EQ(lines.size(), 11);
  EXPECT_TRUE(lines[1].isEmpty());
  EXPECT_EQ(lines[3], R"({"terms":[string],"extensions":[string],"after":"YYYY-MM-DD"|null,"before":"YYYY-MM-DD"|null,"folders":[string],"searchContents":bool})");
  EXPECT_EQ(lines[10], "- Resolve relative dates against the supplied current date.");
}

TEST(RecentCacheTest, ForgetsTheLeastRecentlyUsed) {
  RecentCache<QString, int> cache(3);
  cache.put("a", 1);
  cache.put("b", 2);
  cache.put("c", 3);
  EXPECT_EQ(cache.take("a"), 1);  // "a" is now the most recent
  cache.put("d", 4);
  EXPECT_FALSE(cache.contains("b"));
  EXPECT_TRUE(cache.contains("a"));
  cache.put("c", 30);  // replacing refreshes too
  cache.put("e", 5);
  // Either a or d made room for e. Which one depends on whether contains("a") above counts as a
  // use, and the check leaves that open.
  EXPECT_FALSE(cache.contains("a") && cache.contains("d"));
  EXPECT_EQ(cache.take("c"), 30);
  EXPECT_EQ(cache.size(), 3);
}

namespace {
class TranslateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qputenv("BREVANE_CONTROL", "1");
    AssistantSettings::shared().defaults().resetForTesting();
    AssistantSettings::shared().defaults().set("assistant", "codex");
    AI::shared().clearTranslationCacheForTesting();
    QDir(QDir::homePath() + "/.local/bin").removeRecursively();
    calls_ = TestEnvironment::makeFolder("calls") + "/calls";
  }
  void TearDown() override {
    AssistantSettings::shared().defaults().resetForTesting();
    qunsetenv("BREVANE_CONTROL");
  }
  // A codex tool that counts its runs and answers with `reply` as its agent message.
  void codexAnswering(const QString& reply) {
    const QString message = QString(QJsonDocument(QJsonArray{reply}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
    // The quoted 'EOF' stops the shell from expanding $, backquotes or backslashes in the message,
    // so the JSON escapes arrive unchanged.
    const QString path = TestEnvironment::writeFile(
        QDir::homePath() + "/.local/bin/codex",
        ("#!/bin/sh\necho run >> '" + calls_ + "'\n" +
         "cat <<'EOF'\n{\"type\":\"item.completed\",\"item\":{\"type\":\"agent_message\",\"text\":" + message + "}}\nEOF\n")
            .toUtf8());
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  int runs() const {
    QFile f(calls_);
    return f.open(QIODevice::ReadOnly) ? int(f.readAll().count('\n')) : 0;
  }
  // An empty outer optional means the wait ended before the completion ran, an empty inner one
  // that it ran without a query, so a timeout can't pass for a failed translation.
  Translated translate(const QString& sentence) {
    Translated got;
    AI::shared().translate(sentence, [&](std::optional<SmartQuery> q) { got = q; });
    pumpUntil([&] { return got.has_value(); }, 60000);
    return got;
  }
  QString calls_;
};
}  // namespace

TEST_F(TranslateTest, ASuccessIsRememberedAndAFailureIsNot) {
  codexAnswering(kObject);
  EXPECT_EQ(translate("Find PDFs"), Translated(taxQuery()));
  EXPECT_EQ(runs(), 1);
  // The same sentence in other letters and blanks is answered at once, without a run.
  std::optional<SmartQuery> immediate;
  bool called = false;
  AI::shared().translate("  find pdfs", [&](std::optional<SmartQuery> q) {
    called = true;
    immediate = q;
  });
  EXPECT_TRUE(called);
  EXPECT_EQ(immediate, taxQuery());
  EXPECT_EQ(runs(), 1);
  // A line feed makes another sentence.
  translate("Find PDFs\n");
  EXPECT_EQ(runs(), 2);

  codexAnswering(R"({"terms":["a"],"extensions":[],"searchContents":true})");
  EXPECT_EQ(translate("no folders"), Translated(std::optional<SmartQuery>()));
  EXPECT_EQ(translate("no folders"), Translated(std::optional<SmartQuery>()));
  // The calls file carries on from above: two earlier runs plus one for each failed try, since a
  // reply without folders isn't stored.
  EXPECT_EQ(runs(), 4);
}

TEST_F(TranslateTest, TheCacheIsBounded) {
  codexAnswering(kObject);
  // The <= asks one sentence more than the cache holds, so exactly sentence 0 drops out.
  for (int i = 0; i <= AI::kTranslationCacheSize; ++i) translate("sentence " + QString::number(i));
  EXPECT_EQ(AI::shared().translationCacheSizeForTesting(), AI::kTranslationCacheSize);
  const int before = runs();
  translate("sentence 0");  // the oldest was forgotten
  EXPECT_EQ(runs(), before + 1);
  // Asking for sentence 0 again pushed out sentence 1, not this one. With a cache size below 256
  // this sentence would be new and would run the tool.
  translate("sentence 256");
  EXPECT_EQ(runs(), before + 1);
}

// The settings name codex but the fixture has emptied its folder, so the completion must run
// inside translate() with no query.
TEST_F(TranslateTest, NoToolGivesNothingAtOnce) {
  bool called = false;
  AI::shared().translate("find the tax pdfs", [&](std::optional<SmartQuery> q) {
    called = true;
    EXPECT_FALSE(q);
  });
  EXPECT_TRUE(called);
}
