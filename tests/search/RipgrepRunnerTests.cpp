/*
 * Checks how ripgrep output becomes hits and how its error output becomes a sentence for the user.
 * The helpers that parse lines, build arguments, name blocked folders and keep the error tail are
 * tried on literal input. The complete run is then tried twice over: against the installed tool on
 * a small folder, and against shell scripts that print fixed output, so limits, refusals and
 * broken bytes can be produced at will. A run yields pairs of path and line, plus an optional
 * problem that stays empty when there are hits or simply no matches.
 */
#include <gtest/gtest.h>

#include <QFile>

#include "search/RipgrepRunner.h"
#include "search/SearchTestSupport.h"
#include "support/TestEnvironment.h"

using RipgrepRunner::Hit;

namespace {
// An empty expected value means the line must be dropped, not turned into a hit with empty parts.
struct ParseCase {
  const char* line;
  std::optional<Hit> expected;
};

// A stand-in tool: a shell script that prints what the test wants, made executable.
QString makeTool(const QString& name, const QByteArray& script) {
  const QString path = TestEnvironment::writeFile(TestEnvironment::makeFolder("tool") + "/" + name,
                                                  "#!/bin/sh\n" + script);
  // The script is started as a program, so the owner needs the execute bit as well as read and
  // write.
  QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return path;
}
}  // namespace

