/*
 * Counts feature uses and search times for one day at a time, closes the day when the first event
 * of another arrives, and posts each closed day as a text report. Counting changes state_ under
 * lock_ and hands closed days to the main thread, where queue() fixes their text and sendIfDue()
 * posts the oldest one; finished() then removes it or sets a later attempt. The state is kept in a
 * JSON file written through io_, so unsent days outlive a restart. The sending flag, the network
 * session, the test address and the send log are used without the lock and belong to the main
 * thread.
 */
#include "updates/UsageData.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QTimer>
#include <QUuid>
#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/BrevaneLog.h"
#include "foundation/Defaults.h"
#include "foundation/MainThread.h"
#include "foundation/PrivateStore.h"
#include "foundation/Shutdown.h"
#include "foundation/Testing.h"
#include "foundation/Text.h"
#include "updates/UsagePayload.h"

namespace {
constexpr qint64 kSecondsPerDay = 86400;
// Day numbers beyond this many days from 1970 (about 270 million years) cannot be shown as a
// date; only a test moving the clock gets near them.
constexpr qint64 kDayLimit = 100'000'000'000;
// When the list reaches 2001 entries the oldest 1000 go, which leaves 1001. Trimming therefore
// happens once in a thousand searches and not at each one.
constexpr int kMaxLatencies = 2000;
constexpr int kLatenciesDropped = 1000;
// Equals the longer span sealedOf() counts over; a smaller limit would make that figure too low.
constexpr int kMaxActiveDays = 28;
constexpr int kMaxUnsent = 7;
constexpr int kMaxLogLines = 50;
// In seconds: six hours is the longest wait between two attempts.
constexpr double kMaxDelay = 21600;
// Seconds between 1970-01-01 and 2001-01-01, the reference date of the stored next attempt.
constexpr double kReferenceDate = 978307200;

// The counter's preferences.
const QString kEnabledKey = QStringLiteral("usageDataEnabled");
const QString kNoticeKey = QStringLiteral("usageDataNoticeShown");
const QString kInstallKey = QStringLiteral("usageDataInstallDay");

// Relies on the enum values running from 0 to kEventCount - 1 without gaps.
const std::array<UsageData::Event, UsageData::kEventCount> kAllEvents = [] {
  std::array<UsageData::Event, UsageData::kEventCount> all{};
  for (int i = 0; i < UsageData::kEventCount; ++i) all[i] = static_cast<UsageData::Event>(i);
  return all;
}();

// The position in this list is the enum value, so both must keep the same order. The names are
// also the keys of the counts in the stored file: after a rename, counts saved under the old name
// are no longer added to.
const std::array<const char*, UsageData::kEventCount> kEventNames = {
    "panelOpened", "search", "resultOpened", "appOpened", "fileOpened",
    "modeEverything", "modeAsk", "modeFiles", "modeClipboard",
    "assistantAsked", "conversationStarted",
    "aiCommandRun", "aiCommandFromSearch", "aiCommandFromServices", "aiCommandFromShortcut", "translationRun",
    "calculatorAnswered", "conversionAnswered", "naturalLanguageSearch", "contentSearch",
    "clipboardOpened", "clipboardCopied", "snippetUsed", "quicklinkOpened",
    "windowCommand", "menuCommand", "windowSwitched", "emojiCopied", "colorPicked", "systemCommand",
    "importRun", "settingsOpened",
};

QString newIdentifier() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

// A JSON number that is a whole 64-bit integer.
std::optional<qint64> wholeNumber(const QJsonValue& v) {
  if (!v.isDouble()) return std::nullopt;
  // toInteger returns the default for a fraction or a number out of range, so 3.5 yields the
  // sentinel and is refused. The price is that the smallest 64-bit value itself is refused as
  // well.
  const qint64 sentinel = std::numeric_limits<qint64>::min();
  const qint64 whole = v.toInteger(sentinel);
  if (whole != sentinel) return whole;
  return std::nullopt;
}

// One element that is not a whole number rejects the whole list.
std::optional<QList<qint64>> wholeNumbers(const QJsonValue& v) {
  if (!v.isArray()) return std::nullopt;
  QList<qint64> out;
  for (const QJsonValue& e : v.toArray()) {
    const auto n = wholeNumber(e);
    if (!n) return std::nullopt;
    out.append(*n);
  }
  return out;
}

// A sum can only overflow when both operands have the same sign, so the sign of b tells which end
// was passed. The largest value plus 1 stays the largest value.
qint64 saturatingAdd(qint64 a, qint64 b) {
  qint64 sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
  return sum;
}
}  // namespace

