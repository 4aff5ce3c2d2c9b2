// The application that opens an address or a file, on a desktop laid out for the test: defaults in
// the user's, the desktop's own and the system's lists of every folder, a defaults.list, entries in
// sub-folders, a hidden entry, removed and added associations and applications that only say they
// take a type. Each case names the entry it expects, and GIO, asked directly in the same process,
// must agree. GIO reads the desktop's folders once a process, so the desktop is read in a process
// of its own.
#include <gtest/gtest.h>

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <QDir>
#include <QFile>
#include <QMimeDatabase>
#include <QUrl>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/files/WorkspaceIcons.h"
#include "support/TestEnvironment.h"
#include "support/WaitFor.h"

namespace {
QByteArray entry(const char* name, const QByteArray& more = {}) {
  return QByteArray("[Desktop Entry]\nType=Application\nName=") + name + "\nExec=true %u\n" + more;
}

struct Case {
  const char* address;  // a scheme's address, or a file below the files folder ("file:" + name)
  QString expected;     // the entry, relative to the test's root ("" for none)
};

QString root;

QUrl addressOf(const Case& c) {
  const QByteArray address(c.address);
  if (address.startsWith("file:")) return QUrl::fromLocalFile(root + "/files/" + QString::fromUtf8(address.mid(5)));
  return QUrl(QString::fromUtf8(address));
}

// GIO's own answer, asked here as a desktop library asks it.
QString gioAnswer(const QUrl& url, const QString& type) {
  GAppInfo* info = url.isLocalFile() ? g_app_info_get_default_for_type(type.toUtf8().constData(), FALSE)
                                     : g_app_info_get_default_for_uri_scheme(url.scheme().toUtf8().constData());
  if (!info) return {};
  const QString path = QFile::decodeName(g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(info)));
  g_object_unref(info);
  return path;
}

QString relative(const QString& path) { return path.isEmpty() ? path : QDir(root).relativeFilePath(path); }

