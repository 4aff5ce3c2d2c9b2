#include "foundation/LocalePatterns.h"

#include <unicode/udat.h>
#include <unicode/udatpg.h>
#include <unicode/uloc.h>

#include <QHash>
#include <QTimeZone>
#include <memory>
#include <mutex>
#include <string>

namespace {
// Kept per locale and skeleton: the generator reads the locale's data each time it opens.
std::u16string bestPattern(const QByteArray& locale, std::u16string_view skeleton) {
  static std::mutex lock;
  static QHash<QByteArray, std::u16string> patterns;
  const QByteArray key = locale + '|' + QString::fromStdU16String(std::u16string(skeleton)).toUtf8();
  std::lock_guard guard(lock);
  if (const auto it = patterns.constFind(key); it != patterns.constEnd()) return *it;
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
  patterns.insert(key, pattern);
  return pattern;
}

using Format = std::unique_ptr<UDateFormat, decltype(&udat_close)>;

// The wall clock given is read as UTC's and kept: the zone was settled before.
std::optional<QString> format(const Format& formatter, const QDateTime& wallClock) {
  const auto when = UDate(QDateTime(wallClock.date(), wallClock.time(), QTimeZone::utc()).toMSecsSinceEpoch());
  UErrorCode status = U_ZERO_ERROR;
  std::u16string text(64, u'\0');
  int32_t length = udat_format(formatter.get(), when, text.data(), int32_t(text.size()), nullptr, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    text.resize(size_t(length));
    length = udat_format(formatter.get(), when, text.data(), int32_t(text.size()), nullptr, &status);
  }
  if (U_FAILURE(status)) return std::nullopt;
  return QString::fromUtf16(text.data(), length);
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
  const QByteArray locale = icuLocale(QLocale());
  const std::u16string pattern = bestPattern(locale, skeleton);
  if (pattern.empty()) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  const Format formatter(
      udat_open(UDAT_PATTERN, UDAT_PATTERN, locale.constData(), u"UTC", 3, pattern.data(), int32_t(pattern.size()), &status),
      &udat_close);
  if (U_FAILURE(status)) return std::nullopt;
  return format(formatter, wallClock);
}

std::optional<QString> inStyle(const QDate& date, DateStyle style) {
  const QByteArray locale = icuLocale(QLocale());
  const UDateFormatStyle styles[] = {UDAT_SHORT, UDAT_MEDIUM, UDAT_LONG};
  UErrorCode status = U_ZERO_ERROR;
  const Format formatter(
      udat_open(UDAT_NONE, styles[int(style)], locale.constData(), u"UTC", 3, nullptr, 0, &status), &udat_close);
  if (U_FAILURE(status)) return std::nullopt;
  return format(formatter, QDateTime(date, QTime(12, 0)));
}
}  // namespace LocalePatterns
