// Everything the program draws or reports to a user reads in this desktop's words: every kind of
// panel row, the status line and the footer for each selected row, the clipboard browser, the
// settings panes and the usage notice carry no macOS key glyph, application or place.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "support/ControlClient.h"
#include "support/TestEnvironment.h"

namespace {
// What a Linux user must not meet. "Space" only as a place ("this Space", "other Spaces"): the
// space bar keeps its name. "Return" only as the key's name.
const QList<QPair<QString, QRegularExpression>>& forbidden() {
  static const QList<QPair<QString, QRegularExpression>> words = {
      {"a macOS key glyph", QRegularExpression(QStringLiteral("[\u2318\u2325\u2303]"))},
      {"Finder", QRegularExpression(QStringLiteral("\\bFinder\\b"))},
      {"macOS", QRegularExpression(QStringLiteral("\\bmacOS\\b"))},
      {"Mac", QRegularExpression(QStringLiteral("\\bMac\\b"))},
      {"Spotlight", QRegularExpression(QStringLiteral("\\bSpotlight\\b"))},
      {"System Settings", QRegularExpression(QStringLiteral("\\bSystem Settings\\b"))},
      {"Space as a place", QRegularExpression(QStringLiteral("\\b(this|other|all|every) Spaces?\\b"))},
      {"Return as a key", QRegularExpression(QStringLiteral("\\bReturn\\b"))},
      {"iCloud", QRegularExpression(QStringLiteral("\\biCloud\\b"))},
      {"Applications as a folder", QRegularExpression(QStringLiteral("\\bin Applications\\b"))},
      {"Login Items", QRegularExpression(QStringLiteral("\\bLogin Items\\b"))},
  };
  return words;
}

// The offending lines of a report, each with the word it holds.
QStringList offences(const QString& where, const QString& report) {
  QStringList found;
  for (const QString& line : report.split(u'\n')) {
    // What the user typed is theirs.
    if (line.startsWith(u"field: ")) continue;
    for (const auto& [name, pattern] : forbidden())
      if (pattern.match(line).hasMatch()) found << where + QStringLiteral(" [") + name + QStringLiteral("] ") + line;
  }
  return found;
}

class LinuxWords : public ::testing::Test {
 protected:
  void SetUp() override {
    app = std::make_unique<ControlClient>();
    ASSERT_TRUE(app->started());
  }

  // The panel's snapshot and drawn rows for a query, and the footer of every row as it is selected.
  QStringList panelFor(const QString& query, int rowsAtLeast = 1) {
    QStringList found;
    app->send("show");
    app->send("type " + query);
    const QString first = app->waitFor("snapshot", [&](const QString& snap) {
      const QRegularExpressionMatch m = QRegularExpression("\nrows: (\\d+), ").match(snap);
      return m.hasMatch() && m.captured(1).toInt() >= rowsAtLeast;
    });
    const int rows = QRegularExpression("\nrows: (\\d+), ").match(first).captured(1).toInt();
    EXPECT_GE(rows, rowsAtLeast) << query.toStdString() << "\n" << first.toStdString();
    found << offences(query + " snapshot", first) << offences(query + " drawn", app->send("drawn rows"));
    for (int i = 1; i < rows && i < 12; ++i) {
      app->send("key down");
      found << offences(query + QStringLiteral(" row %1").arg(i), app->send("snapshot"));
    }
    app->send("hide");
    return found;
  }

  std::unique_ptr<ControlClient> app;
};
}  // namespace

