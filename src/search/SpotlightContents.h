#pragma once
// The metadata engine of the search inside files: files under the roots whose text holds every
// word of the query at the start of a word, newest change first, delivered once. One query runs
// at a time in the process; starting one ends the previous one, which then delivers nothing.
#include <QString>
#include <QStringList>
#include <functional>

namespace SpotlightContents {
inline constexpr int kTimeoutMs = 4000;

// Main thread. The completion runs exactly once, on the main thread, possibly before this returns.
void run(const QString& query, const QStringList& roots, int limit, std::function<void(QStringList)> completion);
// The query's words: lower-cased, split at everything that is neither letter nor number, the
// first six.
QStringList words(const QString& query);
}  // namespace SpotlightContents