const QString UsageData::kReleaseEndpoint = QStringLiteral("https://usage.mirelquist.com/api/usage");

// MARK: events

const std::array<UsageData::Event, UsageData::kEventCount>& UsageData::allEvents() { return kAllEvents; }

QString UsageData::rawValue(Event e) { return QString::fromLatin1(kEventNames[static_cast<int>(e)]); }

std::optional<UsageData::Event> UsageData::eventFromRaw(const QString& text) {
  for (int i = 0; i < kEventCount; ++i)
    if (text == QLatin1String(kEventNames[i])) return static_cast<Event>(i);
  return std::nullopt;
}

// MARK: the stored file

QByteArray UsageData::encode(const Stored& state) {
  QJsonObject counts;
  for (const auto& [name, count] : state.counts) counts.insert(name, count);
  QJsonArray latencies;
  for (const qint64 v : state.latencies) latencies.append(v);
  QJsonArray active;
  for (const qint64 d : state.activeDays) active.append(d);
  QJsonArray unsent;
  for (const Pending& p : state.unsent)
    unsent.append(QJsonObject{{QStringLiteral("day"), p.day}, {QStringLiteral("text"), p.text}});
  QJsonObject o{
      {QStringLiteral("day"), state.day},
      {QStringLiteral("identifier"), state.identifier},
      {QStringLiteral("counts"), counts},
      {QStringLiteral("latencies"), latencies},
      {QStringLiteral("activeDays"), active},
      {QStringLiteral("unsent"), unsent},
      {QStringLiteral("failures"), state.failures},
  };
  // The file holds seconds since 2001 while memory holds seconds since 1970: 978307260 is stored
  // as 60, and decode() adds the difference back. Without a planned attempt the key is left out.
  if (state.nextAttempt) o.insert(QStringLiteral("nextAttempt"), *state.nextAttempt - kReferenceDate);
  return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// All or nothing: a missing key, a wrong type or a single bad entry gives no state at all, so a
// half-read file is never counted on. Only nextAttempt may be absent, and unknown keys are
// ignored.
std::optional<UsageData::Stored> UsageData::decode(const QByteArray& json) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  const QJsonObject o = doc.object();
  Stored s;
  const auto day = wholeNumber(o.value(QStringLiteral("day")));
  const QJsonValue identifier = o.value(QStringLiteral("identifier"));
  const QJsonValue counts = o.value(QStringLiteral("counts"));
  const auto latencies = wholeNumbers(o.value(QStringLiteral("latencies")));
  const auto active = wholeNumbers(o.value(QStringLiteral("activeDays")));
  const QJsonValue unsent = o.value(QStringLiteral("unsent"));
  const auto failures = wholeNumber(o.value(QStringLiteral("failures")));
  if (!day || !identifier.isString() || !counts.isObject() || !latencies || !active || !unsent.isArray() || !failures)
    return std::nullopt;
  s.day = *day;
  s.identifier = identifier.toString();
  const QJsonObject countObject = counts.toObject();
  for (auto it = countObject.begin(); it != countObject.end(); ++it) {
    const auto n = wholeNumber(it.value());
    if (!n) return std::nullopt;
    s.counts[it.key()] = *n;
  }
  s.latencies = *latencies;
  s.activeDays = *active;
  for (const QJsonValue& e : unsent.toArray()) {
    if (!e.isObject()) return std::nullopt;
    const auto pendingDay = wholeNumber(e.toObject().value(QStringLiteral("day")));
    const QJsonValue text = e.toObject().value(QStringLiteral("text"));
    if (!pendingDay || !text.isString()) return std::nullopt;
    s.unsent.append(Pending{*pendingDay, text.toString()});
  }
  s.failures = *failures;
  // Absent and null both mean that no attempt is planned; any other type rejects the file.
  const QJsonValue next = o.value(QStringLiteral("nextAttempt"));
  if (next.isDouble()) {
    if (!std::isfinite(next.toDouble())) return std::nullopt;
    s.nextAttempt = next.toDouble() + kReferenceDate;
  } else if (!next.isUndefined() && !next.isNull()) {
    return std::nullopt;
  }
  return s;
}

