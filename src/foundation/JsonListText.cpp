#include "foundation/JsonListText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <atomic>
#include <cstring>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {
char hexDigit(unsigned value) { return "0123456789abcdef"[value & 0xf]; }

// The escape of an ASCII character that JSON does not take as it is, or 0 for one that needs none.
char shortEscape(char16_t u) {
  switch (u) {
    case u'"': return '"';
    case u'\\': return '\\';
    case u'\b': return 'b';
    case u'\f': return 'f';
    case u'\n': return 'n';
    case u'\r': return 'r';
    case u'\t': return 't';
    default: return 0;
  }
}

// Whether JSON takes a code unit as it is: printable ASCII but the quote and the backslash.
inline bool plain(char16_t u) { return u >= 0x20 && u < 0x80 && u != u'"' && u != u'\\'; }

// How many code units from `p` JSON takes as they are. Text is mostly such units, so they are
// looked at eight at a time; only what ends a run is taken a unit at a time.
qsizetype plainLength(const char16_t* p, const char16_t* end) {
  const char16_t* q = p;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i notAscii = _mm_set1_epi16(short(0xff80));
  const __m128i notControl = _mm_set1_epi16(short(0xffe0));
  const __m128i quote = _mm_set1_epi16(u'"');
  const __m128i backslash = _mm_set1_epi16(u'\\');
  for (; end - q >= 8; q += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(v, notAscii), zero);
    const __m128i control = _mm_cmpeq_epi16(_mm_and_si128(v, notControl), zero);
    const __m128i escaped = _mm_or_si128(_mm_cmpeq_epi16(v, quote), _mm_cmpeq_epi16(v, backslash));
    const int good = _mm_movemask_epi8(_mm_andnot_si128(_mm_or_si128(control, escaped), ascii));
    if (good != 0xffff) return (q - p) + __builtin_ctz(~unsigned(good)) / 2;
  }
#endif
  while (q < end && plain(*q)) ++q;
  return q - p;
}

std::atomic<qint64> measured{0};

bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// Bytes kept for the element being read beyond which its buffer is given back after use.
constexpr qsizetype kKeptElementBytes = 1024 * 1024;

// A damaged element but its first byte: where the next record may begin.
QByteArray afterFirst(const QByteArray& bytes) { return bytes.size() > 1 ? bytes.sliced(1) : QByteArray(); }
}  // namespace

