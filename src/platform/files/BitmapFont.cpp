#include "platform/files/BitmapFont.h"

#include <zlib.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

namespace {
// The file's tables, by type.
constexpr quint32 kAccelerators = 1u << 1, kMetrics = 1u << 2, kBitmaps = 1u << 3, kEncodings = 1u << 5,
                  kBdfAccelerators = 1u << 8;
// A table's format word: how its numbers and bitmaps are laid out.
constexpr quint32 kBytesFirstMost = 1u << 2, kBitsFirstMost = 1u << 3, kCompressedMetrics = 0x100;
// No font of the kind is larger; more is a damaged file, not a font.
constexpr int kMostCellSide = 64;
constexpr qsizetype kMostFileBytes = 16 << 20;

// Where the X server's bitmap fonts are kept, by distribution.
const char* const kFontFolders[] = {"/usr/share/fonts/X11/misc", "/usr/share/X11/fonts/misc", "/usr/lib/X11/fonts/misc"};

QByteArray inflated(const QByteArray& bytes) {
  if (bytes.size() < 2 || uchar(bytes[0]) != 0x1f || uchar(bytes[1]) != 0x8b) return bytes;
  z_stream stream{};
  // 16 + the largest window: a gzip wrapper.
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return {};
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
  stream.avail_in = uInt(bytes.size());
  QByteArray out;
  char chunk[1 << 16];
  int status = Z_OK;
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    status = inflate(&stream, Z_NO_FLUSH);
    out.append(chunk, qsizetype(sizeof chunk - stream.avail_out));
    if (out.size() > kMostFileBytes) status = Z_DATA_ERROR;
  }
  inflateEnd(&stream);
  return status == Z_STREAM_END ? out : QByteArray();
}

// Reads numbers from a table in the table's own byte order; past the end it reads nothing and
// says so, so that a damaged file is refused rather than read beyond.
class Table {
 public:
  Table(const QByteArray& file, qint64 offset, qint64 size) : file_(file), at_(offset), end_(std::min<qint64>(offset + size, file.size())) {
    if (offset < 0 || size < 4 || offset + 4 > file.size()) {
      failed_ = true;
      return;
    }
    format_ = quint32(uchar(file[qsizetype(at_)])) | quint32(uchar(file[qsizetype(at_ + 1)])) << 8 |
              quint32(uchar(file[qsizetype(at_ + 2)])) << 16 | quint32(uchar(file[qsizetype(at_ + 3)])) << 24;
    at_ += 4;
  }
  quint32 format() const { return format_; }
  bool failed() const { return failed_; }
  qint64 at() const { return at_; }
  void skip(qint64 n) { at_ += n; }
  quint32 number(int bytes) {
    if (failed_ || at_ + bytes > end_) {
      failed_ = true;
      return 0;
    }
    quint32 value = 0;
    for (int i = 0; i < bytes; ++i) {
      const quint32 b = uchar(file_[qsizetype(at_ + i)]);
      value |= (format_ & kBytesFirstMost) ? b << (8 * (bytes - 1 - i)) : b << (8 * i);
    }
    at_ += bytes;
    return value;
  }
  qint32 int32() { return qint32(number(4)); }
  qint16 int16() { return qint16(number(2)); }
  int byte() { return int(number(1)); }

 private:
  const QByteArray& file_;
  qint64 at_ = 0, end_ = 0;
  quint32 format_ = 0;
  bool failed_ = false;
};

struct Metric {
  int left = 0, right = 0, advance = 0, ascent = 0, descent = 0;
};

int preference(char32_t code) { return code < 0x80 ? 0 : code < 0x100 ? 1 : 2; }
int preference(const QString& character) { return character.isEmpty() ? 3 : preference(character.toUcs4().value(0)); }
}  // namespace

