#pragma once
// "--bench": how the per-keystroke work behaves on this machine and the user's real home folder:
// every prefix of some typed texts through the calculator and the question detector, what they
// say about a few samples, the index build, the emoji picker's bare-word search before and after
// its catalogue is ready, and file-name searches cold and warm. Everything goes to standard
// output.
#include <QString>
#include <QStringList>

namespace Benchmark {
void run();
// Its first step: every prefix of the typing inputs through the per-keystroke answers.
void typingStressTest();

// The fixed lists the report is made from.
const QStringList& typingInputs();
const QStringList& detectionSamples();
const QStringList& timedQueries();
const QStringList& topMatchQueries();
// The text padded with spaces, or cut, to exactly `width` characters.
QString fit(const QString& text, qsizetype width);
}  // namespace Benchmark
