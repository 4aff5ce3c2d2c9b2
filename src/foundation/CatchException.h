#pragma once
// Runs work that may throw and turns an exception into a sentence, so no failure crosses a
// component boundary as an exception.
#include <QString>
#include <functional>
#include <stdexcept>

// An exception with a name and a reason, as the runtime errors of our platform layers carry.
struct BrevaneException : std::runtime_error {
  BrevaneException(QString name, QString reason)
      : std::runtime_error(reason.toStdString()), name(std::move(name)), reason(std::move(reason)) {}
  QString name;
  QString reason;
};

// True when the block completed; false when it threw, with "<name>: <reason>" in `error`
// ("no reason given" when the exception has none).
bool BrevaneCatchException(const std::function<void()>& block, QString* error = nullptr);
