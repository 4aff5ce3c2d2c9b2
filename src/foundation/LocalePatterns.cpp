#include "foundation/LocalePatterns.h"

#include <unicode/udat.h>
#include <unicode/udatpg.h>
#include <unicode/uloc.h>
#include <unicode/ureldatefmt.h>
#include <unicode/ures.h>

#include <QTimeZone>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace {
// The locale's pattern for a skeleton; empty when ICU has none.
std::u16string bestPattern(const QByteArray& locale, std::u16string_view skeleton) {
  std::u16string pattern;
  UErrorCode status = U_ZERO_ERROR;
  UDateTimePatternGenerator* generator = udatpg_open(locale.constData(), &status);
  if (U_SUCCESS(status)) {
    const auto length = int32_t(skeleton.size());
    const int32_t needed = udatpg_getBestPattern(generator, skeleton.data(), length, nullptr, 0, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && needed > 0) {
      status = U_ZERO_ERROR;
      pattern.resize(size_t(needed));
      udatpg_getBestPattern(generator, skeleton.data(), length, pattern.data(), needed, &status);
      if (U_FAILURE(status)) pattern.clear();
    }
  }
  udatpg_close(generator);
  return pattern;
}

using Format = std::unique_ptr<UDateFormat, decltype(&udat_close)>;
using Relative = std::unique_ptr<URelativeDateTimeFormatter, decltype(&ureldatefmt_close)>;

