/*
 * Exercises the application catalogue and the desktop entry parser it relies on. Ranking cases
 * install name and path pairs directly, while listing cases write entry files into test folders
 * and call reload(), after which entries(), applicationName() and isTerminal() answer from what
 * was read. Parser cases hand text to DesktopEntry::parse and check the fields and the argument
 * list made from it. The message locale and the current desktop come from process-wide environment
 * variables, so they are set before the call that depends on them.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "foundation/SearchBenchmarkState.h"
#include "foundation/TextFolding.h"
#include "platform/files/DesktopEntry.h"
#include "search/AppCatalog.h"
#include "search/Frecency.h"
#include "support/TestEnvironment.h"

namespace {
// The extra text lands after Name and Exec, so a key repeated in it is the later value and wins.
// With "Name=Second" as extra, the entry is called Second, whatever the first argument was.
QByteArray entryText(const QString& name, const QString& extra = {}) {
  return ("[Desktop Entry]\nType=Application\nName=" + name + "\nExec=/bin/true\n" + extra + "\n").toUtf8();
}
// Keeps the rows in their ranked order, so one list comparison checks both which rows came back
// and how they were sorted.
QStringList titles(const QList<SearchResult>& rows) {
  QStringList out;
  for (const auto& r : rows) out << r.title;
  return out;
}
// Sets the message locale for the life of the guard (LC_ALL outranks LANG).
struct LocaleGuard {
  // Member initializers run before the constructor body, so the old value is read before qputenv
  // replaces it.
  QByteArray saved = qgetenv("LC_ALL");
  // An unset variable and an empty one both read back as an empty array, so this flag decides
  // whether the destructor restores the value or unsets the variable.
  bool had = qEnvironmentVariableIsSet("LC_ALL");
  explicit LocaleGuard(const char* locale) { qputenv("LC_ALL", locale); }
  ~LocaleGuard() {
    if (had) qputenv("LC_ALL", saved);
    else qunsetenv("LC_ALL");
  }
};

// The store is built on the first call and then shared by the tests that use it. It has to stay
// without records, because a record for a path multiplies that path's score and would upset the
// exact numbers and the ties expected below.
Frecency& emptyFrecency() {
  static Frecency store(TestEnvironment::makeFolder("catalog-frecency") + "/frecency.json");
  return store;
}
}  // namespace

// A space, hyphen, underscore or dot starts a new word, but a slash or bracket does not:
// "x-ray_tool.pro" gives x, r, t and p, while "a/b(c[d" is one word and gives only a. Leading
// spaces add no empty initial.
TEST(AppCatalog, Initials) {
  EXPECT_EQ(AppCatalog::initials("visual studio code"), "vsc");
  EXPECT_EQ(AppCatalog::initials("x-ray_tool.pro"), "xrtp");
  EXPECT_EQ(AppCatalog::initials("a/b(c[d"), "a");
  EXPECT_EQ(AppCatalog::initials("  lead"), "l");
  EXPECT_EQ(AppCatalog::initials(""), "");
}

TEST(AppCatalog, InitialsBeatTheNameAndTheBoostApplies) {
  // With no folders given, the catalogue holds only what installForTesting puts in it.
  AppCatalog catalog({});
  catalog.installForTesting({{"Visual Studio Code", "/apps/code.desktop"}});
  const auto rows = catalog.search("vsc", 12, emptyFrecency());
  ASSERT_EQ(rows.size(), 1);
  EXPECT_NEAR(rows[0].score, 1247.76, 1e-9);  // initials 693.2 x 1.8
  EXPECT_EQ(rows[0].subtitle, "Application");
  EXPECT_EQ(rows[0].kind, ResultKind::application);
  EXPECT_EQ(rows[0].path, "/apps/code.desktop");
  EXPECT_TRUE(catalog.search("cba", 12, emptyFrecency()).isEmpty());  // mask passes, wrong order
  // An empty query matches nothing, rather than listing the whole catalogue.
  EXPECT_TRUE(catalog.search("", 12, emptyFrecency()).isEmpty());
}

TEST(AppCatalog, RecentUseRaisesTheScore) {
  Frecency store(TestEnvironment::makeFolder("catalog-weight") + "/frecency.json");
  // Only the second application gets a record, and the key is its entry path, the same string the
  // catalogue is given below.
  store.setRecordForTesting("/apps/b.desktop", {100, Frecency::now()});
  AppCatalog catalog({});
  catalog.installForTesting({{"Tool A", "/apps/a.desktop"}, {"Tool B", "/apps/b.desktop"}});
  // Both names match "tool" equally well, so without the record Tool A would come first, as in the
  // catalogue. The changed order and the ratio of 3.5 between the scores therefore come from the
  // record alone.
  const auto rows = catalog.search("tool", 12, store);
  EXPECT_EQ(titles(rows), QStringList({"Tool B", "Tool A"}));
  EXPECT_NEAR(rows[0].score / rows[1].score, 3.5, 1e-3);
}

TEST(AppCatalog, EqualScoresKeepCatalogueOrderAndTheLimitHolds) {
  AppCatalog catalog({});
  QList<std::pair<QString, QString>> apps;
  // The letters wrap after 26 entries, so entry 26 is called "Tool A" again. Only the paths tell
  // all 30 apart, which is why the checks below compare paths.
  for (int i = 0; i < 30; ++i) apps.append({QStringLiteral("Tool %1").arg(QChar(u'A' + i % 26)), QStringLiteral("/apps/%1.desktop").arg(i)});
  catalog.installForTesting(apps);
  int settingsAsked = 0;
  // The callback counts its calls through a reference to the local counter, so the search below
  // has to run while that counter is in scope.
  catalog.setSettingsRow([&](const QByteArray&) {
    ++settingsAsked;
    SearchResult r;
    r.id = "hint:settings";
    return std::optional<SearchResult>(r);
  });
  const auto rows = catalog.search("tool", 12, emptyFrecency());
  // Twelve applications fill the limit and the settings row comes on top of it, which makes 13.
  // The row takes no application's place.
  ASSERT_EQ(rows.size(), 13);
  EXPECT_EQ(rows[0].path, "/apps/0.desktop");
  EXPECT_EQ(rows[11].path, "/apps/11.desktop");
  EXPECT_EQ(rows[12].id, "hint:settings");
  // The settings row is asked for once per search, not once for each matching application.
  EXPECT_EQ(settingsAsked, 1);
}

TEST(AppCatalog, ReloadReadsDesktopEntriesInFolderOrder) {
  // The order of the two folders matters: the catalogue is given home before system, so a user's
  // entry takes the place of a system entry with the same id.
  const QString home = TestEnvironment::makeFolder("xdg-home") + "/applications";
  const QString system = TestEnvironment::makeFolder("xdg-system") + "/applications";
  TestEnvironment::writeFile(home + "/tool.desktop", entryText("Tool (mine)"));
  TestEnvironment::writeFile(system + "/tool.desktop", entryText("Tool (system)"));
  // The translated name is used only if the message locale is German while the entry is read.
  TestEnvironment::writeFile(system + "/editor.desktop", entryText("Editor", "Name[de]=Bearbeiter"));
  // NoDisplay keeps an entry out of the list, and so does Hidden on the next one. Each of these
  // files differs from a listed one in a single key, so a wrong listing points at the rule that
  // failed.
  TestEnvironment::writeFile(system + "/hidden.desktop", entryText("Hidden", "NoDisplay=true"));
  TestEnvironment::writeFile(system + "/gone.desktop", entryText("Gone", "Hidden=true"));
  TestEnvironment::writeFile(system + "/kde-only.desktop", entryText("KDE Only", "OnlyShowIn=KDE;"));
  TestEnvironment::writeFile(system + "/not-here.desktop", entryText("Not Here", "NotShowIn=GNOME;XFCE;"));
  TestEnvironment::writeFile(system + "/missing.desktop", entryText("Missing", "TryExec=brevane-no-such-program"));
  // This one has a proper group and a name, and is left out for its type alone.
  TestEnvironment::writeFile(system + "/link.desktop", "[Desktop Entry]\nType=Link\nName=Link\nURL=https://x\n");
  // The content would make a valid entry, so only the file's suffix keeps it out.
  TestEnvironment::writeFile(system + "/notes.txt", entryText("Not An Entry"));
  TestEnvironment::writeFile(system + "/suite/viewer.desktop", entryText("Viewer"));
  TestEnvironment::writeFile(system + "/suite/tools/deep.desktop", entryText("Deep"));
  // The desktop's id of an entry two folders down is "a-b-deeper.desktop": a user entry of that id
  // hides it.
  TestEnvironment::writeFile(system + "/a/b/deeper.desktop", entryText("Deeper"));
  TestEnvironment::writeFile(home + "/a-b-deeper.desktop", entryText("Deeper (hidden)", "Hidden=true"));
  // A program that is there but cannot run, or a folder, is no program.
  const QString notRunnable = TestEnvironment::writeFile(TestEnvironment::makeFolder("xdg-bin") + "/tool", "#!/bin/sh\n");
  // The file exists at this absolute path, so finding it is not enough: it also has to be
  // executable.
  TestEnvironment::writeFile(system + "/not-runnable.desktop", entryText("Not Runnable", "TryExec=" + notRunnable));
  TestEnvironment::writeFile(system + "/a-folder.desktop", entryText("A Folder", "TryExec=" + system + "/suite"));
  TestEnvironment::writeFile(system + "/runnable.desktop", entryText("Runnable", "TryExec=/bin/sh"));
  // A key given twice: the later value counts.
  TestEnvironment::writeFile(system + "/twice.desktop", entryText("First", "Name=Second"));
  // A user entry that hides a system one of the same id.
  TestEnvironment::writeFile(home + "/editor2.desktop", entryText("Editor 2", "Hidden=true"));
  TestEnvironment::writeFile(system + "/editor2.desktop", entryText("Editor 2"));

  // The variable is a colon-separated list, and each element counts. NotShowIn=GNOME;XFCE;
  // excludes its entry through the second element, and OnlyShowIn=KDE; excludes its entry because
  // neither element is KDE.
  qputenv("XDG_CURRENT_DESKTOP", "ubuntu:GNOME");
  // The last folder does not exist. Reload has to pass over it and still list what the other two
  // hold.
  AppCatalog catalog({home, system, home + "/missing-folder"});
  {
    // The guard needs to cover reload() only: names are chosen while the entries are read, so
    // "Bearbeiter" is still there after the locale has been put back.
    LocaleGuard german("de_DE.UTF-8");
    catalog.reload();
  }
  qunsetenv("XDG_CURRENT_DESKTOP");

  QStringList names;
  for (const auto& e : catalog.entries()) names << e.name;
  // Entries of the first folder come first, then those of the second by path below it, not by
  // shown name. So "Second" is last because its file is twice.desktop, and
  // suite/tools/deep.desktop comes before suite/viewer.desktop.
  EXPECT_EQ(names, QStringList({"Tool (mine)", "Bearbeiter", "Runnable", "Deep", "Viewer", "Second"}));
  EXPECT_EQ(catalog.entries()[3].path, system + "/suite/tools/deep.desktop");
  EXPECT_EQ(catalog.entries()[4].path, system + "/suite/viewer.desktop");
  EXPECT_EQ(catalog.applicationName(home + "/tool.desktop"), "Tool (mine)");
  EXPECT_EQ(catalog.applicationName(system + "/tool.desktop"), std::nullopt);  // hidden by the user's of that id
  EXPECT_EQ(catalog.applicationName("/nowhere/some-app.desktop"), std::nullopt);
}

// Which paths are applications: only the entries the catalogue listed from the application
// folders, by their very path. Every other desktop entry is a file, however it names itself, lies
// beside them, links to them or reaches them.
TEST(AppCatalog, OnlyTheEntriesItListsAreApplications) {
  // Everything lies under one root, so that the links and the ".." paths below can lead from the
  // download folder to the application folder and back.
  const QString root = TestEnvironment::makeFolder("catalog-paths");
  const QString apps = root + "/share/applications";
  const QString listed = TestEnvironment::writeFile(apps + "/tool.desktop", entryText("Tool"));
  const QString below = TestEnvironment::writeFile(apps + "/suite/viewer.desktop", entryText("Viewer"));
  TestEnvironment::writeFile(apps + "/quiet.desktop", entryText("Quiet", "NoDisplay=true"));
  TestEnvironment::writeFile(apps + "/removed.desktop", entryText("Removed", "Hidden=true"));
  TestEnvironment::writeFile(apps + "/elsewhere.desktop", entryText("Elsewhere", "OnlyShowIn=KDE;"));
  TestEnvironment::writeFile(apps + "/not-a-program.desktop", "[Desktop Entry]\nType=Link\nName=Site\nURL=https://x\n");
  // What a download looks like: an ordinary file, not executable, claiming to be an application.
  const QString download = TestEnvironment::writeFile(root + "/home/Downloads/Invoice-2026-12.pdf.desktop",
                                                      entryText("Invoice-2026-12.pdf", "Icon=application-pdf"));
  // Takes away every execute permission, so the file has the mode of an ordinary document.
  QFile::setPermissions(download, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
  // The second argument is the link to create. It leads to a listed entry, so a lookup that
  // resolved links would wrongly find "Tool" through it.
  QFile::link(listed, root + "/home/Downloads/tool.desktop");
  QDir().mkpath(root + "/home/links");
  QFile::link(apps, root + "/home/links/apps");
  // With no current desktop named, OnlyShowIn=KDE; matches nothing and elsewhere.desktop stays out
  // of the list.
  qunsetenv("XDG_CURRENT_DESKTOP");
  AppCatalog catalog({apps});
  catalog.reload();

  // Several of these paths reach the very file that is listed as "Tool" but are spelled
  // differently. The lookup compares the path as written, so "/./", "//" and "/../" are not tidied
  // up first and give no name.
  const std::pair<QString, std::optional<QString>> cases[] = {
      {listed, QStringLiteral("Tool")},
      {below, QStringLiteral("Viewer")},
      {download, std::nullopt},
      {root + "/home/Downloads/tool.desktop", std::nullopt},  // a link to a listed entry
      {root + "/home/links/apps/tool.desktop", std::nullopt},  // a linked folder of entries
      {apps + "/../applications/tool.desktop", std::nullopt},
      {apps + "/./tool.desktop", std::nullopt},
      {apps + "//tool.desktop", std::nullopt},
      {apps + "/../../home/Downloads/Invoice-2026-12.pdf.desktop", std::nullopt},
      {apps + "/quiet.desktop", std::nullopt},
      {apps + "/removed.desktop", std::nullopt},
      {apps + "/elsewhere.desktop", std::nullopt},
      {apps + "/not-a-program.desktop", std::nullopt},
      {apps + "/missing.desktop", std::nullopt},
      {apps, std::nullopt},
      {QString(), std::nullopt},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(catalog.applicationName(path), name) << path.toStdString();
}

TEST(DesktopEntry, OnlyPathsBelowTheApplicationFoldersAsWrittenAreInThem) {
  // One folder is written with a trailing slash and one without, and both have to work. The match
  // must end at a folder boundary, so "/x/home/applicationsX/tool.desktop" is outside although it
  // begins with the same letters.
  const QStringList folders{"/x/home/applications", "/x/share/applications/"};
  const std::pair<const char*, bool> cases[] = {
      {"/x/home/applications/tool.desktop", true},
      {"/x/share/applications/kde/konsole.desktop", true},
      {"/x/home/applications", false},
      {"/x/home/applications/", false},
      {"/x/home/applications/../tool.desktop", false},
      {"/x/home/applications/../../../home/u/Downloads/evil.desktop", false},
      {"/x/home/applications/./tool.desktop", false},
      {"/x/home/applications//tool.desktop", false},
      {"/x/home/applicationsX/tool.desktop", false},
      {"/home/u/Downloads/tool.desktop", false},
      {"x/home/applications/tool.desktop", false},
      {"", false},
  };
  for (const auto& [path, inside] : cases)
    EXPECT_EQ(DesktopEntry::inApplicationFolder(QString::fromUtf8(path), folders), inside) << path;
}

TEST(DesktopEntry, ApplicationFoldersFollowXdg) {
  qputenv("XDG_DATA_HOME", "/x/home");
  // The relative element is dropped, since XDG base folders have to be absolute, and the trailing
  // slash of "/x/two/" does not lead to a double slash in the result.
  qputenv("XDG_DATA_DIRS", "/x/one:relative:/x/two/");
  EXPECT_EQ(DesktopEntry::applicationFolders(),
            QStringList({"/x/home/applications", "/x/one/applications", "/x/two/applications"}));
  // Without the variable, the two standard system folders take its place, still after the user's
  // own.
  qunsetenv("XDG_DATA_DIRS");
  EXPECT_EQ(DesktopEntry::applicationFolders(),
            QStringList({"/x/home/applications", "/usr/local/share/applications", "/usr/share/applications"}));
}

TEST(AppCatalog, BenchmarkInstallOnlyWhileTheBenchmarkRuns) {
  AppCatalog catalog({});
  catalog.installForBenchmark({{"Bench", "/b.desktop"}});
  EXPECT_TRUE(catalog.entries().isEmpty());
  // The same call that did nothing above now takes effect, so the flag alone makes the difference.
  SearchBenchmark::setRunning(true);
  catalog.installForBenchmark({{"Bench", "/b.desktop"}});
  // The flag is shared by the whole process, so it is turned off again here. What was installed
  // meanwhile stays in the catalogue.
  SearchBenchmark::setRunning(false);
  EXPECT_EQ(catalog.entries().size(), 1);
}

TEST(DesktopEntry, ExecLineBecomesArgumentsWithoutAShell) {
  // No files are passed, so %u and %F vanish. %% becomes one percent sign, %i becomes the two
  // arguments "--icon" and the icon's name, %c is the entry's name and %k its path. A quoted empty
  // argument is kept, unlike a field code that expands to nothing.
  struct Case {
    const char* exec;
    QStringList expected;
  } cases[] = {
      {"firefox %u", {"firefox"}},
      {"/usr/bin/app --new-window %F", {"/usr/bin/app", "--new-window"}},
      {R"("/opt/My App/run" "--title=a \"b\"" 100%%)", {"/opt/My App/run", "--title=a \"b\"", "100%"}},
      {"app %i --name=%c --file=%k", {"app", "--icon", "app-icon", "--name=Demo", "--file=/e/demo.desktop"}},
      {"sh -c 'echo; rm -rf ~'", {"sh", "-c", "echo; rm -rf ~"}},  // one argument, and no shell reads it
      {R"(app "" x)", {"app", "", "x"}},
      // Codes the desktop does not know expand to nothing: no empty argument is left for them.
      {"app %z --x=%z %d%D %%z", {"app", "--x=", "%z"}},
  };
  for (const Case& c : cases) {
    // The second argument is the entry's own path, which is where the text for %k comes from.
    auto entry = DesktopEntry::parse(QByteArray("[Desktop Entry]\nType=Application\nName=Demo\nIcon=app-icon\nExec=") + c.exec,
                                     "/e/demo.desktop");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->commandLine(), c.expected) << c.exec;
  }
  // The entry itself still parses, and only the command line is missing. "%U" alone counts as bad
  // because it expands to nothing and leaves no program to start.
  for (const char* bad : {"", "\"unterminated", "%U"}) {
    auto entry = DesktopEntry::parse(QByteArray("[Desktop Entry]\nExec=") + bad);
    ASSERT_TRUE(entry);
    EXPECT_FALSE(entry->commandLine()) << bad;
  }
  // Text without a [Desktop Entry] group gives no entry at all, unlike an entry whose Exec is
  // unusable.
  EXPECT_FALSE(DesktopEntry::parse("[Other Group]\nName=x\n"));
  // A line that is not UTF-8 names no program for certain: it is never run in some mended form.
  const auto garbled = DesktopEntry::parse("[Desktop Entry]\nType=Application\nName=Demo\nExec=/usr/bin/app\xff\xfe --go\n");
  ASSERT_TRUE(garbled);
  EXPECT_FALSE(garbled->commandLine());
  // A key given again: the later value is the one the desktop takes, for Exec as for any other.
  const auto twice = DesktopEntry::parse("[Desktop Entry]\nExec=/bin/first\xff\nExec=/bin/second\nTerminal=true\nTerminal=false\n");
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->commandLine(), QStringList{"/bin/second"});
  EXPECT_FALSE(twice->terminal);
  // The group given again, after another: it goes on where it left off, later values winning.
  const auto again = DesktopEntry::parse(
      "[Desktop Entry]\nType=Application\nName=First\nExec=/bin/first\nIcon=one\n"
      "[Desktop Action x]\nName=Action\nExec=/bin/action\n"
      "[Desktop Entry]\nName=Second\nDBusActivatable=true\nIcon=two\nIcon=three\n");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->name, "Second");
  // Neither the action's Exec nor its Name reaches the entry: the first belongs to another group,
  // and the main group gave no second Exec, so /bin/first stands.
  EXPECT_EQ(again->exec, "/bin/first");
  EXPECT_TRUE(again->dbusActivatable);
  EXPECT_EQ(again->icon, "three");
  EXPECT_EQ(again->type, "Application");
}

// The ids and bus names the desktop gives entries: folders below an application folder become part
// of the id, and an application started over D-Bus answers on its file's name without ".desktop",
// which has no folder in it.
TEST(DesktopEntry, IdsAndBusNames) {
  // The folders are used to cut the id out of a path: "kde/konsole.desktop" below one of them
  // becomes "kde-konsole.desktop". A path outside them has no such part, so only its file name is
  // left.
  const QStringList folders{"/x/home/applications", "/x/share/applications/"};
  EXPECT_EQ(DesktopEntry::fileId("/x/home/applications/kde/konsole.desktop", folders), "kde-konsole.desktop");
  EXPECT_EQ(DesktopEntry::fileId("/x/share/applications/a/b/deep.desktop", folders), "a-b-deep.desktop");
  EXPECT_EQ(DesktopEntry::fileId("/x/share/applications/org.gnome.Maps.desktop", folders), "org.gnome.Maps.desktop");
  EXPECT_EQ(DesktopEntry::fileId("/elsewhere/tool.desktop", folders), "tool.desktop");
  // Given an id, the "vendor-" prefix stays, since a hyphen is allowed in a bus name. Given a
  // path, the folders are dropped first: vendor/org.example.Tool.desktop gives org.example.Tool,
  // and org.example/App.desktop leaves only "App", a single element and so no name.
  const std::pair<const char*, std::optional<QString>> names[] = {
      {"org.gnome.Maps.desktop", QStringLiteral("org.gnome.Maps")},
      {"org.example.my-app.desktop", QStringLiteral("org.example.my-app")},
      {"vendor-org.example.Tool.desktop", QStringLiteral("vendor-org.example.Tool")},
      {"firefox.desktop", std::nullopt},          // one element is no bus name
      {"org.2example.App.desktop", std::nullopt},  // an element may not start with a digit
      {"org..App.desktop", std::nullopt},
      {"org.exa mple.App.desktop", std::nullopt},
      {"/x/share/applications/vendor/org.example.Tool.desktop", QStringLiteral("org.example.Tool")},
      {"/x/share/applications/org.example/App.desktop", std::nullopt},
  };
  for (const auto& [id, name] : names) EXPECT_EQ(DesktopEntry::busName(QString::fromUtf8(id)), name) << id;
  // Dots become slashes, and the hyphen becomes an underscore because D-Bus object paths do not
  // allow hyphens.
  EXPECT_EQ(DesktopEntry::busObjectPath("org.example.my-app"), "/org/example/my_app");
}

TEST(DesktopEntry, LocalizedNamesAndEscapes) {
  // The action's Name comes last in the text, so it would win if groups were not kept apart. The
  // doubled backslash puts the two characters \s in the file, the entry format's escape for a
  // space.
  const QByteArray text =
      "# comment\n[Desktop Entry]\nName=Files\nName[pt]=Arquivos\nName[pt_BR]=Arquivos BR\nName[sr@latin]=Datoteke\n"
      "Exec=a\\sb\n[Desktop Action new]\nName=New Window\n";
  struct Case {
    const char* lang;
    const char* name;
  } cases[] = {{"pt_BR.UTF-8", "Arquivos BR"}, {"pt_PT.UTF-8", "Arquivos"}, {"sr_RS.UTF-8@latin", "Datoteke"},
               {"C.UTF-8", "Files"}, {"fr_FR", "Files"}};
  // The encoding is ignored and the most exact key wins: pt_BR has its own, pt_PT falls back to
  // pt, and sr_RS with @latin finds sr@latin. French has no key and gets the plain name.
  for (const Case& c : cases) {
    LocaleGuard locale(c.lang);
    EXPECT_EQ(DesktopEntry::parse(text)->name, c.name) << c.lang;
  }
  EXPECT_EQ(DesktopEntry::parse(text)->exec, "a b");
}

TEST(DesktopEntry, ExecLinesSplitAsTheDesktopLibrariesSplitThem) {
  // Single quotes keep backslashes as they are, while inside double quotes a backslash is removed
  // before $ but kept before g. Touching pieces join into one word, and # opens a comment only at
  // the start of a word. An open quote or a final backslash gives no list, rather than a partial
  // one.
  struct Case {
    const char* line;
    std::optional<QStringList> words;
  } cases[] = {
      {"sh -c 'touch x'", QStringList{"sh", "-c", "touch x"}},
      {R"(app 'a "b" \c' "d 'e' \$f \g")", QStringList{"app", R"(a "b" \c)", R"(d 'e' $f \g)"}},
      {R"(app a\ b it\'s \\)", QStringList{"app", "a b", "it's", "\\"}},
      {"app 'one'\"two\"three", QStringList{"app", "onetwothree"}},
      {"app ''", QStringList{"app", ""}},
      {"app # the rest is a comment", QStringList{"app"}},
      {"app a#b", QStringList{"app", "a#b"}},
      {"\t app \t x ", QStringList{"app", "x"}},
      {"app 'never closed", std::nullopt},
      {"app \"never closed", std::nullopt},
      {"app ends in \\", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(DesktopEntry::splitArguments(QString::fromUtf8(c.line)), c.words) << c.line;
}

// A terminal is known by its desktop entry's category, under its id or the window class its
// entry names, listed on this desktop or not.
TEST(AppCatalog, TerminalsAreKnownByTheirEntries) {
  const QString apps = TestEnvironment::makeFolder("xdg-terminals") + "/applications";
  TestEnvironment::writeFile(apps + "/term.desktop",
                             entryText("Term", "Categories=System;TerminalEmulator;\nStartupWMClass=BrevaneTerm"));
  // NoDisplay keeps this entry off the list but not from being known as a terminal. Its id
  // includes the folder, so it is found as "vendor-console".
  TestEnvironment::writeFile(apps + "/vendor/console.desktop", entryText("Console", "Categories=TerminalEmulator\nNoDisplay=true"));
  TestEnvironment::writeFile(apps + "/editor.desktop", entryText("Editor", "Categories=Utility;TextEditor;"));
  // Hidden=true counts as deleted, so unlike the NoDisplay entry above this one is not known at
  // all.
  TestEnvironment::writeFile(apps + "/gone-term.desktop", entryText("Gone", "Categories=TerminalEmulator;\nHidden=true"));
  AppCatalog catalog({apps});
  EXPECT_FALSE(catalog.isTerminal({"term"}));  // nothing is known before the first reload
  catalog.reload();
  // One matching name in the list is enough, letter case does not matter and ".desktop" may be
  // left off. "Console" fails because it is only the shown name, and neither the id nor a window
  // class.
  const std::pair<QStringList, bool> cases[] = {
      {{"term"}, true},           {{"term.desktop"}, true}, {{"BREVANETERM"}, true},
      {{"vendor-console"}, true}, {{"editor"}, false},      {{"gone-term"}, false},
      {{"Gedit", "term"}, true},  {{"Console"}, false},     {{}, false},
  };
  for (const auto& [names, terminal] : cases) EXPECT_EQ(catalog.isTerminal(names), terminal) << names.join(u',').toStdString();
}
