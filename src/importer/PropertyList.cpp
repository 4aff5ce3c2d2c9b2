/*
 * Decodes the bytes of a property list into nested QVariants. parse() picks the reader from the
 * leading bytes, and each reader object serves a single parse: its top() finds the outermost
 * value, and one recursive method decodes that value and its children. A failure anywhere gives up
 * the whole list. The innermost method records the reason in problem_, an empty optional travels
 * back up through the recursion, and top() copies the reason to the caller's error. Both readers
 * share the caps on depth and value count, while the binary one also tracks decoded bytes and the
 * collections it is currently inside.
 */
#include "importer/PropertyList.h"

#include <QDateTime>
#include <QTimeZone>
#include <QVariantList>
#include <QVariantMap>
#include <QXmlStreamReader>
#include <cmath>
#include <cstring>
#include <vector>

#include "importer/Importer.h"

namespace PropertyList {
namespace {
// Seconds between 1970-01-01 and 2001-01-01, the binary form's epoch.
constexpr double kEpoch2001 = 978307200.0;

QDateTime fromReferenceSeconds(double seconds) {
  // The bound comes before the cast because converting a double outside qint64's range is
  // undefined; 1e13 seconds is about 1e16 milliseconds, well within it. Infinities, NaN and larger
  // values give an invalid QDateTime.
  if (!std::isfinite(seconds) || std::abs(seconds) > 1e13) return {};
  // Zero seconds becomes 978307200000 ms, which is 2001-01-01T00:00:00 UTC.
  return QDateTime::fromMSecsSinceEpoch(qint64((seconds + kEpoch2001) * 1000.0), QTimeZone::utc());
}

// ---- XML ----

class XmlReader {
 public:
  explicit XmlReader(const QByteArray& bytes) : xml_(bytes) {}

  std::optional<QVariant> top(QString* error) {
    // Up to the <plist> element, then its one value.
    while (!xml_.atEnd()) {
      xml_.readNext();
      if (xml_.isStartElement()) {
        if (xml_.name() != u"plist") return fail(error, QStringLiteral("the top element is not <plist>"));
        // For an empty <plist/> nextStart() returns false without a reason, so the fallback text
        // is used; stray text or broken XML has already set its own.
        if (!nextStart()) return fail(error, problemOr(QStringLiteral("the plist holds no value")));
        auto value = element(0);
        if (!value) return fail(error, problem_);
        return value;
      }
    }
    return fail(error, xml_.hasError() ? xml_.errorString() : QStringLiteral("no XML element"));
  }

 private:
  std::optional<QVariant> fail(QString* error, const QString& why) {
    if (error) *error = why;
    return std::nullopt;
  }
  QString problemOr(const QString& why) const { return problem_.isEmpty() ? why : problem_; }
  std::nullopt_t stop(const QString& why) {
    // The first reason stays, so an outer level that also stops cannot replace the more exact one
    // from deeper down.
    if (problem_.isEmpty()) problem_ = why;
    return std::nullopt;
  }

  // Moves to the next start element of the current level; false at the level's end.
  bool nextStart() {
    // False covers both a normal end of level and a failure, so callers must look at problem_ and
    // the reader's error to tell them apart. The level is right only if the previous value was
    // read through to its own end element; otherwise that end tag would be taken for the parent's.
    while (!xml_.atEnd()) {
      xml_.readNext();
      if (xml_.isStartElement()) return true;
      if (xml_.isEndElement()) return false;
      if (xml_.isCharacters() && !xml_.isWhitespace()) {
        problem_ = QStringLiteral("text outside a value");
        return false;
      }
    }
    if (xml_.hasError()) problem_ = xml_.errorString();
    return false;
  }

