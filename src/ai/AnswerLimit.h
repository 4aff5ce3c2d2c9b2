#pragma once
// How much of one streamed answer is kept, whichever assistant streams it. An answer grows in
// the transcript, in the saved conversation and on screen with every piece, so a service or tool
// that never stops (or sends megabytes a second) must not be followed without end: past the limit
// the answer ends with one sentence that says it was cut, and the stream is stopped.
#include <QString>

class AnswerLimit {
 public:
  // Everything one run of an assistant may send, answer or not (progress lines, tool events,
  // comments, error output): a tool or service that writes without end is stopped here even when
  // none of it is answer text.
  static constexpr qint64 kOutputBytes = 64 * 1024 * 1024;
  // The sentence that ends such a run, naming who sent it.
  static QString outputSentence(const QString& sender) {
    return QStringLiteral("The answer was stopped because ") + sender + QStringLiteral(" sent more than 64 MB.");
  }

  // 1 MB of text, counted in UTF-16 units as the transcript holds it.
  static constexpr qsizetype kCharacters = 1024 * 1024;
  static inline const QString cutSentence =
      QStringLiteral("\n\nThe answer was cut here because it passed 1 MB of text.");

  // What of the next piece may be shown: all of it while the answer is within the limit, else
  // the part that still fits followed by `cutSentence` (`reached` then turns true and every later
  // piece gives nothing).
  QString take(const QString& piece) {
    if (reached_) return {};
    if (piece.size() <= kCharacters - used_) {
      used_ += piece.size();
      return piece;
    }
    qsizetype fits = kCharacters - used_;
    // Never half of a surrogate pair.
    if (fits > 0 && piece.at(fits - 1).isHighSurrogate()) --fits;
    used_ = kCharacters;
    reached_ = true;
    return piece.left(fits) + cutSentence;
  }
  bool reached() const { return reached_; }

 private:
  qsizetype used_ = 0;
  bool reached_ = false;
};
