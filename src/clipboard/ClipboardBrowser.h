#pragma once
// The logic of the panel's clipboard browser, apart from its views: how the search field's text
// becomes a browse state, which entries and rows a state lists, the scopes, how an entry is
// presented (a colour, a link, text, an image, files), the file a preview shows, and what
// activating a clipboard row or the collection-naming row does. Main thread.
#include <QColor>
#include <QList>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>
#include <utility>
#include <variant>

#include "clipboard/ClipboardBrowse.h"
#include "clipboard/ClipboardHistory.h"
#include "foundation/SearchResult.h"

namespace ClipboardBrowser {
inline constexpr int kMaxEntries = 200;

// A colour in sRGB as read from text; components are kept as read, not clamped.
struct Colour {
  double red = 0, green = 0, blue = 0, alpha = 1;
  bool operator==(const Colour&) const = default;
};

struct Look {
  struct Colour {
    ClipboardBrowser::Colour colour;
    QString text;
  };
  struct Link {
    QString host;
    QUrl url;
  };
  struct Text {};
  struct Image {};
  struct Files {};
  std::variant<Colour, Link, Text, Image, Files> value;
};

struct Outcome {
  bool completed = true;
  std::optional<QString> message;
};

// What the browser needs of the search engine, handed down by it (the engine holds the browse
// state; this side only computes the next one). Every hook may be empty.
struct EngineHooks {
  std::function<void(const QString&)> setQuery;
  std::function<std::optional<ClipboardBrowse>()> browse;
  std::function<void(const ClipboardBrowse&, bool keepSelection)> showBrowse;
  std::function<void(bool keepPosition)> refresh;
  std::function<void(const QString& itemID)> startNaming;
  std::function<void()> recordCopied;  // the usage count of a copy
  // Shows a file in the preview window; the status sentence.
  std::function<QString(const QString& path)> preview;
};

std::optional<ClipboardBrowse> browse(const QString& fieldText, const std::optional<ClipboardBrowse>& current);
QList<ClipboardHistory::Item> entries(const ClipboardBrowse& browse);
// How many entries the last `entries` found before the cap.
int lastTotal();
QList<SearchResult> rows(const ClipboardBrowse& browse);
QList<std::pair<ClipboardScope, QString>> scopes();
QString title(const ClipboardScope& scope);
Look look(const ClipboardHistory::Item& item);
std::optional<Colour> colour(const QString& text);
// ("#RRGGBB", "rgb(r, g, b)" or "rgba(r, g, b, a)"); nothing for a colour whose parts are not
// finite or lie far outside the usual range.
std::optional<std::pair<QString, QString>> describe(const Colour& colour);
// The non-empty lines of a text, split at every kind of line break (CR LF is one break).
QStringList lines(const QString& text);
// Trimmed of white space at both ends; longer than `n` characters: the first `n` and "…".
QString shortened(const QString& text, qsizetype n);
// The same after every line feed became a space (the description lines).
QString summary(QString text, qsizetype n);
// For drawing: the components brought into range.
QColor qColour(const Colour& colour);
std::optional<QString> previewFile(const ClipboardHistory::Item& item);
// The private folder preview files go into: made once per process, owner-only.
QString previewFolder();
Outcome activate(const SearchResult& row, ResultAction action, const EngineHooks& engine);
}  // namespace ClipboardBrowser
