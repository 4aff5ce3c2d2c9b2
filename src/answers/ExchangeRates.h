#pragma once
// The euro reference rates that currency conversions use: the European Central Bank's daily
// document, downloaded at most once a day, kept as "fx-rates.xml" in the data folder and
// answered from memory. A test can name a local copy with BREVANE_FX_FIXTURE instead.
//
// Everything here runs on the main thread; the download itself runs on the network threads and
// its completion comes back to the main thread.
#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>
#include <utility>

class QNetworkAccessManager;
class QNetworkReply;

class ExchangeRates : public QObject {
  Q_OBJECT
 public:
  using Rates = QHash<QString, double>;  // units of a currency per euro; "EUR" is 1

  static ExchangeRates& shared();

  // The rates in memory (possibly empty), at once. Loads the fixture or the cache on first need
  // and starts a download when one is due; `onUpdate` runs on the main thread only when the
  // download this call started brings new rates.
  Rates current(std::function<void()> onUpdate);
  // The state report: origin, date, currencies, networkFetches, fixture, path, permissions.
  QString describe() const;

  const Rates& rates() const { return rates_; }
  QString rateDate() const { return rateDate_; }
  QString origin() const { return origin_; }
  int networkFetches() const { return networkFetches_; }
  bool fetching() const { return fetching_; }
  std::optional<QDateTime> lastAttempt() const { return lastAttempt_; }
  bool loadedCache() const { return loadedCache_; }

  // BREVANE_FX_FIXTURE when set and not empty, read once.
  static std::optional<QString> fixture();
  // The bank's daily document (HTTPS).
  static QUrl source();
  static QString cachePath();
  // The reference date and the rates of a document, or nothing when it is no rate document.
  static std::optional<std::pair<QString, Rates>> parse(const QByteArray& document);

  // A document larger than this is not the bank's daily file; the download is stopped.
  static constexpr qint64 kMaxDocumentBytes = 1 << 20;
  static constexpr int kTimeoutMs = 15000;
  static constexpr qint64 kFreshSeconds = 86400;
  static constexpr qint64 kRetrySeconds = 3600;

  // Back to the state of a fresh run (the fixture is read again). Tests only.
  void resetForTesting();
  // Points downloads elsewhere (a local test server); nothing restores the bank's address.
  static void setSourceForTesting(std::optional<QUrl> url);
  void setLastAttemptForTesting(std::optional<QDateTime> when) { lastAttempt_ = std::move(when); }

 private:
  ExchangeRates() = default;
  void refreshIfDue(std::function<void()> onUpdate);
  void apply(const QString& date, Rates rates, const QString& origin);
  static std::optional<QByteArray> readWhole(const QString& path);

  Rates rates_;
  QString rateDate_;
  QString origin_ = QStringLiteral("none");
  int networkFetches_ = 0;
  bool fetching_ = false;
  std::optional<QDateTime> lastAttempt_;
  bool loadedCache_ = false;
  std::optional<QDateTime> damagedCacheDate_;  // the date of a cache set aside at load
  QNetworkAccessManager* network_ = nullptr;
  QPointer<QNetworkReply> active_;
};