  // The value whose start element is current; ends on its end element.
  std::optional<QVariant> element(int depth) {
    // The top value has depth 0, so with maxDepth 64 a value inside 64 containers is accepted and
    // one inside 65 is refused. This bounds the recursion on the stack.
    if (depth > maxDepth) return stop(QStringLiteral("nested too deeply"));
    // Containers count as values too; keys do not, since the dictionary branch reads them
    // directly.
    if (++values_ > maxValues) return stop(QStringLiteral("too many values"));
    const QString name = xml_.name().toString();
    if (name == u"dict") {
      QVariantMap map;
      while (nextStart()) {
        if (xml_.name() != u"key") return stop(QStringLiteral("a dictionary entry without a key"));
        // Leaves the reader on </key>, so the next nextStart() looks for the value beside it. A
        // child element inside the key is an error.
        const QString key = xml_.readElementText();
        if (xml_.hasError()) return stop(xml_.errorString());
        if (!nextStart()) return stop(problemOr(QStringLiteral("a key without a value")));
        auto value = element(depth + 1);
        if (!value) return std::nullopt;
        // A repeated key replaces the earlier value.
        map.insert(key, *value);
      }
      // The loop also ends on stray text or a parse error; without this check a truncated
      // dictionary would be returned as a complete one.
      if (!problem_.isEmpty() || xml_.hasError()) return stop(problemOr(xml_.errorString()));
      return QVariant(map);
    }
    if (name == u"array") {
      QVariantList list;
      while (nextStart()) {
        auto value = element(depth + 1);
        if (!value) return std::nullopt;
        list << *value;
      }
      if (!problem_.isEmpty() || xml_.hasError()) return stop(problemOr(xml_.errorString()));
      return QVariant(list);
    }
    if (name == u"true" || name == u"false") {
      const bool value = name == u"true";
      // The text is dropped, but the call is needed to reach the end element. Stopping at the
      // start tag would make the enclosing nextStart() see </true> and end the dictionary or array
      // early.
      xml_.readElementText();
      if (xml_.hasError()) return stop(xml_.errorString());
      return QVariant(value);
    }
    // Every kind handled from here on holds text only, so a nested element is reported as an
    // error.
    const QString text = xml_.readElementText();
    if (xml_.hasError()) return stop(xml_.errorString());
    if (name == u"string") return QVariant(text);
    if (name == u"integer") {
      bool ok = false;
      // Numbers outside the signed 64-bit range also clear ok and are refused rather than clipped.
      const qint64 n = text.trimmed().toLongLong(&ok);
      if (!ok) return stop(QStringLiteral("an integer that does not read"));
      return QVariant(n);
    }
    if (name == u"real") {
      bool ok = false;
      const double d = text.trimmed().toDouble(&ok);
      if (!ok) return stop(QStringLiteral("a real number that does not read"));
      return QVariant(d);
    }
    if (name == u"data") {
      QByteArray base64 = text.toLatin1();
      base64.replace(' ', "").replace('\n', "").replace('\t', "").replace('\r', "");
      auto decoded = QByteArray::fromBase64Encoding(base64);
      if (!decoded) return stop(QStringLiteral("data that is not base64"));
      return QVariant(*decoded);
    }
    if (name == u"date") {
      // Text ending in Z is read as UTC; text without an offset is taken as local time, then
      // converted below.
      const QDateTime when = QDateTime::fromString(text.trimmed(), Qt::ISODate);
      if (!when.isValid()) return stop(QStringLiteral("a date that does not read"));
      return QVariant(when.toUTC());
    }
    // Also reached by a <key> standing where a value is due, as when two keys follow each other.
    return stop(QStringLiteral("an unknown element <") + name + u'>');
  }

  QXmlStreamReader xml_;
  QString problem_;
  qint64 values_ = 0;
};

// ---- Binary ----

class BinaryReader {
 public:
  // Keeps a pointer into the caller's bytes without owning them, so they must outlive the reader.
  // Decoded strings and data are copies and do not depend on them afterwards.
  explicit BinaryReader(const QByteArray& bytes) : data_(reinterpret_cast<const uchar*>(bytes.constData())), size_(bytes.size()) {}

