#include "foundation/LocalePatterns.h"

#include <unicode/udat.h>
#include <unicode/udatpg.h>
#include <unicode/uloc.h>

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

// The wall clock given is read as UTC's and kept: the zone was settled before.
std::optional<QString> format(UDateFormat* formatter, const QDateTime& wallClock) {
  const auto when = UDate(QDateTime(wallClock.date(), wallClock.time(), QTimeZone::utc()).toMSecsSinceEpoch());
  UErrorCode status = U_ZERO_ERROR;
  std::u16string text(64, u'\0');
  int32_t length = udat_format(formatter, when, text.data(), int32_t(text.size()), nullptr, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    text.resize(size_t(length));
    length = udat_format(formatter, when, text.data(), int32_t(text.size()), nullptr, &status);
  }
  if (U_FAILURE(status)) return std::nullopt;
  return QString::fromUtf16(text.data(), length);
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

// ICU 72 puts a narrow no-break space before the day period ("9:04\u202fPM") where the C library
// and the rest of the desktop write a space; typed into another program or read beside other
// times, the plain space is what the user expects.
std::u16string clockTimePattern(const QByteArray& locale) {
  std::u16string pattern = bestPattern(locale, u"jmm");
  for (char16_t& c : pattern)
    if (c == u'\u202F') c = u' ';
  return pattern;
}

// The locale's medium date and its clock time, put into the locale's pattern for joining a date
// and a time ("{1}, {0}", "{1} {0}"), as ICU joins its own date and time styles.
std::u16string dateAndClockTimePattern(const QByteArray& locale) {
  const std::u16string time = clockTimePattern(locale);
  const Format medium(openStyle(locale, UDAT_MEDIUM), &udat_close);
  if (time.empty() || !medium) return {};
  UErrorCode status = U_ZERO_ERROR;
  std::u16string date(128, u'\0');
  const int32_t dateLength = udat_toPattern(medium.get(), false, date.data(), int32_t(date.size()), &status);
  if (U_FAILURE(status)) return {};
  date.resize(size_t(dateLength));
  status = U_ZERO_ERROR;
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

struct Kept {
  std::mutex lock;
  std::map<QByteArray, Format> formats;  // by the locale's name and `what`; null where none opens
  std::optional<QByteArray> timeLocale;  // as the environment names it, once followed
};

Kept& kept() {
  static Kept instance;
  return instance;
}

// Formats with the user's locale's formatter for `what` (a skeleton or a style), opened by `open`
// the first time and kept: opening one reads the locale's calendar, number and pattern data, and
// a time answer words several on each keystroke. A formatter is not to be used by two threads at
// once, so it is used under the lock.
std::optional<QString> formatKept(const QByteArray& what, const QDateTime& wallClock,
                                  const std::function<UDateFormat*(const QByteArray& locale)>& open) {
  Kept& state = kept();
  std::lock_guard guard(state.lock);
  const QByteArray locale = state.timeLocale ? *state.timeLocale : LocalePatterns::icuLocale(QLocale());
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

QByteArray gregorian(const QByteArray& id) {
  char named[ULOC_FULLNAME_CAPACITY] = {};
  qstrncpy(named, id.constData(), sizeof named);
  UErrorCode status = U_ZERO_ERROR;
  uloc_setKeywordValue("calendar", "gregorian", named, sizeof named, &status);
  return QByteArray(named);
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

std::optional<QString> withSkeleton(const QDateTime& wallClock, std::u16string_view skeleton) {
  const QByteArray what = "skeleton " + QString::fromStdU16String(std::u16string(skeleton)).toUtf8();
  return formatKept(what, wallClock,
                    [&](const QByteArray& locale) { return openPattern(locale, bestPattern(locale, skeleton)); });
}

std::optional<QString> clockTime(const QDateTime& wallClock) {
  return formatKept("clock time", wallClock,
                    [](const QByteArray& locale) { return openPattern(locale, clockTimePattern(locale)); });
}

std::optional<QString> dateAndClockTime(const QDateTime& wallClock) {
  return formatKept("date and clock time", wallClock,
                    [](const QByteArray& locale) { return openPattern(locale, dateAndClockTimePattern(locale)); });
}

std::optional<QString> inStyle(const QDate& date, DateStyle style) {
  const UDateFormatStyle styles[] = {UDAT_SHORT, UDAT_MEDIUM, UDAT_LONG};
  const QByteArray what = "style " + QByteArray::number(int(style));
  return formatKept(what, QDateTime(date, QTime(12, 0)),
                    [&](const QByteArray& locale) { return openStyle(locale, styles[int(style)]); });
}
}  // namespace LocalePatterns