// MARK: start

UsageData& UsageData::shared() {
  // Never destroyed: the last counts are written by the exit hook instead.
  static UsageData* instance = [] {
    auto* usage = new UsageData(Options{&PrivateStore::defaults(), PrivateStore::url(QStringLiteral("usage-data.json")), {}});
    Shutdown::onExit([usage] { usage->finishWrites(); });
    return usage;
  }();
  return *instance;
}

UsageData::UsageData(Options options)
    : defaults_(options.defaults ? *options.defaults : PrivateStore::defaults()),
      storeURL_(std::move(options.storePath)),
      clock_(std::move(options.clock)) {
  if (!clock_) clock_ = [] { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0; };
  // Counting is on until the preference has been stored once.
  enabled_ = defaults_.contains(kEnabledKey) ? defaults_.boolValue(kEnabledKey) : true;
  const qint64 today = dayAt(now());
  std::optional<Stored> stored;
  PrivateStore::load(storeURL_, [&](const QByteArray& bytes) {
    stored = decode(bytes);
    return stored.has_value();
  });
  // A stored state from an earlier day is taken over as it is. The first event recorded after the
  // start finds the day changed, and roll() closes it then.
  state_ = stored ? std::move(*stored) : freshState(today);
  // Written only when absent, so later starts keep the first day.
  if (!defaults_.contains(kInstallKey)) defaults_.set(kInstallKey, today);
  defaults_.remove(QStringLiteral("usageDataDay"));
  defaults_.remove(QStringLiteral("usageDataIdentifier"));
}

UsageData::~UsageData() {
  // Goes first, so that calls still waiting through onMain() find the object gone and do nothing.
  // The last write comes before the session is deleted and needs nothing from it.
  alive_.reset();
  finishWrites();
  if (session_) delete session_.data();
}

void UsageData::finishWrites() {
  // A delayed save still waiting would be lost with the queue; write it now.
  bool pending = false;
  {
    std::lock_guard guard(lock_);
    pending = saveScheduled_;
  }
  if (pending) io_.sync([this] { write(); });
  io_.flush();
}

// MARK: days

double UsageData::now() const { return clock_(); }

// Days are counted from 1970 and change at midnight UTC. Rounding down matters before 1970: second
// 86399 is day 0, 86400 is day 1 and -1 is day -1, where a plain cast would give 0.
qint64 UsageData::dayAt(double seconds) const {
  const double day = std::floor(seconds / kSecondsPerDay);
  if (!(day > -static_cast<double>(kDayLimit))) return -kDayLimit;  // also NaN
  if (day > static_cast<double>(kDayLimit)) return kDayLimit;
  return static_cast<qint64>(day);
}

// Only the day follows the offset set by advanceClock(). Retry times use now() without it, so
// moving the days forward does not make a waiting retry due.
qint64 UsageData::today() const { return dayAt(now() + clockOffset_.load()); }

QString UsageData::dayStamp(qint64 day) {
  return QDate(1970, 1, 1).addDays(std::clamp(day, -kDayLimit, kDayLimit)).toString(QStringLiteral("yyyy-MM-dd"));
}

// Counts the entries of the last span days, endingOn included: for day 100 and a span of 7 these
// are days 94 to 100. An entry listed twice counts twice.
qint64 UsageData::activeDays(const QList<qint64>& days, qint64 endingOn, qint64 span) {
  // end - span < d <= end, written so that no subtraction can overflow.
  return std::count_if(days.begin(), days.end(), [&](qint64 d) {
    if (d > endingOn) return false;
    qint64 distance = 0;
    // A distance too large for 64 bits is certainly outside the span.
    if (__builtin_sub_overflow(endingOn, d, &distance)) return false;
    return distance < span;
  });
}

