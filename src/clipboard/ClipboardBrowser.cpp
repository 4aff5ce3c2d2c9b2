/*
 * Turns the panel's field text and the clipboard history into browser rows, and carries out the
 * row the user activates. browse decides whether the text asks for the history and yields a state;
 * rows turns that state into filtered entries or into a single naming row. The row id carries the
 * choice onward, since activate reads its prefix to tell creating a collection from copying or
 * previewing an entry. Beside this path, look classifies an entry's content and previewFile finds
 * or writes a file to show for it. The total behind lastTotal is shared state that each entries
 * call overwrites.
 */
#include "clipboard/ClipboardBrowser.h"

#include <locale.h>
#include <stdlib.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <cmath>
#include <mutex>

#include "clipboard/ClipboardCollections.h"
#include "clipboard/ClipboardImages.h"
#include "foundation/Characters.h"
#include "foundation/PrivateStore.h"
#include "foundation/Text.h"
#include "foundation/TextFolding.h"
#include "platform/x11/Pasteboard.h"

namespace ClipboardBrowser {
namespace {
using Item = ClipboardHistory::Item;

const QStringList kClipboardWords{"clipboard", "clip", "paste", "pasteboard", "history"};
const QStringList kFilterWords{"clip", "clipboard"};
constexpr int kMaxLink = 2047;
constexpr int kMaxColour = 40;
// Larger numbers are no colour a person wrote, and their descriptions would not fit a number.
constexpr double kMaxComponent = 1e15;

// Matches found by the latest entries call, those beyond the cap included. A naming row does not
// touch it.
int gLastTotal = 0;

// Expects lower-case text, which colour supplies. An empty string passes, so the length is checked
// first.
bool isHexDigits(const QString& text) {
  for (QChar c : text)
    if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return false;
  return true;
}

// Drops the unit before reading, so callers look at the original piece to tell 50% from 50.
std::optional<double> number(QString piece) {
  piece.remove(u'%');
  piece.remove(QStringLiteral("deg"));
  const QByteArray bytes = piece.toLatin1();
  if (bytes.isEmpty()) return std::nullopt;
  // Numbers are read the same way whatever the user's language.
  static const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", locale_t(0));
  char* end = nullptr;
  const double value = ::strtod_l(bytes.constData(), &end, cLocale);
  // The whole piece must be consumed: "12px" stops at the p and is refused.
  if (end != bytes.constData() + bytes.size()) return std::nullopt;
  if (!std::isfinite(value) || std::fabs(value) > kMaxComponent) return std::nullopt;
  return value;
}

std::optional<Look::Link> link(const QString& text) {
  if (Characters::count(text) > kMaxLink) return std::nullopt;
  for (QChar c : text)
    if (c.isSpace()) return std::nullopt;
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  const QString scheme = url.scheme().toLower();
  if (scheme != u"http" && scheme != u"https") return std::nullopt;
  QString host = url.host();
  if (host.isEmpty()) return std::nullopt;
  if (host.startsWith(QStringLiteral("www."))) host = host.mid(4);
  return Look::Link{host, url};
}

Outcome createCollection(const QString& itemID, const QString& name, const EngineHooks& engine) {
  const auto made = ClipboardCollections::shared().create(name);
  if (!made) return {false, QStringLiteral("Type a name for the collection first")};
  ClipboardCollections::shared().add(itemID, made->id);
  // The field still holds the collection's name, which an explicit browse would take as its
  // filter, so it is emptied before the new scope is shown.
  if (engine.setQuery) engine.setQuery(QString());
  ClipboardBrowse browse;
  browse.isExplicit = true;
  browse.scope = ClipboardScope::collection(made->id);
  if (engine.showBrowse) engine.showBrowse(browse, false);
  return {false, QStringLiteral("Added to ") + made->name};
}

std::optional<QString> writeTemporary(const QByteArray& bytes, const QString& name) {
  const QString folder = previewFolder();
  // QDir takes an empty path for the current directory, so without this return the loop below
  // would list unrelated files and build paths at the file system's root.
  if (folder.isEmpty()) return std::nullopt;
  // One preview file at a time: each replaces the last.
  for (const QString& old : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System))
    QFile::remove(folder + u'/' + old);
  const QString path = folder + u'/' + name;
  PrivateStore::write(bytes, path);
  // Whether the file exists afterwards is the only sign of success used here.
  return QFileInfo::exists(path) ? std::optional(path) : std::nullopt;
}
}  // namespace

