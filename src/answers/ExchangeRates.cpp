#include "answers/ExchangeRates.h"

#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QXmlStreamReader>

#include "answers/AnswerText.h"
#include "foundation/PrivateStore.h"
#include "foundation/RegularFile.h"
#include "foundation/Testing.h"

namespace {
const QString kCacheName = QStringLiteral("fx-rates.xml");

std::optional<QUrl>& sourceOverride() {
  static std::optional<QUrl> url;
  return url;
}

std::optional<std::optional<QString>>& fixtureValue() {
  static std::optional<std::optional<QString>> value;
  return value;
}

// A rate is a decimal number above zero and finite: "inf", "nan" or an overflowing exponent
// would poison every conversion made with it.
std::optional<double> readRate(QStringView text) {
  const auto rate = AnswerText::strictDecimal(text);
  if (!rate || *rate <= 0) return std::nullopt;
  return rate;
}

// Reads the "Cube" elements of the bank's document: one carries the reference date in "time",
// the others a "currency" and its "rate". Nesting and every other element are ignored.
struct CubeReader {
  QString date;
  ExchangeRates::Rates rates;

  bool read(const QByteArray& document) {
    QXmlStreamReader xml(document);
    // Names are compared as written, prefix and all.
    xml.setNamespaceProcessing(false);
    while (!xml.atEnd()) {
      const QXmlStreamReader::TokenType token = xml.readNext();
      // The daily file has no document type; one that declares entities is not it.
      if (token == QXmlStreamReader::DTD || token == QXmlStreamReader::EntityReference) return false;
      if (token == QXmlStreamReader::StartElement) startElement(xml);
    }
    return !xml.hasError();
  }

  void startElement(const QXmlStreamReader& xml) {
    if (xml.qualifiedName() != u"Cube") return;
    const QXmlStreamAttributes attributes = xml.attributes();
    if (attributes.isEmpty()) return;
    if (attributes.hasAttribute(QStringLiteral("time"))) date = attributes.value(QStringLiteral("time")).toString();
    if (attributes.hasAttribute(QStringLiteral("currency")) && attributes.hasAttribute(QStringLiteral("rate"))) {
      const auto rate = readRate(attributes.value(QStringLiteral("rate")));
      if (!rate) return;
      rates.insert(attributes.value(QStringLiteral("currency")).toString().toUpper(), *rate);
    }
  }
};
}  // namespace

ExchangeRates& ExchangeRates::shared() {
  static ExchangeRates* instance = new ExchangeRates();
  return *instance;
}

std::optional<QString> ExchangeRates::fixture() {
  auto& value = fixtureValue();
  if (!value) {
    const QString path = qEnvironmentVariable("BREVANE_FX_FIXTURE");
    value = path.isEmpty() ? std::nullopt : std::optional<QString>(path);
  }
  return *value;
}

QUrl ExchangeRates::source() {
  if (sourceOverride()) return *sourceOverride();
  return QUrl(QStringLiteral("https://www.ecb.europa.eu/stats/eurofxref/eurofxref-daily.xml"));
}

void ExchangeRates::setSourceForTesting(std::optional<QUrl> url) { sourceOverride() = std::move(url); }

QString ExchangeRates::cachePath() { return PrivateStore::url(kCacheName); }

std::optional<std::pair<QString, ExchangeRates::Rates>> ExchangeRates::parse(const QByteArray& document) {
  if (document.size() > kMaxDocumentBytes) return std::nullopt;
  CubeReader reader;
  if (!reader.read(document) || reader.rates.isEmpty() || reader.date.isEmpty()) return std::nullopt;
  return std::make_pair(reader.date, reader.rates);
}

std::optional<QByteArray> ExchangeRates::readWhole(const QString& path) {
  // The daily document is a few kilobytes; never pull a huge file into memory.
  return RegularFile::read(path, kMaxDocumentBytes);
}

void ExchangeRates::apply(const QString& date, Rates rates, const QString& origin) {
  rateDate_ = date;
  rates_ = std::move(rates);
  rates_.insert(QStringLiteral("EUR"), 1.0);
  origin_ = origin;
}

