#pragma once
// Joins the built-in command rows to the search engine: merges them into the list the engine
// built for a query, carries out a chosen "qc:" row, telling the engine what to do next, and
// names the kind label and the picture of a command row.
//
// The currency conversion's pending row is answered here; the front-application families
// ("qc:nav:", "qc:win:", "qc:inline:") register themselves with `setFamily`, so this file never
// reaches up into them.
#include <QList>
#include <QString>
#include <functional>
#include <variant>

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

// How a command row's picture is made; the panel's icon code draws it.
using Icon = std::variant<ResultIcon>;

// A front-application family of rows, known by its identifier prefix.
struct Family {
  std::function<QList<SearchResult>(const QString& query)> results;  // rows merged in, may be empty
  std::function<Outcome(const SearchResult&)> activate;
  std::function<QString(const SearchResult&)> label;  // the kind label; empty function: "Command"
  std::function<Icon(const SearchResult&)> icon;
};
// Registers the family of a prefix: "qc:nav:", "qc:win:" or "qc:inline:". Main thread.
void setFamily(const QString& prefix, Family family);

// The list to publish for the query: `results` with the command rows merged in.
QList<SearchResult> merge(QList<SearchResult> results, const QString& query);
// Carries out a row whose identifier begins with "qc:".
Outcome activate(const SearchResult& row);
// The kind label of a command row.
QString label(const SearchResult& row);
// The picture of a command row that has no icon of its own.
Icon icon(const SearchResult& row);
}  // namespace QuickCommands