// Gives the state the field text asks for, or nullopt when it asks for none. An explicit or naming
// state goes on whatever is typed and takes the whole field as its filter, even an empty one. Any
// other state has to be asked for again by the first word on each call.
std::optional<ClipboardBrowse> browse(const QString& fieldText, const std::optional<ClipboardBrowse>& current) {
  const QString trimmed = Text::trimBlanks(fieldText);
  if (current && (current->isExplicit || current->namingFor)) {
    ClipboardBrowse next = *current;
    next.filter = trimmed;
    return next;
  }
  if (trimmed.isEmpty()) return std::nullopt;
  const qsizetype space = trimmed.indexOf(u' ');
  const QString word = (space < 0 ? trimmed : trimmed.left(space)).toLower();
  QString filter;
  if (space < 0) {
    // A lone word must begin a listed word and also start with a complete one. So "clip", "clipb"
    // and "pasteb" pass, while "cli" and "past" are still too short to claim the panel.
    const bool asks = std::any_of(kClipboardWords.begin(), kClipboardWords.end(), [&](const QString& w) {
      return w.startsWith(word) && std::any_of(kClipboardWords.begin(), kClipboardWords.end(),
                                               [&](const QString& other) { return word.startsWith(other); });
    });
    if (!asks) return std::nullopt;
  } else {
    // Before a filter the word must be complete and one of two: "clip invoice" filters by
    // "invoice", "paste invoice" is left to ordinary search.
    if (!kFilterWords.contains(word)) return std::nullopt;
    filter = Text::trimBlanks(trimmed.mid(space + 1));
  }
  ClipboardBrowse next;
  // A scope picked earlier survives further typing.
  next.scope = current ? current->scope : ClipboardScope::all();
  next.filter = filter;
  return next;
}

// Keeps the history's order. An entry must be in the scope and contain every filter word, in any
// order and anywhere in its text or source application; both sides are folded alike so that they
// compare.
QList<Item> entries(const ClipboardBrowse& state) {
  const QList<Item> all = ClipboardHistory::shared().items();
  const QStringList words = TextFolding::folded(state.filter).split(u' ', Qt::SkipEmptyParts);
  QList<Item> kept;
  int total = 0;
  for (const Item& item : all) {
    if (std::holds_alternative<ClipboardScope::Pinned>(state.scope.value) && !item.pinned) continue;
    if (const auto* c = std::get_if<ClipboardScope::Collection>(&state.scope.value);
        c && !item.collectionIDs.contains(c->id))
      continue;
    if (!words.isEmpty()) {
      const QString haystack = TextFolding::folded(item.searchHaystack() + u' ' + item.sourceApp);
      if (!std::all_of(words.begin(), words.end(), [&](const QString& w) { return haystack.contains(w); })) continue;
    }
    // Counting goes on after the list is full, so lastTotal can exceed the number of rows
    // returned.
    ++total;
    if (kept.size() < kMaxEntries) kept << item;
  }
  gLastTotal = total;
  return kept;
}

int lastTotal() { return gLastTotal; }

QList<SearchResult> rows(const ClipboardBrowse& state) {
  if (state.namingFor) {
    SearchResult row;
    // The id carries the entry that will join the collection and the payload carries the name;
    // activate takes both back from the row.
    row.id = QStringLiteral("clipnew:") + *state.namingFor;
    row.kind = ResultKind::hint;
    const QString name = Text::trimBlanks(state.filter);
    row.payload = name;
    if (name.isEmpty()) {
      row.title = QStringLiteral("Type a name for the new collection");
      row.subtitle = QStringLiteral("Escape cancels");
    } else {
      row.title = QStringLiteral("Create collection \u201C") + name + QStringLiteral("\u201D");
      row.subtitle = QStringLiteral("Enter creates it and adds the item");
    }
    return {row};
  }
  QList<SearchResult> out;
  for (const Item& item : entries(state)) out << ClipboardHistory::result(item, 0);
  return out;
}

QList<std::pair<ClipboardScope, QString>> scopes() {
  QList<std::pair<ClipboardScope, QString>> out{{ClipboardScope::all(), QStringLiteral("All")},
                                                {ClipboardScope::pinned(), QStringLiteral("Pinned")}};
  for (const ClipboardCollection& c : ClipboardCollections::shared().all())
    out << std::pair{ClipboardScope::collection(c.id), c.name};
  return out;
}

QString title(const ClipboardScope& scope) {
  for (const auto& [s, name] : scopes())
    if (s == scope) return name;
  // Reached when the scope's collection no longer exists.
  return QStringLiteral("All");
}

// The kind decides first; text is then tried as a colour and as a link, and counts as either only
// when the whole trimmed text is one.
Look look(const Item& item) {
  if (item.kind == ClipboardHistory::Kind::image) return {Look::Image{}};
  if (item.kind == ClipboardHistory::Kind::files) return {Look::Files{}};
  const QString trimmed = item.text.trimmed();
  if (const auto c = colour(trimmed)) return {Look::Colour{*c, trimmed}};
  if (const auto l = link(trimmed)) return {*l};
  return {Look::Text{}};
}

