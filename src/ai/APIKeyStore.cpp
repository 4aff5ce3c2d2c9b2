#include "ai/APIKeyStore.h"

#include <QStringDecoder>

#include "foundation/BrevaneLog.h"
#include "foundation/Characters.h"
#include "foundation/Testing.h"
#include "platform/dbus/SecretStore.h"

namespace {
const QString kBaseService = QStringLiteral("com.mirelquist.brevane");

QString ending(const QString& key) {
  const qsizetype count = Characters::count(key);
  if (count <= 4) return key;
  return key.mid(*Characters::endOfFirst(key, count - 4));
}

std::optional<QString> utf8(const QByteArray& bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) return std::nullopt;
  return text;
}

// Prompts to unlock the store are for a person; under the control channel an operation that
// would need one fails instead.
bool mayPrompt() { return !Testing::controlEnabled(); }
}  // namespace

APIKeyStore& APIKeyStore::shared() {
  static auto* instance = new APIKeyStore(kBaseService + Testing::storeSuffix());
  return *instance;
}

APIKeyStore::APIKeyStore(QString service) : service_(std::move(service)) {}

bool APIKeyStore::refusesRealItem() const { return Testing::controlEnabled() && service_ == kBaseService; }

bool APIKeyStore::hasKey() {
  {
    std::lock_guard guard(cacheLock_);
    if (standIn_) return standIn_->value.has_value();
    if (presence_) return *presence_;
  }
  const int32_t status = SecretStore::find(service_, account);
  // Only a definite answer is remembered: a store that is unreachable or failed is asked again.
  if (status != KeychainWrite::kSuccess && status != KeychainWrite::kItemNotFound) return false;
  std::lock_guard guard(cacheLock_);
  presence_ = status == KeychainWrite::kSuccess;
  return *presence_;
}

std::optional<QString> APIKeyStore::read() {
  {
    std::lock_guard guard(cacheLock_);
    if (standIn_) return standIn_->value;
  }
  QByteArray secret;
  if (SecretStore::read(service_, account, &secret, mayPrompt()) != KeychainWrite::kSuccess) return std::nullopt;
  return utf8(secret);
}

std::optional<QString> APIKeyStore::savedEnding() {
  {
    std::lock_guard guard(cacheLock_);
    if (standIn_) return standIn_->value ? std::optional(ending(*standIn_->value)) : std::nullopt;
  }
  SecretStore::ItemInfo info;
  if (SecretStore::find(service_, account, &info) != KeychainWrite::kSuccess) return std::nullopt;
  const QString comment = info.attributes.value(QStringLiteral("comment"));
  if (Characters::count(comment) != 4) return std::nullopt;
  return comment;
}

int32_t APIKeyStore::save(const QString& key) {
  if (refusesRealItem()) return -61;
  const QString trimmed = key.trimmed();
  if (trimmed.isEmpty()) return -50;
  const QVariantMap query{{QStringLiteral("service"), service_},
                          {QStringLiteral("account"), account},
                          {QStringLiteral("mayPrompt"), mayPrompt()}};
  const QVariantMap attributes{{QStringLiteral("data"), trimmed.toUtf8()},
                               {QStringLiteral("label"), QStringLiteral("Brevane OpenRouter API key")},
                               {QStringLiteral("description"), QStringLiteral("API key")},
                               {QStringLiteral("comment"), ending(trimmed)}};
  KeychainWrite::Calls calls;
  {
    std::lock_guard guard(cacheLock_);
    calls = standIn_ ? standInCalls() : KeychainWrite::system();
  }
  const int32_t status = KeychainWrite::save(query, attributes, calls);
  BrevaneLog::trace(QStringLiteral("api key store returned ") + QString::number(status));
  std::lock_guard guard(cacheLock_);
  if (status == KeychainWrite::kSuccess) presence_ = true;
  else presence_.reset();
  return status;
}

bool APIKeyStore::clear() {
  if (refusesRealItem()) return false;
  {
    std::lock_guard guard(cacheLock_);
    if (standIn_) {
      standIn_->value.reset();
      return true;
    }
  }
  const int32_t status = SecretStore::remove(service_, account, mayPrompt());
  BrevaneLog::trace(QStringLiteral("api key clear returned ") + QString::number(status));
  std::lock_guard guard(cacheLock_);
  const bool gone = status == KeychainWrite::kSuccess || status == KeychainWrite::kItemNotFound;
  // A store that could not be asked may still hold the key: the next question asks again.
  if (gone) presence_ = false;
  else presence_.reset();
  return gone;
}