BitmapFont BitmapFont::read(const QByteArray& compressed, const QString& name) {
  const QByteArray file = inflated(compressed);
  if (file.size() < 8 || !file.startsWith(QByteArray("\x01" "fcp", 4))) return {};
  std::map<quint32, std::pair<qint64, qint64>> tables;
  const auto le = [&](qint64 at) {
    return quint32(uchar(file[qsizetype(at)])) | quint32(uchar(file[qsizetype(at + 1)])) << 8 |
           quint32(uchar(file[qsizetype(at + 2)])) << 16 | quint32(uchar(file[qsizetype(at + 3)])) << 24;
  };
  const quint32 count = le(4);
  if (count > 64 || 8 + qint64(count) * 16 > file.size()) return {};
  for (quint32 i = 0; i < count; ++i) {
    const qint64 at = 8 + qint64(i) * 16;
    tables[le(at)] = {qint64(le(at + 12)), qint64(le(at + 8))};
  }
  const auto table = [&](quint32 type) {
    const auto found = tables.find(type);
    return found == tables.end() ? Table(file, -1, 0) : Table(file, found->second.first, found->second.second);
  };

  BitmapFont font;
  font.name = name;
  {
    Table accelerators = table(tables.count(kBdfAccelerators) ? kBdfAccelerators : kAccelerators);
    accelerators.skip(8);  // what kind of font it is, as flags
    font.ascent = accelerators.int32();
    font.descent = accelerators.int32();
    if (accelerators.failed() || font.ascent < 0 || font.descent < 0 || font.height() <= 0 || font.height() > kMostCellSide) return {};
  }

  std::vector<Metric> metrics;
  {
    Table t = table(kMetrics);
    const bool compressed = t.format() & kCompressedMetrics;
    const qint64 n = compressed ? qint64(quint16(t.int16())) : qint64(t.int32());
    if (t.failed() || n <= 0 || n > 1 << 20) return {};
    metrics.reserve(size_t(n));
    for (qint64 i = 0; i < n && !t.failed(); ++i) {
      Metric m;
      if (compressed) {
        m.left = t.byte() - 0x80;
        m.right = t.byte() - 0x80;
        m.advance = t.byte() - 0x80;
        m.ascent = t.byte() - 0x80;
        m.descent = t.byte() - 0x80;
      } else {
        m.left = t.int16();
        m.right = t.int16();
        m.advance = t.int16();
        m.ascent = t.int16();
        m.descent = t.int16();
        t.int16();  // attributes
      }
      metrics.push_back(m);
    }
    if (t.failed()) return {};
  }
  // The width of most characters is the cell's; a proportional font has none such.
  {
    std::map<int, int> advances;
    for (const Metric& m : metrics) ++advances[m.advance];
    const auto most = std::max_element(advances.begin(), advances.end(), [](auto& a, auto& b) { return a.second < b.second; });
    if (most->first <= 0 || most->first > kMostCellSide || size_t(most->second) * 10 < metrics.size() * 9) return {};
    font.width = most->first;
  }

  // Each glyph's rows, as bytes whose first bit is the leftmost pixel.
  std::vector<QByteArray> bitmaps(metrics.size());
  {
    Table t = table(kBitmaps);
    const quint32 format = t.format();
    const qint64 n = t.int32();
    if (t.failed() || n != qint64(metrics.size())) return {};
    std::vector<qint64> offsets(static_cast<size_t>(n));
    for (qint64& o : offsets) o = t.int32();
    qint64 sizes[4];
    for (qint64& s : sizes) s = t.int32();
    const int padIndex = int(format & 3);
    const qint64 dataSize = sizes[padIndex];
    const qint64 start = t.at();
    if (t.failed() || dataSize < 0 || start + dataSize > file.size()) return {};
    const int pad = 1 << padIndex;
    const int unit = 1 << ((format >> 4) & 3);
    const bool bitsFirstMost = format & kBitsFirstMost;
    const bool swapUnits = bool(format & kBytesFirstMost) != bitsFirstMost && unit > 1;
    for (size_t g = 0; g < metrics.size(); ++g) {
      const Metric& m = metrics[g];
      const int w = m.right - m.left, h = m.ascent + m.descent;
      // Nothing larger fits a cell; a damaged file's glyph of any size would cost its area.
      if (w <= 0 || h <= 0 || w > kMostCellSide || h > kMostCellSide) continue;
      const qint64 rowBytes = (qint64(w) + 8 * pad - 1) / (8 * pad) * pad;
      if (offsets[g] < 0 || offsets[g] + rowBytes * h > dataSize) return {};
      QByteArray rows = file.mid(qsizetype(start + offsets[g]), qsizetype(rowBytes * h));
      if (swapUnits)
        for (qsizetype i = 0; i + unit <= rows.size(); i += unit) std::reverse(rows.begin() + i, rows.begin() + i + unit);
      if (!bitsFirstMost)
        for (char& c : rows) {
          uchar b = uchar(c), r = 0;
          for (int k = 0; k < 8; ++k) r |= uchar(((b >> k) & 1) << (7 - k));
          c = char(r);
        }
      bitmaps[g] = rows;
    }
  }

  // Which character each glyph draws, drawn into its cell.
  Table t = table(kEncodings);
  const int firstLow = t.int16(), lastLow = t.int16(), firstHigh = t.int16(), lastHigh = t.int16();
  t.int16();  // the character drawn for those the font lacks
  if (t.failed() || firstLow > lastLow || firstHigh > lastHigh || lastLow > 255 || lastHigh > 255 || firstLow < 0 || firstHigh < 0)
    return {};
  std::vector<std::pair<char32_t, size_t>> drawn;
  for (int high = firstHigh; high <= lastHigh; ++high)
    for (int low = firstLow; low <= lastLow; ++low) {
      const quint16 index = quint16(t.int16());
      if (t.failed()) return {};
      const char32_t code = char32_t(high << 8 | low);
      if (index == 0xffff || index >= metrics.size() || QChar::isSpace(code) || QChar::category(code) == QChar::Other_Control)
        continue;
      drawn.emplace_back(code, size_t(index));
    }
  std::stable_sort(drawn.begin(), drawn.end(), [](auto& a, auto& b) { return preference(a.first) < preference(b.first); });
  const int w = font.width, h = font.height();
  for (const auto& [code, index] : drawn) {
    const Metric& m = metrics[index];
    if (m.advance != w || bitmaps[index].isEmpty()) continue;
    QByteArray cell(qsizetype(w) * h, '\0');
    const int rowBytes = int(bitmaps[index].size() / (m.ascent + m.descent));
    bool inCell = true;
    for (int y = 0; y < m.ascent + m.descent; ++y)
      for (int x = 0; x < m.right - m.left; ++x) {
        if (!(uchar(bitmaps[index][y * rowBytes + x / 8]) & (0x80 >> (x % 8)))) continue;
        const int cx = m.left + x, cy = font.ascent - m.ascent + y;
        if (cx < 0 || cy < 0 || cx >= w || cy >= h)
          inCell = false;
        else
          cell[cy * w + cx] = 1;
      }
    // Ink beyond the cell would be read as the neighbour's.
    if (!inCell || !cell.contains('\1')) continue;
    font.characters[cell] << QString::fromUcs4(&code, 1);
  }
  if (font.characters.isEmpty()) return {};
  return font;
}

