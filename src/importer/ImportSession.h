#pragma once
// The importer inside the launcher panel: it asks for a source's export files, shows the plan
// as panel rows with a status line, applies it on Return and shows the result; it also offers
// the two "Import from …" command rows among the search results. The settings window's Imports
// pane and the built-in shortcut commands call `choose`. Main thread only.
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <optional>

#include "foundation/SearchResult.h"
#include "importer/Importer.h"

class ImportSession {
 public:
  static ImportSession& shared();

  // The plan shown last and not yet applied.
  std::optional<ImportPlan> current;
  // What the last request for files asked for.
  QString lastRequest = QStringLiteral("nothing has been requested");

  static const std::map<ImportSource, QString>& commandIDs();

  void choose(ImportSource source);
  ImportPlan preview(ImportSource source, const QStringList& files);
  std::optional<ImportSummary> run(bool replacing);
  // Return on one of the importer's rows; true when the panel may close.
  bool activate(const SearchResult& row);

  static QList<SearchResult> rows(const ImportPlan& plan);
  // What a run shows: "import:done" with the headline and the counts, then one row for each of
  // the summary's notes ("import:done:1" …).
  static QList<SearchResult> doneRows(const ImportPlan& plan, const ImportSummary& summary);
  static QString status(const ImportPlan& plan);
  static std::optional<ImportSource> source(const QString& commandID);
  static SearchResult commandRow(ImportSource source);
  static QList<SearchResult> commandResults(const QString& query);
  static QList<SearchResult> trailingResults(const QString& query);
  // What applying will do with an item, with its notes and what it says of its trigger.
  static QString describe(const ImportItem& item);
  // What Return does on one of the importer's rows, as the footer and the actions menu name it
  // ("Import", "Close"); empty for a row where Return does nothing, and nothing for any other row.
  std::optional<QString> returnTitle(const QString& rowID) const;
  static QString report(const ImportPlan& plan);
  // What the file request says it asks for.
  static QString requestDescription(ImportSource source);

  // ---- Installed by the shell ----
  // Shows the launcher panel when it is hidden.
  std::function<void()> showPanel;
  // Shows rows and a status line in the panel (the running search engine's `present`).
  std::function<void(const QList<SearchResult>& rows, const QString& status)> present;

 private:
  ImportSession() = default;
};
