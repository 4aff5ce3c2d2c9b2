// The clipboard history's side of the pasteboard: noticing a change, reading what was copied,
// recording it (image bytes moved into digest-named files) and copying entries back out.
#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLocale>
#include <QUrl>

#include "clipboard/ClipboardHistory.h"
#include "clipboard/ClipboardImages.h"
#include "foundation/Characters.h"
#include "foundation/SerialQueue.h"
#include "platform/x11/Pasteboard.h"
#include "platform/x11/RunningApplications.h"

namespace {
using Item = ClipboardHistory::Item;
using Kind = ClipboardHistory::Kind;

QStringList localPaths(const QByteArray& uriList) {
  QStringList paths;
  for (const QByteArray& line : uriList.split('\n')) {
    const QByteArray trimmed = line.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith('#')) continue;
    const QUrl url = QUrl::fromEncoded(trimmed);
    if (url.isValid() && url.isLocalFile()) paths << url.toLocalFile();
  }
  return paths;
}

// The first image representation on the pasteboard: PNG, then TIFF, then any other picture the
// desktop offers (kept as PNG).
std::optional<std::pair<QString, QString>> imageType(const QStringList& types) {
  for (const QString& id : {PasteboardType::png, PasteboardType::tiff}) {
    const QString mime = PasteboardType::mime(id);
    if (types.contains(mime)) return std::pair{mime, id};
  }
  for (const QString& type : types)
    if (type.startsWith(u"image/")) return std::pair{type, QString()};
  return std::nullopt;
}

QString imageTitle(const std::optional<QSize>& size) {
  if (!size) return QStringLiteral("Image");
  const QLocale locale;
  return QStringLiteral("Image ") + locale.toString(size->width()) + QChar(0x00D7) + locale.toString(size->height());
}

bool isTooLong(const QString& text) {
  // Never more characters than code units: only a long text needs counting.
  return text.size() > ClipboardHistory::kMaxTextCharacters &&
         Characters::count(text) > ClipboardHistory::kMaxTextCharacters;
}
}  // namespace

void ClipboardHistory::poll() {
  const qint64 count = board_.changeCount();
  if (count == lastChangeCount_) return;
  lastChangeCount_ = count;
  capture(board_);
}

void ClipboardHistory::capture(Pasteboard& board) {
  // The application in front when the change is taken in; what was copied is read on the
  // capture queue, where waiting for another program's answers holds up nothing but the captures
  // after it.
  QString sourceApp;
  if (sourceAppForTesting) {
    sourceApp = *sourceAppForTesting;
  } else if (const auto front = RunningApplications::shared().frontmostApplication()) {
    sourceApp = front->localizedName;
  }
  capture_->async([this, content = board.reading(Pasteboard::Moment::thisChange), sourceApp] {
    captureNow(*content, sourceApp);
  });
}

void ClipboardHistory::captureNow(PasteboardReading& content, const QString& sourceApp) {
  const QStringList types = content.types();
  if (PasteboardType::isConcealed(content, types)) return;

  Item item;
  item.id = newID();
  item.copiedAt = QDateTime::currentDateTimeUtc();
  item.sourceApp = sourceApp;

  // Every representation is read with its limit: another program's copy of hundreds of megabytes
  // is refused by its size, not fetched whole and then dropped.
  const QString uriType = PasteboardType::mime(PasteboardType::fileURL);
  if (types.contains(uriType)) {
    const QStringList paths = localPaths(content.data(uriType, kMaxFileListBytes).bytes);
    if (!paths.isEmpty()) {
      item.kind = Kind::files;
      item.filePaths = paths;
      item.text = paths.join(u'\n');
      recordNow(std::move(item));
      return;
    }
  }

  const PasteboardReading::Bounded plain = content.data(Pasteboard::kText, kMaxTextBytes);
  // Too long to be kept even before it is counted: nothing is recorded, and no picture either.
  if (plain.tooLarge) return;
  QString text = QString::fromUtf8(plain.bytes);
  if (!text.isEmpty()) {
    if (isTooLong(text)) return;
    for (const QString& rich : {PasteboardType::rtf, PasteboardType::html}) {
      QByteArray bytes = content.data(PasteboardType::mime(rich), kMaxRichBytes).bytes;
      if (bytes.isEmpty() && rich == PasteboardType::rtf)
        bytes = content.data(QStringLiteral("application/rtf"), kMaxRichBytes).bytes;
      if (bytes.isEmpty()) continue;
      item.richData = bytes;
      item.richType = rich;
      break;
    }
    item.text = std::move(text);
    recordNow(std::move(item));
    return;
  }

  const auto image = imageType(types);
  if (!image) return;
  QByteArray bytes = content.data(image->first, kMaxImageBytes).bytes;
  if (bytes.isEmpty()) return;
  QString type = image->second;
  if (type.isEmpty()) {
    QImage picture;
    if (!picture.loadFromData(bytes)) return;
    QBuffer buffer(&bytes);
    bytes.clear();
    buffer.open(QIODevice::WriteOnly);
    if (!picture.save(&buffer, "PNG")) return;
    type = PasteboardType::png;
  }
  item.kind = Kind::image;
  item.text = imageTitle(ClipboardImages::pixelSize(bytes));
  item.dataType = type;
  item.data = std::move(bytes);
  recordNow(std::move(item));
}

