/*
 * Builds the JSON text of a day's usage report. currentFacts gathers what is known of the
 * installation, and text joins those facts with one day's counts, turning raw numbers into coarse
 * ranges before prettySorted writes them out. The range and name helpers depend only on their
 * arguments, so tests can call them with fixed values. The mutable state shared between calls is a
 * pair of provider functions behind one mutex; a report built before they are installed uses the
 * fallback answers.
 */
#include "updates/UsagePayload.h"

#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSysInfo>
#include <algorithm>
#include <cmath>
#include <mutex>

#include "foundation/BrevaneSettings.h"
#include "foundation/Defaults.h"
#include "updates/UsageData.h"

namespace {
// Guards both provider functions below. It is held only while one is stored or copied, never while
// one runs, so a provider may be slow or install another provider without a deadlock.
std::mutex gProviderLock;
std::function<qint64()> gIndexSize;
std::function<bool(Assistant)> gAssistantConfigured;

bool toolOnPath(Assistant a) {
  switch (a) {
    case Assistant::codex: return !QStandardPaths::findExecutable(QStringLiteral("codex")).isEmpty();
    case Assistant::claude: return !QStandardPaths::findExecutable(QStringLiteral("claude")).isEmpty();
    case Assistant::apiKey: return false;
  }
  return false;
}

// Copies the provider under the lock and calls the copy outside it, on the caller's thread. A
// negative answer counts as 0, as does having no provider.
qint64 indexSizeNow() {
  std::function<qint64()> provider;
  {
    std::lock_guard guard(gProviderLock);
    provider = gIndexSize;
  }
  return provider ? std::max<qint64>(0, provider()) : 0;
}

// An installed provider decides alone; the search path is looked at only when there is none.
bool assistantConfiguredNow(Assistant a) {
  std::function<bool(Assistant)> provider;
  {
    std::lock_guard guard(gProviderLock);
    provider = gAssistantConfigured;
  }
  return provider ? provider(a) : toolOnPath(a);
}

// Writes a JSON string literal. The slash is escaped too, which JSON allows but does not require,
// and characters outside ASCII go through unchanged.
QString quoted(const QString& text) {
  QString out;
  out.reserve(text.size() + 2);
  out += u'"';
  for (const QChar c : text) {
    switch (c.unicode()) {
      case '"': out += QStringLiteral("\\\""); break;
      case '\\': out += QStringLiteral("\\\\"); break;
      case '/': out += QStringLiteral("\\/"); break;
      case '\b': out += QStringLiteral("\\b"); break;
      case '\f': out += QStringLiteral("\\f"); break;
      case '\n': out += QStringLiteral("\\n"); break;
      case '\r': out += QStringLiteral("\\r"); break;
      case '\t': out += QStringLiteral("\\t"); break;
      default:
        if (c.unicode() < 0x20)
          out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
          out += c;
    }
  }
  out += u'"';
  return out;
}

// Declared ahead because objects and arrays write their members through it, and it calls them back
// for nested values.
void writeValue(QString& out, const QJsonValue& value, int depth);

// depth is the nesting level of the braces themselves. The opening brace goes where the caller
// stopped and no line break follows the closing one, so the caller can add a comma after it.
void writeObject(QString& out, const QJsonObject& object, int depth) {
  const QString inner(2 * (depth + 1), u' ');
  const QString outer(2 * depth, u' ');
  QStringList keys = object.keys();
  std::sort(keys.begin(), keys.end());
  out += u'{';
  out += u'\n';
  // An empty object still takes a blank line between its braces, so a day without events shows
  // "events" that way.
  if (keys.isEmpty()) out += u'\n';
  for (qsizetype i = 0; i < keys.size(); ++i) {
    out += inner;
    out += quoted(keys[i]);
    out += QStringLiteral(" : ");
    writeValue(out, object.value(keys[i]), depth + 1);
    if (i + 1 < keys.size()) out += u',';
    out += u'\n';
  }
  out += outer;
  out += u'}';
}

void writeArray(QString& out, const QJsonArray& array, int depth) {
  const QString inner(2 * (depth + 1), u' ');
  const QString outer(2 * depth, u' ');
  out += u'[';
  out += u'\n';
  if (array.isEmpty()) out += u'\n';
  for (qsizetype i = 0; i < array.size(); ++i) {
    out += inner;
    writeValue(out, array.at(i), depth + 1);
    if (i + 1 < array.size()) out += u',';
    out += u'\n';
  }
  out += outer;
  out += u']';
}

void writeValue(QString& out, const QJsonValue& value, int depth) {
  switch (value.type()) {
    case QJsonValue::Object: writeObject(out, value.toObject(), depth); break;
    case QJsonValue::Array: writeArray(out, value.toArray(), depth); break;
    case QJsonValue::String: out += quoted(value.toString()); break;
    case QJsonValue::Bool: out += value.toBool() ? QStringLiteral("true") : QStringLiteral("false"); break;
    case QJsonValue::Double: {
      const double d = value.toDouble();
      // The smallest qint64 doubles as the "not a whole number" answer, so the comparison with d
      // tells a real smallest value from a fraction. 3 prints as "3"; 0.5 takes the other branch,
      // where 17 significant digits are enough to read the same double back.
      const qint64 whole = value.toInteger(std::numeric_limits<qint64>::min());
      if (whole != std::numeric_limits<qint64>::min() || d == static_cast<double>(whole))
        out += QString::number(whole);
      else
        out += QString::number(d, 'g', 17);
      break;
    }
    default: out += QStringLiteral("null"); break;
  }
}
}  // namespace

