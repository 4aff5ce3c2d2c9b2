// The quicklinks through the control channel and the panel: rows, addresses, opening (recorded,
// never performed), reordering, and a quicklinks.json the program cannot use left as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "support/ControlClient.h"
#include "support/TestEnvironment.h"

namespace {
const QString kHelp = QStringLiteral(
    "quicklink commands: list, resolve <keyword> <query>, results <text>, icon <text>, activate <text>, "
    "add <keyword>|<name>|<url>, edit <keyword>|<name>|<url>, delete <keyword>, move <keyword> <index>, reset, store");

// A file that cannot be opened reads as empty, so a comparison with non-empty text fails for a
// missing file as well.
QByteArray contents(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The store's file in a data folder the program has not started in yet.
QString storeIn(const QString& dataFolder) {
  // The file name carries the same suffix as the data folder, found after the folder name's first
  // seven characters: "1234567-x" would give "quicklinks-x.json". It must name the same file as
  // storePath, or a prepared file would go unnoticed.
  return dataFolder + QStringLiteral("/quicklinks") + QFileInfo(dataFolder).fileName().mid(7) + QStringLiteral(".json");
}

QString storePath(ControlClient& app) {
  return app.dataFolder() + QStringLiteral("/quicklinks") + app.suffix() + QStringLiteral(".json");
}
}  // namespace

// The steps build on one another: the order, the added link and the count checked in the list come
// from the commands before it.
TEST(QuicklinkCommands, RowsAddressesAndOpening) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  EXPECT_EQ(app.send("quicklink"), kHelp);
  EXPECT_EQ(app.send("quicklink results g cats and dogs"),
            "results: 1\nquicklink:google  Google: cats and dogs  ->  https://www.google.com/search?q=cats%20and%20dogs");
  // The query is encoded as UTF-8 bytes, so the one letter é becomes the two escapes %C3%A9.
  EXPECT_EQ(app.send("quicklink resolve wiki café"), "url: https://en.wikipedia.org/w/index.php?search=caf%C3%A9");
  // A keyword without a query still gives an address, with the placeholder replaced by nothing.
  EXPECT_EQ(app.send("quicklink resolve map"), "url: https://www.openstreetmap.org/search?query=");
  EXPECT_EQ(app.send("quicklink resolve zz top"), "no quicklink for keyword: zz");
  EXPECT_EQ(app.send("quicklink resolve"), "usage: quicklink resolve <keyword> <query>");
  EXPECT_EQ(app.send("quicklink activate g cats"), "opened: https://www.google.com/search?q=cats");
  EXPECT_EQ(app.send("quicklink activate nothing matches"), "no quicklink result for: nothing matches");
  // Activating through the channel reports the address in its own reply and leaves the record
  // behind "opened" empty.
  EXPECT_EQ(app.send("opened"), "nothing opened");

  // The five defaults have indexes 0 to 4, so 5 is just past the end.
  EXPECT_EQ(app.send("quicklink move g 5"), "could not move to 5");
  EXPECT_EQ(app.send("quicklink move g -1"), "could not move to -1");
  EXPECT_EQ(app.send("quicklink move nope 1"), "usage: quicklink move <keyword> <index>");
  // Text that is no whole number gets the usage line, as an unknown keyword does; -1 is a number
  // and is refused as a position instead.
  EXPECT_EQ(app.send("quicklink move g 1.5"), "usage: quicklink move <keyword> <index>");
  // Keywords match whatever their case. Moving Google to index 2 shifts GitHub and YouTube up to 0
  // and 1, as the list below shows.
  EXPECT_EQ(app.send("quicklink move G 2"), "moved: G to 2");
  // Any address goes to the desktop's handler for it, a file address too; text that is no
  // address is turned down.
  EXPECT_EQ(app.send("quicklink add f | File | file:///etc/passwd?{query}"), "added: f -> file:///etc/passwd?{query}");
  EXPECT_EQ(app.send("quicklink activate f x"), "opened: file:///etc/passwd?x");
  // Adding a keyword that exists replaces its link, and spaces around the fields are dropped. The
  // address is not checked here; it fails when it is activated.
  EXPECT_EQ(app.send("quicklink add f | File | notes/{query}"), "added: f -> notes/{query}");
  EXPECT_EQ(app.send("quicklink activate f x"), "activation failed for: f x");
  // A fourth field is refused rather than taken as part of the address.
  EXPECT_EQ(app.send("quicklink add f|Four|parts|here"), "usage: quicklink add <keyword>|<name>|<url>");