  std::optional<QVariant> top(QString* error) {
    constexpr qint64 kHeader = 8, kTrailer = 32;
    // The smallest accepted size is 41 bytes: header, trailer and at least one byte between them.
    if (size_ < kHeader + kTrailer + 1) return fail(error, QStringLiteral("too short for a binary property list"));
    const uchar* trailer = data_ + size_ - kTrailer;
    offsetSize_ = trailer[6];
    refSize_ = trailer[7];
    const quint64 count = be(trailer + 8, 8);
    const quint64 topObject = be(trailer + 16, 8);
    const quint64 tableOffset = be(trailer + 24, 8);
    if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8)
      return fail(error, QStringLiteral("the trailer's sizes are out of range"));
    const quint64 end = quint64(size_ - kTrailer);
    // The order matters: the sizes were checked above, so the divisor is not zero, and tableOffset
    // is compared with end before it is subtracted. Dividing avoids a product that could wrap.
    // With end 100, tableOffset 90 and two-byte offsets, at most (100 - 90) / 2 = 5 objects fit.
    if (count == 0 || count > end || topObject >= count || tableOffset < quint64(kHeader) || tableOffset > end ||
        count > (end - tableOffset) / offsetSize_)
      return fail(error, QStringLiteral("the offset table lies outside the file"));
    count_ = count;
    tableOffset_ = tableOffset;
    // Objects must lie before the offset table, so this is the upper limit for every later payload
    // check.
    objectsEnd_ = tableOffset;
    visiting_.assign(size_t(count), false);
    auto value = object(topObject, 0);
    if (!value) return fail(error, problem_);
    return value;
  }

 private:
  std::optional<QVariant> fail(QString* error, const QString& why) {
    if (error) *error = why;
    return std::nullopt;
  }
  std::nullopt_t stop(const QString& why) {
    if (problem_.isEmpty()) problem_ = why;
    return std::nullopt;
  }

  // Reads n bytes, most significant first: 0x01 0x2C gives 300. It checks nothing itself; callers
  // must have proved the range and keep n at 8 or less.
  static quint64 be(const uchar* p, int n) {
    quint64 v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
  }

  // Whether [at, at + n) lies within the objects (before the offset table).
  bool inside(quint64 at, quint64 n) const { return at <= objectsEnd_ && n <= objectsEnd_ - at; }

  std::optional<quint64> offsetOf(quint64 ref) const {
    // A reference below count_ has its table entry inside the file, as top() checked. The offset
    // found there must lie past the 8-byte header and before the table, so object() can read the
    // marker byte without another check.
    if (ref >= count_) return std::nullopt;
    const quint64 offset = be(data_ + tableOffset_ + ref * offsetSize_, offsetSize_);
    if (offset < 8 || offset >= objectsEnd_) return std::nullopt;
    return offset;
  }

  // The length that follows a marker with the low nibble 0xF: an integer object.
  std::optional<quint64> length(quint64& at, uchar nibble) {
    // A nibble below 15 is the length itself and leaves `at` alone. Otherwise `at` is moved past
    // the integer: for the bytes 0x5F 0x11 0x01 0x2C the nibble is 15, marker 0x11 means two
    // bytes, the length is 300 and `at` advances by 3 to the first character.
    if (nibble != 0x0F) return nibble;
    if (!inside(at, 1)) return std::nullopt;
    const uchar marker = data_[at];
    if ((marker & 0xF0) != 0x10) return std::nullopt;
    const int bytes = 1 << (marker & 0x0F);
    if (bytes > 8 || !inside(at + 1, quint64(bytes))) return std::nullopt;
    const quint64 n = be(data_ + at + 1, bytes);
    at += 1 + quint64(bytes);
    return n;
  }

  // Counts an object's bytes in the file against what one list may decode; false past it.
  bool reached(quint64 bytes) {
    // Compared with what remains instead of adding first, so the sum cannot overflow; decoded_
    // stays at or below the cap, which keeps the difference from going negative. The reason is set
    // here, so callers just return nothing.
    if (bytes > quint64(maxDecodedBytes - decoded_)) {
      stop(QStringLiteral("its shared values add up to more than a property list may hold"));
      return false;
    }
    decoded_ += qint64(bytes);
    return true;
  }

