#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include "support/ControlClient.h"
#include "support/TestEnvironment.h"
#include "support/TestPrograms.h"

namespace {
struct Outcome {
  int status = -1;
  QString out;
  QString err;
};

Outcome runProgram(const QStringList& arguments, const QProcessEnvironment& environment) {
  QProcess process;
  process.setProcessEnvironment(environment);
  process.start(ControlClient::executable(), arguments);
  Outcome outcome;
  if (!process.waitForFinished(120000)) return outcome;
  outcome.status = process.exitCode();
  outcome.out = QString::fromUtf8(process.readAllStandardOutput());
  outcome.err = QString::fromUtf8(process.readAllStandardError());
  return outcome;
}

QProcessEnvironment isolated(const QString& folder) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", folder + "/home");
  env.insert("TMPDIR", folder + "/tmp");
  env.insert("XDG_CONFIG_HOME", folder + "/home/.config");
  env.insert("XDG_DATA_HOME", folder + "/home/.local/share");
  env.insert("XDG_CACHE_HOME", folder + "/home/.cache");
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.remove("BREVANE_STORE_SUFFIX");
  QDir().mkpath(folder + "/home");
  QDir().mkpath(folder + "/tmp");
  return env;
}

TEST(CompareSearch, RefusesWithoutItsSuffixOrItsOptions) {
  const QString folder = TestEnvironment::makeFolder("compare-refuse");
  QProcessEnvironment env = isolated(folder);
  const QString suffixMessage = "Set BREVANE_STORE_SUFFIX. Run Scripts/compare-search.sh rather than the binary.\n";
  const QString usage = "Usage: --compare-search --queries a,b,c --json <file> [--runs n]\n";
  const QString json = folder + "/out.json";
  const struct {
    const char* name;
    std::optional<QString> suffix;
    QStringList arguments;
    QString err;
  } cases[] = {
      {"no suffix", std::nullopt, {"--compare-search", "--queries", "a", "--json", json}, suffixMessage},
      {"empty suffix", QString(), {"--compare-search", "--queries", "a", "--json", json}, suffixMessage},
      {"no json", QString("-cmp"), {"--compare-search", "--queries", "a"}, usage},
      {"json last", QString("-cmp"), {"--compare-search", "--queries", "a", "--json"}, usage},
      {"only commas", QString("-cmp"), {"--compare-search", "--queries", ",,", "--json", json}, usage},
      {"negative runs", QString("-cmp"), {"--compare-search", "--queries", "a", "--json", json, "--runs", "-1"}, usage},
  };
  for (const auto& c : cases) {
    if (c.suffix) env.insert("BREVANE_STORE_SUFFIX", *c.suffix);
    else env.remove("BREVANE_STORE_SUFFIX");
    const Outcome outcome = runProgram(c.arguments, env);
    EXPECT_EQ(outcome.status, 2) << c.name;
    EXPECT_EQ(outcome.err, c.err) << c.name;
    EXPECT_EQ(outcome.out, "") << c.name;
    EXPECT_FALSE(QFile::exists(json)) << c.name;
  }
}

