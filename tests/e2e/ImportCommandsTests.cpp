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

// Typed, a trigger expands as soon as its last character is, so of two where one begins the
// other only the shorter expands; yet both are snippets to choose in the panel. The import adds
// such a snippet as the snippet editor does, with the editor's sentence in its row, drawn whole,
// and its end message names each snippet here that it stops and counts those added that do not
// expand. A trigger made from a name overlaps none when
// one can be found: the initials of the name when the starter's ;sig begins its letters, a number
// after them when only a longer trigger begins with them. Each case starts from the starter
// snippets.
TEST(ImportCommands, ATriggerThatBeginsAnotherOrIsBegunByOneIsBroughtAcrossWithTheEditorsSentence) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  const QString folder = TestEnvironment::makeFolder(QStringLiteral("overlapping"));
  const QString header = "source: Raycast\nfiles: export.json\n";
  const struct {
    const char* name;
    const char* json;
    QString preview;  // after the source and files lines
    QString run;      // the end message
    QString probe;    // a command that shows the import at work, and its reply
    QString probed;
  } cases[] = {
      {"a made trigger and a keyword that the starter's sig begins",
       R"([{"name":"Sign-off","text":"Cheers,\nSam"},{"name":"Sigma","text":"\u03c3","keyword":"sigma"}])",
       "add: 2\nclash: 0\nalreadyHere: 0\ncannot: 0\n"
       "  add | snippet | so | Sign-off | Cheers,\\nSam\n"
       "      Will be added. Changed: trigger made from the initials of the name, because it had no keyword and "
       ";signoff could never expand beside ;sig\n"
       "  add | snippet | sigma | Sigma | \u03c3\n"
       "      Will be added. Sigma and Email signature can never both expand as they are typed: ;sigma begins with "
       ";sig, which expands as soon as it is typed, so ;sigma never can.",
       "imported: Imported 2 snippets and 0 quicklinks. 1 snippet just imported does not expand as it is typed. A "
       "shorter trigger begins its trigger and expands first. It can be chosen in the panel.\n"
       "snippetsAdded: 2\nquicklinksAdded: 0\nreplaced: 0\nkeptExisting: 0",
       "snippet results so", "Sign-off: Cheers, Sam || Cheers,\nSam"},
      {"a keyword that begins the starter's mn",
       R"([{"name":"Mark","text":"x","keyword":"m"}])",
       "add: 1\nclash: 0\nalreadyHere: 0\ncannot: 0\n"
       "  add | snippet | m | Mark | x\n"
       "      Will be added. Mark and Meeting note can never both expand as they are typed: ;mn begins with ;m, which "
       "expands as soon as it is typed, so ;mn never can.",
       "imported: Imported 1 snippet and 0 quicklinks. Meeting note (;mn) no longer expands as it is typed. The "
       "imported ;m expands as soon as it is typed, before ;mn is complete. It can still be chosen in the panel.\n"
       "snippetsAdded: 1\nquicklinksAdded: 0\nreplaced: 0\nkeptExisting: 0",
       "expander feed ;m", "lastExpansion: Mark: expanded 1 characters"},
      {"a made trigger nothing frees, and a keyword the import itself begins",
       R"([{"name":"Sigmund","text":"Freud"},{"name":"Note","text":"n","keyword":"note"},
           {"name":"Notes","text":"ns","keyword":"notes"},{"name":"No","text":"no"}])",
       "add: 4\nclash: 0\nalreadyHere: 0\ncannot: 0\n"
       "  add | snippet | sigmund | Sigmund | Freud\n"
       "      Will be added. Sigmund and Email signature can never both expand as they are typed: ;sigmund begins with "
       ";sig, which expands as soon as it is typed, so ;sigmund never can. Changed: trigger made from the name, because "
       "it had no keyword\n"
       "  add | snippet | note | Note | n\n      Will be added\n"
       "  add | snippet | notes | Notes | ns\n"
       "      Will be added. Notes and Note can never both expand as they are typed: ;notes begins with ;note, which "
       "expands as soon as it is typed, so ;notes never can.\n"
       "  add | snippet | no2 | No | no\n      Will be added. Changed: trigger made from the name, because it had no keyword",
       "imported: Imported 4 snippets and 0 quicklinks. 2 snippets just imported do not expand as they are typed. "
       "Shorter triggers begin theirs and expand first. They can be chosen in the panel.\n"
       "snippetsAdded: 4\nquicklinksAdded: 0\nreplaced: 0\nkeptExisting: 0",
       "expander feed ;no2", "lastExpansion: No: expanded 2 characters"},
  };
  app.send("expander on");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(app.send("snippet reset"), "reset");
    const QString file = write(folder + QStringLiteral("/export.json"), c.json);
    EXPECT_EQ(app.send("import preview raycast " + file), header + c.preview);
    // The editor's sentence is drawn whole: when one line is too narrow it takes a second, and
    // only a note after it may be cut.
    int sentences = 0;
    for (const QString& drawn : app.send("drawn rows").split(u'\n')) {
      const QString subtitle = drawn.section(QStringLiteral("  |  subtitle: "), 1).section(QStringLiteral("  |  "), 0, 0);
      QString shown = drawn.section(QStringLiteral("  |  subtitleDrawn: "), 1).section(QStringLiteral("  |  "), 0, 0);
      shown = shown.isEmpty() ? subtitle : shown.replace(QStringLiteral(" \u23CE "), QStringLiteral(" "));
      const qsizetype end = subtitle.indexOf(QStringLiteral(" never can."));
      if (end < 0) continue;
      ++sentences;
      EXPECT_TRUE(shown.startsWith(subtitle.left(end + 11))) << drawn.toStdString();
    }
    EXPECT_EQ(sentences, c.preview.count(QStringLiteral(" never can.")));
    EXPECT_EQ(app.send("import run"), c.run);
    app.send(c.probe);
    const QString probed = app.waitFor(c.probe.startsWith(u"expander") ? "expander status" : c.probe,
                                       [&](const QString& reply) { return reply.contains(c.probed); });
    EXPECT_TRUE(probed.contains(c.probed)) << probed.toStdString();
  }
}