  std::optional<QVariant> object(quint64 ref, int depth) {
    if (depth > maxDepth) return stop(QStringLiteral("nested too deeply"));
    if (++values_ > maxValues) return stop(QStringLiteral("too many values"));
    const auto start = offsetOf(ref);
    if (!start) return stop(QStringLiteral("an object reference outside the file"));
    // Only collections still being decoded are marked, so a hit means this object is its own
    // ancestor. The index is valid because offsetOf() has already refused references past count_.
    if (visiting_[size_t(ref)]) return stop(QStringLiteral("an object that contains itself"));
    quint64 at = *start;
    const uchar marker = data_[at++];
    // The high half is the kind, the low half usually a size: 0x5A is a string of 10 characters.
    const uchar high = marker >> 4, low = marker & 0x0F;
    // The marker byte of every object; the payloads of the kinds that have one below, before
    // anything is copied out of the file.
    if (!reached(1)) return std::nullopt;
    switch (high) {
      case 0x0:
        if (marker == 0x08) return QVariant(false);
        if (marker == 0x09) return QVariant(true);
        // The remaining markers of this kind decode to an invalid QVariant, which is still a
        // success, unlike an empty optional.
        return QVariant();
      case 0x1: {
        const int bytes = 1 << low;
        if (bytes > 16 || !inside(at, quint64(bytes))) return stop(QStringLiteral("an integer outside the file"));
        if (!reached(quint64(bytes))) return std::nullopt;
        // Sixteen-byte integers keep their low eight bytes; values that need more are not in
        // any preferences file this reads.
        const int used = std::min(bytes, 8);
        const quint64 raw = be(data_ + at + (bytes - used), used);
        // be() fills with zeros, so shorter integers come out non-negative: a single 0xFF is 255.
        // Eight bytes of 0xFF use the sign bit and give -1.
        if (bytes == 1 || bytes == 2 || bytes == 4) return QVariant(qint64(raw));
        return QVariant(qint64(raw));
      }
      case 0x2: {
        if (low == 2 && inside(at, 4)) {
          const quint32 raw = quint32(be(data_ + at, 4));
          float f;
          // Copies the bit pattern, where a cast would convert the integer's numeric value
          // instead.
          std::memcpy(&f, &raw, 4);
          return QVariant(double(f));
        }
        if (low == 3 && inside(at, 8)) {
          const quint64 raw = be(data_ + at, 8);
          double d;
          std::memcpy(&d, &raw, 8);
          return QVariant(d);
        }
        return stop(QStringLiteral("a real number that does not read"));
      }
      case 0x3: {
        if (marker != 0x33 || !inside(at, 8)) return stop(QStringLiteral("a date that does not read"));
        const quint64 raw = be(data_ + at, 8);
        double seconds;
        std::memcpy(&seconds, &raw, 8);
        // An out-of-range number of seconds yields an invalid date inside a successful result,
        // whereas the XML reader refuses the list for a bad date.
        return QVariant(fromReferenceSeconds(seconds));
      }
      case 0x4: {
        // length() moves `at` past any length integer, so the range check and the copy must come
        // after it.
        const auto n = length(at, low);
        if (!n || !inside(at, *n)) return stop(QStringLiteral("data outside the file"));
        if (!reached(*n)) return std::nullopt;
        return QVariant(QByteArray(reinterpret_cast<const char*>(data_ + at), qsizetype(*n)));
      }
      case 0x5: {
        const auto n = length(at, low);
        if (!n || !inside(at, *n)) return stop(QStringLiteral("a string outside the file"));
        if (!reached(*n)) return std::nullopt;
        return QVariant(QString::fromLatin1(reinterpret_cast<const char*>(data_ + at), qsizetype(*n)));
      }
      case 0x6: {
        const auto n = length(at, low);
        // The halving test comes first because doubling could wrap: a length of 2^63 times 2 is 0
        // and would pass inside().
        if (!n || *n > objectsEnd_ / 2 || !inside(at, *n * 2)) return stop(QStringLiteral("a string outside the file"));
        if (!reached(*n * 2)) return std::nullopt;
        QString text(qsizetype(*n), Qt::Uninitialized);
        // The length counts 16-bit units stored high byte first; a character outside the basic
        // plane takes two of them.
        for (quint64 i = 0; i < *n; ++i) text[qsizetype(i)] = QChar(char16_t(be(data_ + at + 2 * i, 2)));
        return QVariant(text);
      }
      case 0x8: {
        // The low nibble is the byte count less one, so 0x80 is followed by one byte. The number
        // is returned as it is and not followed to an object.
        if (!inside(at, quint64(low) + 1)) return stop(QStringLiteral("a reference outside the file"));
        return QVariant(qint64(be(data_ + at, std::min(int(low) + 1, 8))));
      }
      case 0xA:
      case 0xC:
      case 0xD: {
        const auto n = length(at, low);
        const quint64 refs = high == 0xD ? 2 : 1;
        // Limiting the count by the reference size first keeps the product below from wrapping,
        // even with a dictionary's two references per entry.
        if (!n || *n > objectsEnd_ / refSize_ || !inside(at, *n * refs * refSize_))
          return stop(QStringLiteral("a collection outside the file"));
        if (!reached(*n * refs * refSize_)) return std::nullopt;
        // Set before the children are decoded and cleared after them on success and failure alike,
        // so two siblings may share one collection while a loop is caught.
        visiting_[size_t(ref)] = true;
        std::optional<QVariant> out;
        if (high == 0xD) {
          QVariantMap map;
          bool ok = true;
          for (quint64 i = 0; i < *n && ok; ++i) {
            const auto key = object(be(data_ + at + i * refSize_, refSize_), depth + 1);
            // All key references come first, then all value references. With three entries and
            // one-byte references, key i is at `at + i` and its value at `at + 3 + i`.
            const auto value = key ? object(be(data_ + at + (*n + i) * refSize_, refSize_), depth + 1) : std::nullopt;
            if (!key || !value) {
              ok = false;
              break;
            }
            // Decoding the key succeeded, so no reason has been recorded yet and one must be set
            // here.
            if (key->typeId() != QMetaType::QString) {
              stop(QStringLiteral("a dictionary key that is not text"));
              ok = false;
              break;
            }
            map.insert(key->toString(), *value);
          }
          if (ok) out = QVariant(map);
        } else {
          QVariantList list;
          bool ok = true;
          for (quint64 i = 0; i < *n; ++i) {
            const auto value = object(be(data_ + at + i * refSize_, refSize_), depth + 1);
            if (!value) {
              ok = false;
              break;
            }
            list << *value;
          }
          if (ok) out = QVariant(list);
        }
        visiting_[size_t(ref)] = false;
        if (!out) return std::nullopt;
        return out;
      }
      default: return stop(QStringLiteral("an unknown object kind"));
    }
  }

