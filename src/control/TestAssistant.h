#pragma once
// The fake assistant: under the control channel it answers every question and translation in
// place of the real assistants, deterministically (the prompt echoed, its last block in capitals,
// or a fixed reply), as a stream of up to three pieces with a delay before each, so that a test
// can drive the chat and read back the exact prompt that was built. It can also fail as the real
// assistants do: at once, as a tool that refuses (setting one up may help), or after the first
// piece, as a connection that breaks. Nothing is stored on disk.
#include <QString>
#include <QStringList>
#include <mutex>

#include "ai/AI.h"

class TestAssistant : public StandInAssistant {
 public:
  enum class Mode { echo, upper, fixed };

  static TestAssistant& shared();

  bool isOn() const override;
  // Returns at once; the pieces and then the end arrive through `deliveringOn`.
  void ask(const QString& prompt, DeliveryQueue deliveringOn, std::function<void(const QString&)> onChunk,
           std::function<void(const AIFailure&)> onFailure, std::function<void()> onFinish) override;

  QString answer(const QString& prompt) const;
  // The text after its last blank line (two line feeds in a row); the whole text without one.
  static QString lastBlock(const QString& text);
  // At most `pieces` parts, counted in characters a reader sees: all as long as the length
  // divided by `pieces`, rounded up, but the last; a text that short stays one piece.
  static QStringList split(const QString& text, int pieces);
  // "testAssistant: on, mode: echo, delay: 40ms", and ", fails: <sentence>" or ", breaks: <sentence>".
  QString describe() const;

  // The "fake-assistant" family of the control channel: the rest after the verb.
  QString command(const QString& rest);

  // Back to off, echo, no reply, no failure, 40 ms, no last question (tests).
  void resetForTesting();

 private:
  TestAssistant() = default;
  QString describeLocked() const;

  mutable std::mutex lock_;
  bool isOn_ = false;
  Mode mode_ = Mode::echo;
  QString fixedReply_;
  QString failure_;           // empty: the answers come whole
  bool failsMidway_ = false;  // after the first piece instead of at once
  qint64 delayMilliseconds_ = 40;
  QString lastQuestion_;
};
