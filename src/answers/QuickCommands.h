#pragma once
// Joins the built-in command rows to the search engine: merges them into the list the engine
// built for a query, carries out a chosen "qc:" row by handing it to the provider that made it,
// and names the kind label and the icon of every command row.
//
// The providers are the emoji picker, the end-process rows, the system commands, the colour
// picker and the pending currency row, all here in answers/; the front-application families
// ("qc:nav:", "qc:win:", "qc:inline:") register themselves with `setFamily`, so this file never
// reaches up into them.
#include <QColor>
#include <QList>
#include <QString>
#include <functional>
#include <optional>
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
  static Outcome replace(QList<SearchResult> rows, QString text) { return {Kind::replace, std::move(text), std::move(rows)}; }
  static Outcome close() { return {Kind::close, {}, {}}; }
  static Outcome rerun() { return {Kind::rerun, {}, {}}; }
  // Rows are the same row when their identifiers are (a row's identity is its identifier).
  bool operator==(const Outcome& other) const {
    if (kind != other.kind || status != other.status || rows.size() != other.rows.size()) return false;
    for (qsizetype i = 0; i < rows.size(); ++i)
      if (rows[i].id != other.rows[i].id) return false;
    return true;
  }
};

// How a command row's picture is made. The panel's icon code draws it; answers/ stays free of
// drawing. A symbol or an application icon is a `ResultIcon`; the rest are the pictures only
// these rows have.
struct Glyph {  // a character drawn in the middle of a 32-point square
  QString text;
  bool emoji = false;  // drawn in the colour emoji font where the desktop has one
  bool operator==(const Glyph&) const = default;
};
struct Swatch {  // a rounded square filled with a colour
  QColor colour;
  bool operator==(const Swatch&) const = default;
};
struct ThemeIcon {  // a named icon of the desktop's theme, with a symbol when the theme has none
  QString name;
  QString orSymbol;
  bool operator==(const ThemeIcon&) const = default;
};
using Icon = std::variant<ResultIcon, Glyph, Swatch, ThemeIcon>;

struct IconChoice {
  Icon icon;
  // False for the front-application families, whose pictures follow live state and are never
  // kept in the command icon cache.
  bool cacheable = true;
};

// A front-application family of rows, known by its identifier prefix.
struct Family {
  std::function<QList<SearchResult>(const QString& query)> results;  // rows merged in, may be empty
  std::function<Outcome(const SearchResult&)> activate;
  std::function<QString(const SearchResult&)> label;  // the kind label; empty function: "Command"
  std::function<Icon(const SearchResult&)> icon;
};
// Registers (or, with an empty family, removes) the family of a prefix: "qc:nav:", "qc:win:" or
// "qc:inline:". Main thread.
void setFamily(const QString& prefix, Family family);

// The list to publish for the query: `results` with the command rows merged in. Main thread.
QList<SearchResult> merge(QList<SearchResult> results, const QString& query);
// Carries out a row whose identifier begins with "qc:". Main thread.
Outcome activate(const SearchResult& row);
// The kind label of a command row.
QString label(const SearchResult& row);
// The picture of a command row that has no icon of its own.
IconChoice icon(const SearchResult& row);
}  // namespace QuickCommands
