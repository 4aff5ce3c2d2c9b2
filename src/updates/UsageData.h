#pragma once
// The anonymous usage counter: counts named events per UTC day, seals each finished day into the
// JSON text of its report, keeps up to seven such days until they are sent, and sends them with
// back-off. Everything persisted lives in one small JSON file in the private data folder.
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "foundation/SerialQueue.h"
#include "updates/UsagePayload.h"

class Defaults;
class QNetworkAccessManager;

class UsageData {
 public:
  // The events features record; the raw value of each is its name.
  enum class Event {
    panelOpened, search, resultOpened, appOpened, fileOpened,
    modeEverything, modeAsk, modeFiles, modeClipboard,
    assistantAsked, conversationStarted,
    aiCommandRun, aiCommandFromSearch, aiCommandFromServices, aiCommandFromShortcut, translationRun,
    calculatorAnswered, conversionAnswered, naturalLanguageSearch, contentSearch,
    clipboardOpened, clipboardCopied, snippetUsed, quicklinkOpened,
    windowCommand, menuCommand, windowSwitched, emojiCopied, colorPicked, systemCommand,
    importRun, settingsOpened,
  };
  static constexpr int kEventCount = 32;
  static const std::array<Event, kEventCount>& allEvents();
  static QString rawValue(Event e);
  // Exact and case-sensitive; nothing for any other text.
  static std::optional<Event> eventFromRaw(const QString& text);

  // A sealed day waiting to be sent, with the exact text that will be sent.
  struct Pending {
    qint64 day = 0;
    QString text;
    bool operator==(const Pending&) const = default;
  };

  // Everything persisted in usage-data.json.
  struct Stored {
    qint64 day = 0;
    QString identifier;
    std::map<QString, qint64> counts;
    QList<qint64> latencies;
    QList<qint64> activeDays;
    QList<Pending> unsent;
    qint64 failures = 0;
    std::optional<double> nextAttempt;  // seconds since 1970, real clock
  };
  static QByteArray encode(const Stored& state);
  static std::optional<Stored> decode(const QByteArray& json);

  // Where a counter keeps its things; the shared counter uses the program's own.
  struct Options {
    Defaults* defaults = nullptr;
    QString storePath;
    std::function<double()> clock;  // real seconds since 1970; the system clock when empty
  };

  static UsageData& shared();
  explicit UsageData(Options options);
  ~UsageData();
  UsageData(const UsageData&) = delete;
  UsageData& operator=(const UsageData&) = delete;

  // Counts the event for today (any thread; returns at once). `times` counts it that often, as
  // that many single calls would.
  void record(Event e, qint64 times = 1);
  // Keeps one instant-search duration for today (main thread).
  void recordSearchLatency(qint64 microseconds);

  bool isEnabled() const;
  // Switching off forgets everything counted, unsent days included, and deletes the file.
  void setEnabled(bool on);

  // The day of the first start that had a counter; nothing when absent or not a whole number.
  std::optional<qint64> installDay() const;
  bool noticeShown() const;
  void setNoticeShown(bool shown);

  static QString dayStamp(qint64 day);
  static qint64 activeDays(const QList<qint64>& days, qint64 endingOn, qint64 span);
  // Today's day number with the test clock offset.
  qint64 today() const;

  // The report that goes out next: the oldest waiting day, or today so far.
  struct NextPayload {
    bool isToday = true;
    QString text;
  };
  NextPayload nextPayload() const;
  // Sends the oldest waiting day when one is due (main thread).
  void sendIfDue();

  // Test hooks, effective only under the control channel where they say so.
  bool setTestEndpoint(const QString& text);  // "none" clears; an http address on the loopback
  QString testEndpointText() const;           // "none" when there is none
  // Moves the counter's clock by whole or fractional days; false (and nothing changes) when
  // today's day number would leave the range a day stamp can show.
  bool advanceClock(double days);
  void setRetryBase(double seconds) { retryBase_ = seconds; }

  // Reports for the control channel.
  QString describe() const;
  QString storedSummary();
  QString storedText();  // the file as UTF-8 text, empty when missing or not UTF-8
  QStringList unsentTexts() const;
  QStringList sendLog() const { return sendLog_; }
  // Waits until every write already handed to the I/O queue has finished.
  void waitForWrites();
  // Writes a save still waiting for its delay, then waits for every write.
  void finishWrites();
  Stored stateForTesting() const;

  static const QString kReleaseEndpoint;
  static QString noticeTitle();
  static QString noticeText();

 private:
  // A finished day, frozen for its report.
  using Sealed = UsagePayload::Day;

  double now() const;
  qint64 dayAt(double seconds) const;
  Stored freshState(qint64 day) const;
  static Sealed sealedOf(const Stored& state);
  std::optional<Sealed> roll(qint64 day);  // lock held
  void queue(const Sealed& sealed);
  void scheduleSave();
  void saveNow();
  void write();
  void finished(const Pending& pending, std::optional<int> status);
  void retryWhenDue();
  void note(const QString& outcome);
  bool usesTestEndpoint() const;
  QString endpointText() const;
  QString payloadText(const Sealed& sealed) const;
  // Runs on the main thread unless this counter is gone by then.
  void onMain(std::function<void()> fn, int delayMs = -1);

  Defaults& defaults_;
  QString storeURL_;
  std::function<double()> clock_;
  mutable std::mutex lock_;
  Stored state_;
  bool saveScheduled_ = false;
  bool sending_ = false;
  bool enabled_ = true;
  std::atomic<double> clockOffset_{0};
  std::optional<QUrl> testEndpoint_;
  double retryBase_ = 300;
  QStringList sendLog_;
  QPointer<QNetworkAccessManager> session_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  SerialQueue io_{QStringLiteral("brevane.usage-data")};
};
