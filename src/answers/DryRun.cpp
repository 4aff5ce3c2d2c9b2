/*
 * Keeps one process-wide list of recorded lines and traces each as it is added.
 */
#include "answers/DryRun.h"

#include "foundation/BrevaneLog.h"

DryRun& DryRun::shared() {
  static DryRun* log = new DryRun;
  return *log;
}

void DryRun::record(const QString& line) {
  entries_ << line;
  BrevaneLog::trace(QStringLiteral("dry run: ") + line);
}
