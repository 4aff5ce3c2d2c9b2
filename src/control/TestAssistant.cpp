/*
 * Plays the part of an AI assistant with answers made from the prompt itself or fixed beforehand.
 * command() sets the mode, the failure and the delay; ask() builds the whole answer from them,
 * cuts it with split() and delivers the pieces from a background queue. The settings are shared
 * between threads and guarded by lock_, which is not recursive: answer(), describe() and isOn()
 * take it themselves, while describeLocked() expects it to be held. A delivery works on copies, so
 * a command given meanwhile affects only later questions.
 */
#include "control/TestAssistant.h"

#include <QStringDecoder>
#include <QTextBoundaryFinder>
#include <chrono>
#include <thread>

#include "control/CommandSupport.h"
#include "foundation/PrivateStore.h"
#include "foundation/SerialQueue.h"
#include "platform/PlatformWords.h"

namespace {
// The switch has no default, so compilers that check for it can warn when a mode is added without
// a word here.
QString modeRaw(TestAssistant::Mode mode) {
  switch (mode) {
    case TestAssistant::Mode::echo: return QStringLiteral("echo");
    case TestAssistant::Mode::upper: return QStringLiteral("upper");
    case TestAssistant::Mode::fixed: return QStringLiteral("fixed");
  }
  return {};
}

const QString kHelp = QStringLiteral(
    "fake-assistant on | off | mode <echo|upper|fixed> | reply <text> | reply-file <path> | fail <sentence> | "
    "break <sentence> | delay <ms> | last | status");
}  // namespace

TestAssistant& TestAssistant::shared() {
  static auto* instance = new TestAssistant;  // pieces may still be on their way at exit
  return *instance;
}

bool TestAssistant::isOn() const {
  std::lock_guard guard(lock_);
  return isOn_;
}

QString TestAssistant::lastBlock(const QString& text) {
  // The last pair of line feeds counts: "a\n\n\nb" has it at 2, and the text from 4 on is "b". A
  // text that ends in a pair gives an empty block.
  const qsizetype at = text.lastIndexOf(QStringLiteral("\n\n"));
  return at < 0 ? text : text.mid(at + 2);
}

// Takes the lock itself, so it must not be called with lock_ held.
QString TestAssistant::answer(const QString& prompt) const {
  std::lock_guard guard(lock_);
  switch (mode_) {
    case Mode::echo: return QStringLiteral("ECHO: ") + prompt;
    case Mode::upper: return lastBlock(prompt).toUpper();
    case Mode::fixed: return fixedReply_;
  }
  return {};
}

QStringList TestAssistant::split(const QString& text, int pieces) {
  // At least one piece, which also keeps the division below from dividing by zero.
  pieces = std::max(1, pieces);
  QList<qsizetype> ends;  // where each character ends
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  // The finder gives -1 past the end, which stops the loop. An empty text has no ends and comes
  // back as one empty piece.
  for (qsizetype at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary()) ends << at;
  const qsizetype count = ends.size();
  if (count <= pieces) return {text};
  // Rounded up: 10 characters in 3 pieces give a length of 4, so the parts are 4, 4 and 2. There
  // can be fewer parts than asked for: 4 characters in 3 pieces give two parts of 2.
  const qsizetype length = (count + pieces - 1) / pieces;
  QStringList out;
  qsizetype from = 0;
  for (qsizetype taken = 0; taken < count; taken += length) {
    // `ends` counts from zero, hence the minus one, and the minimum cuts the last part short: with
    // 10 characters and 8 taken, the end is entry 9 and not 11.
    const qsizetype to = ends[std::min(count, taken + length) - 1];
    out << text.mid(from, to - from);
    from = to;
  }
  return out;
}

