#pragma once
// The front application's menu commands and the other applications' windows as rows among the
// ordinary results, without entering a navigation scope: typing "save" offers the Save command
// of the application the user was in, typing part of a document's title offers its window.
//
// Each panel opening empties the snapshot and reads both again in the background; each finished
// reading fills in its part and asks the engine to run the query again. The engine hands a copy
// of the snapshot to `rows` on its search queue. State is used on the main thread only.
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

#include "answers/QuickCommands.h"
#include "foundation/SearchResult.h"
#include "frontapp/WindowReader.h"
#include "search/MenuReader.h"

// The words of one menu command: those of its own title and those of the menus above it.
struct InlineCommandWords {
  QStringList own;
  QStringList path;
};

// A plain value the engine copies for every instant pass.
struct InlineNavigationSnapshot {
  QList<MenuCommand> commands;
  QList<InlineCommandWords> commandWords;
  QString application;
  qint64 pid = 0;
  QList<SwitchableWindow> windows;
};

class InlineNavigation {
 public:
  using Snapshot = InlineNavigationSnapshot;

  static InlineNavigation& shared();

  // Runs the engine's current query again (the engine hands it down); false when there is none.
  std::function<bool()> refresh;

  // Called by the shell every time the panel opens, after the engine was reset.
  void panelOpened();
  const Snapshot& snapshot() const { return snapshot_; }
  bool menusReady() const { return menusReady_; }
  bool windowsReady() const { return windowsReady_; }
  QString lastOutcome = QStringLiteral("nothing run yet");

  // At most three menu rows, then at most three window rows. Free of side effects; any thread.
  static QList<SearchResult> rows(const QString& query, const Snapshot& snapshot);
  // Lower-case runs of letters and digits.
  static QStringList words(const QString& text);
  static QList<InlineCommandWords> words(const QList<MenuCommand>& commands);

  QuickCommands::Outcome activate(const SearchResult& row);
  QString label(const SearchResult& row) const;
  ResultIcon icon(const SearchResult& row) const;
  // The control channel's six-line report.
  QString describe() const;

  // Tests: a snapshot as if both readings had arrived.
  void setSnapshotForTesting(Snapshot snapshot);

 private:
  InlineNavigation() = default;
  void readMenus(qint64 pid, const QString& name);
  void readWindows();
  void applyMenus(qint64 generation, qint64 pid, const QString& name, const MenuReading& reading,
                  const QList<InlineCommandWords>& words);

  Snapshot snapshot_;
  qint64 generation_ = 0;
  bool menusReady_ = false;
  bool windowsReady_ = false;
  // Application icons by row kind and process, found once per opening: rows are drawn often.
  mutable QHash<QString, std::optional<ResultIcon>> icons_;
};
