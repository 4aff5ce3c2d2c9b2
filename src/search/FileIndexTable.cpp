// The search table: the path table's names folded and laid out for the scan, chunk by chunk and
// shortest name first, each with its masks beside it, and what ranking keeps of each entry.
#include <QByteArray>
#include <QString>
#include <algorithm>
#include <cstring>

#include "foundation/PathBytes.h"
#include "foundation/TextFolding.h"
#include "search/FileIndex.h"
#include "search/FileIndexParts.h"
#include "search/Matcher.h"

using namespace FileIndexParts;

namespace {
// Folder + "/" + name as text, without an intermediate byte copy for the usual ASCII path.
QString joinedPath(QByteArrayView folder, bool hasFolder, QByteArrayView name) {
  if (isAscii(folder) && isAscii(name)) {
    const qsizetype size = (hasFolder ? folder.size() + 1 : 0) + name.size();
    QString path(size, Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(path.data());
    if (hasFolder) {
      for (const char c : folder) *out++ = char16_t(static_cast<unsigned char>(c));
      *out++ = u'/';
    }
    for (const char c : name) *out++ = char16_t(static_cast<unsigned char>(c));
    return path;
  }
  QByteArray joined;
  joined.reserve(folder.size() + 1 + name.size());
  if (hasFolder) joined.append(folder).append('/');
  joined.append(name);
  return PathBytes::decode(joined);
}

// The two masks the scan tests a folded name by (`Snapshot::byLengthMasks`).
uint64_t nameMasks(const char* folded, size_t length) {
  const auto first = length ? static_cast<unsigned char>(folded[0]) : 0;
  return uint64_t(Matcher::letterMask(folded, length)) | FileIndex::firstByteCode(first) |
         uint64_t(FileIndex::symbolMask(folded, length)) << 32;
}

// In a debug build: that the table is laid out as the scan reads it.
void checkLayout(const FileIndex::Snapshot& s) {
  if constexpr (kFileIndexChecks) {
    constexpr size_t kRuns = FileIndex::Snapshot::kRunsPerChunk;
    const size_t n = s.count();
    const size_t size = chunkSize(n);
    for (size_t first = 0, chunk = 0; first < n; first += size, ++chunk) {
      const size_t last = std::min(first + size, n);
      const uint32_t* places = s.runPlaces.data() + chunk * kRuns;
      const uint32_t* offsets = s.runOffsets.data() + chunk * kRuns;
      FILE_INDEX_CHECK(places[0] == first && places[kRuns - 1] == last, "a chunk's runs cover its places");
      for (size_t k = first; k < last; ++k) {
        const uint32_t i = s.byLength[k];
        const size_t length = s.lens[i];
        FILE_INDEX_CHECK(i >= first && i < last, "a chunk holds its own entries");
        if (k > first) {
          const uint32_t before = s.byLength[k - 1];
          FILE_INDEX_CHECK(s.lens[before] < length || (s.lens[before] == length && before < i),
                           "a chunk is in order of length, then of entry");
        }
        FILE_INDEX_CHECK(places[length] <= k && k < places[length + 1], "a place lies in the run of its name's length");
        FILE_INDEX_CHECK(offsets[length] + (k - places[length]) * length == size_t(s.starts[i]),
                         "names lie back to back in the scan's order");
        const char* folded = s.bytes.constData() + s.starts[i];
        FILE_INDEX_CHECK(s.byLengthMasks[k] == nameMasks(folded, length) &&
                             s.byLengthRepeats[k] == Matcher::repeatedLetterMask(folded, length),
                         "masks in the scan's order are those of the name at that place");
      }
    }
  }
}
}  // namespace

namespace FileIndexParts {

size_t chunkSize(size_t entries) {
  const auto chunks = size_t(FileIndex::chunkCount(entries));
  return entries / chunks + (entries % chunks ? 1 : 0);
}

}  // namespace FileIndexParts

int FileIndex::chunkCount(size_t entries) {
  if (entries < 25000) return 1;
  if (entries < 200000) return int(entries / 25000);
  return 8;
}

// A name that is not UTF-8 keeps its bytes, so the path still leads to the file (PathBytes).
QString FileIndex::Snapshot::name(size_t i) const { return PathBytes::decode(nameBytes(i)); }
QString FileIndex::Snapshot::folder(size_t i) const { return PathBytes::decode(folderBytes(i)); }

size_t FileIndex::Snapshot::overheadBytes() const {
  return starts.capacity() * sizeof(int32_t) + lens.capacity() + byLength.capacity() * sizeof(uint32_t) +
         byLengthMasks.capacity() * sizeof(uint64_t) +
         (byLengthRepeats.capacity() + runPlaces.capacity() + runOffsets.capacity()) * sizeof(uint32_t) +
         kinds.capacity() + folderDepths.capacity() +
         folderPlaces.capacity() + sizeof(Snapshot) + paths->bytes() - size_t(paths->names.capacity()) -
         size_t(paths->folderText.capacity());
}

size_t FileIndex::Snapshot::totalBytes() const {
  return overheadBytes() + size_t(bytes.capacity() + paths->names.capacity() + paths->folderText.capacity());
}

QString FileIndex::Snapshot::path(size_t i) const {
  return joinedPath(folderBytes(i), folderOf(i) >= 0, nameBytes(i));
}

FileIndex::Snapshot FileIndex::build(const QStringList& paths, const QList<bool>& dirs) {
  return build(std::make_shared<const PathTable>(PathTable::from(paths, dirs)));
}

FileIndex::Snapshot FileIndex::build(std::shared_ptr<const PathTable> paths) {
  Snapshot s;
  s.paths = paths ? std::move(paths) : std::make_shared<const PathTable>();
  const PathTable& t = *s.paths;
  const size_t n = t.size();
  s.folderDepths.reserve(t.folderCount());
  s.folderPlaces.reserve(t.folderCount());
  for (size_t f = 0; f < t.folderCount(); ++f) {
    const QByteArrayView folder = t.folderPath(f);
    s.folderDepths.push_back(uint8_t(std::min<qsizetype>(folder.count('/') + 1, 255)));
    s.folderPlaces.push_back(folderPlace(folder) | (isAscii(folder) ? kFolderAscii : 0));
  }
  // Each name folded, and cut to what one length byte can say (a character may be cut). Names
  // outside ASCII are folded twice, once for their length and once in place, so that no second
  // copy of all names is ever made.
  const auto foldedLength = [](QByteArrayView name) {
    if (isAscii(name)) return size_t(std::min<qsizetype>(name.size(), 255));
    return size_t(std::min<qsizetype>(TextFolding::foldedUtf8(name).size(), 255));
  };
  s.lens.resize(n);
  for (size_t i = 0; i < n; ++i) s.lens[i] = uint8_t(foldedLength(t.name(i)));

  // Each chunk's entries by the length of their folded names (then by entry), for the scan.
  s.byLength.resize(n);
  const size_t chunks = size_t(chunkCount(n));
  const size_t size = chunkSize(n);
  constexpr size_t kRuns = Snapshot::kRunsPerChunk;
  s.runPlaces.resize(chunks * kRuns);
  for (size_t first = 0, chunk = 0; first < n; first += size, ++chunk) {
    const size_t last = std::min(first + size, n);
    size_t counts[kRuns] = {};
    for (size_t i = first; i < last; ++i) ++counts[size_t(s.lens[i]) + 1];
    for (size_t l = 1; l < kRuns; ++l) counts[l] += counts[l - 1];
    for (size_t l = 0; l < kRuns; ++l) s.runPlaces[chunk * kRuns + l] = uint32_t(first + counts[l]);
    for (size_t i = first; i < last; ++i) s.byLength[first + counts[s.lens[i]]++] = uint32_t(i);
  }

  // The names lie in that order too, so that the scan reads them one after another; then room for
  // the scan to read past the last one.
  s.starts.resize(n);
  qsizetype offset = 0;
  for (size_t k = 0; k < n; ++k) {
    const uint32_t i = s.byLength[k];
    s.starts[i] = int32_t(offset);
    offset += s.lens[i];
  }
  s.runOffsets.resize(s.runPlaces.size());
  for (size_t r = 0; r < s.runPlaces.size(); ++r) {
    const size_t place = s.runPlaces[r];
    s.runOffsets[r] = uint32_t(place < n ? s.starts[s.byLength[place]] : offset);
  }
  s.bytes = QByteArray(offset + qsizetype(Matcher::kReadAhead), '\0');
  s.kinds.resize(n);
  char* out = s.bytes.data();
  for (size_t i = 0; i < n; ++i) {
    const QByteArrayView name = t.name(i);
    char* folded = out + s.starts[i];
    const size_t length = s.lens[i];
    if (isAscii(name)) {
      for (size_t k = 0; k < length; ++k) {
        const char c = name[qsizetype(k)];
        folded[k] = c >= 'A' && c <= 'Z' ? char(c + 32) : c;
      }
    } else {
      std::memcpy(folded, TextFolding::foldedUtf8(name).constData(), length);
    }
    s.kinds[i] = uint8_t(extensionClass(name));
  }
  s.byLengthMasks.resize(n);
  s.byLengthRepeats.resize(n);
  for (size_t k = 0; k < n; ++k) {
    const uint32_t i = s.byLength[k];
    const char* folded = s.bytes.constData() + s.starts[i];
    const size_t length = s.lens[i];
    s.byLengthMasks[k] = nameMasks(folded, length);
    s.byLengthRepeats[k] = Matcher::repeatedLetterMask(folded, length);
  }
  checkLayout(s);
  return s;
}

bool FileIndex::Snapshot::isChunk(size_t begin, size_t end) const {
  const size_t n = count();
  if (n == 0 || byLength.size() != n || byLengthMasks.size() != n || byLengthRepeats.size() != n ||
      runPlaces.size() != size_t(chunkCount(n)) * kRunsPerChunk || runOffsets.size() != runPlaces.size())
    return false;
  const size_t size = chunkSize(n);
  return begin % size == 0 && end == std::min(begin + size, n);
}