// Adds to the offset already set, and a negative number moves back. A result that is not finite or
// lies beyond the day limit is refused and leaves the old offset in place.
bool UsageData::advanceClock(double days) {
  const double offset = clockOffset_.load() + days * kSecondsPerDay;
  if (!std::isfinite(offset)) return false;
  const double day = std::floor((now() + offset) / kSecondsPerDay);
  if (!(std::abs(day) <= static_cast<double>(kDayLimit))) return false;
  clockOffset_.store(offset);
  return true;
}

// Everything except the day and the identifier starts empty, so assigning this state also forgets
// active days, unsent reports and the retry schedule.
UsageData::Stored UsageData::freshState(qint64 day) const {
  Stored s;
  s.day = day;
  s.identifier = newIdentifier();
  return s;
}

UsageData::Sealed UsageData::sealedOf(const Stored& state) {
  // Both spans end on the day being reported, not on today, so a day closed late still gets its
  // own figures.
  return Sealed{state.day, state.identifier, state.counts, state.latencies,
                activeDays(state.activeDays, state.day, 7), activeDays(state.activeDays, state.day, 28)};
}

// Call with lock_ held. Moves the state to the given day and returns the one just left, but only
// when time went forward and something was counted. If the clock went back, or there were only
// latencies, the old figures are dropped without a report. Active days and unsent reports carry
// over; the identifier is replaced, so it differs from one day to the next.
std::optional<UsageData::Sealed> UsageData::roll(qint64 day) {
  if (day == state_.day) return std::nullopt;
  std::optional<Sealed> sealed;
  if (state_.day < day && !state_.counts.empty()) sealed = sealedOf(state_);
  state_.day = day;
  state_.identifier = newIdentifier();
  state_.counts.clear();
  state_.latencies.clear();
  return sealed;
}

// MARK: counting

void UsageData::record(Event e, qint64 times) {
  // Zero or a negative number still counts as one use.
  times = std::max<qint64>(times, 1);
  const qint64 day = today();
  std::optional<Sealed> sealed;
  {
    std::lock_guard guard(lock_);
    if (!enabled_) return;
    // Must come before the count is touched, or the first event of a new day would be added to the
    // old one.
    sealed = roll(day);
    qint64& count = state_.counts[rawValue(e)];
    count = saturatingAdd(count, times);
    // Looking at the last entry is enough to list a day once, however often the panel is opened,
    // because days are appended as they come.
    if (e == Event::panelOpened && (state_.activeDays.isEmpty() || state_.activeDays.last() != day)) {
      state_.activeDays.append(day);
      if (state_.activeDays.size() > kMaxActiveDays)
        state_.activeDays.remove(0, state_.activeDays.size() - kMaxActiveDays);
    }
  }
  // Called after the block because scheduleSave() takes lock_ itself.
  scheduleSave();
  if (e != Event::panelOpened && !sealed) return;
  // Every panel opening tries to send; more attempts than the log keeps cannot differ.
  const qint64 attempts = e == Event::panelOpened ? std::min<qint64>(times, kMaxLogLines + 1) : 1;
  // Queueing goes before sending, so the opening that closes yesterday can already send
  // yesterday's report. Once an attempt has posted something, sending_ makes the remaining rounds
  // return at once.
  onMain([this, sealed = std::move(sealed), attempts] {
    if (sealed) queue(*sealed);
    for (qint64 i = 0; i < attempts; ++i) sendIfDue();
  });
}

void UsageData::recordSearchLatency(qint64 microseconds) {
  const qint64 day = today();
  std::optional<Sealed> sealed;
  {
    std::lock_guard guard(lock_);
    if (!enabled_) return;
    sealed = roll(day);
    state_.latencies.append(microseconds);
    if (state_.latencies.size() > kMaxLatencies) state_.latencies.remove(0, kLatenciesDropped);
  }
  scheduleSave();
  // A day closed here is queued but not sent; it leaves with a later call of sendIfDue(), for
  // example at the next panel opening.
  if (sealed) onMain([this, sealed = std::move(*sealed)] { queue(sealed); });
}