QStringList BitmapFont::drawnBy(const QList<const BitmapFont*>& fonts, const QByteArray& pixels) {
  QStringList drawn;
  for (const BitmapFont* font : fonts)
    if (const auto found = font->characters.constFind(pixels); found != font->characters.constEnd())
      for (const QString& c : *found)
        if (!drawn.contains(c)) drawn << c;
  std::stable_sort(drawn.begin(), drawn.end(), [](const QString& a, const QString& b) { return preference(a) < preference(b); });
  return drawn;
}

QList<BitmapFont> BitmapFont::installed(int width) {
  static std::mutex lock;
  static QHash<int, QList<BitmapFont>> byWidth;
  std::lock_guard guard(lock);
  if (const auto found = byWidth.constFind(width); found != byWidth.constEnd()) return *found;
  // A cell font's name is its cell, and "B" for its bold; the others ("6x13O", "12x13ja", the
  // ones of an older character set) are not a terminal's.
  static const QRegularExpression cellFont(QStringLiteral("^(\\d+)x(\\d+)(B?)\\.pcf(\\.gz)?$"));
  QList<BitmapFont> fonts;
  QStringList seen;
  for (const char* folder : kFontFolders) {
    const QDir dir(QString::fromLatin1(folder));
    for (const QString& entry : dir.entryList({QStringLiteral("*.pcf"), QStringLiteral("*.pcf.gz")}, QDir::Files, QDir::Name)) {
      const QRegularExpressionMatch match = cellFont.match(entry);
      if (!match.hasMatch() || match.captured(1).toInt() != width) continue;
      const QString name = match.captured(1) + u'x' + match.captured(2) + match.captured(3);
      if (seen.contains(name)) continue;
      QFile f(dir.filePath(entry));
      if (f.size() > kMostFileBytes || !f.open(QIODevice::ReadOnly)) continue;
      BitmapFont font = read(f.readAll(), name);
      if (font.isNull() || font.width != width) continue;
      seen << name;
      fonts << font;
    }
  }
  byWidth.insert(width, fonts);
  return fonts;
}
