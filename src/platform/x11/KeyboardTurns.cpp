/*
 * One mutex guards a count of running pieces and a keeping flag, and either side starts only while
 * the other is idle. Pieces may overlap one another; keeping may not.
 */
#include "platform/x11/KeyboardTurns.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {
struct Turns {
  std::mutex lock;
  std::condition_variable changed;
  int pieces = 0;
  bool keeping = false;
};

Turns& turns() {
  // Never taken apart: a delivery's thread may still end its piece as the program ends.
  static Turns* shared = new Turns;
  return *shared;
}
}  // namespace

namespace KeyboardTurns {
bool beginPiece(int waitMs) {
  Turns& t = turns();
  std::unique_lock guard(t.lock);
  if (!t.changed.wait_for(guard, std::chrono::milliseconds(waitMs), [&] { return !t.keeping; })) return false;
  ++t.pieces;
  return true;
}

void endPiece() {
  Turns& t = turns();
  std::lock_guard guard(t.lock);
  // No wake-up is needed: only `beginPiece` waits, and it waits for `keeping`, not for this count.
  --t.pieces;
}

bool beginKeeping() {
  Turns& t = turns();
  std::lock_guard guard(t.lock);
  if (t.pieces > 0 || t.keeping) return false;
  t.keeping = true;
  return true;
}

void endKeeping() {
  Turns& t = turns();
  {
    std::lock_guard guard(t.lock);
    t.keeping = false;
  }
  t.changed.notify_all();
}
}  // namespace KeyboardTurns