bool UsageData::isEnabled() const {
  std::lock_guard guard(lock_);
  return enabled_;
}

// Switching off replaces the state, which discards counts, active days and unsent reports, and the
// save that follows deletes the file because write() sees enabled_ false. Switching on keeps the
// state in memory and writes it out.
void UsageData::setEnabled(bool on) {
  defaults_.set(kEnabledKey, on);
  const qint64 day = today();
  {
    std::lock_guard guard(lock_);
    enabled_ = on;
    if (!on) state_ = freshState(day);
  }
  saveNow();
}

// The preference may come back as any of several number types. A double is accepted only when it
// is whole and below 9.0e15, which is under 2^53, so the cast is exact. Anything else reads as
// unknown.
std::optional<qint64> UsageData::installDay() const {
  const QVariant v = defaults_.value(kInstallKey);
  switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong: return v.toLongLong();
    case QMetaType::Double: {
      const double d = v.toDouble();
      if (std::isfinite(d) && d == std::floor(d) && std::abs(d) < 9.0e15) return static_cast<qint64>(d);
      return std::nullopt;
    }
    default: return std::nullopt;
  }
}

bool UsageData::noticeShown() const { return defaults_.boolValue(kNoticeKey); }

void UsageData::setNoticeShown(bool shown) { defaults_.set(kNoticeKey, shown); }

// The text is made once, here, so each retry sends the same words. Facts such as the install day
// are therefore those of the moment of queueing. It is built before lock_ is taken.
void UsageData::queue(const Sealed& sealed) {
  const QString text = payloadText(sealed);
  {
    std::lock_guard guard(lock_);
    // Switching off in the meantime forgot this day with everything else.
    if (!enabled_) return;
    state_.unsent.append(Pending{sealed.day, text});
    // With an eighth day waiting, the oldest is given up.
    if (state_.unsent.size() > kMaxUnsent) state_.unsent.remove(0, state_.unsent.size() - kMaxUnsent);
  }
  saveNow();
}

// MARK: saving

void UsageData::scheduleSave() {
  {
    std::lock_guard guard(lock_);
    // A save is already on its way and will take this change along, so a burst of events costs one
    // write a second at most.
    if (saveScheduled_) return;
    saveScheduled_ = true;
  }
  io_.asyncAfter(std::chrono::milliseconds(1000), [this] { write(); });
}

void UsageData::saveNow() {
  io_.async([this] { write(); });
}

// Runs on io_. The flag is cleared in the same locked step that copies the state: a change made
// after the copy finds it false and schedules another save, so it can't be missed. Encoding and
// disk work happen outside the lock, so counting does not wait for them.
void UsageData::write() {
  Stored copy;
  bool on = false;
  {
    std::lock_guard guard(lock_);
    saveScheduled_ = false;
    copy = state_;
    on = enabled_;
  }
  if (on)
    PrivateStore::write(encode(copy), storeURL_);
  else
    PrivateStore::remove(storeURL_);
}

void UsageData::waitForWrites() { io_.flush(); }

UsageData::Stored UsageData::stateForTesting() const {
  std::lock_guard guard(lock_);
  return state_;
}

// MARK: the report

QString UsageData::payloadText(const Sealed& sealed) const {
  return UsagePayload::text(sealed, UsagePayload::currentFacts(defaults_, installDay()));
}

// Returns the oldest waiting report as it will be sent, marked false, or, when none waits, a
// preview of the day being counted, marked true. The preview is built from the current state and
// leaves it unchanged.
UsageData::NextPayload UsageData::nextPayload() const {
  Sealed today;
  {
    std::lock_guard guard(lock_);
    if (!state_.unsent.isEmpty()) return {false, state_.unsent.first().text};
    today = sealedOf(state_);
  }
  return {true, payloadText(today)};
}

// MARK: sending

bool UsageData::usesTestEndpoint() const { return Testing::controlEnabled() || Testing::isHeadless(); }

