#include "chat/ChatAttachments.h"

#include <QBuffer>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <QWidget>
#include <QApplication>
#include <fcntl.h>
#include <mutex>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/Characters.h"
#include "foundation/Notifications.h"
#include "foundation/RegularFile.h"
#include "foundation/Shutdown.h"
#include "foundation/Testing.h"
#include "platform/x11/Pasteboard.h"
#include "search/FileText.h"

namespace {

QString newID() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

// This run's folder: made with mkdtemp (0700) in the user's runtime folder, which only the user
// can enter, so no other account can plant or read a prepared picture. Folders of earlier runs
// that ended without removing theirs are removed once they are a day old.
QString makeFolder() {
  QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
  QFileInfo info(base);
  if (base.isEmpty() || !info.isDir() || info.ownerId() != ::getuid()) base = QDir::tempPath();
  const QDateTime dayAgo = QDateTime::currentDateTimeUtc().addSecs(-86400);
  QDirIterator it(base, {QStringLiteral("brevane-attachments-*")}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
  while (it.hasNext()) {
    const QFileInfo old(it.next());
    if (old.ownerId() == ::getuid() && old.lastModified().isValid() && old.lastModified() < dayAgo)
      QDir(old.filePath()).removeRecursively();
  }
  QByteArray pattern = QFile::encodeName(base + QStringLiteral("/brevane-attachments-XXXXXX"));
  if (!::mkdtemp(pattern.data())) return {};
  const QString made = QFile::decodeName(pattern);
  Shutdown::onExit([made] { QDir(made).removeRecursively(); });
  return made;
}

ChatAttachment textAttachment(const QString& name, ChatAttachment::Source source, const QString& text, bool truncated) {
  ChatAttachment a;
  a.id = newID();
  a.kind = ChatAttachment::Kind::text;
  a.source = source;
  a.name = name;
  a.text = text;
  a.truncated = truncated;
  return a;
}

QImage thumbnailOf(const QImage& scaled, int width, int height) {
  const qreal w = std::min<qreal>(width * 72.0 / height, 160);
  QImage thumb(QSize(qRound(w * 2), 144), QImage::Format_ARGB32_Premultiplied);
  thumb.fill(Qt::transparent);
  QPainter p(&thumb);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath clip;
  clip.addRoundedRect(QRectF(thumb.rect()), 12, 12);
  p.setClipPath(clip);
  p.drawImage(QRectF(thumb.rect()), scaled);
  p.end();
  thumb.setDevicePixelRatio(2);
  return thumb;
}

// What the clipboard holds for an attachment, in the order it is taken: text, a picture, a file.
struct ClipboardContent {
  QString text;
  bool textCut = false;  // the text went on past what was taken
  QImage image;
  bool imageTooLarge = false;  // a picture was offered, larger than one is taken
  QString file;             // the first local file it names
  bool unanswered = false;  // its owner let an answer pass
  bool stillSending = false;  // its owner was still handing something over when the time ran out
  bool outOfTime = false;     // the time ran out before its owner began to hand something over
};

// The attachment keeps a text's first characters only, so no more than this of it is taken,
// however long the text: the rest is never held. Room for the characters kept even when each is
// a letter with a dozen marks.
constexpr qint64 kMostClipboardTextBytes = 4 * 1024 * 1024;
constexpr qint64 kMostFileListBytes = 4 * 1024 * 1024;
// The most the attachment waits for the program holding the clipboard, all its answers together:
// a question waits for its attachment.
constexpr int kClipboardMs = 2000;

// The bytes up to the last whole UTF-8 sequence: a text taken in part may end inside a character.
QByteArray wholeCharacters(QByteArray bytes) {
  qsizetype lead = bytes.size();
  for (int back = 0; back < 4 && lead > 0; ++back) {
    const uchar byte = uchar(bytes[--lead]);
    if ((byte & 0xC0) == 0x80) continue;
    const int length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    if (lead + length > bytes.size()) bytes.truncate(lead);
    break;
  }
  return bytes;
}

// Read where waiting for the clipboard's owner holds nothing up (see Pasteboard::read).
ClipboardContent readClipboard(PasteboardReading& content) {
  ClipboardContent out;
  const PasteboardReading::Bounded plain = content.first(Pasteboard::kText, kMostClipboardTextBytes);
  out.textCut = plain.cut || plain.tooLarge;
  out.text = QString::fromUtf8(out.textCut ? wholeCharacters(plain.bytes) : plain.bytes);
  if (!out.text.trimmed().isEmpty()) return out;
  const QStringList types = content.types();
  for (const QString& type : types) {
    if (!type.startsWith(QStringLiteral("image/"))) continue;
    const PasteboardReading::Bounded bytes = content.data(type, RegularFile::kMaxImageBytes);
    out.imageTooLarge = out.imageTooLarge || bytes.tooLarge;
    const QImage image = QImage::fromData(bytes.bytes);
    if (image.isNull()) continue;
    out.image = image;
    return out;
  }
  const QString uriList = QStringLiteral("text/uri-list");
  if (types.contains(uriList)) {
    for (const QByteArray& line : content.data(uriList, kMostFileListBytes).bytes.split('\n')) {
      const QByteArray trimmed = line.trimmed();
      if (trimmed.isEmpty() || trimmed.startsWith('#')) continue;
      const QUrl url = QUrl::fromEncoded(trimmed);
      if (!url.isLocalFile()) continue;
      out.file = url.toLocalFile();
      return out;
    }
  }
  out.unanswered = content.unanswered();
  out.stillSending = content.stillSending();
  out.outOfTime = !out.unanswered && !out.stillSending && content.missedAny();
  return out;
}
}  // namespace

namespace ChatAttachments {

bool isImageExtension(const QString& ext) {
  static const QStringList kinds{QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
                                 QStringLiteral("heic"), QStringLiteral("gif"), QStringLiteral("tiff"),
                                 QStringLiteral("tif"), QStringLiteral("bmp"), QStringLiteral("webp")};
  return kinds.contains(ext);
}

QString folder() {
  static std::once_flag once;
  static QString made;
  std::call_once(once, [] { made = makeFolder(); });
  return made;
}

QImage resized(const QImage& image, qreal scale) {
  if (scale >= 1) return image;
  const int w = std::max(1, int(image.width() * scale));
  const int h = std::max(1, int(image.height() * scale));
  QImage out = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied)
                   .scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  return out;
}

AttachmentOutcome prepareImage(const QImage& image, const QString& name, ChatAttachment::Source source) {
  if (image.width() < 1 || image.height() < 1) return AttachmentError{QStringLiteral("The image is empty.")};
  const qreal scale = std::min<qreal>(2048.0 / std::max(image.width(), image.height()), 1);
  const QImage scaled = resized(image, scale);
  if (scaled.isNull()) return AttachmentError{QStringLiteral("The image could not be prepared.")};
  QByteArray jpeg;
  {
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(85);
    // JPEG has no transparency: clear parts become white, as on paper.
    QImage flat(scaled.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    QPainter(&flat).drawImage(0, 0, scaled);
    if (!writer.write(flat)) jpeg.clear();
  }
  if (jpeg.isEmpty()) return AttachmentError{QStringLiteral("The image could not be encoded.")};
  const QString dir = folder();
  const QString path = dir + u'/' + newID() + QStringLiteral(".jpg");
  const int fd = dir.isEmpty() ? -1 : ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return AttachmentError{QStringLiteral("The image could not be saved for sending.")};
  qsizetype written = 0;
  while (written < jpeg.size()) {
    const ssize_t n = ::write(fd, jpeg.constData() + written, size_t(jpeg.size() - written));
    if (n <= 0) break;
    written += n;
  }
  ::close(fd);
  if (written != jpeg.size()) {
    QFile::remove(path);
    return AttachmentError{QStringLiteral("The image could not be saved for sending.")};
  }
  ChatAttachment a;
  a.id = newID();
  a.kind = ChatAttachment::Kind::image;
  a.source = source;
  a.name = name;
  a.imagePath = path;
  a.thumbnail = thumbnailOf(scaled, image.width(), image.height());
  return a;
}

AttachmentOutcome fromFile(const QString& given) {
  QString path = given;
  if (path == u"~" || path.startsWith(QStringLiteral("~/"))) path = QDir::homePath() + path.mid(1);
  const QFileInfo info(path);
  const QString name = info.fileName().isEmpty() ? path : info.fileName();
  if (!info.exists()) return AttachmentError{name + QStringLiteral(" does not exist.")};
  if (info.isDir()) return AttachmentError{name + QStringLiteral(" is a folder. Choose a file inside it.")};
  if (isImageExtension(info.suffix().toLower())) {
    // Read as the text files are: a FIFO or device named like a picture is refused at once
    // instead of holding the panel until something writes to it.
    const std::optional<QImage> image = RegularFile::image(path, RegularFile::kMaxImageBytes);
    if (!image) return AttachmentError{name + QStringLiteral(" could not be opened as an image.")};
    return prepareImage(*image, name, ChatAttachment::Source::file);
  }
  const FileText::Outcome outcome = FileText::read(path);
  if (const auto* failure = std::get_if<FileText::Unreadable>(&outcome)) return AttachmentError{failure->reason};
  const auto& readable = std::get<FileText::Readable>(outcome);
  return textAttachment(name, ChatAttachment::Source::file, readable.text, readable.truncated);
}

namespace {
AttachmentOutcome attachmentOf(const ClipboardContent& content) {
  if (!content.text.trimmed().isEmpty()) {
    std::optional<qsizetype> cut = Characters::endOfFirst(content.text, kTextCap);
    // A text taken in part may end inside its last character (a letter without all its marks):
    // that one is left out.
    if (!cut && content.textCut) cut = Characters::endOfFirst(content.text, Characters::count(content.text) - 1);
    return textAttachment(QStringLiteral("Clipboard"), ChatAttachment::Source::clipboard,
                          cut ? content.text.left(*cut) : content.text, cut.has_value() || content.textCut);
  }
  if (!content.image.isNull())
    return prepareImage(content.image, QStringLiteral("Clipboard image"), ChatAttachment::Source::clipboard);
  if (!content.file.isEmpty()) {
    AttachmentOutcome outcome = fromFile(content.file);
    if (auto* a = std::get_if<ChatAttachment>(&outcome)) a->source = ChatAttachment::Source::clipboard;
    return outcome;
  }
  if (content.imageTooLarge)
    return AttachmentError{QStringLiteral("The picture on the clipboard is too large to attach.")};
  if (content.stillSending)
    return AttachmentError{QStringLiteral("The program holding the clipboard was still sending it after 2 seconds.")};
  if (content.outOfTime)
    return AttachmentError{QStringLiteral("The program holding the clipboard did not hand it over within 2 seconds.")};
  if (content.unanswered) return AttachmentError{Pasteboard::kUnanswered};
  return AttachmentError{QStringLiteral("The clipboard is empty.")};
}
}  // namespace

void fromClipboard(std::function<void(AttachmentOutcome)> completion) {
  // From the moment the attachment is asked for: the question it goes with waits that long.
  const QDeadlineTimer deadline(kClipboardMs);
  Pasteboards::general().read(
      [deadline](PasteboardReading& content) {
        content.readUntil(deadline);
        return readClipboard(content);
      },
      [completion = std::move(completion)](const ClipboardContent& content) { completion(attachmentOf(content)); });
}

AttachmentOutcome fixtureScreenshot(const QString& path) {
  if (!Testing::controlEnabled()) return AttachmentError{QStringLiteral("Only available to the test channel.")};
  const std::optional<QImage> image = RegularFile::image(path, RegularFile::kMaxImageBytes);
  if (!image) return AttachmentError{QStringLiteral("The fixture image could not be opened.")};
  return prepareImage(*image, QStringLiteral("Screenshot"), ChatAttachment::Source::screenshot);
}

void captureScreen(QWidget* beneath, std::function<void(AttachmentOutcome)> completion) {
  if (Testing::controlEnabled()) {
    completion(AttachmentError{QStringLiteral(
        "The screen is never captured under the test control channel. Attach a fixture image instead.")});
    return;
  }
  QScreen* screen = beneath && beneath->window() ? beneath->window()->screen() : QGuiApplication::primaryScreen();
  if (!screen || QGuiApplication::platformName() != u"xcb") {
    completion(AttachmentError{QStringLiteral("No display was found to capture.")});
    return;
  }
  // An X server shows no window's underside: the program's windows step aside for a moment while
  // the screen is taken, then come back as they were, the panel in front again.
  QList<QPointer<QWidget>> hidden;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && !w->isMinimized()) hidden << w;
  Notifications::shared().post(NotificationNames::keepOpen);
  for (const QPointer<QWidget>& w : hidden) w->hide();
  QPointer<QScreen> target(screen);
  QPointer<QWidget> front(beneath ? beneath->window() : nullptr);
  QTimer::singleShot(250, qApp, [hidden, target, front, completion = std::move(completion)] {
    QImage shot;
    if (target) {
      const QPixmap pixmap = target->grabWindow(0);
      shot = pixmap.toImage();
    }
    for (const QPointer<QWidget>& w : hidden)
      if (w) w->show();
    if (front) {
      front->raise();
      front->activateWindow();
    }
    if (shot.isNull()) {
      completion(AttachmentError{QStringLiteral("The screen could not be captured: the display gave no picture.")});
      return;
    }
    completion(prepareImage(shot, QStringLiteral("Screenshot"), ChatAttachment::Source::screenshot));
  });
}

QString compose(const QString& question, const QList<ChatAttachment>& attachments) {
  if (attachments.isEmpty()) return question;
  QStringList parts{QStringLiteral("The following is attached to this question.")};
  for (const ChatAttachment& a : attachments) {
    if (a.kind == ChatAttachment::Kind::image) {
      if (!a.imagePath.isEmpty() && QFileInfo::exists(a.imagePath))
        parts << QStringLiteral("An image is attached: %1.").arg(a.name);
      else
        parts << QStringLiteral("An image named %1 was attached earlier and is no longer available.").arg(a.name);
      continue;
    }
    const QString label = a.source == ChatAttachment::Source::clipboard && a.name == u"Clipboard"
                              ? QStringLiteral("Clipboard contents")
                              : QStringLiteral("File ") + a.name;
    const QString header = a.truncated ? QStringLiteral("--- %1 (only the first part, because it is long) ---").arg(label)
                                       : QStringLiteral("--- %1 ---").arg(label);
    parts << header + u'\n' + a.text + u'\n' + QStringLiteral("--- end of %1 ---").arg(label);
  }
  parts << QStringLiteral("Question: ") + question;
  return parts.join(QStringLiteral("\n\n"));
}

void discard(const QList<ChatAttachment>& attachments) {
  for (const ChatAttachment& a : attachments)
    if (!a.imagePath.isEmpty()) QFile::remove(a.imagePath);
}

}  // namespace ChatAttachments

namespace ChatAttachmentText {
QString sourceName(ChatAttachment::Source source) {
  switch (source) {
    case ChatAttachment::Source::clipboard: return QStringLiteral("clipboard");
    case ChatAttachment::Source::file: return QStringLiteral("file");
    case ChatAttachment::Source::screenshot: return QStringLiteral("screenshot");
  }
  return {};
}

// Joined, not substituted: a name is the user's own text and may hold "%1" itself.
QString summary(const ChatAttachment& a) {
  const QString head = a.name + QStringLiteral(" (") + sourceName(a.source) + QStringLiteral(", ");
  if (a.kind == ChatAttachment::Kind::image) return head + QStringLiteral("image)");
  return head + QString::number(Characters::count(a.text)) + QStringLiteral(" characters") +
         (a.truncated ? QStringLiteral(", first part only") : QString()) + u')';
}
}  // namespace ChatAttachmentText
