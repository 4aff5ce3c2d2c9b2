// The importer and the migration through the control channel: a fixture export previewed and
// applied, then listed by the snippet and quicklink families; the earlier edition's folder
// carried over once.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "support/ControlClient.h"
#include "support/TestEnvironment.h"

namespace {
const QString kHelp = QStringLiteral(
    "import preview <raycast|alfred> <path>[|<path>\u2026] | run [replace] | command <raycast|alfred> | status");

QString write(const QString& path, const QByteArray& bytes) { return TestEnvironment::writeFile(path, bytes); }
}  // namespace

TEST(ImportCommands, PreviewRunAndTheStoresAfterwards) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  const QString folder = TestEnvironment::makeFolder(QStringLiteral("exports"));
  const QString snippets = write(folder + QStringLiteral("/snippets.json"),
                                 R"([{"name":"Greeting","text":"Hello {clipboard}","keyword":"hi"},
                                     {"name":"Email signature","text":"Cheers","keyword":"SIG"},
                                     {"name":"Id","text":"{uuid}","keyword":"id"}])");
  const QString links = write(folder + QStringLiteral("/quicklinks.json"),
                              R"([{"name":"Crates","link":"https://crates.io/search?q={argument name=\"crate\"}"},
                                  {"name":"Local","link":"notes/passwd"}])");

  EXPECT_EQ(app.send("import"), kHelp);
  EXPECT_EQ(app.send("import list"), kHelp);
  EXPECT_EQ(app.send("import status"), "lastRequest: nothing has been requested\npending: none");
  EXPECT_EQ(app.send("import preview raycast"), "usage: import preview <raycast|alfred> <path>[|<path>\u2026]");
  EXPECT_EQ(app.send("import preview notes /tmp/a.json"), "usage: import preview <raycast|alfred> <path>[|<path>\u2026]");
  EXPECT_EQ(app.send("import command Alfred"), "usage: import command <raycast|alfred>");
  EXPECT_EQ(app.send("import command raycast"),
            "command:import-raycast: would ask for a Raycast snippets or quicklinks export (.json)");
  EXPECT_EQ(app.send("import run"), "nothing to import: preview a file first");

  const QString report = app.send("import preview raycast " + snippets + "|" + links);
  EXPECT_EQ(report,
            "source: Raycast\nfiles: snippets.json, quicklinks.json\nadd: 2\nclash: 1\nalreadyHere: 0\ncannot: 2\n"
            "  add | snippet | hi | Greeting | Hello {clipboard}\n      Will be added\n"
            "  clash | snippet | SIG | Email signature | Cheers\n"
            "      Clashes with Email signature already here, which is kept unless you choose to replace it\n"
            "  cannot | snippet | id | Id | {uuid}\n      Cannot be brought across: it uses {uuid}, which Brevane cannot fill in\n"
            "  add | quicklink | crates | Crates | https://crates.io/search?q={query}\n"
            "      Will be added. Changed: keyword made from the name, as Raycast exports no aliases\n"
            "  cannot | quicklink |  | Local | notes/passwd\n"
            "      Cannot be brought across: notes/passwd is not an address Brevane can open");
  const QStringList rows = ControlClient::rowsOf(app.send("snapshot"));
  ASSERT_FALSE(rows.isEmpty());
  EXPECT_TRUE(rows.first().contains("Import 2 items from Raycast")) << rows.join('\n').toStdString();
  EXPECT_TRUE(app.send("import status").startsWith("lastRequest: would ask for a Raycast snippets or quicklinks export "
                                                    "(.json)\npending: source: Raycast\n"));

  EXPECT_EQ(app.send("import run replace"),
            "imported: Imported 1 snippet and 1 quicklink. Replaced 1 existing item. 2 items could not be brought across.\n"
            "snippetsAdded: 1\nquicklinksAdded: 1\nreplaced: 1\nkeptExisting: 0");
  EXPECT_EQ(app.send("import run"), "nothing to import: preview a file first");
  const QStringList done = ControlClient::rowsOf(app.send("snapshot"));
  ASSERT_EQ(done.size(), 1);
  EXPECT_TRUE(done.first().contains("Imported 1 snippet and 1 quicklink from 2 files")) << done.first().toStdString();

  const QString listed = app.send("snippet list");
  EXPECT_TRUE(listed.contains(" | hi | Greeting")) << listed.toStdString();
  EXPECT_TRUE(listed.contains(" | sig | Email signature")) << listed.toStdString();
  EXPECT_EQ(app.send("quicklink resolve crates serde"), "url: https://crates.io/search?q=serde");

  // The same files again: what was imported is already here.
  const QString again = app.send("import preview raycast " + snippets);
  EXPECT_TRUE(again.contains("add: 0\nclash: 0\nalreadyHere: 2\ncannot: 1")) << again.toStdString();
}

