/*
 * Saves a secret as "update, else add", with both steps replaceable by the caller's own functions.
 * save() drives the two; system() supplies the real ones, which run each asynchronous QtKeychain
 * job to its end in a nested event loop and turn its error into one of the status codes.
 */
#include "platform/KeychainWrite.h"

#include <qt6keychain/keychain.h>

#include <QEventLoop>

namespace {
// QtKeychain jobs are asynchronous; the callers of this seam expect an answer.
int32_t runJob(QKeychain::Job& job) {
  // The jobs live on the caller's stack, so the library must not delete them itself.
  job.setAutoDelete(false);
  QEventLoop loop;
  QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
  job.start();
  loop.exec();
  switch (job.error()) {
    case QKeychain::NoError: return KeychainWrite::kSuccess;
    case QKeychain::EntryNotFound: return KeychainWrite::kItemNotFound;
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented: return KeychainWrite::kNotAvailable;
    default: return KeychainWrite::kFailed;
  }
}

// The query with the attributes laid over it.
QVariantMap merged(QVariantMap query, const QVariantMap& attributes) {
  for (auto it = attributes.begin(); it != attributes.end(); ++it) query.insert(it.key(), it.value());
  return query;
}

int32_t writeItem(const QVariantMap& item) {
  QKeychain::WritePasswordJob job(item.value(QStringLiteral("service")).toString());
  job.setKey(item.value(QStringLiteral("account")).toString());
  job.setBinaryData(item.value(QStringLiteral("data")).toByteArray());
  return runJob(job);
}
}  // namespace

namespace KeychainWrite {
Calls system() {
  Calls calls;
  calls.update = [](const QVariantMap& query, const QVariantMap& attributes) -> int32_t {
    // A write creates a missing item without complaint, so a read first tells whether there is one
    // to update.
    QKeychain::ReadPasswordJob read(query.value(QStringLiteral("service")).toString());
    read.setKey(query.value(QStringLiteral("account")).toString());
    const int32_t found = runJob(read);
    if (found != kSuccess) return found;
    return writeItem(merged(query, attributes));
  };
  calls.add = [](const QVariantMap& attributes) { return writeItem(attributes); };
  return calls;
}

int32_t save(const QVariantMap& query, const QVariantMap& attributes, const Calls& calls) {
  const int32_t status = calls.update(query, attributes);
  // Only a missing item leads to add; any other failure is returned as it stands.
  if (status != kItemNotFound) return status;
  return calls.add(merged(query, attributes));
}
}  // namespace KeychainWrite