// Reads hex forms of 3, 4, 6 or 8 digits and the rgb, rgba, hsl and hsla notations. The text must
// come trimmed, because the first character decides. Components are fractions where 1 is full, and
// they are not limited to that range: rgb(300, 0, 0) gives a red of about 1.18.
std::optional<Colour> colour(const QString& raw) {
  if (Characters::count(raw) > kMaxColour) return std::nullopt;
  const QString text = raw.toLower();
  if (text.startsWith(u'#')) {
    QString digits = text.mid(1);
    if (!(digits.size() == 3 || digits.size() == 4 || digits.size() == 6 || digits.size() == 8) || !isHexDigits(digits))
      return std::nullopt;
    // Short forms double each digit, so "fa0" becomes "ffaa00" and one path reads both lengths.
    if (digits.size() <= 4) {
      QString wide;
      for (QChar c : digits) wide += QString(2, c);
      digits = wide;
    }
    const quint64 value = digits.toULongLong(nullptr, 16);
    // Counts bytes from the left. With six digits byte(0) shifts by 16, with eight by 24, so red
    // comes first in both; "ffaa00" gives 1, 170/255 and 0.
    auto byte = [&](int fromTop) { return double((value >> (8 * (digits.size() / 2 - 1 - fromTop))) & 0xff) / 255.0; };
    Colour c{byte(0), byte(1), byte(2), 1};
    if (digits.size() == 8) c.alpha = byte(3);
    return c;
  }
  QString word;
  for (const char* w : {"rgba", "rgb", "hsla", "hsl"})
    if (text.startsWith(QLatin1String(w) + u'(')) {
      word = QLatin1String(w);
      break;
    }
  if (word.isEmpty() || !text.endsWith(u')')) return std::nullopt;
  // Drops the word, its bracket and the closing one: "rgb(1,2,3)" has 10 characters, so 5 are
  // taken from position 4.
  const QString inner = text.mid(word.size() + 1, text.size() - word.size() - 2);
  QStringList pieces;
  // Commas, spaces and the slash all separate, so "255, 0, 0" and "255 0 0 / 50%" both work, the
  // latter with an alpha of 0.5.
  for (const QString& piece : inner.split(QRegularExpression(QStringLiteral("[, /]")), Qt::SkipEmptyParts)) {
    const QString t = Text::trimBlanks(piece);
    if (!t.isEmpty()) pieces << t;
  }
  if (pieces.size() != 3 && pieces.size() != 4) return std::nullopt;
  QList<double> values;
  for (const QString& piece : pieces) {
    const auto n = number(piece);
    if (!n) return std::nullopt;
    values << *n;
  }
  Colour c;
  if (pieces.size() == 4) c.alpha = pieces[3].endsWith(u'%') ? values[3] / 100 : values[3];
  if (word.startsWith(QStringLiteral("rgb"))) {
    auto part = [&](int i) { return pieces[i].endsWith(u'%') ? values[i] / 100 : values[i] / 255; };
    c.red = part(0);
    c.green = part(1);
    c.blue = part(2);
    return c;
  }
  // Brings any hue into 0 to 360 before dividing it into six sectors. The inner fmod keeps the
  // sign, so 360 is added: -30 becomes 330, sector value 5.5.
  const double h = std::fmod(std::fmod(values[0], 360) + 360, 360) / 60;
  const double s = values[1] / 100, l = values[2] / 100;
  // chroma is the spread between the strongest and weakest component, x the middle one, and m
  // lifts all three to the lightness. For hsl(210, 50%, 40%), h is 3.5, chroma 0.4, x 0.2 and m
  // 0.2, giving 0.2, 0.4 and 0.6.
  const double chroma = s * (1 - std::fabs(2 * l - 1));
  const double x = chroma * (1 - std::fabs(std::fmod(h, 2) - 1));
  const double m = l - chroma / 2;
  double r = 0, g = 0, b = 0;
  if (h < 1) r = chroma, g = x;
  else if (h < 2) r = x, g = chroma;
  else if (h < 3) g = chroma, b = x;
  else if (h < 4) g = x, b = chroma;
  else if (h < 5) r = x, b = chroma;
  else r = chroma, b = x;
  c.red = r + m;
  c.green = g + m;
  c.blue = b + m;
  return c;
}