// Raycast exports no keyword for a snippet, so one is made from its name: "signoff", which begins
// with the starter snippet's "sig". Typed, ;sig expands as soon as its g is typed, so ;signoff
// never could: the preview counts it a clash and says why, as it does for a trigger the stored one
// begins with, and the import leaves both out. The note on {date} shows what {date} types today,
// and the footer names what Return does on each row.
TEST(ImportCommands, ATriggerThatBeginsAnotherOrIsBegunByOneClashes) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  const QString folder = TestEnvironment::makeFolder(QStringLiteral("overlapping"));
  const QString file = write(folder + QStringLiteral("/snippets.json"),
                             R"([{"name":"Sign-off","text":"Best,\nAda"},
                                 {"name":"Today","text":"On {date}","keyword":"on"},
                                 {"name":"Mark","text":"x","keyword":"m"}])");
  const QString today = app.send("snippet expand {date}").section(QStringLiteral("\ntext: "), 1);
  ASSERT_FALSE(today.isEmpty());
  EXPECT_EQ(app.send("import preview raycast " + file),
            "source: Raycast\nfiles: snippets.json\nadd: 1\nclash: 2\nalreadyHere: 0\ncannot: 0\n"
            "  clash | snippet | signoff | Sign-off | Best,\\nAda\n"
            "      Clashes with Email signature already here, and is left out: ;signoff begins with ;sig, which "
            "expands as soon as it is typed, so ;signoff never can\n"
            "  add | snippet | on | Today | On {date}\n"
            "      Will be added. Changed: {date} is written in this computer's short form, such as " + today + "\n"
            "  clash | snippet | m | Mark | x\n"
            "      Clashes with Meeting note already here, and is left out: ;mn begins with ;m, which expands as soon "
            "as it is typed, so ;mn never can");

  // The footer as drawn, once it reads as expected (or as it last read).
  const auto footer = [&](const QString& expected) {
    QString seen;
    app.waitFor("snapshot", [&](const QString& snap) {
      seen.clear();
      for (const QString& line : snap.split(u'\n'))
        if (line.startsWith(u"footer: ")) seen = line;
      return seen == expected;
    });
    return seen;
  };
  const QString importing = "footer: 'Enter  Import     Tab  Next mode     →  All Actions'";
  EXPECT_EQ(footer(importing), importing);
  EXPECT_EQ(app.send("key down"), "ok");
  // Return on an item's row does nothing, so its footer offers nothing for it.
  const QString item = "footer: 'Tab  Next mode     →  All Actions'";
  EXPECT_EQ(footer(item), item);

  EXPECT_EQ(app.send("import run replace"),
            "imported: Imported 1 snippet and 0 quicklinks. Kept 2 existing items unchanged.\n"
            "snippetsAdded: 1\nquicklinksAdded: 0\nreplaced: 0\nkeptExisting: 2");
  const QString closing = "footer: 'Enter  Close     Tab  Next mode     →  All Actions'";
  EXPECT_EQ(footer(closing), closing);
  const QString listed = app.send("snippet list");
  EXPECT_FALSE(listed.contains("signoff")) << listed.toStdString();
  EXPECT_FALSE(listed.contains(" | m | ")) << listed.toStdString();
}

TEST(ImportCommands, AnAlfredArchiveThatReachesOutsideIsRefused) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  const QString folder = TestEnvironment::makeFolder(QStringLiteral("alfred"));
  const QString text = write(folder + QStringLiteral("/links.txt"),
                             "alfred://customsearch/Docs/docs/utf8/plus/https://docs.example/?q={query}");
  const QString report = app.send("import preview alfred " + text + "|" + folder + "/missing.alfredsnippets");
  EXPECT_EQ(report,
            "source: Alfred\nfiles: links.txt, missing.alfredsnippets\nadd: 1\nclash: 0\nalreadyHere: 0\ncannot: 0\n"
            "problem: missing.alfredsnippets could not be found.\n"
            "  add | quicklink | docs | Docs | https://docs.example/?q={query}\n"
            "      Will be added. Changed: spaces are sent as %20 rather than +, which almost every site reads the same way");
}

TEST(MigrationCommands, TheEarlierFolderIsCopiedOnceAndTheKeyNever) {
  ControlClient::Options options;
  options.suffix = QStringLiteral("-e2emig");
  options.extraEnvironment.insert(QStringLiteral("BREVANE_MIGRATION_CHECK"), QStringLiteral("1"));
  options.prepare = [](const QString& home, const QString&) {
    write(home + QStringLiteral("/.local/share/Vorl-e2emig/quicklinks-e2emig.json"),
          R"([{"id":"old","name":"Old","keyword":"old","url":"https://old.example/{query}"}])");
    write(home + QStringLiteral("/.local/share/Vorl-e2emig/notes/a.txt"), "a");
    write(home + QStringLiteral("/.config/vorl/dev.vorl.launcher-e2emig.json"), R"({"closeAfterAction":false,"assistant":"apiKey"})");
  };
  QString root;
  {
    ControlClient app(options);
    ASSERT_TRUE(app.started());
    root = app.root();
    EXPECT_EQ(app.send("migration status"),
              "files: done, copied 2 this launch\npreferences: done, copied 2 this launch\n"
              "keychain: not copied, the old item is never read\nmarker: files preferences");
    EXPECT_EQ(app.send("migration"), "usage: migration status | migration key set <value> | compare | clear");
    EXPECT_EQ(app.send("migration key set"), "usage: migration key set <value>");
    EXPECT_TRUE(QFileInfo::exists(app.home() + "/.local/share/Brevane-e2emig/notes/a.txt"));
  }
  ControlClient::Options again = options;
  again.root = root;
  again.prepare = nullptr;
  ControlClient second(again);
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.send("migration status"),
            "files: done at an earlier launch, copied 0 this launch\n"
            "preferences: done at an earlier launch, copied 0 this launch\n"
            "keychain: not copied, the old item is never read\nmarker: files preferences");
}

TEST(MigrationCommands, AControlRunWithoutTheCheckSwitchNeverMigrates) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  EXPECT_EQ(app.send("migration status"), "migration: not run for this build");
}