[[noreturn]] void readTheDesktop() {
  root = TestEnvironment::makeFolder(QStringLiteral("desktop"));
  const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
  const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
  const QString apps = root + "/data1/applications";
  for (const char* name : {"a", "b", "c", "d", "e", "added", "fm"})
    TestEnvironment::writeFile(apps + '/' + name + ".desktop", entry(name));
  TestEnvironment::writeFile(apps + "/vendor/sub.desktop", entry("sub"));
  TestEnvironment::writeFile(apps + "/hidden.desktop", entry("hidden", "Hidden=true\n"));
  // Applications that say they take a scheme, one of them listed in the folder's cache of types.
  TestEnvironment::writeFile(apps + "/taker.desktop", entry("taker", "MimeType=x-scheme-handler/brevane-c14;\n"));
  TestEnvironment::writeFile(apps + "/uncached.desktop", entry("uncached", "MimeType=x-scheme-handler/brevane-c17;\n"));
  TestEnvironment::writeFile(apps + "/mimeinfo.cache", "[MIME Cache]\nx-scheme-handler/brevane-c14=taker.desktop;\n");
  // The user's own copy of a.desktop hides the system's.
  TestEnvironment::writeFile(dataHome + "/applications/a.desktop", entry("a at home"));

  TestEnvironment::writeFile(config + "/mimeapps.list",
                             "[Default Applications]\n"
                             "x-scheme-handler/brevane-c1=a.desktop\n"
                             "x-scheme-handler/brevane-c2=a.desktop\n"
                             "x-scheme-handler/brevane-c12=missing.desktop;b.desktop\n"
                             "x-scheme-handler/brevane-c13=missing.desktop\n"
                             "image/png=c.desktop\n"
                             "[Removed Associations]\n"
                             "x-scheme-handler/brevane-c16=d.desktop\n");
  TestEnvironment::writeFile(config + "/testdesk-mimeapps.list",
                             "[Default Applications]\n"
                             "x-scheme-handler/brevane-c2=b.desktop\n"
                             "x-scheme-handler/brevane-c20=b.desktop\n"
                             "text/plain=b.desktop\n");
  TestEnvironment::writeFile(config + "/other-mimeapps.list",
                             "[Default Applications]\n"
                             "x-scheme-handler/brevane-c20=c.desktop\n"
                             "x-scheme-handler/brevane-c21=c.desktop\n");
  TestEnvironment::writeFile(config + "/nodesk-mimeapps.list", "[Default Applications]\nx-scheme-handler/brevane-c19=b.desktop\n");
  TestEnvironment::writeFile(root + "/etc1/mimeapps.list",
                             "[Default Applications]\n"
                             "x-scheme-handler/brevane-c3=c.desktop\n"
                             "x-scheme-handler/brevane-c4=a.desktop\n"
                             "x-scheme-handler/brevane-c5=c.desktop\n"
                             "x-scheme-handler/brevane-c6=c.desktop\n"
                             "inode/directory=fm.desktop\n");
  TestEnvironment::writeFile(root + "/etc1/testdesk-mimeapps.list", "[Default Applications]\nx-scheme-handler/brevane-c4=b.desktop\n");
  TestEnvironment::writeFile(root + "/etc2/mimeapps.list", "[Default Applications]\nx-scheme-handler/brevane-c5=d.desktop\n");
  TestEnvironment::writeFile(dataHome + "/applications/mimeapps.list",
                             "[Default Applications]\n"
                             "x-scheme-handler/brevane-c6=d.desktop\n"
                             "x-scheme-handler/brevane-c7=e.desktop\n");
  TestEnvironment::writeFile(apps + "/mimeapps.list",
                             "[Default Applications]\n"
                             "x-scheme-handler/brevane-c7=a.desktop\n"
                             "x-scheme-handler/brevane-c8=a.desktop\n"
                             "x-scheme-handler/brevane-c10=b.desktop\n"
                             "x-scheme-handler/brevane-c11=vendor-sub.desktop\n"
                             "x-scheme-handler/brevane-c13=e.desktop\n"
                             "x-scheme-handler/brevane-c16=d.desktop\n"
                             "x-scheme-handler/brevane-c19=a.desktop\n"
                             "x-scheme-handler/brevane-c20=a.desktop\n"
                             "x-scheme-handler/brevane-c21=a.desktop\n"
                             "[Added Associations]\n"
                             "x-scheme-handler/brevane-c15=added.desktop\n");
  TestEnvironment::writeFile(apps + "/testdesk-mimeapps.list", "[Default Applications]\nx-scheme-handler/brevane-c8=c.desktop\n");
  TestEnvironment::writeFile(apps + "/defaults.list",
                             "[Default Applications]\n"
                             "x-scheme-handler/brevane-c9=d.desktop\n"
                             "x-scheme-handler/brevane-c10=e.desktop\n");
  // The files: the types and their parents come from the system's shared MIME database.
  QDir().mkpath(root + "/data2");
  QFile::link(QStringLiteral("/usr/share/mime"), root + "/data2/mime");
  QDir().mkpath(root + "/files/folder");
  TestEnvironment::writeFile(root + "/files/readme.txt", "plain words\n");
  TestEnvironment::writeFile(root + "/files/main.c", "int main(void) { return 0; }\n");
  TestEnvironment::writeFile(root + "/files/picture.png", QByteArray::fromHex("89504e470d0a1a0a0000000d49484452"));

  qputenv("XDG_DATA_DIRS", QFile::encodeName(root + "/data1:" + root + "/data2"));
  qputenv("XDG_CONFIG_DIRS", QFile::encodeName(root + "/etc1:" + root + "/etc2"));
  qputenv("XDG_CURRENT_DESKTOP", "TestDesk:Other");

  const QString home = relative(dataHome + "/applications");
  const Case cases[] = {
      {"brevane-c1:x", home + "/a.desktop"},             // the user's list, naming an id the user's own copy has
      {"brevane-c2:x", "data1/applications/b.desktop"},  // this desktop's list before the plain one
      {"brevane-c3:x", "data1/applications/c.desktop"},  // the system's configuration folders
      {"brevane-c4:x", "data1/applications/b.desktop"},  // and this desktop's list there first
      {"brevane-c5:x", "data1/applications/c.desktop"},  // the first configuration folder first
      {"brevane-c6:x", "data1/applications/c.desktop"},  // the configuration folders before the data folders
      {"brevane-c7:x", "data1/applications/e.desktop"},  // the user's data folder before the system's
      {"brevane-c8:x", "data1/applications/c.desktop"},  // this desktop's list in a data folder
      {"brevane-c9:x", "data1/applications/d.desktop"},  // a data folder's defaults.list
      {"brevane-c10:x", "data1/applications/b.desktop"},  // its mimeapps.list before its defaults.list
      {"brevane-c11:x", "data1/applications/vendor/sub.desktop"},  // an id of a sub-folder's entry
      {"brevane-c12:x", "data1/applications/b.desktop"},  // the next of a list when the first is missing
      {"brevane-c13:x", "data1/applications/e.desktop"},  // the next list when a list's only one is missing
      {"brevane-c14:x", "data1/applications/taker.desktop"},  // no list: an application the cache lists
      {"brevane-c15:x", "data1/applications/added.desktop"},  // an added association
      {"brevane-c16:x", "data1/applications/d.desktop"},  // a removed association leaves a default alone
      {"brevane-c17:x", ""},  // an application the cache does not list is not found
      {"brevane-c18:x", ""},                              // nothing at all
      {"brevane-c19:x", home + "/a.desktop"},             // another desktop's list is not read
      {"brevane-c20:x", "data1/applications/b.desktop"},  // of this session's desktops, the first's list first
      {"brevane-c21:x", "data1/applications/c.desktop"},  // and the second's before the plain lists
      {"file:folder", "data1/applications/fm.desktop"},   // the file manager, named by the system
      {"file:readme.txt", "data1/applications/b.desktop"},
      {"file:main.c", "data1/applications/b.desktop"},  // a type's parent (text/plain) has the default
      {"file:picture.png", "data1/applications/c.desktop"},
  };

  int wrong = 0;
  const auto check = [&](const char* where, const Case& c, const std::optional<QString>& answer) {
    const QUrl url = addressOf(c);
    const QString& expected = c.expected;
    const QString gio = relative(gioAnswer(url, url.isLocalFile() ? QMimeDatabase().mimeTypeForFile(url.toLocalFile()).name() : QString()));
    const QString ours = answer ? relative(*answer) : QStringLiteral("(not known yet)");
    if (ours == expected && gio == expected) return;
    std::fprintf(stderr, "%s %s: expected %s, the program says %s, GIO says %s\n", where, c.address, qPrintable(expected),
                 qPrintable(ours), qPrintable(gio));
    ++wrong;
  };
  // Asked off the main thread, as the program's queues ask.
  std::thread([&] {
    for (const Case& c : cases) check("queue", c, WorkspaceIcons::openerFor(addressOf(c)));
  }).join();
  // On the main thread, once the desktop has been read off it: the same answers.
  WorkspaceIcons::watchDefaults();
  for (const Case& c : cases) {
    std::optional<QString> answer;
    waitFor([&] { return (answer = WorkspaceIcons::openerFor(addressOf(c))).has_value(); }, 10000);
    check("main", c, answer);
  }

  // Ids of entries in sub-folders, and one id hiding the same id further on.
  const std::pair<QString, QString> named[] = {
      {WorkspaceIcons::applicationPath(QStringLiteral("vendor-sub")), "data1/applications/vendor/sub.desktop"},
      {WorkspaceIcons::applicationPath(QStringLiteral("vendor-sub.desktop")), "data1/applications/vendor/sub.desktop"},
      {WorkspaceIcons::applicationPath(QStringLiteral("a")), home + "/a.desktop"},
      {WorkspaceIcons::applicationPath(QStringLiteral("vendor-nothing")), ""},
      {WorkspaceIcons::applicationNamed(QStringLiteral("sub")), "data1/applications/vendor/sub.desktop"},
      {WorkspaceIcons::applicationNamed(QStringLiteral("a at home")), home + "/a.desktop"},
      {WorkspaceIcons::applicationNamed(QStringLiteral("a")), ""},
      {WorkspaceIcons::applicationNamed(QStringLiteral("hidden")), ""},
  };
  for (const auto& [found, expected] : named) {
    if (relative(found) == expected) continue;
    std::fprintf(stderr, "named: expected %s, found %s\n", qPrintable(expected), qPrintable(relative(found)));
    ++wrong;
  }

  // The user changes a default: the answer kept is used until the desktop's new one is read, never
  // an unknown one, and then the new one.
  const QUrl first = addressOf(cases[0]);
  TestEnvironment::writeFile(config + "/mimeapps.list", "[Default Applications]\nx-scheme-handler/brevane-c1=d.desktop\n");
  bool unknown = false;
  const bool changed = waitFor(
      [&] {
        const std::optional<QString> answer = WorkspaceIcons::openerFor(first);
        unknown = unknown || !answer;
        return answer && relative(*answer) == u"data1/applications/d.desktop";
      },
      20000);
  if (!changed || unknown) {
    std::fprintf(stderr, "brevane-c1 after the change: %s\n", changed ? "not known for a while" : "still the old default");
    ++wrong;
  }
  std::fflush(stderr);
  std::_Exit(wrong == 0 ? 0 : 1);
}
}  // namespace

TEST(DesktopDefaults, TheDesktopsDefaultApplicationsAreGIOs) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(readTheDesktop(), ::testing::ExitedWithCode(0), "");
}