QString UsageData::endpointText() const {
  if (!usesTestEndpoint()) return kReleaseEndpoint;
  return testEndpointText();
}

QString UsageData::testEndpointText() const {
  return testEndpoint_ ? testEndpoint_->toString(QUrl::FullyEncoded) : QStringLiteral("none");
}

// Works only under the control channel. "none" clears the address, and a text that is refused
// leaves the previous one in place.
bool UsageData::setTestEndpoint(const QString& text) {
  if (!Testing::controlEnabled()) return false;
  if (text == u"none") {
    testEndpoint_.reset();
    return true;
  }
  if (!Testing::isTestEndpoint(text)) return false;
  testEndpoint_ = QUrl(text, QUrl::StrictMode);
  return true;
}

// Runs fn on the main thread unless the object has gone by then. A negative delay means as soon as
// possible; zero or more goes through the timer.
void UsageData::onMain(std::function<void()> fn, int delayMs) {
  std::weak_ptr<int> alive = alive_;
  auto guarded = [alive, fn = std::move(fn)] {
    if (alive.lock()) fn();
  };
  if (delayMs < 0)
    MainThread::async(std::move(guarded));
  else
    MainThread::after(delayMs, std::move(guarded));
}

// Main thread only. Posts at most one report, the oldest, and returns quietly when there is
// nothing to do. sending_ stays set from the post until the reply is handled, so two calls can't
// send the same day twice.
void UsageData::sendIfDue() {
  if (sending_ || !isEnabled()) return;
  const qint64 day = today();
  std::optional<Pending> entry;
  std::optional<double> nextAttempt;
  {
    std::lock_guard guard(lock_);
    // Keeps reports from today back to eight days ago: on day 100, days 92 to 100 stay. Days in
    // the future, which a clock set back can leave behind, are dropped too.
    state_.unsent.removeIf([day](const Pending& p) { return p.day > day || p.day < day - 8; });
    if (!state_.unsent.isEmpty()) entry = state_.unsent.first();
    nextAttempt = state_.nextAttempt;
  }
  if (!entry) return;

  QUrl endpoint(kReleaseEndpoint);
  // A test run without an address stops here with a line in the log and does not fall back to the
  // release address. This comes before the retry time is looked at, so the line appears even while
  // a retry is waiting.
  if (usesTestEndpoint()) {
    if (!testEndpoint_) {
      note(QStringLiteral("not sent ") + dayStamp(entry->day) + QStringLiteral(": no endpoint under the test channel"));
      return;
    }
    endpoint = *testEndpoint_;
  }
  if (nextAttempt && now() < *nextAttempt) return;

  sending_ = true;
  if (!session_) {
    // An ephemeral client: no cache, no cookies, nothing kept on disk. It belongs to the
    // application object so it is gone before the event system is.
    session_ = new QNetworkAccessManager(QCoreApplication::instance());
    session_->setCookieJar(nullptr);
    session_->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
  }
  // A report to a loopback test server never goes through a proxy.
  const bool loopback = endpoint.host() == u"127.0.0.1" || endpoint.host() == u"localhost";
  // Set before each post, because the session is reused and the test address may have changed
  // since.
  session_->setProxy(loopback ? QNetworkProxy(QNetworkProxy::NoProxy) : QNetworkProxy(QNetworkProxy::DefaultProxy));

  QNetworkRequest request(endpoint);
  request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
  // Ends a transfer that has been without progress for 15 seconds. A slow but steady one would
  // pass this, which is why the timer below limits the total.
  request.setTransferTimeout(15000);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  QNetworkReply* reply = session_->post(request, entry->text.toUtf8());
  // The whole exchange may take a minute at most.
  QTimer::singleShot(60000, reply, [reply] { reply->abort(); });
  // With session_ as context the connection ends when the session is deleted. The lambda keeps its
  // own copy of the report, since the list may change while the request is under way.
  QObject::connect(reply, &QNetworkReply::finished, session_, [this, reply, sent = *entry] {
    reply->deleteLater();
    // A request cut off because the program is quitting is no failure of the endpoint: the day
    // simply waits for the next run.
    if (QCoreApplication::closingDown()) {
      sending_ = false;
      return;
    }
    // The attribute is missing when no HTTP answer came, as after a timeout or an abort; the empty
    // status then counts as a failure.
    const QVariant code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    std::optional<int> status;
    if (code.isValid()) status = code.toInt();
    finished(sent, status);
  });
}