TEST(CompareSearch, WritesOneEntryPerQueryForTheFolderItCrawled) {
  const QString folder = TestEnvironment::makeFolder("compare-run");
  QProcessEnvironment env = isolated(folder);
  const QString root = folder + "/tree";
  for (const char* file : {"Quarterly report.pdf", "report (2).pdf", "notes/report draft.md", "photo.jpg"})
    TestEnvironment::writeFile(root + "/" + file, "x");
  env.insert("BREVANE_STORE_SUFFIX", "-cmp");
  env.insert("BREVANE_INDEX_ROOT", root);
  const QString json = folder + "/out.json";
  const Outcome outcome =
      runProgram({"--compare-search", "--queries", "report,,zzz, photo", "--json", json, "--runs", "0"}, env);
  ASSERT_EQ(outcome.status, 0) << outcome.err.toStdString();
  EXPECT_EQ(outcome.out, "");
  QFile file(json);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QJsonObject document = QJsonDocument::fromJson(file.readAll()).object();
  EXPECT_EQ(document["engine"].toString(), "brevane");
  EXPECT_EQ(document["entries"].toInt(), 5);  // four files and the folder "notes"
  EXPECT_EQ(document["limit"].toInt(), 150);
  EXPECT_EQ(document["warmRuns"].toInt(), 0);
  const QJsonArray queries = document["queries"].toArray();
  ASSERT_EQ(queries.size(), 3);
  // The space after a comma stays: the query is searched exactly as given.
  const struct {
    const char* query;
    std::optional<int> results;
    int substring;
  } expected[] = {{"report", 3, 3}, {"zzz", 0, 0}, {" photo", std::nullopt, 1}};
  for (qsizetype i = 0; i < queries.size(); ++i) {
    const QJsonObject entry = queries[i].toObject();
    EXPECT_EQ(entry["query"].toString(), expected[i].query);
    if (expected[i].results) { EXPECT_EQ(entry["results"].toInt(), *expected[i].results) << expected[i].query; }
    EXPECT_EQ(entry["nameSubstringMatches"].toInt(), expected[i].substring) << expected[i].query;
    EXPECT_EQ(entry["samplesMs"].toArray().size(), 0);
    for (const char* key : {"medianMs", "p95Ms", "nameScanMedianMs", "nameScanP95Ms"})
      EXPECT_EQ(entry[key].toDouble(), 0.0) << key;
  }
}
TEST(SearchBench, RefusesBeforeMeasuring) {
  const QString folder = TestEnvironment::makeFolder("search-bench-refuse");
  QProcessEnvironment env = isolated(folder);
  const QString json = folder + "/out.json";
  const QString suffixMessage = "Set BREVANE_STORE_SUFFIX. Run Scripts/benchmark.sh rather than the binary.\n";
  const QString usage =
      "Usage: --search-bench [--runs n] [--json <file>] [--fingerprint <file>] [--crawl-root <empty folder>] "
      "[--commit <text>] [--entries n]\n";
  QDir().mkpath(folder + "/full/sub");
  QDir().mkpath(folder + "/home/tree");
  const struct {
    const char* name;
    std::optional<QString> suffix;
    QStringList arguments;
    QString err;  // empty: only the usage line must close the message
  } cases[] = {
      {"no suffix", std::nullopt, {"--search-bench", "--json", json}, suffixMessage},
      {"empty suffix", QString(), {"--search-bench", "--json", json}, suffixMessage},
      {"negative runs", QString("-b"), {"--search-bench", "--runs", "-2", "--json", json}, usage},
      {"no entries", QString("-b"), {"--search-bench", "--entries", "0", "--json", json}, usage},
      {"entries not a number", QString("-b"), {"--search-bench", "--entries", "many", "--json", json}, usage},
      {"crawl root not empty", QString("-b"), {"--search-bench", "--crawl-root", folder + "/full", "--json", json}, {}},
      {"crawl root missing", QString("-b"), {"--search-bench", "--crawl-root", folder + "/none", "--json", json}, {}},
      {"crawl root in the home", QString("-b"), {"--search-bench", "--crawl-root", folder + "/home/tree", "--json", json}, {}},
  };
  for (const auto& c : cases) {
    if (c.suffix) env.insert("BREVANE_STORE_SUFFIX", *c.suffix);
    else env.remove("BREVANE_STORE_SUFFIX");
    const Outcome outcome = runProgram(c.arguments, env);
    EXPECT_EQ(outcome.status, 2) << c.name;
    if (c.err.isEmpty()) {
      EXPECT_TRUE(outcome.err.startsWith("The crawl root must ")) << c.name << ": " << outcome.err.toStdString();
      EXPECT_TRUE(outcome.err.endsWith(usage)) << c.name;
    } else {
      EXPECT_EQ(outcome.err, c.err) << c.name;
    }
    EXPECT_EQ(outcome.out, "") << c.name;
    EXPECT_FALSE(QFile::exists(json)) << c.name;
  }
}

