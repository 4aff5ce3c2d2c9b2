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

// Whether JSON takes a code unit as it is, written as UTF-8: anything but a control character, the
// quote, the backslash and half of a surrogate pair.
inline bool unescaped(char16_t u) { return u >= 0x20 && u != u'"' && u != u'\\' && !QChar::isSurrogate(u); }

inline qsizetype utf8Bytes(char16_t u) { return u < 0x80 ? 1 : u < 0x800 ? 2 : 3; }

// How many code units from `p` JSON takes as they are, and (in `bytes`) what they take in UTF-8.
// Text is mostly such units, in any script, so they are looked at eight at a time; only the eight
// where a run ends are taken a unit at a time.
qsizetype unescapedLength(const char16_t* p, const char16_t* end, qsizetype& bytes) {
  const char16_t* q = p;
  bytes = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i highBits = _mm_set1_epi16(short(0xffe0));
  const __m128i nonAscii = _mm_set1_epi16(short(0xff80));
  const __m128i threeBytes = _mm_set1_epi16(short(0xf800));
  const __m128i surrogate = _mm_set1_epi16(short(0xd800));
  const __m128i quote = _mm_set1_epi16(u'"');
  const __m128i backslash = _mm_set1_epi16(u'\\');
  // Per lane, minus the units that take fewer than three bytes, counted once below 0x800 and again
  // below 0x80; added up before a lane could overflow.
  __m128i fewer = zero;
  const auto addUp = [&] {
    const __m128i pairs = _mm_madd_epi16(fewer, _mm_set1_epi16(1));
    alignas(16) int lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), pairs);
    bytes += lanes[0] + lanes[1] + lanes[2] + lanes[3];
    fewer = zero;
  };
  for (int blocks = 0; end - q >= 8; q += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    const __m128i three = _mm_and_si128(v, threeBytes);
    const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(_mm_and_si128(v, highBits), zero),
                                                   _mm_cmpeq_epi16(three, surrogate)),
                                      _mm_or_si128(_mm_cmpeq_epi16(v, quote), _mm_cmpeq_epi16(v, backslash)));
    if (_mm_movemask_epi8(stop)) break;
    fewer = _mm_add_epi16(fewer, _mm_add_epi16(_mm_cmpeq_epi16(three, zero),
                                               _mm_cmpeq_epi16(_mm_and_si128(v, nonAscii), zero)));
    bytes += 24;
    if (++blocks == 8192) {
      addUp();
      blocks = 0;
    }
  }
  addUp();
#endif
  for (; q < end && unescaped(*q); ++q) bytes += utf8Bytes(*q);
  return q - p;
}

char* writeUnit(char16_t u, char* out) {
  if (u < 0x80) {
    *out++ = char(u);
  } else if (u < 0x800) {
    *out++ = char(0xc0 | (u >> 6));
    *out++ = char(0x80 | (u & 0x3f));
  } else {
    *out++ = char(0xe0 | (u >> 12));
    *out++ = char(0x80 | ((u >> 6) & 0x3f));
    *out++ = char(0x80 | (u & 0x3f));
  }
  return out;
}

// Writes the UTF-8 of `count` units that JSON takes as they are to `out`: eight ASCII units at a
// time, any other eight a unit at a time.
void writeUnescaped(const char16_t* p, qsizetype count, char* out) {
  const char16_t* const end = p + count;
#if defined(__SSE2__)
  const __m128i nonAscii = _mm_set1_epi16(short(0xff80));
  for (; end - p >= 8; p += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, nonAscii), _mm_setzero_si128())) == 0xffff) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(v, v));
      out += 8;
    } else {
      for (int i = 0; i < 8; ++i) out = writeUnit(p[i], out);
    }
  }
#endif
  for (; p < end; ++p) out = writeUnit(*p, out);
}

std::atomic<qint64> measured{0};

bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// Whether a record may begin after this byte (white space aside): the start of the list, a comma
// or the end of the record before. A control byte never stands in JSON text (a string escapes it),
// so one marks damage after which a record may begin too.
bool mayPrecedeRecord(char c) {
  return c == '[' || c == ',' || c == '}' || (static_cast<unsigned char>(c) < 0x20 && !isSpace(c));
}

