#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QUrl>

#include "answers/LinkOpening.h"
#include "answers/QuicklinkStore.h"
#include "support/TestEnvironment.h"

namespace {
QByteArray contents(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A store over a fresh file in its own folder; the control channel is on so `open` opens nothing.
class QuicklinkStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qputenv("BREVANE_CONTROL", "1");
    folder = TestEnvironment::makeFolder(QStringLiteral("quicklinks"));
    file = folder + QStringLiteral("/quicklinks.json");
  }
  void TearDown() override { qunsetenv("BREVANE_CONTROL"); }
  QString folder;
  QString file;
};

struct RowCase {
  const char* query;
  int limit;
  QStringList expected;  // "title -> payload" of each row
  friend void PrintTo(const RowCase& c, std::ostream* os) { *os << '"' << c.query << '"'; }
};

class QuicklinkRows : public QuicklinkStoreTest, public ::testing::WithParamInterface<RowCase> {};

TEST_P(QuicklinkRows, FollowTheKeywordAndPrefixRules) {
  QuicklinkStore store(file);
  QStringList rows;
  for (const SearchResult& r : store.results(QString::fromUtf8(GetParam().query), GetParam().limit)) {
    EXPECT_TRUE(r.id.startsWith(u"quicklink:"));
    EXPECT_EQ(r.subtitle, QStringLiteral("Quicklink  \u00b7  ") + *r.payload);
    rows << r.title + QStringLiteral(" -> ") + *r.payload;
  }
  EXPECT_EQ(rows, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Defaults, QuicklinkRows,
    ::testing::Values(
        RowCase{"g cats and dogs", 5, {"Google: cats and dogs -> https://www.google.com/search?q=cats%20and%20dogs"}},
        // The title keeps the words as typed; the address trims and encodes them.
        RowCase{"g   spaced  ", 5, {"Google:   spaced -> https://www.google.com/search?q=spaced"}},
        RowCase{"wiki café", 5, {"Wikipedia: café -> https://en.wikipedia.org/w/index.php?search=caf%C3%A9"}},
        RowCase{"wiki a/b?c=d&e+f", 5,
                {"Wikipedia: a/b?c=d&e+f -> https://en.wikipedia.org/w/index.php?search=a%2Fb%3Fc%3Dd%26e%2Bf"}},
        RowCase{"G", 5,
                {"Google  \u2014  type g then your search -> https://www.google.com/search?q=",
                 "GitHub  \u2014  type gh then your search -> https://github.com/search?q="}},
        RowCase{"goo cats", 5, {"Google: cats -> https://www.google.com/search?q=cats"}},
        RowCase{"g x", 0, {"Google: x -> https://www.google.com/search?q=x"}},
        RowCase{"G", 0, {}},
        RowCase{"  \t ", 5, {}},
        RowCase{"g\tcats", 5, {}}));  // only a space divides the keyword from the words

TEST_F(QuicklinkStoreTest, PlaceholderPlacementAndLinksWithoutOne) {
  QuicklinkStore store(file);
  store.add(QStringLiteral("Twice"), QStringLiteral("tw"), QStringLiteral("https://x.test/{query}/p?q={query}&l=en"));
  store.add(QStringLiteral("Home"), QStringLiteral("home"), QStringLiteral("https://home.test/"));
  EXPECT_EQ(store.resolve(QStringLiteral("TW"), QStringLiteral(" a b ")), "https://x.test/a%20b/p?q=a%20b&l=en");
  EXPECT_EQ(store.resolve(QStringLiteral("tw"), QString()), "https://x.test//p?q=&l=en");
  EXPECT_EQ(store.resolve(QStringLiteral("home"), QStringLiteral("ignored")), "https://home.test/");
  EXPECT_EQ(store.resolve(QStringLiteral("nope"), QStringLiteral("x")), std::nullopt);
  const QList<SearchResult> rows = store.results(QStringLiteral("home"), 5);
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0].title, "Home: https://home.test/");
}

