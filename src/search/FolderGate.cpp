/*
 * Keeps one process-wide pair of callbacks under a mutex; each question copies the pair and calls
 * it after the lock is released, so a callback may itself use the gate.
 */
#include "search/FolderGate.h"

#include <mutex>

namespace {
std::mutex lock;
FolderGate::Answers installed;

FolderGate::Answers current() {
  std::lock_guard guard(lock);
  return installed;
}
}  // namespace

namespace FolderGate {
void install(Answers answers) {
  std::lock_guard guard(lock);
  installed = std::move(answers);
}

bool mayList(const QString& path) {
  const Answers a = current();
  return a.mayList ? a.mayList(path) : true;
}

QStringList blockedRoots() {
  const Answers a = current();
  return a.blockedRoots ? a.blockedRoots() : QStringList();
}
}  // namespace FolderGate