// An import says what it does to typing: each snippet row how its trigger is typed (after the
// prefix, which an export may hold already), and the import row and the end message each snippet
// here that will no longer expand as it is typed, which "Nothing already here is changed" would
// deny. Every row of the end is drawn whole.
TEST(ImportCommands, WhatAnImportDoesToTypingIsSaidBeforeAndAfterAndDrawnWhole) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  app.send("expander on");
  const QString file = write(TestEnvironment::makeFolder(QStringLiteral("typing")) + QStringLiteral("/export.json"),
                             R"([{"name":"Si","text":"S.","keyword":"si"},
                                 {"name":"Email","text":"me@example.org","keyword":";email"},
                                 {"name":"Address","text":"1 Main St","keyword":"!addr"},
                                 {"name":"Email signature","text":"Cheers","keyword":"SIG"}])");
  EXPECT_EQ(app.send("import preview raycast " + file),
            "source: Raycast\nfiles: export.json\nadd: 3\nclash: 1\nalreadyHere: 0\ncannot: 0\n"
            "  add | snippet | si | Si | S.\n"
            "      Will be added. Si and Email signature can never both expand as they are typed: ;sig begins with ;si, "
            "which expands as soon as it is typed, so ;sig never can.\n"
            "  add | snippet | ;email | Email | me@example.org\n      Will be added\n"
            "  add | snippet | !addr | Address | 1 Main St\n      Will be added\n"
            "  clash | snippet | SIG | Email signature | Cheers\n"
            "      Clashes with Email signature already here, which is kept unless you choose to replace it");
  QStringList titles;
  for (const QString& row : ControlClient::rowsOf(app.send("snapshot"))) titles << row.section(QStringLiteral("  |  "), 0, 1);
  EXPECT_EQ(titles, (QStringList{
                        "Import 3 items from Raycast  |  3 snippets and 0 quicklinks  \u00b7  Enter imports them. Email "
                        "signature (;sig) will then no longer expand as it is typed",
                        "Import and replace 1 existing item  |  Replaces the items here that share a keyword with ones in "
                        "the file",
                        "Snippet: Si  \u00b7  si  \u00b7  typed as ;si  |  Will be added. Si and Email signature can never "
                        "both expand as they are typed: ;sig begins with ;si, which expands as soon as it is typed, so ;sig "
                        "never can.",
                        "Snippet: Email  \u00b7  ;email  \u00b7  typed as ;;email  |  Will be added",
                        "Snippet: Address  \u00b7  !addr  \u00b7  typed as ;!addr  |  Will be added",
                        "Snippet: Email signature  \u00b7  SIG  |  Clashes with Email signature already here, which is "
                        "kept unless you choose to replace it",
                    }));

  EXPECT_EQ(app.send("import run"),
            "imported: Imported 3 snippets and 0 quicklinks. Email signature (;sig) no longer expands as it is typed. "
            "The imported ;si expands as soon as it is typed, before ;sig is complete. It can still be chosen in the "
            "panel. Kept 1 existing item unchanged.\nsnippetsAdded: 3\nquicklinksAdded: 0\nreplaced: 0\nkeptExisting: 1");
  const QString end = app.waitFor("drawn rows", [](const QString& d) { return d.contains("no longer expands"); });
  const QStringList drawn = end.split(u'\n');
  ASSERT_EQ(drawn.size(), 2) << end.toStdString();
  for (const QString& line : drawn) {
    const auto field = [&](const char* name) {
      return line.section(QStringLiteral("  |  ") + QString::fromLatin1(name) + QStringLiteral(": "), 1)
          .section(QStringLiteral("  |  "), 0, 0);
    };
    const QString subtitle = field("subtitle");
    QString shown = field("subtitleDrawn");
    shown = shown.isEmpty() ? subtitle : shown.replace(QStringLiteral(" \u23CE "), QStringLiteral(" "));
    EXPECT_EQ(shown, subtitle) << line.toStdString();
    EXPECT_LT(field("titleEnd").toInt(), field("subtitleEnd").toInt()) << "the title is cut: " << line.toStdString();
  }
  EXPECT_TRUE(drawn.first().contains("Kept 1 existing item unchanged.  \u00b7  Enter closes")) << end.toStdString();

  // Typed, ;sig now gives the imported Si, and the exported ";email" is typed after the prefix.
  const struct {
    const char* typed;
    const char* expanded;
  } typing[] = {{";sig", "lastExpansion: Si: expanded 2 characters"}, {";;email", "lastExpansion: Email: expanded"},
                {";!addr", "lastExpansion: Address: expanded"}};
  for (const auto& t : typing) {
    app.send(QStringLiteral("expander feed ") + t.typed);
    const QString status = app.waitFor("expander status", [&](const QString& r) { return r.contains(t.expanded); });
    EXPECT_TRUE(status.contains(QString::fromUtf8(t.expanded))) << t.typed << "\n" << status.toStdString();
  }
}