// Gives the hex text and the rgb notation, which changes to rgba only when alpha is below 1. The
// hex text never shows the alpha.
std::optional<std::pair<QString, QString>> describe(const Colour& c) {
  const double parts[] = {c.red * 255, c.green * 255, c.blue * 255};
  qint64 n[3];
  for (int i = 0; i < 3; ++i) {
    // Saturation and lightness are multiplied for hsl, so a result can far exceed the limit number
    // sets on each piece. Converting a double beyond the range of qint64 is undefined, hence the
    // check before the cast.
    if (!std::isfinite(parts[i]) || std::fabs(parts[i]) > 9e15) return std::nullopt;
    n[i] = qint64(std::round(parts[i]));
  }
  auto hex = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 16, QLatin1Char('0')).toUpper(); };
  const QString hexText = u'#' + hex(n[0]) + hex(n[1]) + hex(n[2]);
  if (c.alpha < 1)
    return std::pair{hexText, QString::asprintf("rgba(%lld, %lld, %lld, %.2f)", n[0], n[1], n[2], c.alpha)};
  return std::pair{hexText, QStringLiteral("rgb(%1, %2, %3)").arg(n[0]).arg(n[1]).arg(n[2])};
}

// "\r\n" is tried first so that it counts as one break. Empty lines are dropped, so positions in
// the list are not line numbers of the text.
QStringList lines(const QString& text) {
  static const QRegularExpression breaks(QString::fromUtf8(R"(\r\n|[\n\x{000B}\x{000C}\r\x{0085}\x{2028}\x{2029}])"));
  return text.split(breaks, Qt::SkipEmptyParts);
}

// The limit leaves out the ellipsis: "hello world" cut to 5 gives "hello" and the mark, six
// characters.
QString shortened(const QString& text, qsizetype n) {
  const QString trimmed = text.trimmed();
  if (Characters::count(trimmed) <= n) return trimmed;
  return Characters::first(trimmed, n) + QStringLiteral("\u2026");
}

QString summary(QString text, qsizetype n) {
  // Replaced before trimming, so a break at either end disappears instead of becoming a space.
  text.replace(u'\n', u' ');
  return shortened(text, n);
}

// Clamps here because colour lets components outside 0 to 1 through.
QColor qColour(const Colour& c) {
  const auto unit = [](double v) { return float(std::clamp(v, 0.0, 1.0)); };
  return QColor::fromRgbF(unit(c.red), unit(c.green), unit(c.blue), unit(c.alpha));
}

QString previewFolder() {
  // Made once per process with an unpredictable name, owner-only: a fixed name in a shared
  // folder could be planted by another user beforehand.
  static const QString folder = [] {
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (base.isEmpty() || !QFileInfo(base).isDir()) base = PrivateStore::directory();
    QByteArray templ = QFile::encodeName(base + QStringLiteral("/brevane-preview-%1-XXXXXX").arg(::getpid()));
    // mkdtemp fills in the six X characters in place and creates the folder. A failure is
    // remembered as an empty path for the rest of the process.
    if (!::mkdtemp(templ.data())) return QString();
    return QFile::decodeName(templ);
  }();
  return folder;
}

// The path may be a stored image or the user's own file, not just a temporary copy, so callers
// must not change or delete it. For several files only the first is shown.
std::optional<QString> previewFile(const Item& item) {
  switch (item.kind) {
    case ClipboardHistory::Kind::text: return writeTemporary(item.text.toUtf8(), QStringLiteral("Clipboard Text.txt"));
    case ClipboardHistory::Kind::image:
      if (item.imageFile) {
        const QString path = ClipboardImages::path(*item.imageFile);
        if (!path.isEmpty() && QFileInfo::exists(path)) return path;
      }
      // Falls back to the bytes held in the entry when no stored image file can be found.
      if (item.data)
        return writeTemporary(*item.data, QStringLiteral("Clipboard Image.") + ClipboardImages::fileExtension(item.dataType));
      return std::nullopt;
    case ClipboardHistory::Kind::files:
      if (item.filePaths.isEmpty()) return std::nullopt;
      return item.filePaths.first();
  }
  return std::nullopt;
}

// Handles three sorts of row: a naming row creates its collection, a row with a live entry
// previews or copies it, and any other row copies its payload if it has one.
Outcome activate(const SearchResult& row, ResultAction action, const EngineHooks& engine) {
  if (row.id.startsWith(QStringLiteral("clipnew:")))
    return createCollection(row.id.mid(8), row.payload.value_or(QString()), engine);
  ClipboardHistory& history = ClipboardHistory::shared();
  // The entry id follows the five characters of "clip:"; testing the prefix as well keeps a
  // different row from matching an entry by chance.
  if (const auto item = history.item(row.id.mid(5)); item && row.id.startsWith(QStringLiteral("clip:"))) {
    if (action == ResultAction::preview) {
      const auto file = previewFile(*item);
      if (!file) return {false, QStringLiteral("There is nothing to preview for this entry.")};
      return {false, engine.preview ? engine.preview(*file) : QString()};
    }
    history.copyOut(*item);
    if (engine.recordCopied) engine.recordCopied();
    return {};
  }
  if (row.payload) {
    history.pasteboard().setString(*row.payload);
    if (engine.recordCopied) engine.recordCopied();
  }
  return {};
}
}  // namespace ClipboardBrowser