  // Six links are the five defaults and one "f", although "f" was added twice.
  const QString list = app.send("quicklink list");
  EXPECT_TRUE(list.startsWith("count: 6\n[0] gh  GitHub  https://github.com/search?q={query}  id=github\n"
                              "[1] yt  YouTube  https://www.youtube.com/results?search_query={query}  id=youtube\n"
                              "[2] g  Google  https://www.google.com/search?q={query}  id=google\n"))
      << list.toStdString();
  EXPECT_EQ(app.send("quicklink store"), "path: " + storePath(app) + "\npermissions: 600");
  EXPECT_EQ(app.send("quicklink delete F"), "deleted: F");
  EXPECT_EQ(app.send("quicklink reset"), "restored 5 default quicklinks");

  // The second and third drawing of a row's icon come from the cache.
  app.send("quicklink icon g x");
  const QString again = app.send("quicklink icon g x");
  EXPECT_TRUE(again.startsWith("icon lookups: 0 the first time, 0 after\npicture: ")) << again.toStdString();
}

TEST(QuicklinkCommands, ThePanelOffersAndOpensALink) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  app.send("show");
  app.send("type g cats");
  // The rows are filled in after the typing is acknowledged, so Return is pressed once the link
  // has appeared.
  const QStringList rows = app.rowsOnceShown("Google: cats");
  ASSERT_FALSE(rows.isEmpty());
  EXPECT_TRUE(rows.first().contains("Google: cats")) << rows.join('\n').toStdString();
  EXPECT_EQ(app.send("key return"), "ok");
  EXPECT_EQ(app.send("quicklink activate g cats"), "opened: https://www.google.com/search?q=cats");
}

TEST(QuicklinkCommands, ADamagedFileIsSetAsideByteForByte) {
  // The text breaks off inside its first object, so it is not valid JSON.
  const QByteArray damaged = "[{\"id\":\"mine\",\"name\":\"Mine\",\"keyword\":\"m\"";
  ControlClient::Options options;
  // The file has to be in place before the program starts, when there is no client yet to ask for
  // the path.
  options.prepare = [&](const QString&, const QString& data) { TestEnvironment::writeFile(storeIn(data), damaged); };
  ControlClient app(options);
  ASSERT_TRUE(app.started());
  EXPECT_TRUE(app.send("quicklink list").startsWith("count: 5\n"));
  EXPECT_EQ(app.send("quicklink add n|New|https://n.test/{query}"), "added: n -> https://n.test/{query}");
  // The end of the set-aside name is not known beforehand, hence the wildcard; exactly one copy
  // may exist after the load and the save.
  const QStringList aside =
      QDir(app.dataFolder()).entryList({QStringLiteral("quicklinks") + app.suffix() + QStringLiteral(".json.bad-*")});
  ASSERT_EQ(aside.size(), 1);
  EXPECT_EQ(contents(app.dataFolder() + u'/' + aside[0]), damaged);
  EXPECT_TRUE(contents(storePath(app)).contains("https://n.test/{query}"));
}

TEST(QuicklinkCommands, AFileThatCannotBeReadIsNeverWritten) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving the file to another user needs root";
  const QByteArray theirs = "[{\"id\":\"x\",\"name\":\"X\",\"keyword\":\"x\",\"url\":\"https://x.test/\"}]";
  // Declared before the options because the callback fills it in by reference while the client is
  // being started.
  QString path;
  ControlClient::Options options;
  options.prepare = [&](const QString&, const QString& data) {
    path = TestEnvironment::writeFile(storeIn(data), theirs);
    // If the owner cannot be changed, the emptied path stops the test below; otherwise it would
    // run against an ordinary file.
    if (::chown(QFile::encodeName(path).constData(), 65534, 65534) != 0) path.clear();
  };
  ControlClient app(options);
  ASSERT_TRUE(app.started());
  ASSERT_FALSE(path.isEmpty()) << "the file could not be given to another user";
  EXPECT_TRUE(app.send("quicklink list").startsWith("count: 5\n"));
  // Changes are still accepted and answered while the program runs, but they must not reach the
  // file.
  EXPECT_EQ(app.send("quicklink add n|New|https://n.test/"), "added: n -> https://n.test/");
  EXPECT_EQ(app.send("quicklink reset"), "restored 5 default quicklinks");
  EXPECT_EQ(contents(path), theirs);
  // Leaving the program is one more chance to save, so the file is compared again afterwards.
  ASSERT_TRUE(app.quit());
  EXPECT_EQ(contents(path), theirs);
}