// ICU writes into a buffer the caller sizes; this one grows once when ICU asks for more.
std::optional<QString> written(const std::function<int32_t(UChar* buffer, int32_t size, UErrorCode* status)>& write) {
  UErrorCode status = U_ZERO_ERROR;
  std::u16string text(64, u'\0');
  int32_t length = write(text.data(), int32_t(text.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    text.resize(size_t(length));
    length = write(text.data(), int32_t(text.size()), &status);
  }
  if (U_FAILURE(status)) return std::nullopt;
  return QString::fromUtf16(text.data(), length);
}

// The wall clock given is read as UTC's and kept: the zone was settled before.
std::optional<QString> format(UDateFormat* formatter, const QDateTime& wallClock) {
  const auto when = UDate(QDateTime(wallClock.date(), wallClock.time(), QTimeZone::utc()).toMSecsSinceEpoch());
  return written([&](UChar* buffer, int32_t size, UErrorCode* status) {
    return udat_format(formatter, when, buffer, size, nullptr, status);
  });
}

UDateFormat* openPattern(const QByteArray& locale, const std::u16string& pattern) {
  if (pattern.empty()) return nullptr;
  UErrorCode status = U_ZERO_ERROR;
  UDateFormat* opened = udat_open(UDAT_PATTERN, UDAT_PATTERN, locale.constData(), u"UTC", 3, pattern.data(),
                                  int32_t(pattern.size()), &status);
  if (U_SUCCESS(status)) return opened;
  udat_close(opened);
  return nullptr;
}

UDateFormat* openStyle(const QByteArray& locale, UDateFormatStyle style) {
  UErrorCode status = U_ZERO_ERROR;
  UDateFormat* opened = udat_open(UDAT_NONE, style, locale.constData(), u"UTC", 3, nullptr, 0, &status);
  if (U_SUCCESS(status)) return opened;
  udat_close(opened);
  return nullptr;
}

UDateFormatStyle icuStyle(LocalePatterns::DateStyle style) {
  switch (style) {
    case LocalePatterns::DateStyle::Short: return UDAT_SHORT;
    case LocalePatterns::DateStyle::Medium: return UDAT_MEDIUM;
    case LocalePatterns::DateStyle::Long: return UDAT_LONG;
    case LocalePatterns::DateStyle::Full: return UDAT_FULL;
  }
  return UDAT_MEDIUM;
}

// ICU 72 puts a narrow no-break space before the day period ("9:04\u202fPM") where the C library
// and the rest of the desktop write a space; typed into another program or read beside other
// times, the plain space is what the user expects.
std::u16string clockTimePattern(const QByteArray& locale) {
  std::u16string pattern = bestPattern(locale, u"jmm");
  for (char16_t& c : pattern)
    if (c == u'\u202F') c = u' ';
  return pattern;
}

std::u16string stylePattern(const QByteArray& locale, UDateFormatStyle style) {
  const Format formatter(openStyle(locale, style), &udat_close);
  if (!formatter) return {};
  const std::optional<QString> pattern = written([&](UChar* buffer, int32_t size, UErrorCode* status) {
    return udat_toPattern(formatter.get(), false, buffer, size, status);
  });
  return pattern ? pattern->toStdU16String() : std::u16string();
}

// A date part and the clock time put into the locale's pattern for joining a date and a time
// ("{1}, {0}", "{1} {0}"), as ICU joins its own date and time styles.
std::u16string joinedWithClockTime(const QByteArray& locale, const std::u16string& date) {
  const std::u16string time = clockTimePattern(locale);
  if (time.empty() || date.empty()) return {};
  UErrorCode status = U_ZERO_ERROR;
  UDateTimePatternGenerator* generator = udatpg_open(locale.constData(), &status);
  std::u16string joined;
  int32_t glueLength = 0;
  const UChar* glue = U_SUCCESS(status) ? udatpg_getDateTimeFormat(generator, &glueLength) : nullptr;
  for (int32_t i = 0; glue && i < glueLength; ++i) {
    if (i + 2 < glueLength && glue[i] == u'{' && glue[i + 2] == u'}' && (glue[i + 1] == u'0' || glue[i + 1] == u'1')) {
      joined += glue[i + 1] == u'1' ? date : time;
      i += 2;
    } else {
      joined += glue[i];
    }
  }
  udatpg_close(generator);
  return joined;
}

// Text put into a pattern as it stands: quoted, its own quotes doubled.
std::u16string quotedInPattern(const QString& text) {
  std::u16string quoted = u"'";
  for (const QChar c : text) {
    if (c == u'\'') quoted += u'\'';
    quoted += char16_t(c.unicode());
  }
  return quoted + u"'";
}

URelativeDateTimeFormatter* openRelative(const QByteArray& locale, UDateRelativeDateTimeFormatterStyle style,
                                         UDisplayContext capitalization) {
  UErrorCode status = U_ZERO_ERROR;
  URelativeDateTimeFormatter* opened = ureldatefmt_open(locale.constData(), nullptr, style, capitalization, &status);
  if (U_SUCCESS(status)) return opened;
  ureldatefmt_close(opened);
  return nullptr;
}

// The name of the day `offset` days from today as it opens a text ("Today", "Yesterday").
QString dayWord(const QByteArray& locale, int offset) {
  const Relative formatter(openRelative(locale, UDAT_STYLE_LONG, UDISPCTX_CAPITALIZATION_FOR_BEGINNING_OF_SENTENCE),
                           &ureldatefmt_close);
  if (!formatter) return {};
  return written([&](UChar* buffer, int32_t size, UErrorCode* status) {
           return ureldatefmt_format(formatter.get(), offset, UDAT_REL_UNIT_DAY, buffer, size, status);
         })
      .value_or(QString());
}

QByteArray gregorian(const QByteArray& id) {
  char named[ULOC_FULLNAME_CAPACITY] = {};
  qstrncpy(named, id.constData(), sizeof named);
  UErrorCode status = U_ZERO_ERROR;
  uloc_setKeywordValue("calendar", "gregorian", named, sizeof named, &status);
  return QByteArray(named);
}

// --- The walk to a locale ICU holds date words for -----------------------------------------

struct Subtags {
  QByteArray language, script, territory, variant;
};

Subtags subtagsOf(const QByteArray& id) {
  const auto part = [&](int32_t (*get)(const char*, char*, int32_t, UErrorCode*)) {
    char text[ULOC_FULLNAME_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    get(id.constData(), text, sizeof text, &status);
    return U_SUCCESS(status) ? QByteArray(text) : QByteArray();
  };
  return {part(uloc_getLanguage), part(uloc_getScript), part(uloc_getCountry), part(uloc_getVariant)};
}

QByteArray joined(const Subtags& s) {
  QByteArray id = s.language;
  if (!s.script.isEmpty()) id += '_' + s.script;
  if (!s.territory.isEmpty() || !s.variant.isEmpty()) id += '_' + s.territory;
  if (!s.variant.isEmpty()) id += '_' + s.variant;
  return id;
}

// ICU's likely subtags for a language or a territory ("und_TW" is zh_Hant_TW).
Subtags likely(const QByteArray& id) {
  char full[ULOC_FULLNAME_CAPACITY] = {};
  UErrorCode status = U_ZERO_ERROR;
  uloc_addLikelySubtags(id.constData(), full, sizeof full, &status);
  return U_SUCCESS(status) ? subtagsOf(QByteArray(full)) : Subtags{};
}

// The main language of a territory, without a script it implies anyway ("TW": zh_TW).
QByteArray territoryLanguage(const QByteArray& territory) {
  Subtags main = likely("und_" + territory);
  if (likely(main.language + '_' + territory).script == main.script) main.script.clear();
  return joined(main);
}

// The language ICU's own alias data names in place of this one ("cmn" is "zh", "quz" is "qu").
QByteArray aliasOf(const QByteArray& language) {
  UErrorCode status = U_ZERO_ERROR;
  UResourceBundle* metadata = ures_openDirect(nullptr, "metadata", &status);
  UResourceBundle* aliases = ures_getByKey(metadata, "alias", nullptr, &status);
  UResourceBundle* languages = ures_getByKey(aliases, "language", nullptr, &status);
  UResourceBundle* entry = ures_getByKey(languages, language.constData(), nullptr, &status);
  int32_t length = 0;
  const UChar* replacement = ures_getStringByKey(entry, "replacement", &length, &status);
  const QByteArray found = U_SUCCESS(status) ? QString::fromUtf16(replacement, length).toLatin1() : QByteArray();
  ures_close(entry);
  ures_close(languages);
  ures_close(aliases);
  ures_close(metadata);
  return found;
}

// The official languages of a territory in ICU's territory data ("CW": nl, pap).
QList<QByteArray> officialLanguages(const QByteArray& territory) {
  QList<QByteArray> found;
  UErrorCode status = U_ZERO_ERROR;
  UResourceBundle* supplemental = ures_openDirect(nullptr, "supplementalData", &status);
  UResourceBundle* info = ures_getByKey(supplemental, "territoryInfo", nullptr, &status);
  UResourceBundle* languages = ures_getByKey(info, territory.constData(), nullptr, &status);
  for (int32_t i = 0; U_SUCCESS(status) && i < ures_getSize(languages); ++i) {
    UErrorCode itemStatus = U_ZERO_ERROR;
    UResourceBundle* language = ures_getByIndex(languages, i, nullptr, &itemStatus);
    int32_t length = 0;
    const UChar* official = ures_getStringByKey(language, "officialStatus", &length, &itemStatus);
    const QString kind = U_SUCCESS(itemStatus) ? QString::fromUtf16(official, length) : QString();
    if (kind == u"official" || kind == u"de_facto_official") found << QByteArray(ures_getKey(language));
    ures_close(language);
  }
  ures_close(languages);
  ures_close(info);
  ures_close(supplemental);
  return found;
}

// Languages whose speakers read another than their country's main one.
QByteArray readInstead(const QByteArray& language) {
  static const std::map<QByteArray, QByteArray> neighbours{
      {"wa", "fr"},   // Walloon: Wallonia reads French, Belgium's main language is Dutch
      {"tcy", "kn"},  // Tulu: written in Kannada letters in Karnataka, India's main language is Hindi
  };
  const auto it = neighbours.find(language);
  return it == neighbours.end() ? QByteArray() : it->second;
}

// The first locale of the walk, nearest first, that `usable` accepts; each step is looked up only
// when the ones before it failed.
QByteArray firstUsable(const Subtags& named, const std::function<bool(const QByteArray&)>& usable) {
  const auto accepts = [&](const QByteArray& id) { return !id.isEmpty() && !id.startsWith('_') && usable(id); };
  if (const QByteArray id = joined(named); accepts(id)) return id;
  Subtags plain = named;
  plain.script.clear();
  if (const QByteArray id = joined(plain); accepts(id)) return id;
  if (const QByteArray alias = aliasOf(named.language); !alias.isEmpty()) {
    Subtags replaced = subtagsOf(alias);
    if (replaced.territory.isEmpty()) replaced.territory = named.territory;
    if (const QByteArray id = joined(replaced); accepts(id)) return id;
  }
  QByteArray territory = named.territory;
  if (territory.isEmpty()) territory = likely(named.language).territory;
  if (const QByteArray other = readInstead(named.language); !other.isEmpty())
    if (const QByteArray id = joined({other, {}, territory, {}}); accepts(id)) return id;
  if (!territory.isEmpty()) {
    if (const QByteArray id = territoryLanguage(territory); accepts(id)) return id;
    for (const QByteArray& language : officialLanguages(territory))
      if (const QByteArray id = language + '_' + territory; accepts(id)) return id;
    if (const QByteArray id = "en_" + territory; accepts(id)) return id;
  }
  return "en";
}
}  // namespace

namespace LocalePatterns {
bool hasOwnData(const QByteArray& icuLocale) {
  char base[ULOC_FULLNAME_CAPACITY] = {};
  UErrorCode status = U_ZERO_ERROR;
  uloc_getBaseName(icuLocale.constData(), base, sizeof base, &status);
  if (U_FAILURE(status) || base[0] == 0) return false;
  // A language ICU does not know falls back to the process's default locale or to the root
  // locale, whose month names are "M01" to "M12".
  UResourceBundle* bundle = ures_open(nullptr, base, &status);
  bool own = U_SUCCESS(status) && status != U_USING_DEFAULT_WARNING;
  if (own) {
    const char* actual = ures_getLocaleByType(bundle, ULOC_ACTUAL_LOCALE, &status);
    own = U_SUCCESS(status) && actual && *actual && qstrcmp(actual, "root") != 0;
  }
  ures_close(bundle);
  return own;
}

bool hasOwnRelativeWords(const QByteArray& icuLocale) {
  if (!hasOwnData(icuLocale)) return false;
  // Some languages ICU knows have no words for "3 days ago" and take the root locale's "-3 d".
  const auto threeDaysAgo = [](const QByteArray& locale) {
    const Relative formatter(openRelative(locale, UDAT_STYLE_LONG, UDISPCTX_CAPITALIZATION_NONE), &ureldatefmt_close);
    if (!formatter) return QString();
    QString text = written([&](UChar* buffer, int32_t size, UErrorCode* status) {
                     return ureldatefmt_formatNumeric(formatter.get(), -3, UDAT_REL_UNIT_DAY, buffer, size, status);
                   }).value_or(QString());
    // In the locale's own digits ("-۳ d" in Kashmiri), still the root locale's form.
    for (QChar& c : text)
      if (c.digitValue() >= 0) c = QChar(u'0' + c.digitValue());
    return text;
  };
  static const QString root = threeDaysAgo("root");
  const QString own = threeDaysAgo(icuLocale);
  return !own.isEmpty() && own != root;
}

QByteArray nearestWithData(const QByteArray& icuLocale, bool relativeWordsToo) {
  return gregorian(firstUsable(subtagsOf(icuLocale), [&](const QByteArray& id) {
    return relativeWordsToo ? hasOwnRelativeWords(id) : hasOwnData(id);
  }));
}
}  // namespace LocalePatterns

namespace {
struct Kept {
  std::mutex lock;
  std::map<QByteArray, Format> formats;       // by the locale's name and `what`; null where none opens
  std::map<QByteArray, Relative> relatives;   // likewise
  std::map<QByteArray, QByteArray> nearest;   // the locale words are taken from, by the one named and kind
  std::optional<QByteArray> timeLocale;       // as the environment names it, once followed
};

Kept& kept() {
  static Kept instance;
  return instance;
}

// The locale dates are worded in, under the lock; with `relativeWords`, the one "3 days ago" is.
QByteArray wordingLocaleLocked(Kept& state, bool relativeWords = false) {
  const QByteArray named = state.timeLocale ? *state.timeLocale : LocalePatterns::icuLocale(QLocale());
  const QByteArray key = named + (relativeWords ? "|relative" : "|dates");
  auto it = state.nearest.find(key);
  if (it == state.nearest.end())
    it = state.nearest.emplace(key, LocalePatterns::nearestWithData(named, relativeWords)).first;
  return it->second;
}

// Formats with the user's locale's formatter for `what` (a skeleton or a style), opened by `open`
// the first time and kept: opening one reads the locale's calendar, number and pattern data, and
// a time answer words several on each keystroke. A formatter is not to be used by two threads at
// once, so it is used under the lock. A fixed locale, when given, is used as it is.
std::optional<QString> formatKept(const QByteArray& what, const QDateTime& wallClock,
                                  const std::function<UDateFormat*(const QByteArray& locale)>& open,
                                  const std::optional<QByteArray>& fixedLocale = std::nullopt) {
  Kept& state = kept();
  std::lock_guard guard(state.lock);
  const QByteArray locale = fixedLocale ? *fixedLocale : wordingLocaleLocked(state);
  const QByteArray key = locale + '|' + what;
  auto it = state.formats.find(key);
  if (it == state.formats.end()) it = state.formats.emplace(key, Format(open(locale), &udat_close)).first;
  if (!it->second) return std::nullopt;
  return format(it->second.get(), wallClock);
}

// The script a glibc locale modifier names, as ICU spells it.
QByteArray scriptOfModifier(const QByteArray& modifier) {
  static const std::map<QByteArray, QByteArray> scripts{
      {"latin", "Latn"}, {"cyrillic", "Cyrl"}, {"devanagari", "Deva"}, {"arabic", "Arab"}};
  const auto it = scripts.find(modifier.toLower());
  return it == scripts.end() ? QByteArray() : it->second;
}

bool allLetters(const QByteArray& part, bool digitsToo) {
  for (const char c : part)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (digitsToo && c >= '0' && c <= '9'))) return false;
  return true;
}
}  // namespace

