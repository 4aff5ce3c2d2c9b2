#pragma once
// The colour picker: a row that opens a screen colour sampler, the five text forms of the last
// picked colour (hex, CSS rgb and hsl, and two colour constructors for application code) and the
// older picks. The last 12 picks live in "colours.json" in the private data folder. Main thread.
#include <QColor>
#include <QDateTime>
#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <utility>

#include "answers/QuickCommands.h"
#include "foundation/SearchResult.h"

namespace ColourPicker {
struct Picked {
  QString hex;  // "#" and six upper-case hexadecimal digits
  QDateTime date;
  bool operator==(const Picked&) const = default;
};

struct HSL {
  int hue = 0;         // degrees, 0 to 359
  int saturation = 0;  // percent
  int lightness = 0;   // percent
  bool operator==(const HSL&) const = default;
};

// The trigger words, in order; a query that begins one of them (4 characters or more) is ours.
const QStringList& names();

QList<SearchResult> results(const QString& query);
QuickCommands::Outcome activate(const SearchResult& row);
QuickCommands::Icon icon(const SearchResult& row);

// A picked colour: counted, put first in the history, saved, and the panel reopens on it.
void received(const QColor& colour);
// Six hexadecimal digits, with one "#" before them and blanks around them allowed; nothing else.
std::optional<QColor> colour(const QString& hex);
std::optional<QString> hexString(const QColor& colour);
QList<std::pair<QString, QString>> formats(const QString& hex);
QList<SearchResult> formatRows(const QString& hex);
SearchResult historyRow(const Picked& picked);
HSL hsl(double red, double green, double blue);

// The picks, newest first (loaded on first use).
const QList<Picked>& history();
QString historyPath();
QString historyPermissions();  // waits for pending writes first
QByteArray encode(const QList<Picked>& history);
std::optional<QList<Picked>> decode(const QByteArray& json);

// The screen sampler. The shell installs the opener (the desktop portal's picker, else a
// sampler window of our own); it calls `done` once with the colour, or nothing when cancelled.
using SamplerOpener = std::function<void(std::function<void(std::optional<QColor>)> done)>;
void setSamplerOpener(SamplerOpener opener);
// Whether a sampler is on screen now.
bool samplerOpen();

void resetForTesting();
}  // namespace ColourPicker