ExchangeRates::Rates ExchangeRates::current(std::function<void()> onUpdate) {
  if (const auto path = fixture()) {
    if (rates_.isEmpty()) {
      if (const auto bytes = readWhole(*path)) {
        if (const auto parsed = parse(*bytes)) {
          apply(parsed->first, parsed->second, QStringLiteral("fixture"));
          // Written at once (a few kilobytes) so that a report right after sees the file.
          PrivateStore::write(*bytes, cachePath());
        }
      }
    }
    return rates_;
  }
  if (!loadedCache_) {
    loadedCache_ = true;
    // A cache that does not parse is set aside; its date still counts as the feed's clock for this
    // run, so a damaged cache does not bring a download any sooner than a good one would.
    const QFileInfo before(cachePath());
    if (before.exists()) damagedCacheDate_ = before.lastModified();
    PrivateStore::load(cachePath(), [this](const QByteArray& bytes) {
      const auto parsed = parse(bytes);
      if (parsed) {
        apply(parsed->first, parsed->second, QStringLiteral("cache"));
        damagedCacheDate_.reset();
      }
      return parsed.has_value();
    });
  }
  refreshIfDue(std::move(onUpdate));
  return rates_;
}

void ExchangeRates::refreshIfDue(std::function<void()> onUpdate) {
  if (fetching_ || Testing::controlEnabled() || Testing::isHeadless()) return;
  const QDateTime now = QDateTime::currentDateTimeUtc();
  const QFileInfo cache(cachePath());
  const std::optional<QDateTime> modified = cache.exists() ? std::optional(cache.lastModified()) : damagedCacheDate_;
  if (modified && modified->isValid() && modified->secsTo(now) < kFreshSeconds) return;
  if (lastAttempt_ && lastAttempt_->secsTo(now) < kRetrySeconds) return;

  fetching_ = true;
  lastAttempt_ = now;
  ++networkFetches_;

  if (!network_) network_ = new QNetworkAccessManager(this);
  QNetworkRequest request(source());
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  request.setTransferTimeout(kTimeoutMs);
  QNetworkReply* reply = network_->get(request);
  active_ = reply;

  connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
    if (received > kMaxDocumentBytes || total > kMaxDocumentBytes) reply->abort();
  });
  QPointer<ExchangeRates> self(this);
  connect(reply, &QNetworkReply::finished, this, [self, reply, onUpdate = std::move(onUpdate)] {
    reply->deleteLater();
    if (!self) return;
    self->fetching_ = false;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status != 200) return;
    const QByteArray body = reply->read(kMaxDocumentBytes + 1);
    const auto parsed = parse(body);
    if (!parsed) return;
    self->apply(parsed->first, parsed->second, QStringLiteral("network"));
    PrivateStore::write(body, cachePath());
    if (onUpdate) onUpdate();
  });
}

QString ExchangeRates::describe() const {
  const auto fixturePath = fixture();
  const QStringList lines = {
      QStringLiteral("origin: ") + origin_,
      QStringLiteral("date: ") + (rateDate_.isEmpty() ? QStringLiteral("none") : rateDate_),
      QStringLiteral("currencies: ") + QString::number(rates_.size()),
      QStringLiteral("networkFetches: ") + QString::number(networkFetches_),
      QStringLiteral("fixture: ") + fixturePath.value_or(QStringLiteral("none")),
      QStringLiteral("path: ") + cachePath(),
      QStringLiteral("permissions: ") + PrivateStore::permissions(cachePath()),
  };
  return lines.join(u'\n');
}

void ExchangeRates::resetForTesting() {
  fixtureValue().reset();
  rates_.clear();
  rateDate_.clear();
  origin_ = QStringLiteral("none");
  networkFetches_ = 0;
  fetching_ = false;
  lastAttempt_.reset();
  damagedCacheDate_.reset();
  loadedCache_ = false;
  // A download still under way must not land in the fresh state.
  if (active_) {
    disconnect(active_, nullptr, this, nullptr);
    active_->abort();
  }
}