// Sorts the answer into three cases: any 2xx removes the report and clears the failures, 400 and
// 413 remove it without being a success, and everything else keeps it and plans a retry. State
// changes happen under lock_; logging, saving and the next send follow after it is released, since
// they take it again.
void UsageData::finished(const Pending& pending, std::optional<int> status) {
  sending_ = false;
  const QString stamp = dayStamp(pending.day);
  QString outcome;
  std::optional<int> retryMs;
  bool sendNext = false;
  {
    std::lock_guard guard(lock_);
    if (status && *status >= 200 && *status <= 299) {
      // Removed by value and not by position, because a day queued meanwhile may have pushed
      // entries off the front.
      state_.unsent.removeAll(pending);
      state_.failures = 0;
      state_.nextAttempt.reset();
      outcome = QStringLiteral("sent %1: %2").arg(stamp).arg(*status);
    } else if (status && (*status == 400 || *status == 413)) {
      // The server refused the content, and the same text would be sent again, so it is dropped.
      // The failure count stays as it was, and the next report follows at once only if that count
      // is zero.
      state_.unsent.removeAll(pending);
      outcome = QStringLiteral("dropped %1: %2").arg(stamp).arg(*status);
    } else {
      // The wait doubles with each failure in a row. With a base of 60 seconds it goes 60, 120,
      // 240 and so on; the ninth failure waits 15360, and the tenth would wait 30720 but is held
      // at 21600.
      const qint64 f = state_.failures;
      state_.failures = saturatingAdd(f, 1);
      // Past 2^64 the product is already far above the cap; keeping the exponent small keeps a
      // zero base from turning into NaN.
      double delay = std::min(retryBase_ * std::pow(2.0, static_cast<double>(std::clamp<qint64>(f, 0, 64))), kMaxDelay);
      if (!(delay > 0)) delay = 0;  // a negative or NaN base retries at once
      state_.nextAttempt = now() + delay;
      outcome = QStringLiteral("failed %1: %2, next try in %3 seconds")
                    .arg(stamp, status ? QString::number(*status) : QStringLiteral("no answer"))
                    .arg(static_cast<qint64>(delay));
      // The cap also keeps this in range: 21600 seconds are 21600000 milliseconds, which fits an
      // int.
      retryMs = static_cast<int>(std::ceil(delay * 1000));
    }
    sendNext = state_.failures == 0 && !state_.unsent.isEmpty();
  }
  BrevaneLog::trace(QStringLiteral("usage data: ") + outcome);
  note(outcome);
  // Saved without the one-second delay, so a report that was accepted is unlikely to be still in
  // the file at the next start.
  saveNow();
  if (retryMs) onMain([this] { retryWhenDue(); }, *retryMs);
  // After a success the queue empties one report at a time, each reply starting the next post.
  if (sendNext) sendIfDue();
}

void UsageData::retryWhenDue() {
  // The timer runs on the monotonic clock and the next attempt is a wall-clock time: a timer
  // that fires a little early waits for the rest instead of giving the retry up.
  std::optional<double> next;
  {
    std::lock_guard guard(lock_);
    next = state_.nextAttempt;
  }
  // No planned attempt, for example after a success in the meantime, counts as due, and
  // sendIfDue() decides whether anything is left to send.
  const double remaining = next ? *next - now() : 0;
  if (remaining > 0) {
    // Limited to six hours per round, so a wall clock set far back can't overflow the int. The
    // next round measures again.
    onMain([this] { retryWhenDue(); }, static_cast<int>(std::ceil(std::min(remaining, kMaxDelay) * 1000)));
    return;
  }
  sendIfDue();
}

// Keeps the newest 50 lines.
void UsageData::note(const QString& outcome) {
  sendLog_.append(outcome);
  if (sendLog_.size() > kMaxLogLines) sendLog_.remove(0, sendLog_.size() - kMaxLogLines);
}