struct SchemeCase {
  const char* address;
  bool opens;
  friend void PrintTo(const SchemeCase& c, std::ostream* os) { *os << c.address; }
};

class QuicklinkSchemes : public QuicklinkStoreTest, public ::testing::WithParamInterface<SchemeCase> {};

// Any address with a scheme goes to the desktop's default handler; only text that is no address
// (or a web address without a host) is turned down.
TEST_P(QuicklinkSchemes, EveryAddressWithASchemeOpens) {
  QuicklinkStore store(file);
  const QString address = QString::fromUtf8(GetParam().address);
  QString problem;
  EXPECT_EQ(store.open(address, &problem), GetParam().opens);
  // Whatever happened, the text handed over is what the channel reports.
  EXPECT_EQ(store.lastOpened(), address);
  EXPECT_EQ(problem.isEmpty(), GetParam().opens) << problem.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Addresses, QuicklinkSchemes,
                         ::testing::Values(SchemeCase{"https://www.google.com/search?q=caf%C3%A9", true},
                                           SchemeCase{"http://localhost:8080/x", true},
                                           SchemeCase{"HTTPS://EXAMPLE.ORG", true},
                                           SchemeCase{"mailto:someone@example.org", true},
                                           SchemeCase{"file:///etc/passwd", true},
                                           SchemeCase{"vscode://file/etc/passwd", true},
                                           SchemeCase{"/usr/share/applications/evil.desktop", false},
                                           SchemeCase{"https://", false},
                                           SchemeCase{"not an address", false}));

