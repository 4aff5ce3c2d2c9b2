#pragma once
// The text of a JSON list of records, read and written one record at a time, so that a large
// store never holds its whole text in memory: reading keeps one piece of the file and the record
// being read, writing one piece and the record being written.
#include <QByteArray>
#include <QByteArrayView>
#include <QJsonValue>
#include <QString>
#include <QStringView>
#include <functional>
#include <optional>

namespace JsonListText {
// `text` as a JSON string, quotes included, escaped byte for byte as Qt's JSON writer escapes it,
// so that a file written either way is the same.
void appendString(QByteArray& out, QStringView text);
QByteArray string(QStringView text);
// The bytes `appendString` appends, counted without writing them.
qsizetype stringSize(QStringView text);
// The bytes of JSON strings measured or written so far, on every thread: what the changes of a
// store cost, which tests count.
qint64 bytesMeasured();
// Appends the member `"key":"value"` to an object being written, after a comma unless it is the
// object's first.
void appendMember(QByteArray& out, const char* key, QStringView value);

// The bytes of a list whose records take `recordBytes` in all: the brackets and the commas.
inline qint64 listSize(qint64 recordBytes, qsizetype count) { return recordBytes + 2 + (count > 0 ? count - 1 : 0); }

// Reads one JSON array handed over a piece at a time and hands on each element's value. Reading
// looks at each byte of the text once as it passes, and hands each element's bytes to the JSON
// parser once, so it costs what the text holds whatever the text is.
class Reader {
 public:
  // What an element that cannot be read does to the reading.
  enum class Damage {
    ends,  // the reading fails there
    // The reading goes on past it, for a list of flat records (objects whose members hold no
    // object). A record's opening is its brace, maybe white space, a quote and a letter of its
    // first key, where the brace follows the start of the text, a `[`, a `,`, a `}` or a control
    // byte (white space between them aside): no string of a sound list holds that (its quote would
    // end the string, and a letter cannot follow), and no flat record holds it past its own start.
    // So an opening met inside an element ends that element there as damaged, and reading goes on
    // with the new record. A record is taken once its braces close and the list goes on after it
    // (a `,`, a `]`, another record or the end of a cut text); an element that is no JSON value,
    // or that `element` refuses, is passed over, and so is text that is no part of the list. What
    // is passed over is never read again: no record is made out of the inside of a damaged one, a
    // record found inside the text of another is part of that damage, and a list cut short keeps
    // the elements before the cut.
    isPassedOver,
  };
  // `element` gets each element's value and its place in the list, and returns false to stop (or,
  // when damage is passed over, to refuse that element).
  explicit Reader(std::function<bool(const QJsonValue& value, qsizetype index)> element, Damage damage = Damage::ends);
  // Takes the next piece of the text; an empty piece marks its end. False once the text is no
  // JSON array, an element is no JSON value or `element` refused one; `error` then says why.
  // Never false when damage is passed over.
  bool take(QByteArrayView piece);
  const QString& error() const { return error_; }
  // Whether some of the text was passed over: an element or text that could not be read, or the
  // end of a list cut short.
  bool passedOver() const { return passedOver_; }
  // What the reading has cost so far: each byte of the text counted as often as it was looked at,
  // and each byte handed to the JSON parser, for tests that show it grows with the text alone.
  qint64 work() const { return work_; }

 private:
  enum class State { beforeList, beforeFirst, beforeElement, inElement, afterRecord, afterList, seeking };
  enum class Element { read, refused, notJson };
  // How much of a record's opening has been seen since a brace that may begin one.
  enum class Opening { none, brace, quote };

  // The steps of reading a piece: each takes the byte at `p` in its state and returns where
  // reading goes on (at `p` again when another state is to look at the same byte).
  void scan(const char* p);
  const char* beforeList(const char* p);
  const char* beforeElement(const char* p);
  const char* inElement(const char* p);
  const char* inString(const char* p);
  const char* outsideString(const char* p);
  const char* afterRecord(const char* p);
  const char* afterList(const char* p);
  const char* seeking(const char* p);
  bool end();

  // Watches for a record's opening at `p`: true once its letter is there, when a new record
  // begins.
  bool opensRecord(const char* p);
  // Whether the last byte before `p` that is no white space may come before a record.
  bool followsSeparator(const char* p);
  void beginElement(const char* p, int depth);
  void beginRecordAt(const char* letter);
  // Ends the element at `p` (excluded) and reads it: hands it on unless damage is passed over.
  Element finishElement(const char* p);
  Element decode(const QByteArray& text);
  // The element at hand is damaged: it is passed over and reading looks for the next record.
  void passOver();
  bool fail(const QString& why);
  void releasePending();
  const char* advance(const char* p, qsizetype bytes = 1) {
    work_ += bytes;
    return p + bytes;
  }

  std::function<bool(const QJsonValue&, qsizetype)> element_;
  const Damage damage_;
  State state_ = State::beforeList;
  // The piece being scanned, and where in it the element at hand begins (null when it began in
  // an earlier piece, whose bytes are in `pending_`, or when there is none).
  const char* begin_ = nullptr;
  const char* end_ = nullptr;
  const char* elementStart_ = nullptr;
  const char* recordEnd_ = nullptr;  // after a record's closing brace, while its follower is awaited
  QByteArray pending_;  // the element read so far, up to the piece being scanned
  QString why_;         // why the last element could not be read
  int depth_ = 0;       // brackets and braces open inside the element
  bool inString_ = false;
  bool escaped_ = false;
  Opening opening_ = Opening::none;
  // Whether the last byte that is no white space, before the piece being scanned, may come before
  // a record; the start of the text may.
  bool separatorBefore_ = true;
  qsizetype index_ = 0;
  qint64 offset_ = 0;  // of the piece being scanned, in the whole text
  qint64 work_ = 0;
  bool passedOver_ = false;
  QString error_;
};

// Decodes a whole text with a Reader; `error` (when given) says why it failed.
bool readAll(const QByteArray& text, const std::function<bool(const QJsonValue&, qsizetype)>& element,
             QString* error = nullptr);

// What a piece of a list's text is made up to, in writing.
inline constexpr qsizetype kPieceBytes = 1024 * 1024;

// The text of a list of `count` records for `PrivateStore::write`, about `pieceBytes` at a time:
// "[", the records joined by ",", then "]". `record` appends the text of the record at an index;
// `recordBytes` (when given) says what it will append, so the piece is made large enough at once.
std::function<bool(QByteArray& piece)> pieces(qsizetype count, std::function<void(qsizetype, QByteArray&)> record,
                                              qsizetype pieceBytes = kPieceBytes,
                                              std::function<qint64(qsizetype)> recordBytes = {});
}  // namespace JsonListText