QString APIKeyStore::saveProblem(int32_t status) {
  if (status == KeychainWrite::kInteractionNotAllowed) return lockedText;
  bool standIn = false;
  {
    std::lock_guard guard(cacheLock_);
    standIn = standIn_.has_value();
  }
  const QString failed =
      QStringLiteral("Secret store could not save the key (error ") + QString::number(status) + QStringLiteral(").");
  if (standIn) return failed;
  if (!SecretStore::available()) return noStoreText;
  return SecretStore::defaultCollectionUnlocked() ? failed : lockedText;
}

bool APIKeyStore::useStandIn(std::optional<int32_t> status) {
  if (!Testing::controlEnabled()) return false;
  std::lock_guard guard(cacheLock_);
  if (status) standIn_ = StandIn{*status, std::nullopt, std::nullopt, std::nullopt};
  else standIn_.reset();
  presence_.reset();
  return true;
}

bool APIKeyStore::failStandIn(const QString& operation, int32_t status) {
  std::lock_guard guard(cacheLock_);
  if (!standIn_) return false;
  if (operation == u"add") standIn_->failingAdd = status;
  else if (operation == u"update") standIn_->failingUpdate = status;
  else return false;
  return true;
}

QString APIKeyStore::legacyFixture(const QString& action, const QString& oldService, const QString& value) {
  const QString suffix = Testing::storeSuffix();
  if (!Testing::controlEnabled() || suffix.isEmpty() || !oldService.endsWith(suffix))
    return QStringLiteral("refused: fixture keys need the test channel and a store suffix");
  if (!SecretStore::defaultCollectionUnlocked()) return QStringLiteral("keychain locked");
  if (action == u"set") {
    SecretStore::remove(oldService, account, false);
    const int32_t status = SecretStore::add(oldService, account, value.toUtf8(), oldService, {}, false);
    if (status == KeychainWrite::kSuccess) return QStringLiteral("fixture key stored");
    return QStringLiteral("fixture key not stored (") + QString::number(status) + u')';
  }
  if (action == u"compare") {
    const auto secret = [](const QString& service) -> std::optional<QByteArray> {
      QByteArray bytes;
      if (SecretStore::read(service, account, &bytes, false) != KeychainWrite::kSuccess) return std::nullopt;
      return bytes;
    };
    const auto old = secret(oldService);
    const auto now = secret(service_);
    const auto presence = [](const auto& v) { return v ? QStringLiteral("present") : QStringLiteral("absent"); };
    return QStringLiteral("old: ") + presence(old) + QStringLiteral(", new: ") + presence(now) +
           QStringLiteral(", same value: ") + (old && now && *old == *now ? QStringLiteral("yes") : QStringLiteral("no"));
  }
  if (action == u"clear") {
    SecretStore::remove(oldService, account, false);
    SecretStore::remove(service_, account, false);
    std::lock_guard guard(cacheLock_);
    presence_ = false;
    return QStringLiteral("fixture keys cleared");
  }
  return QStringLiteral("usage: migration key set <value> | compare | clear");
}

KeychainWrite::Calls APIKeyStore::standInCalls() {
  KeychainWrite::Calls calls;
  calls.update = [this](const QVariantMap&, const QVariantMap& attributes) { return standInWrite(attributes, false); };
  calls.add = [this](const QVariantMap& item) { return standInWrite(item, true); };
  return calls;
}

int32_t APIKeyStore::standInWrite(const QVariantMap& item, bool adding) {
  std::lock_guard guard(cacheLock_);
  if (!standIn_) return KeychainWrite::kNotAvailable;
  const std::optional<int32_t> failing = adding ? standIn_->failingAdd : standIn_->failingUpdate;
  const int32_t r = failing.value_or(standIn_->status);
  if (r != 0) return r;
  if (!adding && !standIn_->value) return KeychainWrite::kItemNotFound;
  if (adding && standIn_->value) return KeychainWrite::kDuplicateItem;
  const QVariant data = item.value(QStringLiteral("data"));
  standIn_->value = data.typeId() == QMetaType::QByteArray ? utf8(data.toByteArray()) : std::nullopt;
  return 0;
}
