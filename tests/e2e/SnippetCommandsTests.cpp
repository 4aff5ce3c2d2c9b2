// The snippet and expander families driven through the control channel: the store, expansion,
// rows, shortcuts and typing land in this process's text test host and nowhere else.
#include <gtest/gtest.h>

#include <QDate>
#include <QLocale>
#include <QRegularExpression>

#include "support/ControlClient.h"
#include "support/TestEnvironment.h"

#define EXPECT_REPLY(reply, expected) EXPECT_EQ(QString(reply).toStdString(), QString(expected).toStdString())

namespace {
// Today in the short date style of the pinned locale, as "{date}" gives it.
QString today() { return QLocale(QLocale::English, QLocale::UnitedStates).toString(QDate::currentDate(), QLocale::ShortFormat); }

QString hostText(const QString& report) { return report.section(u'\n', 0, 0).mid(QStringLiteral("hostText: ").size()); }

// The identifiers of the listing's lines, and the rest of each line after the identifier.
QStringList ids(const QString& listing) {
  QStringList out;
  for (const QString& line : listing.split(u'\n', Qt::SkipEmptyParts)) out << line.section(QStringLiteral(" | "), 0, 0);
  return out;
}
QStringList withoutIds(const QString& listing) {
  QStringList out;
  for (const QString& line : listing.split(u'\n', Qt::SkipEmptyParts)) out << line.section(QStringLiteral(" | "), 1);
  return out;
}

QString expanderStatus(bool on, const QString& listener, qsizetype buffer, int expansions, const QString& last,
                       const QString& secure = QStringLiteral("false"), int capacity = 4) {
  return QStringLiteral("expandWhileTyping: %1\nprefix: ;\nlistener: %2\nsecureInput: %3\ncapacity: %4\nbufferLength: %5\n"
                        "expansions: %6\nlastExpansion: %7")
      .arg(on ? QStringLiteral("true") : QStringLiteral("false"), listener, secure)
      .arg(capacity)
      .arg(buffer)
      .arg(expansions)
      .arg(last);
}
const QString kTestChannel = QStringLiteral("not listening, not installed under the test channel");
}  // namespace

TEST(SnippetCommands, TheStoreListsAddsMovesAndResets) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  EXPECT_REPLY(app.send("snippet"),
               "snippet list | add | expand | results | delete | move | hotkey | return | shortcuts | fire | type | reset");
  const QString defaults = app.send("snippet list");
  EXPECT_EQ(withoutIds(defaults), QStringList({"dd | Today's date", "dt | Date and time", "sig | Email signature", "mn | Meeting note"}));
  for (const QString& id : ids(defaults)) EXPECT_TRUE(QRegularExpression("^[0-9A-F-]{36}$").match(id).hasMatch()) << id.toStdString();

  EXPECT_REPLY(app.send("snippet add Only|two"), "snippet add <name>|<trigger>|<body>");
  const QString added = app.send("snippet add Sig|;sig|Regards\\nSales|B.");
  ASSERT_TRUE(added.startsWith("added "));
  const QString id = added.mid(6);
  EXPECT_EQ(ids(app.send("snippet list")).last(), id);
  const QString file = TestEnvironment::writeFile(
      TestEnvironment::makeFolder(QStringLiteral("readfile")) + QStringLiteral("/list.json"),
      R"([{"name":"Sig","body":"Regards\nSales|B.","hotkey":"ctrl+opt+s","pressReturn":true}])");
  EXPECT_REPLY(app.send("snippet readfile " + file), "Sig | Regards\nSales|B. | hotkey: 'ctrl+opt+s' | pressReturn: true");
  EXPECT_REPLY(app.send("snippet readfile /nonexistent/snippets.json"), "could not read that file");

  EXPECT_REPLY(app.send("snippet expand Hello{cursor}"), "cursor: 5\ntext: Hello");
  EXPECT_REPLY(app.send("snippet expand a\\nb"), "cursor: none\ntext: a\nb");
  EXPECT_REPLY(app.send("snippet results DD"), "Today's date: " + today() + " || " + today());
  EXPECT_REPLY(app.send("snippet results   "), "no snippet matches");

  EXPECT_REPLY(app.send("snippet move abc"), "snippet move <id> <position>");
  EXPECT_REPLY(app.send("snippet move abc first"), "snippet move <id> <position>");
  EXPECT_REPLY(app.send("snippet move " + id + " 5"), "could not move");
  EXPECT_REPLY(app.send("snippet move " + id + " 0"), "moved");
  EXPECT_EQ(ids(app.send("snippet list")).first(), id);
  EXPECT_REPLY(app.send("snippet delete unknown-id"), "no such snippet");
  EXPECT_REPLY(app.send("snippet delete " + id), "deleted");

  EXPECT_REPLY(app.send("snippet reset"), "reset");
  const QString reset = app.send("snippet list");
  EXPECT_EQ(withoutIds(reset), withoutIds(defaults));
}

