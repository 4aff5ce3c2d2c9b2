/*
 * Offers colour rows in the launcher, runs the screen sampler and remembers what was picked. Row
 * ids carry the action and the hex code, and the activation and icon code read them back, so both
 * sides must keep the same id format. A pick closes the panel and opens the installed sampler; its
 * colour then goes to the history, the file and a notification carrying the query "color picker".
 * History, sampler flag and opener share one unlocked state object, and the history is loaded
 * before it is read or added to.
 */
#include "answers/ColourPicker.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

#include "answers/DryRun.h"
#include "answers/PickHistoryFile.h"
#include "foundation/DateStyles.h"
#include "foundation/MainThread.h"
#include "foundation/Notifications.h"
#include "foundation/PrivateStore.h"
#include "foundation/Testing.h"
#include "foundation/Text.h"
#include "platform/x11/Pasteboard.h"
#include "updates/UsageData.h"

namespace ColourPicker {
namespace {
using QuickCommands::Outcome;

constexpr int kHistoryLimit = 12;
// Three letters are too few: "eye" finds nothing, "eyed" finds the picker.
constexpr qsizetype kMinimumQuery = 4;
// The file keeps dates as seconds since the first instant of 2001 (UTC).
const QDateTime kReferenceDate(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
const QString kSeparator = QStringLiteral("  \u00b7  ");

struct State {
  QList<Picked> history;
  bool loaded = false;
  bool samplerOpen = false;
  SamplerOpener opener;
};

State& state() {
  static State* s = new State;
  return *s;
}

PickHistoryFile& file() {
  static PickHistoryFile* f = new PickHistoryFile(QStringLiteral("colours.json"), QStringLiteral("brevane.colours.io"));
  return *f;
}

void loadIfNeeded() {
  State& s = state();
  if (s.loaded) return;
  // Set before the attempt, so a file that cannot be decoded leaves the history empty and is not
  // tried again on every query.
  s.loaded = true;
  file().loadOnce([&](const QByteArray& bytes) {
    std::optional<QList<Picked>> decoded = decode(bytes);
    if (!decoded) return false;
    s.history = std::move(*decoded);
    return true;
  });
}

// Six hexadecimal digits exactly: no sign, no prefix, nothing that could wrap a wider number
// into range.
std::optional<quint32> sixDigits(QStringView text) {
  if (text.size() != 6) return std::nullopt;
  quint32 value = 0;
  for (const QChar c : text) {
    // isDigit is also true for digits of other scripts; the ASCII test keeps them out of the
    // subtraction.
    const int digit = c.isDigit() && c.unicode() < 128 ? c.unicode() - '0'
                      : c >= u'a' && c <= u'f'          ? c.unicode() - 'a' + 10
                      : c >= u'A' && c <= u'F'          ? c.unicode() - 'A' + 10
                                                        : -1;
    if (digit < 0) return std::nullopt;
    value = value * 16 + quint32(digit);
  }
  return value;
}

// asprintf writes a full stop whatever the user's locale, as the generated code needs: 0.2 gives
// "0.200".
QString fixed3(double value) { return QString::asprintf("%.3f", value); }

SearchResult pickRow() {
  SearchResult row;
  row.id = QStringLiteral("qc:colour:pick");
  row.title = QStringLiteral("Pick Color");
  row.subtitle = QStringLiteral("Pick any color on screen with the system color sampler. No permission needed");
  row.kind = ResultKind::command;
  return row;
}

Outcome pick() {
  if (Testing::controlEnabled() || Testing::isHeadless()) {
    DryRun::shared().record(QStringLiteral("Pick Color: open the system color sampler"));
    return Outcome::close();
  }
  // A turn of the main loop later, so the panel has hidden before the sampler shows.
  MainThread::async([] {
    State& s = state();
    // Tested in the later turn, not when the row is chosen, so a second queued pick does nothing
    // while the first sampler is still open.
    if (!s.opener || s.samplerOpen) return;
    s.samplerOpen = true;
    s.opener([](std::optional<QColor> picked) {
      // Cleared on cancel too, or no later pick could open a sampler.
      state().samplerOpen = false;
      if (picked) received(*picked);
    });
  });
  return Outcome::close();
}
}  // namespace

const QStringList& names() {
  static const QStringList list = {"pick colour", "pick color", "colour picker", "color picker", "colours",
                                   "colors",      "colour",     "color",         "eyedropper"};
  return list;
}

QList<SearchResult> results(const QString& query) {
  const QString q = Text::trimBlanks(query.toLower());
  if (q.size() < kMinimumQuery) return {};
  if (std::none_of(names().begin(), names().end(), [&](const QString& name) { return name.startsWith(q); })) return {};
  loadIfNeeded();
  const QList<Picked>& picks = state().history;
  if (picks.isEmpty()) return {pickRow()};
  QList<SearchResult> older;
  for (qsizetype i = 1; i < picks.size(); ++i) older << historyRow(picks[i]);
  QList<SearchResult> rows;
  // These two beginnings put the sampler row first; other queries put the newest colour first.
  // "color picker", sent after a pick, is one of the others, so the fresh colour's formats come
  // out on top.
  if (q.startsWith(u"pick") || q.startsWith(u"eye")) {
    rows << pickRow() << formatRows(picks.first().hex);
  } else {
    rows << formatRows(picks.first().hex) << pickRow();
  }
  return rows + older;
}

Outcome activate(const SearchResult& row) {
  if (row.id == u"qc:colour:pick") return pick();
  if (row.id.startsWith(u"qc:colour:history:")) {
    // 18 is the length of "qc:colour:history:", which leaves the hex code with its "#".
    const QString hex = row.id.mid(18);
    return Outcome::replace(formatRows(hex), hex + QStringLiteral(" in every format"));
  }
  if (row.payload) {
    Pasteboards::general().setString(*row.payload);
    return Outcome::close();
  }
  return Outcome::stay(QString());
}

QuickCommands::Icon icon(const SearchResult& row) {
  const ResultIcon eyedropper = ResultIcon::symbol(QStringLiteral("eyedropper"));
  if (row.id == u"qc:colour:pick") return eyedropper;
  // The last piece of a format or history id is the hex code, so "qc:colour:rgb:#3366CC" gets a
  // swatch; a piece that does not parse gets the eyedropper.
  const QStringList pieces = row.id.split(u':', Qt::SkipEmptyParts);
  if (!pieces.isEmpty()) {
    if (const auto c = colour(pieces.last())) return QuickCommands::Swatch{*c};
  }
  return eyedropper;
}

void received(const QColor& picked) {
  const std::optional<QString> hex = hexString(picked);
  if (!hex) return;
  UsageData::shared().record(UsageData::Event::colorPicked);
  // Without this, a pick made before any colour query would be saved over the older picks in the
  // file.
  loadIfNeeded();
  QList<Picked>& picks = state().history;
  // A colour picked again moves to the front with a new date instead of appearing twice.
  picks.removeIf([&](const Picked& p) { return p.hex == *hex; });
  picks.prepend(Picked{*hex, QDateTime::currentDateTimeUtc()});
  while (picks.size() > kHistoryLimit) picks.removeLast();
  file().save(encode(picks));
  Notifications::shared().post(NotificationNames::showQuery, QStringLiteral("color picker"));
}

std::optional<QColor> colour(const QString& hex) {
  const QString trimmed = Text::trimBlanks(hex);
  QStringView digits(trimmed);
  if (digits.startsWith(u'#')) digits = digits.mid(1);
  const std::optional<quint32> value = sixDigits(digits);
  if (!value) return std::nullopt;
  return QColor::fromRgb(int((*value >> 16) & 0xFF), int((*value >> 8) & 0xFF), int(*value & 0xFF));
}

std::optional<QString> hexString(const QColor& colour) {
  if (!colour.isValid()) return std::nullopt;
  const QColor rgb = colour.toRgb();
  if (!rgb.isValid()) return std::nullopt;
  // The clamp keeps each channel within two hexadecimal digits: 0.2 gives 51, written 33. Alpha is
  // dropped.
  const auto byte = [](float fraction) { return std::clamp(int(std::round(double(fraction) * 255.0)), 0, 255); };
  return QString::asprintf("#%02X%02X%02X", byte(rgb.redF()), byte(rgb.greenF()), byte(rgb.blueF()));
}

// Expects fractions from 0 to 1. For #3366CC (0.2, 0.4, 0.8) delta is 0.6 and lightness 50%; blue
// is largest, so the hue is (-0.2 / 0.6 + 4) * 60 = 220, and the saturation is 0.6 / 1 = 60%.
HSL hsl(double red, double green, double blue) {
  const double max = std::max({red, green, blue});
  const double min = std::min({red, green, blue});
  const double delta = max - min;
  const double l = (max + min) / 2;
  HSL out;
  out.lightness = int(std::round(l * 100));
  // Greys stop here with hue and saturation 0; below, delta would be a zero divisor, and for black
  // and white the saturation divisor too.
  if (delta == 0) return out;
  double h = 0;
  if (red == max) h = std::fmod((green - blue) / delta, 6.0);
  else if (green == max) h = (blue - red) / delta + 2;
  else h = (red - green) / delta + 4;
  double degrees = h * 60;
  // Red largest with more blue than green gives a negative angle: #FF0080 comes to about -30 and
  // becomes 330.
  if (degrees < 0) degrees += 360;
  // An angle of 359.6 rounds to 360, which the remainder turns into 0.
  out.hue = int(std::round(degrees)) % 360;
  out.saturation = int(std::round(delta / (1 - std::abs(2 * l - 1)) * 100));
  return out;
}

QList<std::pair<QString, QString>> formats(const QString& hex) {
  if (hex.isEmpty()) return {};
  // The first character is dropped without a look, so callers pass text that starts with "#". Text
  // that does not parse gives no formats and so no rows.
  const std::optional<quint32> value = sixDigits(QStringView(hex).mid(1));
  if (!value) return {};
  const int r = int((*value >> 16) & 0xFF), g = int((*value >> 8) & 0xFF), b = int(*value & 0xFF);
  const double rf = r / 255.0, gf = g / 255.0, bf = b / 255.0;
  const HSL h = hsl(rf, gf, bf);
  return {
      {QStringLiteral("Hex"), hex},
      {QStringLiteral("RGB"), QStringLiteral("rgb(%1, %2, %3)").arg(r).arg(g).arg(b)},
      {QStringLiteral("HSL"), QStringLiteral("hsl(%1, %2%, %3%)").arg(h.hue).arg(h.saturation).arg(h.lightness)},
      // The declarative view framework whose colour type this constructor builds.
      {QStringLiteral("SwiftUI"),
       QStringLiteral("Color(red: ") + fixed3(rf) + QStringLiteral(", green: ") + fixed3(gf) + QStringLiteral(", blue: ") +
           fixed3(bf) + u')'},
      {QStringLiteral("NSColor"), QStringLiteral("NSColor(srgbRed: ") + fixed3(rf) + QStringLiteral(", green: ") + fixed3(gf) +
                                      QStringLiteral(", blue: ") + fixed3(bf) + QStringLiteral(", alpha: 1)")},
  };
}

QList<SearchResult> formatRows(const QString& hex) {
  QList<SearchResult> rows;
  for (const auto& [label, value] : formats(hex)) {
    SearchResult row;
    row.id = QStringLiteral("qc:colour:") + label.toLower() + u':' + hex;
    row.title = value;
    row.subtitle = label + kSeparator + QStringLiteral("Enter to copy");
    row.kind = ResultKind::command;
    row.payload = value;
    rows << row;
  }
  return rows;
}

SearchResult historyRow(const Picked& picked) {
  SearchResult row;
  // No payload is set: activate knows the row by this prefix and lists the colour's formats
  // instead of copying.
  row.id = QStringLiteral("qc:colour:history:") + picked.hex;
  row.title = picked.hex;
  row.subtitle = QStringLiteral("Picked ") + DateStyles::shortDateShortTime(picked.date.toLocalTime()) + kSeparator +
                 QStringLiteral("Enter for every format");
  row.kind = ResultKind::command;
  return row;
}

const QList<Picked>& history() {
  loadIfNeeded();
  return state().history;
}

QString historyPath() { return file().path(); }

QString historyPermissions() {
  file().flush();
  return PrivateStore::permissions(historyPath());
}

// Keeps the order of the list. A pick 90,500 ms after the reference date is written as 90.5, and
// decode rounds back to whole milliseconds.
QByteArray encode(const QList<Picked>& picks) {
  QJsonArray array;
  for (const Picked& p : picks)
    array.append(QJsonObject{{QStringLiteral("hex"), p.hex},
                             {QStringLiteral("date"), double(kReferenceDate.msecsTo(p.date)) / 1000.0}});
  return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// All or nothing: one entry of the wrong shape rejects the whole text, while an empty array is a
// valid empty history. The hex text itself is not checked here.
std::optional<QList<Picked>> decode(const QByteArray& json) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(json, &error);
  if (error.error != QJsonParseError::NoError || !document.isArray()) return std::nullopt;
  QList<Picked> picks;
  for (const QJsonValue& value : document.array()) {
    const QJsonObject object = value.toObject();
    const QJsonValue hex = object.value(QStringLiteral("hex"));
    const QJsonValue date = object.value(QStringLiteral("date"));
    if (!value.isObject() || !hex.isString() || !date.isDouble()) return std::nullopt;
    picks << Picked{hex.toString(), kReferenceDate.addMSecs(qint64(std::llround(date.toDouble() * 1000.0)))};
  }
  return picks;
}

void setSamplerOpener(SamplerOpener opener) { state().opener = std::move(opener); }

bool samplerOpen() { return state().samplerOpen; }

void resetForTesting() {
  State& s = state();
  s.history.clear();
  // Marked as loaded so that the emptied history is not filled again from the file.
  s.loaded = true;
  s.samplerOpen = false;
}
}  // namespace ColourPicker
