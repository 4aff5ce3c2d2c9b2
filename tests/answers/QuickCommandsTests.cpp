// The built-in command rows as the engine meets them: where they join the list, how a row is
// carried out by its family, and the kind labels.
#include <gtest/gtest.h>

#include "AnswersTestSupport.h"

#include "answers/EmojiPicker.h"
#include "answers/QuickCommands.h"
#include "foundation/PrivateStore.h"
#include "platform/x11/Pasteboard.h"

namespace {
using AnswersTest::ids;
using QuickCommands::Outcome;

// The payload is left unset, which the emoji test relies on for its first activation.
SearchResult make(const QString& id, const QString& title, ResultKind kind) {
  SearchResult row;
  row.id = id;
  row.title = title;
  row.kind = kind;
  return row;
}

class QuickCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qputenv("BREVANE_CONTROL", "1");
    // An empty catalogue is enough here: emoji queries answer, and nothing waits for a build.
    EmojiPicker::setCatalogForTesting(std::make_shared<EmojiPicker::Catalog>());
    EmojiPicker::resetForTesting();
  }
  void TearDown() override {
    EmojiPicker::recentPermissions();
    // The recently used emoji are kept in a file, so the one copied by a test would turn up in the
    // next without this.
    PrivateStore::remove(EmojiPicker::recentPath());
    EmojiPicker::resetForTesting();
    EmojiPicker::setCatalogForTesting(nullptr);
    // Families are registered for the whole process; an empty one takes the place of whatever
    // functions the test put in.
    QuickCommands::setFamily(QStringLiteral("qc:nav:"), {});
    qunsetenv("BREVANE_CONTROL");
  }
};

TEST_F(QuickCommandsTest, CommandRowsJoinTheList) {
  const SearchResult safari = make("/apps/safari.desktop", "Safari", ResultKind::application);
  const SearchResult file = make("/home/u/safety.txt", "safety.txt", ResultKind::file);
  struct Case {
    QList<SearchResult> results;
    const char* query;
    QStringList ids;
  };
  // What counts is the first row. In the first case it is Safari, which begins with the query, so
  // the command goes second; in the second case a file leads, so the command goes to the top
  // although Safari matches further down. A query that matches no command leaves the list as it
  // was.
  const Case cases[] = {
      // Behind an application whose title begins with the query, in any case.
      {{safari, file}, "SAF", {"/apps/safari.desktop", "qc:nav:menus", "/home/u/safety.txt"}},
      {{file, safari}, "saf", {"qc:nav:menus", "/home/u/safety.txt", "/apps/safari.desktop"}},
      {{safari}, "web browser", {"/apps/safari.desktop"}},
      {{}, "lo", {"qc:sys:lock", "qc:sys:logout"}},
      {{safari}, "nothing here", {"/apps/safari.desktop"}},
      {{}, "nothing here", {}},
  };
  // The first slot turns a query into rows. It accepts both spellings because the cases pass "SAF"
  // as well as "saf"; the other three slots are left empty.
  QuickCommands::setFamily(QStringLiteral("qc:nav:"), {[](const QString& q) {
                                                           return q.startsWith(u"saf") || q.startsWith(u"SAF")
                                                                      ? QList<SearchResult>{make("qc:nav:menus", "Search Menus", ResultKind::command)}
                                                                      : QList<SearchResult>{};
                                                         },
                                                         {}, {}, {}});
  for (const Case& c : cases) EXPECT_EQ(ids(QuickCommands::merge(c.results, QString::fromLatin1(c.query))), c.ids) << c.query;
  // The query the application row answers with the commands behind it.
  EXPECT_EQ(ids(QuickCommands::merge({make("/apps/lock.desktop", "Locksmith", ResultKind::application)}, QStringLiteral("lo"))),
            (QStringList{"/apps/lock.desktop", "qc:sys:lock", "qc:sys:logout"}));
}