TEST(SnippetCommands, ShortcutsAreReportedAndFiringTypesIntoTheHost) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  const QStringList defaults = ids(app.send("snippet list"));
  ASSERT_EQ(defaults.size(), 4);
  const QString date = defaults[0], sig = defaults[2];
  const QString none = "snippetHotKeys: 0\ntypingPermission: false\nlastTyped: nothing has been pressed";
  EXPECT_REPLY(app.send("snippet shortcuts"), none);
  EXPECT_REPLY(app.send("snippet hotkey"), "usage: snippet hotkey <id> <spec>");
  EXPECT_REPLY(app.send("snippet hotkey nobody ctrl+opt+d"), "no snippet with that identifier");
  // A headless run registers nothing, and every shortcut still reads as registered.
  EXPECT_REPLY(app.send("snippet hotkey " + date + " ctrl+opt+d"),
               "snippetHotKeys: 0\n  ctrl+opt+d  Today's date  registered\ntypingPermission: false\n"
               "lastTyped: nothing has been pressed");
  EXPECT_REPLY(app.send("snippet return " + date + " maybe"), "usage: snippet return <id> <true|false>");
  EXPECT_REPLY(app.send("snippet return " + date + " YES"),
               "snippetHotKeys: 0\n  ctrl+opt+d  Today's date  registered  then Return\ntypingPermission: false\n"
               "lastTyped: nothing has been pressed");
  EXPECT_REPLY(app.send("snippet hotkey " + date), none);

  EXPECT_REPLY(hostText(app.send("host set ")), "");
  EXPECT_REPLY(app.send("snippet fire nobody"), "no snippet with that identifier");
  EXPECT_REPLY(app.send("snippet fire " + date),
               QStringLiteral("Today's date: typed %1 characters, then Return").arg(today().size()));
  EXPECT_REPLY(app.send("snippet type  and more"), "typed 9 characters");
  EXPECT_REPLY(app.send("snippet type "), "nothing to type");
  // The host's report shows a line break as the return symbol.
  EXPECT_REPLY(hostText(app.send("host read")), today() + QStringLiteral("\u23ce and more"));
  EXPECT_REPLY(app.send("snippet fire " + sig), "Email signature: typed 14 characters");
  EXPECT_REPLY(app.send("snippet shortcuts").section(u'\n', -1), "lastTyped: Email signature: typed 14 characters");
}

