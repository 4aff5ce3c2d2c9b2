#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QCoreApplication>
#include <QThread>
#include <QUrl>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "answers/LinkOpening.h"
#include "answers/QuicklinkStore.h"
#include "platform/files/SchemeHandlers.h"
#include "support/TestEnvironment.h"
#include "support/WaitFor.h"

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
  EXPECT_FALSE(SchemeHandlers::lookUp(scheme));
  EXPECT_EQ(LinkOpening::noHandlerSentence(scheme), "No application on this computer opens " + scheme + ": addresses.");
  const QString applications = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications");
  const QString entry = TestEnvironment::writeFile(
      applications + QStringLiteral("/sub/handler.desktop"),
      "[Desktop Entry]\nType=Application\nName=Handler\nExec=true %u\nMimeType=text/plain;x-scheme-handler/" + scheme.toUtf8() +
          ";\n");
  EXPECT_TRUE(SchemeHandlers::lookUp(scheme.toUpper()));
  QFile::remove(entry);
  EXPECT_FALSE(SchemeHandlers::lookUp(scheme));
  // Web pages and files always have an opener: known at once, without asking the desktop.
  for (const char* always : {"https", "HTTP", "file"}) {
    bool told = false;
    LinkOpening::hasHandler(QString::fromLatin1(always), [&told](bool taken) { told = taken; });
    EXPECT_TRUE(told) << always;
  }
}

// The desktop is asked about a scheme on a thread of its own, once while its answer stands: the
// main thread never waits for it, and two links of one scheme opened meanwhile share the one
// question. A no is asked again next time, and so is a yes once the desktop's applications change.
TEST(LinkHandlers, TheDesktopIsAskedOnceASchemeAndNeverOnTheMainThread) {
  std::mutex lock;
  std::condition_variable wake;
  bool release = false;
  std::atomic<int> asked{0};
  std::atomic<bool> onMain{false};
  LinkOpening::setLookUpForTesting([&](const QString& scheme) {
    ++asked;
    if (QThread::currentThread() == QCoreApplication::instance()->thread()) onMain = true;
    std::unique_lock hold(lock);
    wake.wait(hold, [&] { return release; });
    return scheme == u"brevane-yes";
  });
  std::optional<bool> first, second;
  LinkOpening::hasHandler(QStringLiteral("brevane-yes"), [&](bool taken) { first = taken; });
  LinkOpening::hasHandler(QStringLiteral("BREVANE-YES"), [&](bool taken) { second = taken; });
  EXPECT_FALSE(first || second) << "nothing is told while the desktop is still asked";
  {
    std::lock_guard hold(lock);
    release = true;
  }
  wake.notify_all();
  ASSERT_TRUE(waitFor([&] { return first && second; }));
  EXPECT_TRUE(*first && *second);
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(onMain);

  const auto ask = [](const QString& scheme) {
    struct Told {
      std::optional<bool> within, later;
    };
    auto told = std::make_shared<Told>();
    bool returned = false;
    LinkOpening::hasHandler(scheme, [told, &returned](bool taken) { (returned ? told->later : told->within) = taken; });
    returned = true;
    if (!told->within) waitFor([&] { return told->later.has_value(); });
    return *told;
  };
  // Known now: told within the call.
  EXPECT_EQ(ask(QStringLiteral("brevane-yes")).within, true);
  EXPECT_EQ(asked, 1);
  // A no is asked again each time.
  EXPECT_EQ(ask(QStringLiteral("brevane-no")).later, false);
  EXPECT_EQ(ask(QStringLiteral("brevane-no")).later, false);
  EXPECT_EQ(asked, 3);
  // The desktop's applications changed: the yes is asked again.
  LinkOpening::forgetHandlers();
  EXPECT_EQ(ask(QStringLiteral("brevane-yes")).later, true);
  EXPECT_EQ(asked, 4);
  LinkOpening::setLookUpForTesting(nullptr);
}