void TestAssistant::ask(const QString& prompt, DeliveryQueue deliveringOn, std::function<void(const QString&)> onChunk,
                        std::function<void(const AIFailure&)> onFailure, std::function<void()> onFinish) {
  qint64 delay = 0;
  std::optional<AIFailure> failure;
  bool midway = false;
  {
    // The lock is held for this block only; answer() below takes it again and would deadlock if it
    // were still held.
    std::lock_guard guard(lock_);
    lastQuestion_ = prompt;
    delay = delayMilliseconds_;
    // A refusal at once stands for a tool that cannot answer as set up; a break midway, for a
    // connection lost.
    if (!failure_.isEmpty()) failure = AIFailure{failure_, !failsMidway_};
    midway = failsMidway_;
  }
  QStringList pieces = split(answer(prompt), 3);
  // A break keeps the first piece, and a failure at once keeps none.
  if (failure) pieces = midway ? pieces.mid(0, 1) : QStringList();
  GlobalQueue::async([pieces, failure, delay, deliveringOn = std::move(deliveringOn), onChunk = std::move(onChunk),
                      onFailure = std::move(onFailure), onFinish = std::move(onFinish)] {
    for (const QString& piece : pieces) {
      if (delay >= 1) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      deliveringOn([onChunk, piece] { onChunk(piece); });
    }
    if (failure) {
      if (delay >= 1) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      deliveringOn([onFailure, f = *failure] { onFailure(f); });
    }
    // Queued last in every case, after a failure as well as after a whole answer, so the asker can
    // rely on it as the end.
    deliveringOn(onFinish);
  });
}

// The caller must hold lock_.
QString TestAssistant::describeLocked() const {
  return QStringLiteral("testAssistant: ") + (isOn_ ? QStringLiteral("on") : QStringLiteral("off")) +
         QStringLiteral(", mode: ") + modeRaw(mode_) + QStringLiteral(", delay: ") +
         QString::number(delayMilliseconds_) + QStringLiteral("ms") +
         (failure_.isEmpty() ? QString() : (failsMidway_ ? QStringLiteral(", breaks: ") : QStringLiteral(", fails: ")) + failure_);
}

QString TestAssistant::describe() const {
  std::lock_guard guard(lock_);
  return describeLocked();
}

QString TestAssistant::command(const QString& rest) {
  const auto [sub, argument] = CommandSupport::splitSubcommand(rest);
  // Held until the reply is built, so the state reported at the end is the one this command left.
  // That is why the end calls describeLocked() and not describe().
  std::lock_guard guard(lock_);
  if (sub == u"on" || sub == u"off") {
    isOn_ = sub == u"on";
  } else if (sub == u"mode") {
    if (argument == u"echo") mode_ = Mode::echo;
    else if (argument == u"upper") mode_ = Mode::upper;
    else if (argument == u"fixed") mode_ = Mode::fixed;
    else return QStringLiteral("modes: echo, upper, fixed");
  } else if (sub == u"reply") {
    mode_ = Mode::fixed;
    fixedReply_ = argument;
  } else if (sub == u"reply-file") {
    // Only a fixture of the run's shared folder, so the channel cannot read the user's files.
    const QString folder = PlatformWords::sharedFolder();
    const auto usage = QStringLiteral("usage: fake-assistant reply-file <") + folder + QStringLiteral("\u2026>");
    if (!argument.startsWith(folder) || !CommandSupport::isInsideFolder(argument, folder)) return usage;
    const auto bytes = PrivateStore::readOwnFile(argument);
    if (!bytes) return usage;
    // Stateless makes a character cut off at the end of the file count as an error instead of
    // being kept for a next call. The decoding runs when the result is assigned to `text`, so
    // hasError() has to be asked after that line.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(*bytes);
    if (decoder.hasError()) return usage;
    // The mode and the reply change only once the file has been read and decoded, so a failed
    // command leaves the earlier reply in force.
    mode_ = Mode::fixed;
    fixedReply_ = text;
  } else if (sub == u"fail" || sub == u"break") {
    // An empty sentence answers whole again.
    failure_ = argument;
    failsMidway_ = sub == u"break";
  } else if (sub == u"delay") {
    const auto value = CommandSupport::parseInteger(argument);
    if (!value) return QStringLiteral("usage: fake-assistant delay <milliseconds>");
    // A negative delay becomes 0, and ask() then does not sleep at all.
    delayMilliseconds_ = std::max<qint64>(0, *value);
  } else if (sub == u"last") {
    return QStringLiteral("lastQuestion: ") + lastQuestion_;
  } else if (sub != u"status") {
    return kHelp;
  }
  return describeLocked();
}

// Puts back the values that the members start with. A delivery already under way still runs to its
// end.
void TestAssistant::resetForTesting() {
  std::lock_guard guard(lock_);
  isOn_ = false;
  mode_ = Mode::echo;
  fixedReply_.clear();
  failure_.clear();
  failsMidway_ = false;
  delayMilliseconds_ = 40;
  lastQuestion_.clear();
}