TEST(ExpanderCommands, FeedingTheTriggerExpandsItInTheHost) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  EXPECT_REPLY(app.send("expander"),
               "expander on | off | status | prefix <text> | feed <text> | buffer | secure on|off|real | settings-pane | "
               "settings-click");
  EXPECT_REPLY(app.send("expander status"), expanderStatus(false, "off", 0, 0, "nothing expanded yet"));
  // Switched off, every input empties the buffer.
  app.send("host set ");
  EXPECT_REPLY(app.send("expander feed ;dd"), expanderStatus(false, "off", 0, 0, "nothing expanded yet"));
  EXPECT_REPLY(hostText(app.send("host read")), ";dd");

  EXPECT_REPLY(app.send("expander on"), expanderStatus(true, kTestChannel, 0, 0, "nothing expanded yet"));
  app.send("host set Date:");
  app.send("expander feed ;dd");
  const QString expanded = "Date:" + today();
  EXPECT_REPLY(hostText(app.waitFor("host read", [&](const QString& r) { return hostText(r) == expanded; })), expanded);
  EXPECT_REPLY(app.send("expander status"),
               expanderStatus(true, kTestChannel, 0, 1, QStringLiteral("Today's date: expanded %1 characters").arg(today().size())));

  // Capital letters are another trigger; a click, Return or a switch between the letters stops it.
  for (const char* feed : {";DD", ";d{click}d", ";d{return}d", ";d{switch}d"}) {
    app.send("host set ");
    app.send(QStringLiteral("expander feed ") + feed);
    EXPECT_EQ(app.send("expander status").section(u'\n', 6, 6), "expansions: 1") << feed;
  }
  // A typo taken back still expands; the caret lands where the signature's cursor stood.
  app.send("host set ");
  app.send("expander feed ;dx{back}d");
  EXPECT_TRUE(app.waitFor("expander status", [](const QString& r) { return r.contains("expansions: 2"); }).contains("expansions: 2"));
  app.send("host set ");
  app.send("expander feed abc{back}");
  EXPECT_REPLY(hostText(app.send("host read")), "ab");
  EXPECT_REPLY(app.send("expander buffer"), "buffer: 'ab'\nbufferLength: 2\ncapacity: 4");
  app.send("expander feed {return}");
  EXPECT_REPLY(hostText(app.send("host read")), "ab");
  EXPECT_REPLY(app.send("expander buffer"), "buffer: ''\nbufferLength: 0\ncapacity: 4");

  // Typing is never kept while it is private.
  EXPECT_REPLY(app.send("expander secure maybe"), "usage: expander secure on|off|real");
  EXPECT_EQ(app.send("expander secure on").section(u'\n', 3, 3), "secureInput: true");
  app.send("expander feed ;d");
  EXPECT_REPLY(app.send("expander buffer"), "buffer: ''\nbufferLength: 0\ncapacity: 4");
  app.send("expander secure real");

  EXPECT_REPLY(app.send("expander prefix abcd"), "refused: Keep the prefix to three characters or fewer.");
  EXPECT_REPLY(app.send("expander prefix    "), "refused: The prefix cannot be empty, or ordinary words would expand.");
  EXPECT_EQ(app.send("expander prefix  // ").section(u'\n', 1, 1), "prefix: //");
  EXPECT_EQ(app.send("expander status").section(u'\n', 4, 4), "capacity: 5");
  app.send("expander prefix ;");
  app.send("expander feed eleven char");
  EXPECT_EQ(app.send("expander buffer").section(u'\n', 1, 1), "bufferLength: 4");
  app.send("expander off");
  EXPECT_REPLY(app.send("expander buffer"), "buffer: ''\nbufferLength: 0\ncapacity: 4");
}

TEST(ExpanderCommands, TheSettingsSwitchAndItsReport) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  EXPECT_REPLY(app.send("expander settings-pane"),
               "settingsExpandToggle: off\nsettingsPrefix: ;\nsettingsExample: For example ;dd\nsettingsStatus: ");
  EXPECT_REPLY(app.send("expander settings-click"),
               "settingsExpandToggle: on\nsettingsPrefix: ;\nsettingsExample: For example ;dd\n"
               "settingsStatus: Not listening yet: not installed under the test channel.\n" +
                   expanderStatus(true, kTestChannel, 0, 0, "nothing expanded yet"));
  EXPECT_EQ(app.send("expander settings-click").section(u'\n', 0, 0), "settingsExpandToggle: off");
}