TEST_F(QuickCommandsTest, EmojiAndProcessQueriesTakeTheWholeList) {
  // A file row that would remain in the list if these queries merely added to it.
  const QList<SearchResult> others = {make("/a", "a", ResultKind::file)};
  EXPECT_EQ(QuickCommands::merge(others, QStringLiteral("emoji")).size(), 0);  // the empty catalogue lists nothing
  // With a search word that finds nothing, a row says so, whereas "emoji" alone gives an empty
  // list. The process query below does the same for a name no process is expected to have.
  EXPECT_EQ(ids(QuickCommands::merge(others, QStringLiteral("emoji zzz"))), QStringList{"qc:emoji:none"});
  EXPECT_EQ(ids(QuickCommands::merge(others, QStringLiteral("kill zzzqqqxx"))), QStringList{"qc:proc:none"});
}

TEST_F(QuickCommandsTest, EmojiRowsCopyTheirCharacter) {
  // This character lies above U+FFFF and takes two UTF-16 units, so code that copied a single
  // QChar would cut it in half.
  const QString thumbs = QString::fromUtf16(u"\U0001F44D");
  // A known text on the clipboard, to show that the activation without a payload leaves it alone.
  Pasteboards::general().setString(QStringLiteral("before"));
  SearchResult row = make(QStringLiteral("qc:emoji:") + thumbs, "Thumbs Up", ResultKind::command);
  EXPECT_EQ(QuickCommands::activate(row), Outcome::stay(QString()));  // without a payload
  EXPECT_EQ(Pasteboards::general().string(), "before");
  row.payload = thumbs;
  // What is copied is the payload, not the character at the end of the id: the id was the same in
  // the first attempt, which copied nothing.
  EXPECT_EQ(QuickCommands::activate(row), Outcome::close());
  EXPECT_EQ(Pasteboards::general().string(), thumbs);
  EXPECT_EQ(EmojiPicker::recent().value(0), thumbs);
}

TEST_F(QuickCommandsTest, RowsGoToTheirFamily) {
  // This wording depends on the control variable set in SetUp.
  EXPECT_EQ(QuickCommands::activate(make("qc:fx:pending", "", ResultKind::command)),
            Outcome::stay(QStringLiteral("Exchange rates are not fetched under the test channel")));
  // Cancelling leads back to the list by running the query again; an unknown id keeps the panel
  // open with no message.
  EXPECT_EQ(QuickCommands::activate(make("qc:cancel", "", ResultKind::command)), Outcome::rerun());
  EXPECT_EQ(QuickCommands::activate(make("qc:unknown:thing", "", ResultKind::command)), Outcome::stay(QString()));
  // A family that is not in the program leaves the panel as it is.
  EXPECT_EQ(QuickCommands::activate(make("qc:win:left-half", "", ResultKind::command)), Outcome::stay(QString()));
  // The slots are, in order, rows for a query, activation, label and icon. The icon is left empty,
  // and icon() must still return something, marked as not to be cached.
  QuickCommands::setFamily(QStringLiteral("qc:nav:"), {{}, [](const SearchResult&) { return Outcome::close(); },
                                                       [](const SearchResult&) { return QStringLiteral("Menu"); }, {}});
  EXPECT_EQ(QuickCommands::activate(make("qc:nav:menus", "", ResultKind::command)), Outcome::close());
  EXPECT_EQ(QuickCommands::label(make("qc:nav:menus", "", ResultKind::command)), "Menu");
  EXPECT_FALSE(QuickCommands::icon(make("qc:nav:menus", "", ResultKind::command)).cacheable);
}

TEST_F(QuickCommandsTest, KindLabels) {
  // "qc:emoji:s:" also begins with "qc:emoji:", so the longer prefix has to be recognised first or
  // symbols would be labelled Emoji. Ids with no label of their own fall back to "Command", even
  // without the "qc:" prefix.
  const std::pair<const char*, const char*> cases[] = {
      {"qc:emoji:s:x", "Symbol"},       {"qc:emoji:x", "Emoji"},     {"qc:colour:pick", "Color"},
      {"textactions:run:fix", "AI Command"}, {"qc:win:left-half", "Window"}, {"qc:fx:pending", "Command"},
      {"qc:sys:lock", "Command"},       {"qc:inline:x", "Command"},  {"other", "Command"},
  };
  for (const auto& [id, label] : cases) EXPECT_EQ(QuickCommands::label(make(id, "", ResultKind::command)), label) << id;
}
}  // namespace