// The path ends at the first colon and the number at the second; what follows is text, so
// "12:hello: world" keeps its later colon. An empty text is allowed, an empty path or number is
// not. "+3" passes as a number, while the twenty-digit one is too large to convert.
TEST(RipgrepRunner, ParseKeepsPathAndTextOfWellFormedLinesOnly) {
  const std::vector<ParseCase> cases = {
      {"/a/b.txt:12:hello: world", Hit{"/a/b.txt", "hello: world"}},
      {"/a/b.txt:3:", Hit{"/a/b.txt", ""}},
      {"/a/b.txt:+3:x", Hit{"/a/b.txt", "x"}},
      {"/a/b:c.txt:12:text", std::nullopt},  // a colon in the path fails the number test
      {":12:text", std::nullopt},
      {"/a/b.txt:twelve:text", std::nullopt},
      {"/a/b.txt:12", std::nullopt},
      {"/a/b.txt::text", std::nullopt},
      {"", std::nullopt},
      {"/a/b.txt:99999999999999999999:x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(RipgrepRunner::parse(QString::fromUtf8(c.line)), c.expected) << c.line;
}

// The query starts with a dash, so it has to follow "--", where ripgrep stops reading options. The
// folders come last, in the order given.
TEST(RipgrepRunner, ArgumentsPutTheQueryAfterTheEndOfOptions) {
  const QStringList args = RipgrepRunner::arguments("-rf /", {"/r1", "/r2"});
  EXPECT_EQ(args, QStringList({"--fixed-strings", "--line-buffered", "--ignore-case", "--line-number", "--no-heading",
                               "--max-count", "1", "--max-columns", "200", "--max-filesize", "4M", "--", "-rf /",
                               "/r1", "/r2"}));
}

TEST(RipgrepRunner, BlockedFoldersAndProblemSentences) {
  const QString grant = ". Check the folder's permissions in the file manager.";
  const QString twoFolders =
      "rg: /home/u/Documents: Permission denied (os error 13)\n"
      "rg: /home/u/Desktop: Operation not permitted (os error 1)\n"
      "rg: /home/u/Desktop: Operation not permitted (os error 1)\n"
      "rg: /home/u/notes.txt: No such file or directory\n";
  // Desktop is reported twice but named once, and the names come out sorted, not in the order of
  // the errors. The missing notes.txt is no permission problem and is left out.
  EXPECT_EQ(RipgrepRunner::blockedFolders(twoFolders), "Desktop, Documents");
  EXPECT_EQ(RipgrepRunner::problemFor(twoFolders), "Brevane may not read Desktop, Documents" + grant);
  // A refusal without a path still gives a sentence, with general words in place of the names.
  EXPECT_EQ(RipgrepRunner::problemFor("Permission denied"), "Brevane may not read those folders" + grant);
  EXPECT_EQ(RipgrepRunner::problemFor("rg: /x: No such file or directory"), std::nullopt);
  EXPECT_EQ(RipgrepRunner::blockedFolders("::: Permission denied"), "");
}

TEST(RipgrepRunner, ErrorTailKeepsTheLastBytesWithoutAPartialFirstLine) {
  RipgrepRunner::ErrorTail tail;
  tail.append("first line\nsecond\n");
  EXPECT_FALSE(tail.truncated());
  EXPECT_EQ(tail.text(), "first line\nsecond\n");
  // The new bytes are kCap - 10 letters, one newline and the 9 bytes of "last line", exactly kCap
  // in total. They push out the 18 bytes appended before, so data() starts inside a cut line and
  // text() begins after the next newline.
  tail.append(QByteArray(RipgrepRunner::ErrorTail::kCap - 10, 'x') + "\nlast line");
  EXPECT_TRUE(tail.truncated());
  EXPECT_EQ(tail.data().size(), RipgrepRunner::ErrorTail::kCap);
  EXPECT_EQ(tail.text(), "last line");
}

TEST(RipgrepRunner, RunsTheRealToolOverAFolder) {
  if (!QFile::exists("/usr/bin/rg")) GTEST_SKIP() << "ripgrep is not installed";
  const QString root = TestEnvironment::makeFolder("rg");
  TestEnvironment::writeFile(root + "/a.txt", "nothing here\nthe Quarterly report is due\nquarterly again\n");
  TestEnvironment::writeFile(root + "/b.md", "-v flag and more\n");
  TestEnvironment::writeFile(root + "/c.txt", "unrelated\n");

  auto result = RipgrepRunner::ripgrep("/usr/bin/rg", "quarterly REPORT", {root}, 40);
  ASSERT_EQ(result.pairs.size(), 1);
  // The query matches as one phrase with case ignored, so "quarterly again" in the same file is no
  // hit.
  EXPECT_EQ(result.pairs[0], Hit(root + "/a.txt", "the Quarterly report is due"));
  EXPECT_FALSE(result.problem);

  // A pattern that looks like an option is still a pattern.
  result = RipgrepRunner::ripgrep("/usr/bin/rg", "-v flag", {root}, 40);
  // Taken as an option, -v would invert the match; as a pattern it finds the one file that
  // contains it.
  ASSERT_EQ(result.pairs.size(), 1);
  EXPECT_EQ(result.pairs[0].path, root + "/b.md");

  // Finding nothing makes ripgrep exit with status 1, which must not be reported as a problem.
  result = RipgrepRunner::ripgrep("/usr/bin/rg", "absent words", {root}, 40);
  EXPECT_TRUE(result.pairs.isEmpty());
  EXPECT_FALSE(result.problem);
}

TEST(RipgrepRunner, StandInToolOutputIsCutAtTheLimitAndErrorsExplainEmptyRuns) {
  QByteArray many;
  // The doubled backslash leaves \n for printf to expand, while the last \n ends the script line.
  for (int i = 0; i < 100; ++i) many += "printf '/f/" + QByteArray::number(i) + ".txt:1:line " + QByteArray::number(i) + "\\n'\n";
  const QString chatty = makeTool("rg", many);
  auto result = RipgrepRunner::ripgrep(chatty, "x", {"/f"}, 40);
  ASSERT_EQ(result.pairs.size(), 40);
  // The limit keeps the first 40 of the 100 lines in printing order, numbers 0 to 39.
  EXPECT_EQ(result.pairs.front(), Hit("/f/0.txt", "line 0"));
  EXPECT_EQ(result.pairs.back(), Hit("/f/39.txt", "line 39"));

  const QString refused = makeTool("rg", "echo 'rg: /h/Documents: Operation not permitted (os error 1)' >&2\n"
                                         "echo 'rg: /h/Desktop: Operation not permitted (os error 1)' >&2\nexit 2\n");
  result = RipgrepRunner::ripgrep(refused, "x", {"/h"}, 40);
  EXPECT_TRUE(result.pairs.isEmpty());
  EXPECT_EQ(result.problem, "Brevane may not read Desktop, Documents. Check the folder's permissions in the file "
                            "manager.");

  // Error output with hits is ignored.
  const QString mixed = makeTool("rg", "echo '/h/a.txt:1:hit'\necho 'rg: /h/Desktop: Permission denied' >&2\n");
  result = RipgrepRunner::ripgrep(mixed, "x", {"/h"}, 40);
  EXPECT_EQ(result.pairs.size(), 1);
  EXPECT_FALSE(result.problem);
}

TEST(RipgrepRunner, StartFailureGivesItsSentence) {
  // No process starts here, so the sentence comes from the failed start and not from error output.
  const auto result = RipgrepRunner::ripgrep("/nonexistent/rg", "query", {"/"}, 40);
  EXPECT_TRUE(result.pairs.isEmpty());
  EXPECT_EQ(result.problem, "Could not start the search tool.");
}

TEST(RipgrepRunner, OutputLinesWithInvalidPathBytesAreDroppedAloneAndTextIsDecodedWithReplacement) {
  // Octal 377 is a byte that UTF-8 does not allow, and 351 is a lead byte without its
  // continuation. A path with replaced bytes would no longer name the file, so that line goes; in
  // the text a replacement character does no harm.
  const QString tool = makeTool("rg", "printf '/h/\\377bad.txt:1:x\\n/h/good.txt:2:caf\\351\\n'\n");
  const auto result = RipgrepRunner::ripgrep(tool, "x", {"/h"}, 40);
  ASSERT_EQ(result.pairs.size(), 1);
  EXPECT_EQ(result.pairs[0].path, "/h/good.txt");
  EXPECT_EQ(result.pairs[0].line, QString("caf") + QChar(0xFFFD));
}
