#pragma once
// Shared pieces of the inline-answer tests: a pinned locale and clock, and a rate document.
#include <QByteArray>
#include <QDateTime>
#include <QLocale>
#include <QString>

#include "answers/Conversions.h"
#include "foundation/SearchResult.h"

namespace AnswersTest {
// Answers are written in the user's locale; the tables are in American English.
class EnglishLocale {
 public:
  EnglishLocale() : saved_(QLocale()) { QLocale::setDefault(QLocale(QStringLiteral("en_US"))); }
  ~EnglishLocale() { QLocale::setDefault(saved_); }
  EnglishLocale(const EnglishLocale&) = delete;
  EnglishLocale& operator=(const EnglishLocale&) = delete;

 private:
  QLocale saved_;
};

// Pins "now" for the conversions while alive.
class PinnedNow {
 public:
  explicit PinnedNow(const QDateTime& now) { Conversions::setNowForTesting(now); }
  ~PinnedNow() { Conversions::setNowForTesting(std::nullopt); }
  PinnedNow(const PinnedNow&) = delete;
  PinnedNow& operator=(const PinnedNow&) = delete;
};

// A rate document in the bank's layout.
inline QByteArray rateDocument(const QString& date, const QList<std::pair<QString, QString>>& rates) {
  QByteArray xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<gesmes:Envelope xmlns:gesmes=\"http://www.gesmes.org/xml/2002-08-01\" "
      "xmlns=\"http://www.ecb.int/vocabulary/2002-08-01/eurofxref\">\n"
      "\t<gesmes:subject>Reference rates</gesmes:subject>\n"
      "\t<gesmes:Sender><gesmes:name>European Central Bank</gesmes:name></gesmes:Sender>\n"
      "\t<Cube>\n\t\t<Cube time='" + date.toUtf8() + "'>\n";
  for (const auto& [code, rate] : rates) {
    xml += "\t\t\t<Cube currency='" + code.toUtf8() + "' rate='" + rate.toUtf8() + "'/>\n";
  }
  xml += "\t\t</Cube>\n\t</Cube>\n</gesmes:Envelope>\n";
  return xml;
}

// The identifiers, or the titles, of rows in their order.
inline QStringList ids(const QList<SearchResult>& rows) {
  QStringList out;
  for (const SearchResult& row : rows) out << row.id;
  return out;
}
inline QStringList titles(const QList<SearchResult>& rows) {
  QStringList out;
  for (const SearchResult& row : rows) out << row.title;
  return out;
}

inline QByteArray standardDocument() {
  return rateDocument(QStringLiteral("2024-05-17"), {{"USD", "1.0840"}, {"JPY", "169.21"}, {"GBP", "0.8520"},
                                                     {"INR", "90.32"}, {"CNY", "7.8345"}});
}
}  // namespace AnswersTest
