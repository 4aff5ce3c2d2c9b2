#pragma once
// Catches the trace lines a test provokes: switches diagnostic logging on and collects every line
// that would reach the system log, from any thread, until it goes out of scope.
#include <QString>
#include <QStringList>
#include <mutex>

#include "foundation/BrevaneLog.h"
#include "foundation/BrevaneSettings.h"

class TraceCapture {
 public:
  TraceCapture() {
    BrevaneSettings::shared().setDiagnosticLogging(true);
    BrevaneLog::setSinkForTesting([this](const QString& line) {
      std::lock_guard guard(lock_);
      lines_ << line;
    });
  }
  ~TraceCapture() {
    BrevaneLog::setSinkForTesting(nullptr);
    BrevaneSettings::shared().setDiagnosticLogging(false);
  }
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  QStringList lines() const {
    std::lock_guard guard(lock_);
    return lines_;
  }
  void clear() {
    std::lock_guard guard(lock_);
    lines_.clear();
  }

 private:
  mutable std::mutex lock_;
  QStringList lines_;
};