namespace LocalePatterns {
QByteArray icuLocale(const QLocale& locale) {
  char id[ULOC_FULLNAME_CAPACITY] = {};
  UErrorCode status = U_ZERO_ERROR;
  const QByteArray tag = locale.bcp47Name().toLatin1();
  uloc_forLanguageTag(tag.constData(), id, sizeof id, nullptr, &status);
  if (U_FAILURE(status) || id[0] == 0) qstrncpy(id, "en_US", sizeof id);
  return gregorian(QByteArray(id));
}

std::optional<QByteArray> icuTimeLocale(const QByteArray& lcAll, const QByteArray& lcTime, const QByteArray& lang) {
  QByteArray name = !lcAll.isEmpty() ? lcAll : !lcTime.isEmpty() ? lcTime : lang;
  if (name.isEmpty()) return std::nullopt;
  // language[_territory][.codeset][@modifier]
  QByteArray modifier;
  if (const qsizetype at = name.indexOf('@'); at >= 0) {
    modifier = name.mid(at + 1);
    name.truncate(at);
  }
  if (const qsizetype dot = name.indexOf('.'); dot >= 0) name.truncate(dot);
  // The C library's own locale words times as ICU's POSIX English does.
  if (name == "C" || name == "POSIX") return gregorian("en_US_POSIX");
  const QList<QByteArray> parts = name.split('_');
  const QByteArray language = parts.value(0).toLower();
  const QByteArray territory = parts.size() > 1 ? parts[1].toUpper() : QByteArray();
  if (parts.size() > 2 || language.size() < 2 || language.size() > 3 || !allLetters(language, false) ||
      !allLetters(territory, true))
    return std::nullopt;
  QByteArray id = language;
  if (const QByteArray script = scriptOfModifier(modifier); !script.isEmpty()) id += '_' + script;
  if (!territory.isEmpty()) id += '_' + territory;
  // Valencian is the one glibc modifier that names a variant rather than a script.
  if (modifier.toLower() == "valencia") id += (territory.isEmpty() ? "__" : "_") + QByteArray("VALENCIA");
  return gregorian(id);
}

void followEnvironmentForTimes() {
  useTimeLocale(icuTimeLocale(qgetenv("LC_ALL"), qgetenv("LC_TIME"), qgetenv("LANG")));
}

void useTimeLocale(const std::optional<QByteArray>& icuLocale) {
  Kept& state = kept();
  std::lock_guard guard(state.lock);
  state.timeLocale = icuLocale;
}

QByteArray wordingLocale() {
  Kept& state = kept();
  std::lock_guard guard(state.lock);
  return wordingLocaleLocked(state);
}

std::optional<QString> withSkeleton(const QDateTime& wallClock, std::u16string_view skeleton) {
  const QByteArray what = "skeleton " + QString::fromStdU16String(std::u16string(skeleton)).toUtf8();
  return formatKept(what, wallClock,
                    [&](const QByteArray& locale) { return openPattern(locale, bestPattern(locale, skeleton)); });
}

std::optional<QString> withFixedPattern(const QDateTime& wallClock, std::u16string_view pattern,
                                        const QByteArray& icuLocale) {
  const std::u16string fixed(pattern);
  const QByteArray what = "pattern " + QString::fromStdU16String(fixed).toUtf8();
  return formatKept(what, wallClock, [&](const QByteArray& locale) { return openPattern(locale, fixed); }, icuLocale);
}

std::optional<QString> clockTime(const QDateTime& wallClock) {
  return formatKept("clock time", wallClock,
                    [](const QByteArray& locale) { return openPattern(locale, clockTimePattern(locale)); });
}

std::optional<QString> dateAndClockTime(const QDateTime& wallClock, DateStyle style) {
  const QByteArray what = "date and clock time " + QByteArray::number(int(style));
  return formatKept(what, wallClock, [&](const QByteArray& locale) {
    return openPattern(locale, joinedWithClockTime(locale, stylePattern(locale, icuStyle(style))));
  });
}

std::optional<QString> dayWordAndClockTime(const QDateTime& wallClock, int daysFromToday) {
  if (daysFromToday < -1 || daysFromToday > 1) return std::nullopt;
  const QByteArray what = "day word and clock time " + QByteArray::number(daysFromToday);
  return formatKept(what, wallClock, [&](const QByteArray& locale) {
    // A language without its own word for today gives its date rather than another's word.
    const QString word = LocalePatterns::hasOwnRelativeWords(locale) ? dayWord(locale, daysFromToday) : QString();
    return word.isEmpty() ? nullptr : openPattern(locale, joinedWithClockTime(locale, quotedInPattern(word)));
  });
}

std::optional<QString> inStyle(const QDate& date, DateStyle style) {
  const QByteArray what = "style " + QByteArray::number(int(style));
  return formatKept(what, QDateTime(date, QTime(12, 0)),
                    [&](const QByteArray& locale) { return openStyle(locale, icuStyle(style)); });
}

std::optional<QString> relative(qint64 count, RelativeUnit unit, RelativeWidth width) {
  static constexpr URelativeDateTimeUnit kUnits[] = {UDAT_REL_UNIT_SECOND, UDAT_REL_UNIT_MINUTE, UDAT_REL_UNIT_HOUR,
                                                     UDAT_REL_UNIT_DAY,    UDAT_REL_UNIT_WEEK,   UDAT_REL_UNIT_MONTH,
                                                     UDAT_REL_UNIT_YEAR};
  const UDateRelativeDateTimeFormatterStyle style =
      width == RelativeWidth::Abbreviated ? UDAT_STYLE_SHORT : UDAT_STYLE_LONG;
  Kept& state = kept();
  std::lock_guard guard(state.lock);
  const QByteArray locale = wordingLocaleLocked(state, true);
  const QByteArray key = locale + "|relative " + QByteArray::number(int(style));
  auto it = state.relatives.find(key);
  if (it == state.relatives.end())
    it = state.relatives
             .emplace(key, Relative(openRelative(locale, style, UDISPCTX_CAPITALIZATION_NONE), &ureldatefmt_close))
             .first;
  if (!it->second) return std::nullopt;
  return written([&](UChar* buffer, int32_t size, UErrorCode* status) {
    return ureldatefmt_formatNumeric(it->second.get(), double(count), kUnits[int(unit)], buffer, size, status);
  });
}
}  // namespace LocalePatterns
