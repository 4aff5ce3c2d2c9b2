/*
 * Pins down the helpers that take a command line apart: verb and rest, strict numbers, trimmed
 * blanks, and whether a path lies inside a folder. Most cases are plain pairs of input and
 * expected result. The path test instead builds real folders and symbolic links, since its answers
 * depend on what the disk holds.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QFile>

#include "control/CommandSupport.h"
#include "foundation/Text.h"
#include "support/TestEnvironment.h"

using namespace CommandSupport;

TEST(CommandSupport, SplitsVerbAndSubcommand) {
  EXPECT_EQ(splitVerb("type  x"), std::make_pair(QString("type"), QString(" x")));
  EXPECT_EQ(splitVerb("show"), std::make_pair(QString("show"), QString()));
  EXPECT_EQ(splitSubcommand("  list"), std::make_pair(QString("list"), QString()));
  // Leading blanks go, but just one space after the word is taken: further and trailing blanks
  // belong to the argument.
  EXPECT_EQ(splitSubcommand("set key  two words "), std::make_pair(QString("set"), QString("key  two words ")));
  EXPECT_EQ(splitSubcommand("record  x"), std::make_pair(QString("record"), QString(" x")));
  EXPECT_EQ(splitSubcommand(""), std::make_pair(QString(), QString()));
}

TEST(CommandSupport, NumbersAreStrict) {
  EXPECT_EQ(parseInteger("42"), 42);
  EXPECT_EQ(parseInteger("+7"), 7);
  // The lowest 64-bit value fits, while the same digits without the sign are one past the highest
  // and give no value below.
  EXPECT_EQ(parseInteger("-9223372036854775808"), INT64_MIN);
  for (const char* bad : {"", "+", "4x", "1.5", " 3", "9223372036854775808", "0x10", "--1"})
    EXPECT_FALSE(parseInteger(bad)) << bad;
  EXPECT_EQ(parseDecimal("2.5"), 2.5);
  EXPECT_EQ(parseDecimal("-1e3"), -1000);
  EXPECT_EQ(parseDecimal(".5"), 0.5);
  for (const char* bad : {"", "1e999", "nan", "inf", "1,5", "2.5s", "e3"}) EXPECT_FALSE(parseDecimal(bad)) << bad;
  // The cut is toward zero, so -3.9 gives -3 and -0.5 a plain 0 without a sign; 1e20 is beyond
  // 64-bit integers yet keeps its digits.
  const std::pair<double, const char*> wholes[] = {{2.5, "2"}, {-0.5, "0"}, {-3.9, "-3"}, {1e20, "100000000000000000000"}};
  for (const auto& [value, text] : wholes) EXPECT_EQ(wholePart(value), text) << value;
}

TEST(CommandSupport, TrimsBlanksButNotLineBreaks) {
  EXPECT_EQ(Text::trimBlanks(" \t a b \t"), "a b");
  EXPECT_EQ(Text::trimBlanks("\na\n"), "\na\n");
}

TEST(CommandSupport, PathGuardsFollowLinksTheWayTheSystemDoes) {
  const QString root = TestEnvironment::makeFolder("guards");
  TestEnvironment::writeFile(root + "/Library/Chrome/History", "x");
  TestEnvironment::writeFile(root + "/elsewhere/file", "x");
  const auto link = [&](const char* target, const char* name) {
    ASSERT_EQ(::symlink(target, QFile::encodeName(root + name).constData()), 0) << name;
  };
  // The target is read from the link's own folder, so this one lands in Library/Chrome under the
  // root.
  link("../Library/Chrome", "/elsewhere/chrome");   // relative, stepping up first
  link("/nowhere/at/all", "/elsewhere/dangling");
  const QString library = root + "/Library";
  struct Case { QString path; bool inside; };
  // LibraryX shares the folder's leading letters, so a bare prefix comparison would wrongly count
  // it as inside.
  const Case cases[] = {
      {library + "/Chrome/History", true},
      {library, true},
      {root + "/elsewhere/chrome/History", true},
      // The system leaves the link's target before it steps up: this is the Library's History.
      {root + "/elsewhere/chrome/../History", true},
      {library + "/../elsewhere/file", false},
      {root + "/LibraryX/History", false},
      {root + "/elsewhere/dangling/x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isInsideFolder(c.path, library), c.inside) << c.path.toStdString();
  EXPECT_EQ(resolvedPath(root + "/elsewhere/./chrome//History"), resolvedPath(library + "/Chrome/History"));
}