// The smoke run of every build: two runs over the fixed data describe exactly the same rows.
TEST(SearchBench, TwoRunsGiveTheSameFingerprint) {
  const QString folder = TestEnvironment::makeFolder("search-bench-twice");
  QProcessEnvironment env = isolated(folder);
  env.insert("BREVANE_STORE_SUFFIX", "-b");
  QString fingerprints[2];
  for (int run = 0; run < 2; ++run) {
    const QString json = folder + QStringLiteral("/report%1.json").arg(run);
    const QString fingerprint = folder + QStringLiteral("/fingerprint%1.txt").arg(run);
    const Outcome outcome = runProgram({"--search-bench", "--runs", "0", "--json", json, "--fingerprint", fingerprint,
                                        "--commit", "c0ffee", "--json", "ignored.json"},
                                       env);
    ASSERT_EQ(outcome.status, 0) << outcome.err.toStdString();
    EXPECT_TRUE(outcome.out.startsWith("# Brevane search benchmark\n\n- Date: ")) << outcome.out.toStdString();
    EXPECT_TRUE(outcome.out.endsWith("\n\nGenerated providers: 213 applications, 500 clipboard entries, 12000 browser "
                                     "history entries, 260 menu commands, 24 windows.\n"))
        << outcome.out.toStdString();
    EXPECT_FALSE(outcome.out.contains("- Real crawl"));
    EXPECT_FALSE(QFile::exists(folder + "/ignored.json"));
    QFile text(fingerprint);
    ASSERT_TRUE(text.open(QIODevice::ReadOnly));
    fingerprints[run] = QString::fromUtf8(text.readAll());

    QFile file(json);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject report = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_EQ(report["seed"].toInteger(), 20261008);
    EXPECT_EQ(report["warmRuns"].toInteger(), 0);
    EXPECT_EQ(report["build"].toObject()["commit"].toString(), "c0ffee");
    EXPECT_EQ(report["build"].toObject()["configuration"].toString(), QString(BREVANE_BUILD_CONFIGURATION).toLower());
    const QJsonObject index = report["index"].toObject();
    EXPECT_EQ(index["entries"].toInteger(), 285000);
    EXPECT_EQ(index["folders"].toInteger(), 82110);
    EXPECT_EQ(index["files"].toInteger(), 202890);
    const QJsonObject whole = report["wholeSearch"].toObject();
    EXPECT_EQ(whole["order"].toArray(), (QJsonArray{"applications", "filenameIndex", "clipboard", "browserHistory",
                                                    "menusAndWindows", "wholeSearch"}));
    // No timed runs: every figure is 0 but the typed prefixes, which always run five times each.
    const QJsonObject prefixes = whole["pooled"].toObject()["typedPrefixes"].toObject();
    EXPECT_EQ(prefixes["searches"].toInteger(), 205);
    const QJsonArray queries = report["filenameIndex"].toObject()["queries"].toArray();
    ASSERT_EQ(queries.size(), 8);
    for (const QJsonValue& value : queries) {
      const QJsonObject row = value.toObject();
      EXPECT_EQ(row["medianMs"].toDouble(), 0.0);
      EXPECT_EQ(row["minMs"].toDouble(), 0.0);
      EXPECT_EQ(row["nameScan"].toObject()["candidates"].toInteger(), 0);
    }
    EXPECT_EQ(queries[0].toObject()["query"].toString(), "inv");
    EXPECT_GT(queries[0].toObject()["results"].toInteger(), 0);
  }
  EXPECT_FALSE(fingerprints[0].isEmpty());
  EXPECT_EQ(fingerprints[1], fingerprints[0]);
  EXPECT_TRUE(fingerprints[0].startsWith("files inv ("));
}