// A link whose scheme nothing opens is refused with the sentence once the desktop has answered;
// one it takes goes to the opener.
TEST(LinkHandlers, TheAnswerDecidesWhetherTheOpenerIsCalled) {
  LinkOpening::setLookUpForTesting([](const QString& scheme) { return scheme == u"brevane-taken"; });
  TestEnvironment::StandInOpener opener("exit 0");
  for (const auto& [address, failure] :
       {std::pair{QStringLiteral("brevane-none:x"), std::optional<QString>("No application on this computer opens brevane-none: addresses.")},
        std::pair{QStringLiteral("brevane-taken:x"), std::optional<QString>()}}) {
    SCOPED_TRACE(address.toStdString());
    std::optional<std::optional<QString>> answer;
    const auto plan = LinkOpening::plan(address);
    ASSERT_TRUE(plan);
    EXPECT_EQ(LinkOpening::carryOut(*plan, [&answer](const std::optional<QString>& f) { answer = f; }), std::nullopt);
    ASSERT_TRUE(waitFor([&] { return answer.has_value(); }, 20000));
    EXPECT_EQ(*answer, failure);
  }
  EXPECT_EQ(opener.calls(), QStringList{"brevane-taken:x"});
  LinkOpening::setLookUpForTesting(nullptr);
}

TEST_F(QuicklinkStoreTest, AddReplacesTheSameKeywordAndMovesKeepTheFileInStep) {
  QuicklinkStore store(file);
  const Quicklink added = *store.add(QStringLiteral("Mine"), QStringLiteral("G"), QStringLiteral("https://mine.test/{query}"));
  QStringList keywords;
  for (const Quicklink& l : store.links()) keywords << l.keyword;
  EXPECT_EQ(keywords, QStringList({"gh", "yt", "wiki", "map", "G"}));
  EXPECT_EQ(added.id, added.id.toUpper());

  // A move to the length of the list fails, changes nothing and writes nothing.
  store.flush();
  QFile::remove(file);
  EXPECT_FALSE(store.move(added.id, 5));
  EXPECT_FALSE(store.move(added.id, -1));
  store.flush();
  EXPECT_FALSE(QFile::exists(file));
  EXPECT_TRUE(store.move(added.id, 0));
  store.flush();
  EXPECT_TRUE(QFile::exists(file));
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

// The built-in Maps link searches OpenStreetMap. A file of an earlier edition that still holds
// the untouched Maps link of that edition reads as today's; an edited one, or another link to
// the same address, stays as the user has it.
TEST_F(QuicklinkStoreTest, MapsSearchesOpenStreetMapAndStoredLinksStayTheUsers) {
  const QString osm = QStringLiteral("https://www.openstreetmap.org/search?query={query}");
  EXPECT_EQ(QuicklinkStore(file).resolve(QStringLiteral("map"), QStringLiteral("Place de la Concorde")),
            QStringLiteral("https://www.openstreetmap.org/search?query=Place%20de%20la%20Concorde"));
  const auto read = [&](const QString& name, const QByteArray& text) {
    TestEnvironment::writeFile(folder + u'/' + name, text);
    return QuicklinkStore(folder + u'/' + name).links();
  };
  const QList<Quicklink> untouched =
      read(QStringLiteral("earlier.json"),
           R"([{"id":"maps","keyword":"map","name":"Maps","url":"https://maps.apple.com/?q={query}"}])");
  ASSERT_EQ(untouched.size(), 1);
  EXPECT_EQ(untouched[0].url, osm);
  const QList<Quicklink> edited =
      read(QStringLiteral("edited.json"),
           R"([{"id":"maps","keyword":"map","name":"Maps","url":"https://maps.apple.com/?q={query}&t=k"},)"
           R"({"id":"A1","keyword":"apple","name":"Apple Maps","url":"https://maps.apple.com/?q={query}"}])");
  ASSERT_EQ(edited.size(), 2);
  EXPECT_EQ(edited[0].url, QStringLiteral("https://maps.apple.com/?q={query}&t=k"));
  EXPECT_EQ(edited[1].url, QStringLiteral("https://maps.apple.com/?q={query}"));
  for (const Quicklink& link : QuicklinkStore::defaults()) EXPECT_FALSE(link.url.contains(u"apple.com")) << link.url.toStdString();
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