// The first byte from `p` that matters inside a string: its closing quote, a backslash, or (when
// `braces`) a brace that may open a record; `end` when there is none. Strings are mostly other
// bytes, so they are looked at sixteen at a time.
const char* stringStop(const char* p, const char* end, bool braces) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i brace = braces ? _mm_set1_epi8('{') : quote;
  for (; end - p >= 16; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hit =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), _mm_cmpeq_epi8(v, brace));
    if (const int mask = _mm_movemask_epi8(hit)) return p + __builtin_ctz(unsigned(mask));
  }
#endif
  while (p < end && *p != '"' && *p != '\\' && !(braces && *p == '{')) ++p;
  return p;
}

// Bytes kept for the element being read beyond which its buffer is given back after use.
constexpr qsizetype kKeptElementBytes = 1024 * 1024;

}  // namespace

namespace JsonListText {
qsizetype stringSize(QStringView text) {
  qsizetype n = 2;
  const char16_t* p = text.utf16();
  const char16_t* const end = p + text.size();
  while (p < end) {
    qsizetype bytes = 0;
    p += unescapedLength(p, end, bytes);
    n += bytes;
    if (p == end) break;
    const char16_t u = *p++;
    if (u < 0x80) n += shortEscape(u) ? 2 : 6;
    else if (QChar::isHighSurrogate(u) && p < end && QChar::isLowSurrogate(*p)) n += 4, ++p;
    else n += 6;  // half a pair alone is written as its escape, as Qt does
  }
  measured.fetch_add(n, std::memory_order_relaxed);
  return n;
}

void appendString(QByteArray& out, QStringView text) {
  // Written in one pass: room for every unit as one byte, made larger only by what takes more,
  // and what is left over given back at the end (the room stays for what follows).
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
    qsizetype bytes = 0;
    const qsizetype run = unescapedLength(p, end, bytes);
    writeUnescaped(p, run, room(bytes + 1));
    at += bytes;
    p += run;
    if (p == end) break;
    const char16_t u = *p++;
    if (const char e = u < 0x80 ? shortEscape(u) : 0) {
      char* o = room(2);
      o[0] = '\\';
      o[1] = e;
      at += 2;
    } else if (QChar::isHighSurrogate(u) && p < end && QChar::isLowSurrogate(*p)) {
      const char32_t c = QChar::surrogateToUcs4(u, *p++);
      char* o = room(4);
      o[0] = char(0xf0 | (c >> 18));
      o[1] = char(0x80 | ((c >> 12) & 0x3f));
      o[2] = char(0x80 | ((c >> 6) & 0x3f));
      o[3] = char(0x80 | (c & 0x3f));
      at += 4;
    } else {
      escape(u);  // a control character, or half a pair alone, as Qt writes them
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
  elementStart_ = nullptr;
  return false;
}

bool Reader::take(QByteArrayView piece) {
  if (!error_.isEmpty()) return false;
  if (piece.isEmpty()) return end();
  begin_ = piece.data();
  end_ = begin_ + piece.size();
  elementStart_ = state_ == State::inElement ? begin_ : nullptr;
  scan(begin_);
  // What of the element at hand stands in this piece is kept for the next.
  if (elementStart_) pending_.append(elementStart_, (state_ == State::afterRecord ? recordEnd_ : end_) - elementStart_);
  elementStart_ = nullptr;
  for (const char* q = end_; q > begin_;) {
    ++work_;
    if (!isSpace(*--q)) {
      separatorBefore_ = mayPrecedeRecord(*q);
      break;
    }
  }
  offset_ += piece.size();
  begin_ = end_ = nullptr;
  return error_.isEmpty();
}

void Reader::scan(const char* p) {
  while (p < end_ && error_.isEmpty()) {
    switch (state_) {
      case State::beforeList: p = beforeList(p); break;
      case State::beforeFirst:
      case State::beforeElement: p = beforeElement(p); break;
      case State::inElement: p = inElement(p); break;
      case State::afterRecord: p = afterRecord(p); break;
      case State::afterList: p = afterList(p); break;
      case State::seeking: p = seeking(p); break;
    }
  }
}

const char* Reader::beforeList(const char* p) {
  if (isSpace(*p)) return advance(p);
  if (*p == '[') {
    state_ = State::beforeFirst;
    return advance(p);
  }
  if (damage_ == Damage::ends) {
    fail(QStringLiteral("the text is not a list (offset %1)").arg(offset_ + (p - begin_)));
    return p;
  }
  passedOver_ = true;
  state_ = State::seeking;
  return p;
}

const char* Reader::beforeElement(const char* p) {
  if (isSpace(*p)) return advance(p);
  if (*p == ']' && state_ == State::beforeFirst) {
    state_ = State::afterList;
    return advance(p);
  }
  // A record's own brace opens no other record.
  if (*p == '{') {
    beginElement(p, 1);
    return advance(p);
  }
  beginElement(p, 0);
  return p;
}

void Reader::beginElement(const char* p, int depth) {
  state_ = State::inElement;
  depth_ = depth;
  inString_ = escaped_ = false;
  opening_ = Opening::none;
  elementStart_ = p;
}

const char* Reader::inElement(const char* p) {
  if (damage_ == Damage::isPassedOver && opensRecord(p)) {
    // The element at hand was damaged: it ends where the new record's opening began.
    passedOver_ = true;
    beginRecordAt(p);
    return p;
  }
  return inString_ ? inString(p) : outsideString(p);
}

const char* Reader::inString(const char* p) {
  if (escaped_) {
    escaped_ = false;
    return advance(p);
  }
  if (opening_ == Opening::none) {
    const char* stop = stringStop(p, end_, damage_ == Damage::isPassedOver);
    if (stop != p) return advance(p, stop - p);
  }
  if (*p == '"') inString_ = false;
  else if (*p == '\\') escaped_ = true;
  return advance(p);
}

const char* Reader::outsideString(const char* p) {
  const char c = *p;
  if (c == '"') {
    inString_ = true;
  } else if (c == '{' || c == '[') {
    ++depth_;
  } else if ((c == '}' || c == ']') && depth_ > 0) {
    --depth_;
    if (depth_ == 0 && c == '}' && damage_ == Damage::isPassedOver) {
      // A record is taken once its braces close, if the list goes on after it.
      state_ = State::afterRecord;
      recordEnd_ = p + 1;
    }
  } else if (c == '}') {
    if (damage_ == Damage::ends) {
      fail(QStringLiteral("element %1 is not valid JSON (offset %2)").arg(index_).arg(offset_ + (p - begin_)));
      return p;
    }
    // A brace that closes nothing is part of the damage.
    passOver();
  } else if (depth_ == 0 && (c == ',' || c == ']')) {
    if (finishElement(p) != Element::read) {
      if (damage_ == Damage::ends) {
        fail(why_);
        return p;
      }
      passedOver_ = true;
    }
    state_ = c == ',' ? State::beforeElement : State::afterList;
  }
  return advance(p);
}

const char* Reader::afterRecord(const char* p) {
  const char c = *p;
  if (isSpace(c)) return advance(p);
  if (c != ',' && c != ']' && c != '}' && c != '{') {
    // The record stood inside text that goes on after it: it is part of that damage.
    passOver();
    return p;
  }
  if (finishElement(recordEnd_) != Element::read) passedOver_ = true;
  switch (c) {
    case ',':
      state_ = State::beforeElement;
      return advance(p);
    case ']':
      state_ = State::afterList;
      return advance(p);
    case '}':
      // A brace astray.
      passOver();
      return advance(p);
    default:
      // Two records run together: the next begins here.
      passedOver_ = true;
      state_ = State::beforeElement;
      return p;
  }
}

const char* Reader::afterList(const char* p) {
  if (isSpace(*p)) return advance(p);
  if (damage_ == Damage::ends) {
    fail(QStringLiteral("the text goes on after the list (offset %1)").arg(offset_ + (p - begin_)));
    return p;
  }
  passedOver_ = true;
  state_ = State::seeking;
  return p;
}

const char* Reader::seeking(const char* p) {
  if (opening_ == Opening::none) {
    const auto* brace = static_cast<const char*>(std::memchr(p, '{', size_t(end_ - p)));
    if (!brace) return advance(p, end_ - p);
    p = advance(p, brace - p);
  }
  if (opensRecord(p)) {
    beginRecordAt(p);
    return p;
  }
  return advance(p);
}

bool Reader::opensRecord(const char* p) {
  const char c = *p;
  switch (opening_) {
    case Opening::none:
      break;
    case Opening::brace:
      if (isSpace(c)) return false;
      if (c == '"') {
        opening_ = Opening::quote;
        return false;
      }
      break;
    case Opening::quote:
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
        opening_ = Opening::none;
        return true;
      }
      break;
  }
  opening_ = c == '{' && followsSeparator(p) ? Opening::brace : Opening::none;
  return false;
}

bool Reader::followsSeparator(const char* p) {
  for (const char* q = p; q > begin_;) {
    ++work_;
    if (!isSpace(*--q)) return mayPrecedeRecord(*q);
  }
  return separatorBefore_;
}

void Reader::beginRecordAt(const char* letter) {
  // Read on from inside the record's first key, as if its opening had been read (its brace, white
  // space and quote stand for "{\"").
  releasePending();
  pending_ = "{\"";
  state_ = State::inElement;
  depth_ = 1;
  inString_ = true;
  escaped_ = false;
  opening_ = Opening::none;
  elementStart_ = letter;
}

void Reader::passOver() {
  passedOver_ = true;
  state_ = State::seeking;
  opening_ = Opening::none;
  elementStart_ = nullptr;
  releasePending();
}

Reader::Element Reader::finishElement(const char* p) {
  QByteArray text;
  if (elementStart_ && pending_.isEmpty()) {
    // All of it in the piece at hand: read where it stands.
    text = QByteArray::fromRawData(elementStart_, p - elementStart_);
  } else {
    if (elementStart_) pending_.append(elementStart_, p - elementStart_);
    text = pending_;
  }
  elementStart_ = nullptr;
  const Element read = decode(text);
  text.clear();
  releasePending();
  return read;
}

Reader::Element Reader::decode(const QByteArray& text) {
  work_ += text.size();
  qsizetype first = 0;
  while (first < text.size() && isSpace(text[first])) ++first;
  if (first == text.size()) {
    why_ = QStringLiteral("element %1 is missing").arg(index_);
    return Element::notJson;
  }
  QJsonParseError parse{};
  QJsonValue value;
  if (text[first] == '{') {
    // The usual element, an object, is read as it stands; anything else inside a list of its own.
    const QJsonDocument document = QJsonDocument::fromJson(text, &parse);
    if (parse.error == QJsonParseError::NoError) value = document.object();
  } else {
    const QJsonDocument document = QJsonDocument::fromJson('[' + text + ']', &parse);
    if (parse.error == QJsonParseError::NoError) value = document.array().at(0);
  }
  if (parse.error != QJsonParseError::NoError) {
    why_ = QStringLiteral("element %1 is not valid JSON: %2").arg(index_).arg(parse.errorString());
    return Element::notJson;
  }
  if (!element_(value, index_)) {
    why_ = QStringLiteral("element %1 was refused").arg(index_);
    return Element::refused;
  }
  ++index_;
  return Element::read;
}

void Reader::releasePending() {
  if (pending_.capacity() > kKeptElementBytes) pending_ = QByteArray();
  else pending_.clear();
}

bool Reader::end() {
  const State at = std::exchange(state_, State::afterList);
  if (at == State::afterList) return true;
  if (damage_ == Damage::ends) {
    // Only what damage passed over brings a reading to a record's close.
    return fail(at == State::beforeList ? QStringLiteral("the text holds no list")
                                        : QStringLiteral("the text ends inside the list"));
  }
  // The list was cut short: a record whose braces had closed is kept, and what stands of an
  // element cut inside is read as it is.
  passedOver_ = true;
  if (at == State::afterRecord || at == State::inElement) finishElement(nullptr);
  return true;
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