namespace JsonListText {
qsizetype stringSize(QStringView text) {
  qsizetype n = 2;
  const char16_t* p = text.utf16();
  const char16_t* const end = p + text.size();
  while (p < end) {
    const qsizetype run = plainLength(p, end);
    n += run;
    p += run;
    if (p == end) break;
    const char16_t u = *p++;
    if (u < 0x80) n += shortEscape(u) ? 2 : 6;
    else if (u < 0x800) n += 2;
    else if (!QChar::isSurrogate(u)) n += 3;
    else if (QChar::isHighSurrogate(u) && p < end && QChar::isLowSurrogate(*p)) n += 4, ++p;
    else n += 6;  // half a pair alone is written as its escape, as Qt does
  }
  measured.fetch_add(n, std::memory_order_relaxed);
  return n;
}

void appendString(QByteArray& out, QStringView text) {
  // Written in one pass: room for every unit as one byte, made larger only by the rare unit that
  // takes more, and what is left over given back at the end (the room stays for what follows).
  const qsizetype start = out.size();
  qsizetype at = start;
  out.resize(at + text.size() + 2);
  const auto room = [&](qsizetype bytes) {
    if (at + bytes > out.size()) out.resize(std::max(at + bytes, out.size() + out.size() / 2));
    return out.data() + at;
  };
  const auto escape = [&](char16_t u) {
    char* o = room(6);
    o[0] = '\\';
    o[1] = 'u';
    o[2] = hexDigit(u >> 12);
    o[3] = hexDigit(u >> 8);
    o[4] = hexDigit(u >> 4);
    o[5] = hexDigit(u);
    at += 6;
  };
  out[at++] = '"';
  const char16_t* p = text.utf16();
  const char16_t* const end = p + text.size();
  while (p < end) {
    const qsizetype run = plainLength(p, end);
    char* o = room(run + 1);
    for (qsizetype i = 0; i < run; ++i) o[i] = char(p[i]);
    at += run;
    p += run;
    if (p == end) break;
    const char16_t u = *p++;
    if (u < 0x80) {
      if (const char e = shortEscape(u)) {
        o = room(2);
        o[0] = '\\';
        o[1] = e;
        at += 2;
      } else {
        escape(u);
      }
    } else if (u < 0x800) {
      o = room(2);
      o[0] = char(0xc0 | (u >> 6));
      o[1] = char(0x80 | (u & 0x3f));
      at += 2;
    } else if (!QChar::isSurrogate(u)) {
      o = room(3);
      o[0] = char(0xe0 | (u >> 12));
      o[1] = char(0x80 | ((u >> 6) & 0x3f));
      o[2] = char(0x80 | (u & 0x3f));
      at += 3;
    } else if (QChar::isHighSurrogate(u) && p < end && QChar::isLowSurrogate(*p)) {
      const char32_t c = QChar::surrogateToUcs4(u, *p++);
      o = room(4);
      o[0] = char(0xf0 | (c >> 18));
      o[1] = char(0x80 | ((c >> 12) & 0x3f));
      o[2] = char(0x80 | ((c >> 6) & 0x3f));
      o[3] = char(0x80 | (c & 0x3f));
      at += 4;
    } else {
      escape(u);
    }
  }
  *room(1) = '"';
  ++at;
  measured.fetch_add(at - start, std::memory_order_relaxed);
  out.truncate(at);
}

void appendMember(QByteArray& out, const char* key, QStringView value) {
  if (!out.endsWith('{')) out += ',';
  out += '"';
  out += key;
  out += "\":";
  appendString(out, value);
}

qint64 bytesMeasured() { return measured.load(std::memory_order_relaxed); }

QByteArray string(QStringView text) {
  QByteArray out;
  appendString(out, text);
  return out;
}

Reader::Reader(std::function<bool(const QJsonValue&, qsizetype)> element, Damage damage)
    : element_(std::move(element)), damage_(damage) {}

bool Reader::fail(const QString& why) {
  if (error_.isEmpty()) error_ = why;
  state_ = State::afterList;
  return false;
}

Reader::Element Reader::finishElement() {
  QJsonParseError parse{};
  QJsonValue value;
  qsizetype first = 0;
  while (first < pending_.size() && isSpace(pending_[first])) ++first;
  if (first == pending_.size()) {
    fail(QStringLiteral("element %1 is missing").arg(index_));
    return Element::notJson;
  }
  if (pending_[first] == '{') {
    // The usual element, an object, is read as it stands; anything else inside a list of its own.
    const QJsonDocument document = QJsonDocument::fromJson(pending_, &parse);
    if (parse.error == QJsonParseError::NoError) value = document.object();
  } else {
    const QJsonDocument document = QJsonDocument::fromJson('[' + pending_ + ']', &parse);
    if (parse.error == QJsonParseError::NoError) value = document.array().at(0);
  }
  if (parse.error != QJsonParseError::NoError) {
    fail(QStringLiteral("element %1 is not valid JSON: %2").arg(index_).arg(parse.errorString()));
    return Element::notJson;
  }
  if (!element_(value, index_)) {
    fail(QStringLiteral("element %1 was refused").arg(index_));
    return Element::refused;
  }
  ++index_;
  return Element::read;
}

bool Reader::take(QByteArrayView piece) {
  if (!error_.isEmpty()) return false;
  if (piece.isEmpty()) return end();
  const bool read = this->read(piece);
  offset_ += piece.size();
  return read;
}

bool Reader::read(QByteArrayView input) {
  // A damaged element is read again from its second byte, for a record that may begin inside it,
  // and then what came after it. What is read again is a copy of that element and no more.
  QByteArray again;
  for (;;) {
    std::optional<Damaged> damaged;
    if (!again.isEmpty()) {
      const QByteArray replay = std::exchange(again, QByteArray());
      if (!scan(replay, damaged)) return false;
      if (damaged) {
        again = afterFirst(damaged->bytes);
        again.append(QByteArrayView(replay).sliced(damaged->resume));
        continue;
      }
    }
    if (!scan(input, damaged)) return false;
    if (!damaged) return true;
    again = afterFirst(damaged->bytes);
    input = input.sliced(damaged->resume);
  }
}

void Reader::passOver(std::optional<Damaged>& damaged, QByteArray bytes, qsizetype resume) {
  passedOver_ = true;
  error_.clear();
  pending_.clear();
  state_ = State::seeking;
  opening_ = 0;
  damaged = Damaged{std::move(bytes), resume};
}

void Reader::releasePending() {
  if (pending_.capacity() > kKeptElementBytes) pending_ = QByteArray();
  else pending_.clear();
}

bool Reader::finishRecord(std::optional<Damaged>& damaged, qsizetype resume) {
  const Element read = finishElement();
  if (read == Element::notJson) {
    // Where a damaged element ends is not known: the next record may begin inside it.
    passOver(damaged, std::exchange(pending_, QByteArray()), resume);
    return false;
  }
  releasePending();
  if (read == Element::refused) {
    passedOver_ = true;
    error_.clear();
  }
  return true;
}

bool Reader::scan(QByteArrayView input, std::optional<Damaged>& damaged) {
  const bool passOverDamage = damage_ == Damage::isPassedOver;
  const char* p = input.data();
  const char* const end = p + input.size();
  const char* element = state_ == State::inElement ? p : nullptr;  // where this input's part of it begins
  const auto where = [&] { return offset_ + (p - input.data()); };
  const auto at = [&](const char* q) { return qsizetype(q - input.data()); };
  while (p < end) {
    const char c = *p;
    switch (state_) {
      case State::beforeList:
        if (c == '[') state_ = State::beforeFirst;
        else if (!isSpace(c)) {
          if (!passOverDamage) return fail(QStringLiteral("the text is not a list (offset %1)").arg(where()));
          passOver(damaged, {}, at(p));
          return true;
        }
        ++p;
        break;
      case State::beforeFirst:
      case State::beforeElement:
        if (isSpace(c)) {
          ++p;
        } else if (c == ']' && state_ == State::beforeFirst) {
          state_ = State::afterList;
          ++p;
        } else {
          state_ = State::inElement;
          depth_ = 0;
          inString_ = escaped_ = false;
          element = p;
        }
        break;
      case State::inElement:
        if (inString_) {
          if (escaped_) {
            escaped_ = false;
            ++p;
            break;
          }
          while (p < end && *p != '"' && *p != '\\') ++p;
          if (p == end) break;
          if (*p == '"') inString_ = false;
          else escaped_ = true;
          ++p;
          break;
        }
        if (c == '"') {
          inString_ = true;
        } else if (c == '{' || c == '[') {
          ++depth_;
        } else if ((c == '}' || c == ']') && depth_ > 0) {
          --depth_;
          if (passOverDamage && depth_ == 0 && c == '}') {
            // A record is read once its braces close, so that what damage follows costs it nothing.
            pending_.append(element, p + 1 - element);
            element = nullptr;
            if (!finishRecord(damaged, at(p + 1))) return true;
            state_ = State::afterElement;
          }
        } else if (c == '}') {
          if (!passOverDamage)
            return fail(QStringLiteral("element %1 is not valid JSON (offset %2)").arg(index_).arg(where()));
          QByteArray bytes = std::move(pending_);
          bytes.append(element, p + 1 - element);
          passOver(damaged, std::move(bytes), at(p + 1));
          return true;
        } else if (depth_ == 0 && (c == ',' || c == ']')) {
          pending_.append(element, p - element);
          element = nullptr;
          if (!passOverDamage) {
            if (finishElement() != Element::read) return false;
            releasePending();
          } else if (!finishRecord(damaged, at(p + 1))) {
            return true;
          }
          state_ = c == ',' ? State::beforeElement : State::afterList;
        }
        ++p;
        break;
      case State::afterElement:
        if (c == ',' || c == ']') state_ = c == ',' ? State::beforeElement : State::afterList;
        else if (!isSpace(c)) {
          passOver(damaged, {}, at(p));
          return true;
        }
        ++p;
        break;
      case State::afterList:
        if (!isSpace(c)) {
          if (!passOverDamage) return fail(QStringLiteral("the text goes on after the list (offset %1)").arg(where()));
          passOver(damaged, {}, at(p));
          return true;
        }
        ++p;
        break;
      case State::seeking:
        // A record opens with a brace, maybe white space, a quote and a letter of its first key.
        if (opening_ == 0) {
          p = static_cast<const char*>(std::memchr(p, '{', size_t(end - p)));
          if (!p) {
            p = end;
            break;
          }
          opening_ = 1;
        } else if (opening_ == 1 && isSpace(c)) {
          // still the opening
        } else if (opening_ == 1 && c == '"') {
          opening_ = 2;
        } else if (opening_ == 2 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
          // Read on from inside the record's first key, as if its opening had been read.
          state_ = State::inElement;
          depth_ = 1;
          inString_ = true;
          escaped_ = false;
          pending_ = "{\"";
          element = p;
          opening_ = 0;
        } else {
          opening_ = c == '{' ? 1 : 0;
        }
        ++p;
        break;
    }
  }
  if (element) pending_.append(element, end - element);
  return true;
}

bool Reader::end() {
  for (;;) {
    switch (state_) {
      case State::afterList:
        return true;
      case State::inElement: {
        if (damage_ != Damage::isPassedOver) return fail(QStringLiteral("the text ends inside the list"));
        // The list was cut short inside its last element: what of it stands is read as it is.
        passedOver_ = true;
        const Element read = finishElement();
        error_.clear();
        if (read != Element::notJson) {
          state_ = State::afterList;
          return true;
        }
        const QByteArray rest = afterFirst(std::exchange(pending_, QByteArray()));
        state_ = State::seeking;
        opening_ = 0;
        this->read(rest);
        break;
      }
      default:
        if (damage_ != Damage::isPassedOver)
          return fail(state_ == State::beforeList ? QStringLiteral("the text holds no list")
                                                  : QStringLiteral("the text ends inside the list"));
        passedOver_ = true;
        state_ = State::afterList;
        return true;
    }
  }
}

bool readAll(const QByteArray& text, const std::function<bool(const QJsonValue&, qsizetype)>& element, QString* error) {
  Reader reader(element);
  const bool read = reader.take(text.isEmpty() ? QByteArrayView(" ") : QByteArrayView(text)) && reader.take({});
  if (!read && error) *error = reader.error();
  return read;
}

std::function<bool(QByteArray& piece)> pieces(qsizetype count, std::function<void(qsizetype, QByteArray&)> record,
                                              qsizetype pieceBytes, std::function<qint64(qsizetype)> recordBytes) {
  return [count, record = std::move(record), pieceBytes, recordBytes = std::move(recordBytes),
          next = qsizetype(-1)](QByteArray& piece) mutable {
    if (next > count) return false;
    // Emptied, not given back: the next piece is written into the same room.
    piece.truncate(0);
    if (next < 0) {
      piece += '[';
      next = 0;
    }
    for (; next < count && piece.size() < pieceBytes; ++next) {
      if (recordBytes) piece.reserve(piece.size() + recordBytes(next) + 2);
      if (next > 0) piece += ',';
      record(next, piece);
    }
    if (next == count) {
      piece += ']';
      ++next;
    }
    return true;
  };
}
}  // namespace JsonListText
