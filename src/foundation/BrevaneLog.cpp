#include "foundation/BrevaneLog.h"

#include <syslog.h>

#include <cstdio>
#include <mutex>

#include "foundation/BrevaneSettings.h"

namespace {
std::mutex gSinkLock;
std::function<void(const QString&)> gSink;

bool enabled() { return BrevaneSettings::shared().diagnosticLogging(); }

void emitLine(const QString& line) {
  {
    std::lock_guard guard(gSinkLock);
    if (gSink) {
      gSink(line);
      return;
    }
  }
  // A test that drives the real program on a desktop has no system log of its own to read: it
  // asks for the lines on standard error instead, to wait for what the program did.
  static const bool toStandardError = qEnvironmentVariableIsSet("BREVANE_TRACE_STDERR");
  if (toStandardError) {
    std::fprintf(stderr, "trace: %s\n", line.toUtf8().constData());
    std::fflush(stderr);
    return;
  }
  static std::once_flag opened;
  std::call_once(opened, [] { ::openlog("com.mirelquist.brevane", LOG_PID, LOG_USER); });
  ::syslog(LOG_INFO, "trace: %s", line.toUtf8().constData());
}

// A word that is an API key of the assistant service, or the credential after "Bearer": such a
// secret can come back inside a service's own error text, which the callers log.
bool isSecret(const QString& word, const QString& before) {
  if (before == u"Bearer") return !word.isEmpty();
  qsizetype start = 0;
  while (start < word.size() && !word[start].isLetterOrNumber()) ++start;
  return QStringView(word).mid(start).startsWith(u"sk-or-");
}

QString stripQuery(const QString& word) {
  const qsizetype q = word.indexOf(u'?');
  if (q < 0) return word;
  const QStringView head = QStringView(word).left(q);
  const bool cut = word.contains(QLatin1String("://")) || (head.contains(u'/') && head.contains(u'.'));
  if (!cut) return word;
  return head.toString() + QStringLiteral("?\u2026");
}
}  // namespace

namespace BrevaneLog {
QString redacted(const QString& text) {
  if (!text.contains(u'?') && !text.contains(u"sk-or-") && !text.contains(u"Bearer")) return text;
  QString out;
  out.reserve(text.size());
  QString word;
  QString before;
  const auto flush = [&] {
    if (word.isEmpty()) return;
    out += isSecret(word, before) ? QStringLiteral("[redacted]") : stripQuery(word);
    before = word;
    word.clear();
  };
  for (QChar c : text) {
    if (c.isSpace()) {
      flush();
      out += c;
    } else {
      word += c;
    }
  }
  flush();
  return out;
}

void trace(const QString& text) {
  if (!enabled()) return;
  emitLine(redacted(text));
}

void trace(const QString& text, const QString& privateText) {
  if (!enabled()) return;
  Q_UNUSED(privateText);
  emitLine(redacted(text) + QStringLiteral(" <private>"));
}

void setSinkForTesting(std::function<void(const QString&)> sink) {
  std::lock_guard guard(gSinkLock);
  gSink = std::move(sink);
}
}  // namespace BrevaneLog
