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

// Reads one JSON array handed over a piece at a time and hands on each element's value.
class Reader {
 public:
  // What an element that cannot be read does to the reading.
  enum class Damage {
    ends,  // the reading fails there
    // The reading goes on past it, for a list of flat records (objects whose members hold no
    // object): a record is read as soon as its braces close, an element that is no JSON value,
    // or that `element` refuses, is passed over, and where the text is too damaged to tell where
    // its elements end, reading starts again at the next record, known by its opening brace,
    // maybe white space, a quote and a letter (no string holds that unescaped, and no flat record
    // holds it past its own start). Text that is no part of the list is passed over too, and a
    // list cut short keeps the elements before the cut.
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

 private:
  enum class State { beforeList, beforeFirst, beforeElement, inElement, afterElement, afterList, seeking };
  enum class Element { read, refused, notJson };
  bool fail(const QString& why);
  Element finishElement();
  void releasePending();
  // What could not be read: the damaged element's bytes (none for text outside the list), and
  // where in the input reading goes on after them.
  struct Damaged {
    QByteArray bytes;
    qsizetype resume = 0;
  };
  bool read(QByteArrayView input);
  // Damage passed over: reads the element held, false when it was no JSON value (reading then
  // starts again inside it, and after it at `resume`).
  bool finishRecord(std::optional<Damaged>& damaged, qsizetype resume);
  bool scan(QByteArrayView input, std::optional<Damaged>& damaged);
  bool end();
  void passOver(std::optional<Damaged>& damaged, QByteArray bytes, qsizetype resume);

  std::function<bool(const QJsonValue&, qsizetype)> element_;
  const Damage damage_;
  State state_ = State::beforeList;
  QByteArray pending_;  // the element read so far
  int depth_ = 0;       // brackets and braces open inside the element
  bool inString_ = false;
  bool escaped_ = false;
  int opening_ = 0;  // seeking: how much of a record's opening was seen (1: the brace, 2: the quote)
  qsizetype index_ = 0;
  qint64 offset_ = 0;  // of the next byte, in the whole text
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
