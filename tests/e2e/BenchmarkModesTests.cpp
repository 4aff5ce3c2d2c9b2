#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>

#include "support/ControlClient.h"
#include "support/TestEnvironment.h"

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
    if (expected[i].results) EXPECT_EQ(entry["results"].toInt(), *expected[i].results) << expected[i].query;
    EXPECT_EQ(entry["nameSubstringMatches"].toInt(), expected[i].substring) << expected[i].query;
    EXPECT_EQ(entry["samplesMs"].toArray().size(), 0);
    for (const char* key : {"medianMs", "p95Ms", "nameScanMedianMs", "nameScanP95Ms"})
      EXPECT_EQ(entry[key].toDouble(), 0.0) << key;
  }
}
}  // namespace
