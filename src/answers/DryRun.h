#pragma once
// The outward effects recorded instead of carried out while the control channel is on or the run
// is headless: one line per system command or colour sampler that would have run, and the count
// of system commands really carried out. Main thread only.
#include <QString>
#include <QStringList>

class DryRun {
 public:
  static DryRun& shared();

  const QStringList& entries() const { return entries_; }
  int executed() const { return executed_; }

  // Appends the line and traces "dry run: " with it.
  void record(const QString& line);
  void countExecuted() { ++executed_; }
  // The control channel's "dry-run clear": the entries go, the count stays.
  void clearEntries() { entries_.clear(); }

 private:
  QStringList entries_;
  int executed_ = 0;
};