void ClipboardHistory::record(Item item) {
  capture_->async([this, item = std::move(item)]() mutable { recordNow(std::move(item)); });
}

void ClipboardHistory::recordScreenshot(const QByteArray& bytes, const QString& type, const QString& name) {
  Item item;
  item.id = newID();
  item.kind = Kind::image;
  item.text = QFileInfo(name).completeBaseName();
  item.copiedAt = QDateTime::currentDateTimeUtc();
  item.sourceApp = QStringLiteral("Screenshot");
  item.data = bytes;
  item.dataType = type;
  record(std::move(item));
}

void ClipboardHistory::recordNow(Item item) {
  item.measure.reset();
  if (item.kind == Kind::image && item.data) {
    const QByteArray bytes = *item.data;
    item = storeImage(std::move(item), bytes);
  }
  item.searchKey = makeSearchKey(item);
  if (item.kind == Kind::text) item.composedHash = hashOfComposed(item.text);
  Item inserted;
  mutate([&](QList<Item>& items) {
    for (qsizetype i = 0; i < items.size(); ++i) {
      if (!items[i].matches(item)) continue;
      item.pinned = items[i].pinned;
      item.collectionIDs = items[i].collectionIDs;
      if (!item.recognizedText && items[i].recognizedText) {
        item.recognizedText = items[i].recognizedText;
        item.searchKey = makeSearchKey(item);
      }
      items.removeAt(i);
      break;
    }
    items.prepend(item);
    inserted = item;
  });
  if (inserted.imageFile) release(*inserted.imageFile);
  if (inserted.kind == Kind::image && !inserted.recognizedText && enqueueRecognition) enqueueRecognition(inserted.id);
}

Item ClipboardHistory::storeImage(Item item, const QByteArray& bytes) {
  // What the entry takes changes with where its bytes are.
  item.measure.reset();
  const QString digest = ClipboardImages::digest(bytes);
  item.imageDigest = digest;
  item.imageBytes = bytes.size();
  if (const auto size = ClipboardImages::pixelSize(bytes)) {
    item.pixelWidth = size->width();
    item.pixelHeight = size->height();
  }
  std::optional<QString> existing;
  const QString name = digest + u'.' + ClipboardImages::fileExtension(item.dataType);
  {
    std::lock_guard guard(lock_);
    for (const Item& other : items_) {
      if (other.kind != Kind::image) continue;
      const auto otherDigest = other.contentDigest();
      if (!otherDigest || *otherDigest != digest) continue;
      existing = other.imageFile;
      break;
    }
    // Until the entry is in the list, no clean-up may take the file it is about to name.
    reserved_[existing.value_or(name)] += 1;
  }
  if (existing && QFileInfo::exists(ClipboardImages::path(*existing))) {
    item.imageFile = existing;
    item.data.reset();
    return item;
  }
  if (existing) release(*existing);
  {
    std::lock_guard guard(lock_);
    if (existing) reserved_[name] += 1;
  }
  if (ClipboardImages::write(bytes, name)) {
    item.imageFile = name;
    item.data.reset();
  } else {
    release(name);
  }
  return item;
}

void ClipboardHistory::release(const QString& name) {
  std::lock_guard guard(lock_);
  auto it = reserved_.find(name);
  if (it == reserved_.end()) return;
  if (--it.value() <= 0) reserved_.erase(it);
}

void ClipboardHistory::moveInlineImagesToDisk() {
  QList<Item> inline_;
  {
    std::lock_guard guard(lock_);
    for (const Item& item : items_)
      if (item.kind == Kind::image && !item.imageFile && item.data) inline_ << item;
  }
  if (inline_.isEmpty()) return;
  QHash<QString, Item> stored;
  for (const Item& item : inline_) {
    Item result = storeImage(item, *item.data);
    if (result.imageFile) stored.insert(result.id, std::move(result));
  }
  {
    std::lock_guard guard(lock_);
    for (Item& item : items_)
      if (auto it = stored.constFind(item.id); it != stored.constEnd()) item = *it;
  }
  for (const Item& item : stored) release(*item.imageFile);
}

std::optional<QByteArray> ClipboardHistory::imageData(const Item& item) const {
  if (item.imageFile) {
    QFile file(ClipboardImages::path(*item.imageFile));
    if (file.open(QIODevice::ReadOnly)) return file.readAll();
  }
  return item.data;
}

void ClipboardHistory::copyOut(const Item& item) {
  switch (item.kind) {
    case Kind::text:
      if (item.richData && item.richType)
        board_.write({{PasteboardType::mime(*item.richType), *item.richData}, {Pasteboard::kText, item.text.toUtf8()}});
      else
        board_.setString(item.text);
      return;
    case Kind::image: {
      const auto bytes = imageData(item);
      if (bytes && item.dataType) board_.write({{PasteboardType::mime(*item.dataType), *bytes}});
      return;
    }
    case Kind::files:
      // As the panel's Copy File copies them, so that every file manager can paste them.
      board_.setFiles(item.filePaths);
      return;
  }
}

void ClipboardHistory::copyOutPlainText(const Item& item) {
  board_.setString(item.kind == Kind::files ? item.filePaths.join(u'\n') : item.text);
}
