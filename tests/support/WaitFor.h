#pragma once
// Turns the event loop until a condition holds or the deadline passes.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

template <typename Condition>
bool waitFor(Condition condition, int milliseconds = 5000) {
  QElapsedTimer clock;
  clock.start();
  // The answer that ended the wait is the one returned: asking again can differ, since a desktop
  // moves on (its active window passes through none while another one maps).
  bool met = condition();
  while (!met && clock.elapsed() < milliseconds) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
    met = condition();
  }
  return met;
}