// The rows depend on nothing but the synthetic data, not on whose home folder the run starts in:
// the home's path went into every generated path, so its depth moved the files' scores and, with
// this name, the letters and digits of the clipboard's file items matched "budget 2026".
TEST(SearchBench, TheFingerprintDoesNotDependOnTheHomeFolder) {
  const QString folder = TestEnvironment::makeFolder("search-bench-homes");
  const QStringList homes{folder + "/home", folder + "/brevane-tests-iwWo06/search-bench-twice/home"};
  QString fingerprints[2];
  for (int run = 0; run < 2; ++run) {
    QProcessEnvironment env = isolated(folder);
    env.insert("HOME", homes[run]);
    QDir().mkpath(homes[run]);
    env.insert("BREVANE_STORE_SUFFIX", "-b");
    const QString fingerprint = folder + QStringLiteral("/fingerprint%1.txt").arg(run);
    const Outcome outcome = runProgram({"--search-bench", "--runs", "0", "--fingerprint", fingerprint}, env);
    ASSERT_EQ(outcome.status, 0) << outcome.err.toStdString();
    QFile text(fingerprint);
    ASSERT_TRUE(text.open(QIODevice::ReadOnly));
    fingerprints[run] = QString::fromUtf8(text.readAll());
    EXPECT_FALSE(fingerprints[run].contains(folder));
    EXPECT_TRUE(fingerprints[run].contains("\nclipboard budget 2026 (0)\n")) << homes[run].toStdString();
  }
  EXPECT_EQ(fingerprints[1].toStdString(), fingerprints[0].toStdString());
}
// The console benchmark needs no suffix: it reports on the real home folder (here a made-up one).
TEST(ConsoleBench, ReportsOnTheHomeFolder) {
  const QString folder = TestEnvironment::makeFolder("console-bench");
  QProcessEnvironment env = isolated(folder);
  for (const char* file : {"work/resume.pdf", "work/Tailored Resume 2026.docx", "work/invoice-2231.pdf",
                           "work/harbour view.jpg", "work/config/settings.json"})
    TestEnvironment::writeFile(folder + "/home/" + file, "x");
  const Outcome outcome = runProgram({"--search-bench", "--bench"}, env);  // the console benchmark goes first
  ASSERT_EQ(outcome.status, 0) << outcome.err.toStdString();
  const QStringList lines = outcome.out.split(u'\n');
  ASSERT_GT(lines.size(), 35) << outcome.out.toStdString();
  EXPECT_EQ(lines.mid(0, 14),
            (QStringList{"Brevane benchmark", "",
                         "Typing stress test: 179 prefixes handled, 20 produced a calculator answer, no crash", "",
                         "Calculator and question detection:",
                         "  What is 400 * 21?                          calc=8,400      question",
                         "  400*21                                     calc=8,400      -",
                         "  7/2                                        calc=3.5        -",
                         "  2^10                                       calc=1,024      -",
                         "  1,200 + 300                                calc=1,500      -",
                         "  resume                                     calc=-          -",
                         "  how do i center a div                      calc=-          question",
                         "  find my offer letter pdf from last week    calc=-          -", ""}))
      << outcome.out.toStdString();
  EXPECT_TRUE(QRegularExpression("^Index built: [0-9,]+ entries in [0-9]+ ms$").match(lines[14]).hasMatch()) << lines[14].toStdString();
  EXPECT_TRUE(lines[15].startsWith("First bare-word query: ")) << lines[15].toStdString();
  EXPECT_TRUE(QRegularExpression("^Bare-word query with the catalog ready: [0-9]+ \u00b5s, [1-3] emoji$").match(lines[16]).hasMatch())
      << lines[16].toStdString();
  EXPECT_TRUE(lines[17].startsWith("Emoji catalog: ready, ")) << lines[17].toStdString();
  EXPECT_EQ(lines.mid(18, 3), (QStringList{"", "Query            cold      warm(avg of 20)   results", QString(58, u'-')}));
  // Each query: its name in 16 columns, the cold and the warm time, then the rows of the last search.
  const QRegularExpression row("^(.{16}) +[0-9]+ \u00b5s +[0-9]+ \u00b5s   ([0-9]+)$");
  const struct {
    const char* query;
    int results;
  } expected[] = {{"res", -1},        {"resume", 2},   {"package.swift", 0}, {"invoice", 1},
                  {"screenshot", 0},  {"config", -1},  {"tailored", 1},      {"harbour", 1}};
  for (int i = 0; i < 8; ++i) {
    const QRegularExpressionMatch match = row.match(lines[21 + i]);
    ASSERT_TRUE(match.hasMatch()) << lines[21 + i].toStdString();
    EXPECT_EQ(match.captured(1).trimmed(), expected[i].query);
    if (expected[i].results >= 0) { EXPECT_EQ(match.captured(2).toInt(), expected[i].results) << expected[i].query; }
  }
  const qsizetype tailored = lines.indexOf("Top matches for \"tailored\":");
  ASSERT_GT(tailored, lines.indexOf("Top matches for \"resume\":"));
  EXPECT_TRUE(QRegularExpression("^  +[0-9]+  Tailored Resume 2026.docx {13}  \u2014  .*work$").match(lines[tailored + 1]).hasMatch())
      << lines[tailored + 1].toStdString();
  EXPECT_EQ(lines.last(), "");  // every line ends with its line break
}
}  // namespace
