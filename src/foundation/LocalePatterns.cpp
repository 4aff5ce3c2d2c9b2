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

// Formats with the user's locale's formatter for `what` (a skeleton or a style), opened by `open`
// the first time and kept: opening one reads the locale's calendar, number and pattern data, and
// a time answer words several on each keystroke. A formatter is not to be used by two threads at
// once, so it is used under the lock.
std::optional<QString> formatKept(const QByteArray& what, const QDateTime& wallClock,
                                  const std::function<UDateFormat*(const QByteArray& locale)>& open) {
  static std::mutex lock;
  static std::map<QByteArray, Format> kept;  // by the locale's tag and `what`; null where none opens
  const QLocale locale;
  const QByteArray key = locale.bcp47Name().toLatin1() + '|' + what;
  std::lock_guard guard(lock);
  auto it = kept.find(key);
  if (it == kept.end()) it = kept.emplace(key, Format(open(LocalePatterns::icuLocale(locale)), &udat_close)).first;
  if (!it->second) return std::nullopt;
  return format(it->second.get(), wallClock);
}
}  // namespace

namespace LocalePatterns {
QByteArray icuLocale(const QLocale& locale) {
  char id[ULOC_FULLNAME_CAPACITY] = {};
  UErrorCode status = U_ZERO_ERROR;
  const QByteArray tag = locale.bcp47Name().toLatin1();
  uloc_forLanguageTag(tag.constData(), id, sizeof id, nullptr, &status);
  if (U_FAILURE(status) || id[0] == 0) qstrncpy(id, "en_US", sizeof id);
  status = U_ZERO_ERROR;
  uloc_setKeywordValue("calendar", "gregorian", id, sizeof id, &status);
  return QByteArray(id);
}

std::optional<QString> withSkeleton(const QDateTime& wallClock, std::u16string_view skeleton) {
  const QByteArray what = "skeleton " + QString::fromStdU16String(std::u16string(skeleton)).toUtf8();
  return formatKept(what, wallClock, [&](const QByteArray& locale) -> UDateFormat* {
    const std::u16string pattern = bestPattern(locale, skeleton);
    if (pattern.empty()) return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    UDateFormat* opened = udat_open(UDAT_PATTERN, UDAT_PATTERN, locale.constData(), u"UTC", 3, pattern.data(),
                                    int32_t(pattern.size()), &status);
    if (U_SUCCESS(status)) return opened;
    udat_close(opened);
    return nullptr;
  });
}

std::optional<QString> inStyle(const QDate& date, DateStyle style) {
  const UDateFormatStyle styles[] = {UDAT_SHORT, UDAT_MEDIUM, UDAT_LONG};
  const QByteArray what = "style " + QByteArray::number(int(style));
  return formatKept(what, QDateTime(date, QTime(12, 0)), [&](const QByteArray& locale) -> UDateFormat* {
    UErrorCode status = U_ZERO_ERROR;
    UDateFormat* opened = udat_open(UDAT_NONE, styles[int(style)], locale.constData(), u"UTC", 3, nullptr, 0, &status);
    if (U_SUCCESS(status)) return opened;
    udat_close(opened);
    return nullptr;
  });
}
}  // namespace LocalePatterns
