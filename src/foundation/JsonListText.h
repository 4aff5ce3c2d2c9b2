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
  // `element` gets each element's value and its place in the list, and returns false to stop.
  explicit Reader(std::function<bool(const QJsonValue& value, qsizetype index)> element);
  // Takes the next piece of the text; an empty piece marks its end. False once the text is no
  // JSON array, an element is no JSON value or `element` refused one; `error` then says why.
  bool take(QByteArrayView piece);
  const QString& error() const { return error_; }

 private:
  enum class State { beforeList, beforeFirst, beforeElement, inElement, afterList };
  bool fail(const QString& why);
  bool finishElement();

  std::function<bool(const QJsonValue&, qsizetype)> element_;
  State state_ = State::beforeList;
  QByteArray pending_;  // the element read so far
  int depth_ = 0;       // brackets and braces open inside the element
  bool inString_ = false;
  bool escaped_ = false;
  qsizetype index_ = 0;
  qint64 offset_ = 0;  // of the next byte, in the whole text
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