// The importer's rows offer only what acts: Return imports, replaces or closes, and its menu
// names that; an item's row does nothing and offers nothing. A plan with nothing new says so,
// and Return on it closes rather than claiming to import.
TEST(ImportCommands, TheRowsOfferOnlyWhatActsAndAPlanWithNothingNewSaysSo) {
  ControlClient app;
  ASSERT_TRUE(app.started());
  const QString folder = TestEnvironment::makeFolder(QStringLiteral("rows"));
  const QString file = write(folder + QStringLiteral("/snippets.json"),
                             R"([{"name":"Greeting","text":"Hello","keyword":"hi"},
                                 {"name":"Email signature","text":"Cheers","keyword":"SIG"},
                                 {"name":"Id","text":"{uuid}","keyword":"id"}])");
  // The footer as drawn, once it reads as expected (or as it last read).
  const auto line = [&](const QString& start, const QString& expected) {
    QString seen;
    app.waitFor("snapshot", [&](const QString& snap) {
      seen.clear();
      for (const QString& l : snap.split(u'\n'))
        if (l.startsWith(start)) seen = l;
      return seen == expected;
    });
    return seen;
  };
  const auto footer = [&](const QString& expected) { return line(QStringLiteral("footer: "), expected); };

  ASSERT_TRUE(app.send("import preview raycast " + file).startsWith("source: Raycast"));
  EXPECT_EQ(footer("footer: 'Enter  Import     Tab  Next mode     →  All Actions'"),
            "footer: 'Enter  Import     Tab  Next mode     →  All Actions'");
  // An item's row: Return does nothing there, so neither the footer nor a menu offers anything.
  EXPECT_EQ(app.send("key down"), "ok");
  EXPECT_EQ(app.send("key down"), "ok");
  EXPECT_EQ(footer("footer: 'Tab  Next mode'"), "footer: 'Tab  Next mode'");
  EXPECT_EQ(app.send("key right"), "ok");
  EXPECT_FALSE(app.send("snapshot").contains("\nactions: "));
  EXPECT_EQ(app.send("action Open"), "no action called Open");
  // The replace row and the import row name what they do, in the menu too.
  EXPECT_EQ(app.send("key up"), "ok");
  EXPECT_EQ(footer("footer: 'Enter  Import and Replace     Tab  Next mode     →  All Actions'"),
            "footer: 'Enter  Import and Replace     Tab  Next mode     →  All Actions'");
  EXPECT_EQ(app.send("key up"), "ok");
  EXPECT_EQ(app.send("key right"), "ok");
  EXPECT_EQ(line("actions: ", "actions: Import"), "actions: Import");
  EXPECT_EQ(app.send("action Import"), "ran Import, panel stayed open");
  EXPECT_EQ(app.send("snippet results hi"), "Greeting: Hello || Hello");

  // The same file again: nothing is new, and Return closes.
  ASSERT_TRUE(app.send("import preview raycast " + file).startsWith("source: Raycast"));
  const QStringList rows = ControlClient::rowsOf(app.send("snapshot"));
  ASSERT_FALSE(rows.isEmpty());
  EXPECT_EQ(rows.first(), "Nothing new to import from snippets.json  |  1 item already here, 1 item clashes with an item "
                          "here, 1 item cannot be brought across  \u00b7  Enter closes  |  hint");
  EXPECT_EQ(footer("footer: 'Enter  Close     Tab  Next mode     →  All Actions'"),
            "footer: 'Enter  Close     Tab  Next mode     →  All Actions'");
  EXPECT_EQ(app.send("key return"), "ok");
  EXPECT_EQ(line("panelVisible: ", "panelVisible: false"), "panelVisible: false");
  EXPECT_EQ(app.send("snippet list").count(" | hi | "), 1);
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