// MARK: reports

QString UsageData::describe() const {
  // Works on a copy, so the lock is free again before installDay() reads the preferences and the
  // text is put together.
  Stored copy;
  bool on = false;
  {
    std::lock_guard guard(lock_);
    copy = state_;
    on = enabled_;
  }
  const auto install = installDay();
  const QString installed = install ? dayStamp(*install) : QStringLiteral("unknown");
  QStringList active;
  for (const qint64 d : copy.activeDays) active << dayStamp(d);
  QStringList unsent;
  for (const Pending& p : copy.unsent) unsent << dayStamp(p.day);
  QString retryIn = QStringLiteral("none");
  // Rounded up and never below zero: 1.2 seconds left shows as 2, and a time already past shows as
  // 0.
  if (copy.nextAttempt) retryIn = QString::number(static_cast<qint64>(std::max(0.0, std::ceil(*copy.nextAttempt - now()))));
  return QStringList{
      QStringLiteral("enabled: ") + Text::boolean(on),
      QStringLiteral("today: ") + dayStamp(today()),
      QStringLiteral("counting: ") + dayStamp(copy.day),
      QStringLiteral("installed: ") + installed,
      QStringLiteral("active: ") + active.join(u' '),
      QStringLiteral("unsent: ") + QString::number(copy.unsent.size()) + u' ' + unsent.join(u' '),
      QStringLiteral("failures: ") + QString::number(copy.failures),
      QStringLiteral("retryIn: ") + retryIn,
      QStringLiteral("endpoint: ") + endpointText(),
      QStringLiteral("sending: ") + Text::boolean(sending_),
  }.join(u'\n');
}

// Reports what is in the file and not what is in memory, after letting io_ catch up. A missing
// file and one that does not decode both give "none".
QString UsageData::storedSummary() {
  waitForWrites();
  std::optional<Stored> stored;
  if (const auto bytes = PrivateStore::readOwnFile(storeURL_)) stored = decode(*bytes);
  if (!stored) return QStringLiteral("stored: none");
  QStringList pairs;
  for (const auto& [name, count] : stored->counts) pairs << name + u'=' + QString::number(count);
  return QStringLiteral("stored: day %1, counts %2, unsent %3, active %4")
      .arg(dayStamp(stored->day), pairs.isEmpty() ? QStringLiteral("none") : pairs.join(u','))
      .arg(stored->unsent.size())
      .arg(stored->activeDays.size());
}

QString UsageData::storedText() {
  waitForWrites();
  const auto bytes = PrivateStore::readOwnFile(storeURL_);
  if (!bytes) return {};
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder(*bytes);
  // Bytes that are not valid UTF-8 give the same empty text as a missing file, not a text with
  // replacement characters.
  return decoder.hasError() ? QString() : text;
}

QStringList UsageData::unsentTexts() const {
  std::lock_guard guard(lock_);
  QStringList texts;
  for (const Pending& p : state_.unsent) texts << p.text;
  return texts;
}

// MARK: the notice

QString UsageData::noticeTitle() { return QStringLiteral("Brevane counts how it is used"); }

// The last week and last month named here are the spans of 7 and 28 days that sealedOf() counts,
// so a change to either has to be made in both places.
QString UsageData::noticeText() {
  // Shown in the notice and reported to the control channel: in this desktop's words.
  return QStringLiteral(
      "Brevane counts how it is used, so its rough edges can be found and fixed.\n\n"
      "Once a day it sends: which features were used and roughly how often (counted, never what was in "
      "them), how many days in the last week and the last month Brevane was used, how long ago it was "
      "installed as a range, the versions of Brevane and of the Linux distribution, the kind of computer and "
      "its processor family, how fast searches were, how many files are indexed as a range, and which "
      "assistant is set up.\n\n"
      "It never sends anything typed or found: no search text, file or folder names, paths, clipboard "
      "contents, window titles, questions or answers.\n\n"
      "Settings, under Privacy, shows the exact text of what is sent, and can turn this off, now or later.");
}