  const uchar* data_;
  qint64 size_;
  int offsetSize_ = 0;
  int refSize_ = 0;
  quint64 count_ = 0;
  quint64 tableOffset_ = 0;
  quint64 objectsEnd_ = 0;
  qint64 values_ = 0;
  qint64 decoded_ = 0;
  // One flag for each object, sized in top() once the count has been checked against the file
  // size.
  std::vector<bool> visiting_;
  QString problem_;
};
}  // namespace

std::optional<QVariant> parse(const QByteArray& bytes, QString* error) {
  if (bytes.size() > maxBytes) {
    if (error) *error = QStringLiteral("larger than a property list may be");
    return std::nullopt;
  }
  // The full signature is tested before the bare prefix, so other versions get their own message
  // instead of an XML error. Everything else goes to the XML reader.
  if (bytes.startsWith("bplist00")) return BinaryReader(bytes).top(error);
  if (bytes.startsWith("bplist")) {
    if (error) *error = QStringLiteral("a binary property list of an unknown version");
    return std::nullopt;
  }
  return XmlReader(bytes).top(error);
}

std::optional<QVariant> read(const QString& path, QString* error) {
  bool tooLarge = false;
  const auto bytes = Importer::readFile(path, maxBytes, &tooLarge);
  if (!bytes) {
    // tooLarge separates a file over the limit from the other failures; on success error is left
    // untouched.
    if (error) *error = tooLarge ? QStringLiteral("larger than a property list may be") : QStringLiteral("cannot be read");
    return std::nullopt;
  }
  return parse(*bytes, error);
}
}  // namespace PropertyList
