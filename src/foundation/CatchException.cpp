#include "foundation/CatchException.h"

#include <typeinfo>

namespace {
QString describe(const QString& name, const QString& reason) {
  return name + QStringLiteral(": ") + (reason.isEmpty() ? QStringLiteral("no reason given") : reason);
}
}  // namespace

bool BrevaneCatchException(const std::function<void()>& block, QString* error) {
  try {
    block();
    return true;
  } catch (const BrevaneException& e) {
    if (error) *error = describe(e.name, e.reason);
  } catch (const std::exception& e) {
    if (error) *error = describe(QString::fromLatin1(typeid(e).name()), QString::fromUtf8(e.what()));
  } catch (...) {
    if (error) *error = describe(QStringLiteral("unknown exception"), QString());
  }
  return false;
}