TEST_F(LinuxWords, EveryRowKindStatusAndFooterOfThePanel) {
  const QString folder = TestEnvironment::makeFolder(QStringLiteral("words"));
  TestEnvironment::writeFile(folder + "/words-notes.txt", "notes about words\n");
  app->send("clipboard put First copied from Mousepad");
  app->send("snippet add Signature|;sig|Kind regards");
  app->send("quicklink add wiki|Wiki search|https://example.org/w?q={query}");

  QStringList found;
  // Answers, conversions, colours, emoji, system commands (each with its confirmation row),
  // ending a process, snippets, quicklinks, the importer's rows, meetings, the clipboard's rows,
  // the ask and content-search rows.
  const struct {
    const char* query;
    int rows;
  } queries[] = {
      {"12*7+3", 1},      {"5 km in miles", 1}, {"#FF8800", 1},     {"thumbs up", 1},
      {"restart", 1},     {"shut down", 1},     {"log out", 1},     {"empty trash", 1},
      {"quit all", 1},    {"dark mode", 1},     {"hidden files", 1}, {"lock screen", 1},
      {"kill", 1},        {"eject", 1},         {";sig", 1},        {"wiki", 1},
      {"import from", 1}, {"alfred", 1},        {"meeting", 1},     {"clipboard", 1},
      {"what is the tallest mountain in europe", 0},                 {"words-notes", 0},
  };
  for (const auto& q : queries) found << panelFor(QString::fromUtf8(q.query), q.rows);

  // Confirmation rows of the system commands come after Enter on their row.
  for (const char* query : {"restart", "empty trash", "kill brevane"}) {
    app->send("show");
    app->send(QStringLiteral("type ") + query);
    app->waitFor("snapshot", [](const QString& s) { return s.contains("\nrows: ") && !s.contains("\nrows: 0,"); });
    app->send("key return");
    found << offences(QString::fromUtf8(query) + " confirmation", app->send("snapshot"));
    app->send("hide");
  }

  // The front application's windows: the status line and the empty list.
  app->send("nav host");
  app->send("nav open windows");
  app->waitFor("nav status", [](const QString& s) { return s.contains("\nloading: false\n"); });
  found << offences("windows", app->send("snapshot"));
  app->send("type zzzzqqq");
  found << offences("no window", app->waitFor("snapshot", [](const QString& s) { return s.contains("zzzzqqq"); }));
  app->send("hide");

  // The clipboard browser, its rows and its naming row.
  found << offences("clipview", app->send("clipview open"));
  found << offences("clipview drawn", app->send("drawn rows"));
  app->send("clipview select 0");
  app->send("clipview action Add to Collection/New Collection…");
  found << offences("clipview naming", app->waitFor("snapshot", [](const QString& s) {
    return s.contains("clipboardNaming: yes");
  }));

  EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();
}

TEST_F(LinuxWords, SettingsPanesAndTheUsageNotice) {
  QStringList found;
  app->send("settings open");
  for (const char* section : {"general", "snippets", "assistant", "privacy", "shortcuts", "imports", "updates", "about"}) {
    app->send(QStringLiteral("settings section ") + section);
    const QString texts = app->send("settings texts");
    EXPECT_TRUE(texts.contains("\nlabel: ")) << section;
    found << offences(QStringLiteral("settings ") + section, texts);
  }
  // What start at login says of a copy run from its build folder.
  found << offences("start at login", app->send("settings set startAtLogin true"));
  app->send("settings close");
  found << offences("usage notice", app->send("usage notice-text"));
  EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();
}

// The words a user types are theirs: a sentence that holds them shows them as typed, even where
// they are the names of keys, applications or places of another desktop.
TEST_F(LinuxWords, WhatTheUserTypedIsShownAsTyped) {
  const QString typed = QStringLiteral("Return Finder Spotlight policy");
  app->send("quicklink add mac|Finder on the Mac|https://example.org/Spotlight/{query}");

  app->send("show");
  app->send("type " + typed);
  const QStringList rows = app->rowsOnceShown("Search inside files for: " + typed);
  for (qsizetype i = 0; i < rows.size(); ++i) app->send("key down");
  ASSERT_TRUE(app->send("snapshot").contains("Search inside files for: " + typed));
  app->send("key return");
  const QString none = app->waitFor("snapshot", [](const QString& s) { return s.contains("\nstatus: 'No file"); });
  EXPECT_TRUE(none.contains("\nstatus: 'No file contains " + typed + "'\n")) << none.toStdString();
  app->send("hide");

  // A quicklink's address is the user's too, and so is what follows its keyword.
  app->send("show");
  app->send("type mac Return");
  app->rowsOnceShown("Finder on the Mac: Return");
  const QString drawn = app->send("drawn rows");
  EXPECT_TRUE(drawn.contains("https://example.org/Spotlight/Return")) << drawn.toStdString();
}
