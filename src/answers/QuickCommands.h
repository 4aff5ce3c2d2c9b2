#pragma once
// Joins the built-in command rows to the search engine: merges them into the list the engine
// built for a query, and carries out a chosen "qc:" row, telling the engine what to do next.
//
// Providers plug in here as they arrive; today that is the currency conversion's pending row.
#include <QList>
#include <QString>

#include "foundation/SearchResult.h"

namespace QuickCommands {
// What the engine does after a built-in command row was carried out.
struct Outcome {
  enum class Kind {
    stay,     // the panel stays; `status` becomes the status line
    replace,  // `rows` replace the list, the first is selected, then `status` is shown
    close,    // done; the panel may hide
    rerun,    // the current query runs again
  };
  Kind kind = Kind::close;
  QString status;
  QList<SearchResult> rows;

  static Outcome stay(QString text) { return {Kind::stay, std::move(text), {}}; }
};

// The list to publish for the query: `results` with the command rows merged in.
QList<SearchResult> merge(QList<SearchResult> results, const QString& query);
// Carries out a row whose identifier begins with "qc:".
Outcome activate(const SearchResult& row);
}  // namespace QuickCommands