namespace UsagePayload {
// Replaces the earlier provider; an empty function brings back the fallback answer of 0.
void setIndexSizeProvider(std::function<qint64()> provider) {
  std::lock_guard guard(gProviderLock);
  gIndexSize = std::move(provider);
}

void setAssistantConfiguredProvider(std::function<bool(Assistant)> provider) {
  std::lock_guard guard(gProviderLock);
  gAssistantConfigured = std::move(provider);
}

// Edges must ascend; each one starts a range that ends just below the next. With the count edges,
// 12 passes 1 and 10 and stops at 50, giving "10-49", while 1000 passes them all and gives
// "1000+". A leading edge of 1 changes nothing, since values below 1 have already returned "0".
QString bucket(qint64 value, std::span<const qint64> edges) {
  if (value < 1 || edges.empty()) return QStringLiteral("0");
  qint64 previous = 1;
  for (const qint64 edge : edges) {
    if (value < edge) return QString::number(previous) + u'-' + QString::number(edge - 1);
    previous = edge;
  }
  return QString::number(edges.back()) + u'+';
}

QString daysSinceInstall(qint64 days) {
  // Also covers a negative difference, as when the clock now stands before the install day.
  if (days < 1) return QStringLiteral("0");
  if (days <= 6) return QStringLiteral("1-6");
  if (days <= 29) return QStringLiteral("7-29");
  if (days <= 89) return QStringLiteral("30-89");
  if (days < 365) return QStringLiteral("90-364");
  return QStringLiteral("365+");
}

// Takes the list by value because it sorts it. Positions are picked without interpolation: ten
// values give the sixth smallest as p50 (10 / 2 = 5) and the largest as p95 (9.5 floored to 9).
std::optional<std::pair<qint64, qint64>> percentiles(QList<qint64> latencies) {
  if (latencies.isEmpty()) return std::nullopt;
  std::sort(latencies.begin(), latencies.end());
  const qsizetype n = latencies.size();
  // The ceiling equals ten seconds in microseconds.
  const auto clamp = [](qint64 v) { return std::clamp<qint64>(v, 0, 10000000); };
  const qsizetype p95 = std::min<qsizetype>(n - 1, static_cast<qsizetype>(std::floor(static_cast<double>(n) * 0.95)));
  return std::make_pair(clamp(latencies[n / 2]), clamp(latencies[p95]));
}

QString appVersion(const QString& shortVersion) {
  // Two to four groups of digits pass, such as "1.4" or "1.4.2"; "1" or "1.4-beta" is reported as
  // "0.0.0".
  static const QRegularExpression plain(QStringLiteral("^[0-9]+(\\.[0-9]+){1,3}$"));
  return plain.match(shortVersion).hasMatch() ? shortVersion : QStringLiteral("0.0.0");
}

QString assistantName(const QString& storedChoice, const std::function<bool(Assistant)>& configured) {
  // An unknown or empty choice counts as codex, which must then be set up like any other to be
  // named.
  const Assistant chosen = AssistantKind::fromRaw(storedChoice).value_or(Assistant::codex);
  if (!configured || !configured(chosen)) return QStringLiteral("none");
  switch (chosen) {
    case Assistant::codex: return QStringLiteral("codex");
    case Assistant::claude: return QStringLiteral("claudeCode");
    case Assistant::apiKey: return QStringLiteral("openRouter");
  }
  return QStringLiteral("none");
}

QString hardwareKind(const QString& chassisType, const QString& architecture) {
  // Only the broad class of machine is reported; the firmware's model names are too telling.
  static const QRegularExpression plainArch(QStringLiteral("^[a-z0-9_]{2,16}$"));
  // The architecture is copied into the report as it stands, so its form is checked first.
  if (!plainArch.match(architecture).hasMatch()) return QStringLiteral("unknown");
  bool ok = false;
  // The firmware file's text ends in a line break, hence the trimming: "10\n" becomes 10, a
  // laptop. Missing or unreadable text leaves the kind at "other".
  const int type = chassisType.trimmed().toInt(&ok);
  QString kind = QStringLiteral("other");
  if (ok) {
    switch (type) {
      case 3: case 4: case 5: case 6: case 7: case 13: case 15: case 16: case 24: case 35: case 36:
        kind = QStringLiteral("desktop");
        break;
      case 8: case 9: case 10: case 14: case 31: case 32: kind = QStringLiteral("laptop"); break;
      case 11: case 30: kind = QStringLiteral("tablet"); break;
      case 17: case 23: case 25: case 28: case 29: kind = QStringLiteral("server"); break;
      case 33: case 34: kind = QStringLiteral("embedded"); break;
      default: break;
    }
  }
  return kind + u'-' + architecture;
}

QString systemVersion(const QString& productVersion) {
  // Anchored only at the start, so what follows the minor number is dropped: "24.04.1" gives
  // "24.04". The parts stay text, which keeps the leading zero. A name without a leading number
  // gives "0.0".
  static const QRegularExpression numbers(QStringLiteral("^([0-9]{1,6})(?:\\.([0-9]{1,6}))?"));
  const auto match = numbers.match(productVersion.trimmed());
  if (!match.hasMatch()) return QStringLiteral("0.0");
  const QString minor = match.captured(2);
  return match.captured(1) + u'.' + (minor.isEmpty() ? QStringLiteral("0") : minor);
}

QString prettySorted(const QJsonObject& object) {
  QString out;
  writeObject(out, object, 0);
  return out;
}

Facts currentFacts(const Defaults& defaults, std::optional<qint64> installDay) {
  Facts facts;
  facts.appVersion = appVersion(BrevaneSettings::version());
  facts.assistant = assistantName(defaults.stringValue(QStringLiteral("assistant")), assistantConfiguredNow);
  QString chassis;
  QFile chassisFile(QStringLiteral("/sys/class/dmi/id/chassis_type"));
  // A machine without this file leaves chassis empty, which hardwareKind reports as "other". The
  // read is capped because a short number is expected.
  if (chassisFile.open(QIODevice::ReadOnly)) chassis = QString::fromLatin1(chassisFile.read(16));
  facts.hardware = hardwareKind(chassis, QSysInfo::currentCpuArchitecture());
  facts.system = systemVersion(QSysInfo::productVersion());
  facts.indexSize = indexSizeNow();
  facts.installDay = installDay;
  return facts;
}

QString text(const Day& day, const Facts& facts) {
  QJsonObject events;
  for (const auto& [name, count] : day.counts) {
    // The counts are keyed by free text, so names that are not known events are left out, as are
    // counts below 1. The range "0" therefore never appears among the events.
    if (count >= 1 && UsageData::eventFromRaw(name)) events.insert(name, bucket(count, kCountEdges));
  }
  // The order of these inserts does not matter, since the writer sorts the keys.
  QJsonObject o;
  o.insert(QStringLiteral("activeDays28"), std::min<qint64>(day.activeDays28, 28));
  o.insert(QStringLiteral("activeDays7"), std::min<qint64>(day.activeDays7, 7));
  o.insert(QStringLiteral("appVersion"), facts.appVersion);
  o.insert(QStringLiteral("assistant"), facts.assistant);
  o.insert(QStringLiteral("day"), UsageData::dayStamp(day.day));
  qint64 sinceInstall = 0;
  // Without an install day the difference is 0. The checked subtraction guards against extreme day
  // numbers: day 5 less the smallest qint64 overflows, becomes the largest value and is reported
  // as "365+".
  if (__builtin_sub_overflow(day.day, facts.installDay.value_or(day.day), &sinceInstall))
    sinceInstall = day.day > 0 ? std::numeric_limits<qint64>::max() : 0;
  o.insert(QStringLiteral("daysSinceInstall"), daysSinceInstall(sinceInstall));
  o.insert(QStringLiteral("events"), events);
  o.insert(QStringLiteral("hardware"), facts.hardware);
  o.insert(QStringLiteral("indexSize"), bucket(facts.indexSize, kIndexEdges));
  o.insert(QStringLiteral("installOfTheDay"), day.identifier);
  // The member's name is the report format's, which the usage endpoint reads for every edition
  // (schema 1); on Linux it carries the distribution's version, as the notice says.
  o.insert(QStringLiteral("macOS"), facts.system);
  o.insert(QStringLiteral("schema"), 1);
  // A day without a recorded search has no such member at all, rather than zeros.
  if (const auto p = percentiles(day.latencies)) {
    o.insert(QStringLiteral("searchMicroseconds"),
             QJsonObject{{QStringLiteral("p50"), p->first}, {QStringLiteral("p95"), p->second}});
  }
  return prettySorted(o);
}
}  // namespace UsagePayload
