#pragma once
// Words every date and time in the locale a C library name gives ("zh_TW.UTF-8", "sr_RS@latin"),
// as the program does when LC_TIME names it, while alive.
#include <QByteArray>
#include <optional>

#include "foundation/LocalePatterns.h"

class TimeLocale {
 public:
  explicit TimeLocale(const QByteArray& glibcName) {
    LocalePatterns::useTimeLocale(LocalePatterns::icuTimeLocale("", glibcName, ""));
  }
  ~TimeLocale() { LocalePatterns::useTimeLocale(std::nullopt); }
  TimeLocale(const TimeLocale&) = delete;
  TimeLocale& operator=(const TimeLocale&) = delete;
};