// A file address that names a program or a desktop entry is shown in its folder, never run;
// everything else is opened as it is.
TEST_F(QuicklinkStoreTest, ProgramsAndDesktopEntriesAreOnlyShown) {
  const QString script = TestEnvironment::writeFile(folder + QStringLiteral("/tools/run.sh"), "#!/bin/sh\n");
  QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  const QString entry = TestEnvironment::writeFile(folder + QStringLiteral("/Launch.DESKTOP"), "[Desktop Entry]\n");
  const QString text = TestEnvironment::writeFile(folder + QStringLiteral("/notes.txt"), "notes");
  const QString link = folder + QStringLiteral("/innocent.txt");
  ASSERT_TRUE(QFile::link(script, link));
  const QString entryLink = folder + QStringLiteral("/plain");
  ASSERT_TRUE(QFile::link(entry, entryLink));
  const auto address = [](const QString& path) { return QUrl::fromLocalFile(path).toString(); };
  struct Case {
    QString text;
    std::optional<LinkOpening::Plan::Way> way;
  };
  using Way = LinkOpening::Plan::Way;
  const Case cases[] = {
      {address(script), Way::reveal},
      {address(entry), Way::reveal},
      {address(link), Way::reveal},
      {address(entryLink), Way::reveal},
      {address(text), Way::open},
      {address(folder), Way::open},
      {address(folder + QStringLiteral("/missing")), Way::open},
      {QStringLiteral("mailto:someone@example.org"), Way::open},
      {QStringLiteral("zoommtg://zoom.us/join?confno=1"), Way::open},
      {QStringLiteral("https://"), std::nullopt},
      {QStringLiteral("no address"), std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<LinkOpening::Plan> plan = LinkOpening::plan(c.text);
    ASSERT_EQ(plan.has_value(), c.way.has_value()) << c.text.toStdString();
    if (!plan) continue;
    EXPECT_EQ(plan->way, *c.way) << c.text.toStdString();
    if (plan->way == Way::reveal) {
      EXPECT_EQ(LinkOpening::describe(*plan), QStringLiteral("show ") + QUrl(c.text).toLocalFile() + QStringLiteral(" in its folder"));
    } else {
      EXPECT_EQ(LinkOpening::describe(*plan), QStringLiteral("open ") + c.text);
    }
  }
}

// A scheme is taken when a desktop entry lists its handler type, or a default names one.
TEST_F(QuicklinkStoreTest, SchemesWithoutAnApplicationAreSaidSo) {
  const QString scheme = QStringLiteral("brevane-test-") + QString::number(::getpid());
  EXPECT_FALSE(LinkOpening::hasHandler(scheme));
  EXPECT_EQ(LinkOpening::noHandlerSentence(scheme), "No application on this computer opens " + scheme + ": addresses.");
  const QString applications = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications");
  const QString entry = TestEnvironment::writeFile(
      applications + QStringLiteral("/sub/handler.desktop"),
      "[Desktop Entry]\nType=Application\nName=Handler\nExec=true %u\nMimeType=text/plain;x-scheme-handler/" + scheme.toUtf8() +
          ";\n");
  EXPECT_TRUE(LinkOpening::hasHandler(scheme.toUpper()));
  QFile::remove(entry);
  EXPECT_FALSE(LinkOpening::hasHandler(scheme));
  EXPECT_TRUE(LinkOpening::hasHandler(QStringLiteral("https")));
  EXPECT_TRUE(LinkOpening::hasHandler(QStringLiteral("file")));
}

TEST_F(QuicklinkStoreTest, AddReplacesTheSameKeywordAndMovesKeepTheFileInStep) {
  QuicklinkStore store(file);
  const Quicklink added = store.add(QStringLiteral("Mine"), QStringLiteral("G"), QStringLiteral("https://mine.test/{query}"));
  QStringList keywords;
  for (const Quicklink& l : store.links()) keywords << l.keyword;
  EXPECT_EQ(keywords, QStringList({"gh", "yt", "wiki", "map", "G"}));
  EXPECT_EQ(added.id, added.id.toUpper());

  // A move to the length of the list fails and changes nothing, but the list is written again.
  store.flush();
  QFile::remove(file);
  EXPECT_FALSE(store.move(added.id, 5));
  EXPECT_FALSE(store.move(added.id, -1));
  store.flush();
  EXPECT_TRUE(QFile::exists(file));
  EXPECT_TRUE(store.move(added.id, 0));
  store.flush();
  QuicklinkStore reread(file);
  EXPECT_EQ(reread.links(), store.links());
  EXPECT_EQ(reread.links().first().keyword, "G");
}

TEST_F(QuicklinkStoreTest, AnEmptyListStaysEmpty) {
  TestEnvironment::writeFile(file, "[]");
  QuicklinkStore store(file);
  EXPECT_TRUE(store.links().isEmpty());
  EXPECT_TRUE(store.results(QStringLiteral("g"), 5).isEmpty());
}

TEST_F(QuicklinkStoreTest, AFileThatDoesNotDecodeIsSetAsideNotOverwritten) {
  // A link missing a member makes the whole file unreadable.
  const QByteArray damaged = R"([{"id":"a","name":"A","keyword":"a"}])";
  TestEnvironment::writeFile(file, damaged);
  QuicklinkStore store(file);
  store.flush();
  EXPECT_FALSE(store.loadFailed());
  const QStringList aside = QDir(folder).entryList({QStringLiteral("quicklinks.json.bad-*")}, QDir::Files);
  ASSERT_EQ(aside.size(), 1);
  EXPECT_EQ(contents(folder + u'/' + aside[0]), damaged);
  EXPECT_EQ(QuicklinkStore(file).links(), QuicklinkStore::defaults());
}

TEST_F(QuicklinkStoreTest, AFileThatCannotBeReadIsNeverWritten) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving the file to another user needs root";
  const QByteArray theirs = R"([{"id":"x","name":"X","keyword":"x","url":"https://x.test/"}])";
  TestEnvironment::writeFile(file, theirs);
  ASSERT_EQ(::chown(QFile::encodeName(file).constData(), 65534, 65534), 0);
  QuicklinkStore store(file);
  EXPECT_TRUE(store.loadFailed());
  EXPECT_EQ(store.links(), QuicklinkStore::defaults());
  store.add(QStringLiteral("New"), QStringLiteral("n"), QStringLiteral("https://n.test/"));
  store.restoreDefaults();
  store.flush();
  EXPECT_EQ(contents(file), theirs);
}
}  // namespace
