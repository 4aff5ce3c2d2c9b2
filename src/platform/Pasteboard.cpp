#include "platform/Pasteboard.h"

#include <QUrl>

#include <QFileInfo>

#include <unistd.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <atomic>
#include <mutex>

#include "foundation/MainThread.h"
#include "foundation/PathBytes.h"
#include "foundation/Testing.h"
#include "platform/X11Selection.h"

namespace {
// Plain text is the one representation every program offers under several names.
bool isTextType(const QString& type) {
  return type == Pasteboard::kText || type == u"text/plain" || type == u"UTF8_STRING" || type == u"TEXT";
}

class PrivatePasteboard final : public Pasteboard {
 public:
  explicit PrivatePasteboard(QString name) : name_(std::move(name)) {}
  using Pasteboard::data;
  QString name() const override { return name_; }
  qint64 changeCount() const override {
    std::lock_guard guard(lock_);
    return changes_;
  }
  QStringList types() const override {
    std::lock_guard guard(lock_);
    QStringList out;
    for (const auto& item : items_) out << item.first;
    return out;
  }
  QByteArray data(const QString& type) const override {
    std::lock_guard guard(lock_);
    for (const auto& item : items_)
      if (item.first == type || (isTextType(type) && isTextType(item.first))) return item.second;
    return {};
  }
  void write(const QList<std::pair<QString, QByteArray>>& items) override {
    std::lock_guard guard(lock_);
    items_ = items;
    ++changes_;
  }
  void clearContents() override {
    std::lock_guard guard(lock_);
    items_.clear();
    ++changes_;
  }
  bool isGeneral() const override { return false; }
  void release() override { clearContents(); }

 private:
  QString name_;
  mutable std::mutex lock_;
  QList<std::pair<QString, QByteArray>> items_;
  qint64 changes_ = 0;
};

// The desktop clipboard. Qt's clipboard belongs to the GUI thread, so calls from elsewhere hop
// onto it and wait.
class SystemPasteboard final : public Pasteboard {
 public:
  // The text as the application holds it, in UTF-8. GTK serves its text/plain targets, with or
  // without a charset, with CRLF line ends, and Qt's text() asks the charset form first; the
  // UTF-8 string form (UTF8_STRING, which Qt reads for "text/plain" before STRING and TEXT)
  // carries the text as typed. A copy with only addresses reads as them.
  static QByteArray textOf(const QMimeData& mime) {
    QByteArray text;
    if (mime.hasFormat(QStringLiteral("text/plain"))) text = mime.data(QStringLiteral("text/plain"));
    if (text.isEmpty() && mime.hasFormat(kText)) text = mime.data(kText);
    if (text.isEmpty() && mime.hasText()) text = mime.text().toUtf8();
    return text;
  }

  SystemPasteboard() {
    // Queued, never waited for: the first user may be a search running off the main thread
    // while the main thread waits for that search.
    auto watch = [this] {
      if (auto* clipboard = QGuiApplication::clipboard())
        QObject::connect(clipboard, &QClipboard::dataChanged, [this] { ++changes_; });
    };
    if (MainThread::isCurrent())
      watch();
    else
      MainThread::async(watch);
  }
  QString name() const override { return QStringLiteral("general"); }
  using Pasteboard::data;
  qint64 changeCount() const override { return changes_.load(); }
  QStringList types() const override {
    QStringList out;
    MainThread::sync([&] {
      if (const QMimeData* mime = mimeData()) out = mime->formats();
    });
    return out;
  }
  QByteArray data(const QString& type) const override {
    QByteArray out;
    MainThread::sync([&] {
      const QMimeData* mime = mimeData();
      if (!mime) return;
      if (isTextType(type))
        out = textOf(*mime);
      else
        out = mime->data(type);
    });
    return out;
  }
  Bounded data(const QString& type, qint64 maxBytes) const override {
    // What this program copied itself is already in memory (and its owner, the main thread, is
    // the one that would have to answer); without X11 the toolkit's whole read is all there is.
    bool direct = false;
    MainThread::sync([&] {
      auto* clipboard = QGuiApplication::clipboard();
      direct = QGuiApplication::platformName() == u"xcb" && clipboard && !clipboard->ownsClipboard();
    });
    if (!direct) return Pasteboard::data(type, maxBytes);
    // Text in the owner's UTF-8 forms first; Latin-1 only from an owner that offers nothing else.
    const QList<QByteArray> targets =
        isTextType(type) ? QList<QByteArray>{"UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "STRING"}
                         : QList<QByteArray>{type.toUtf8()};
    const std::optional<X11Selection::Fetched> fetched = X11Selection::read(QByteArray(), targets, maxBytes);
    if (!fetched) return Pasteboard::data(type, maxBytes);
    using Outcome = X11Selection::Fetched::Outcome;
    switch (fetched->outcome) {
      case Outcome::data:
        if (fetched->target == "STRING") {
          // Latin-1 takes up to twice as many bytes in UTF-8: still held to the limit.
          const QByteArray utf8 = QString::fromLatin1(fetched->bytes).toUtf8();
          if (utf8.size() > maxBytes) return {{}, true};
          return {utf8, false};
        }
        return {fetched->bytes, false};
      case Outcome::tooLarge: return {{}, true};
      case Outcome::notOffered:
      case Outcome::failed: return {};
    }
    return {};
  }
  void write(const QList<std::pair<QString, QByteArray>>& items) override {
    MainThread::sync([&] {
      auto* mime = new QMimeData;
      for (const auto& [type, bytes] : items) {
        if (isTextType(type))
          mime->setText(QString::fromUtf8(bytes));
        else
          mime->setData(type, bytes);
      }
      if (auto* clipboard = QGuiApplication::clipboard()) clipboard->setMimeData(mime);
      else delete mime;
    });
  }
  void clearContents() override {
    MainThread::sync([] {
      if (auto* clipboard = QGuiApplication::clipboard()) clipboard->clear();
    });
  }
  bool isGeneral() const override { return true; }

 private:
  static const QMimeData* mimeData() {
    auto* clipboard = QGuiApplication::clipboard();
    return clipboard ? clipboard->mimeData() : nullptr;
  }
  std::atomic<qint64> changes_{0};
};
}  // namespace

QList<std::pair<QString, QByteArray>> Pasteboard::fileItems(const QStringList& paths) {
  QByteArray uriList, copied = "copy", text;
  for (const QString& path : paths) {
    // The address carries the name's own bytes, so the real file is pasted even when its name is
    // not UTF-8; the text is the name as shown (text cannot hold those bytes).
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const QByteArray url = PathBytes::fileAddress(absolute);
    uriList += url + "\r\n";
    copied += '\n' + url;
    if (!text.isEmpty()) text += '\n';
    text += PathBytes::display(absolute).toUtf8();
  }
  return {{QStringLiteral("text/uri-list"), uriList},
          {QStringLiteral("x-special/gnome-copied-files"), copied},
          {QStringLiteral("application/x-kde-cutselection"), QByteArrayLiteral("0")},
          {kText, text}};
}

QString Pasteboard::string() const { return QString::fromUtf8(data(kText)); }

Pasteboard::Bounded Pasteboard::data(const QString& type, qint64 maxBytes) const {
  QByteArray bytes = data(type);
  if (bytes.size() > maxBytes) return {{}, true};
  return {std::move(bytes), false};
}

namespace PasteboardMarks {
bool isConcealed(const Pasteboard& pasteboard) {
  const QStringList types = pasteboard.types();
  for (const QString& type : types)
    if (concealedTypes.contains(type)) return true;
  // The hint is one short word: a larger value is not fetched.
  return types.contains(passwordManagerHint) && pasteboard.data(passwordManagerHint, 1024).bytes.trimmed() == secret;
}
}  // namespace PasteboardMarks

namespace Pasteboards {
Pasteboard& general() {
  static Pasteboard* board = [] {
    if (Testing::isHeadless())
      return makePrivate(QStringLiteral("com.mirelquist.brevane.checks.%1").arg(::getpid())).release();
    return makeSystem().release();
  }();
  return *board;
}

std::unique_ptr<Pasteboard> makePrivate(const QString& name) { return std::make_unique<PrivatePasteboard>(name); }
std::unique_ptr<Pasteboard> makeSystem() { return std::make_unique<SystemPasteboard>(); }
}  // namespace Pasteboards

namespace PasteboardType {
namespace {
struct Mapping {
  const QString& identifier;
  QString mime;
};
const QList<Mapping>& table() {
  static const QList<Mapping> mappings{
      {plainText, Pasteboard::kText},
      {fileURL, QStringLiteral("text/uri-list")},
      {rtf, QStringLiteral("text/rtf")},
      {html, QStringLiteral("text/html")},
      {png, QStringLiteral("image/png")},
      {tiff, QStringLiteral("image/tiff")},
      {jpeg, QStringLiteral("image/jpeg")},
      {heic, QStringLiteral("image/heic")},
      {gif, QStringLiteral("image/gif")},
  };
  return mappings;
}
}  // namespace

const QStringList& concealedTypes() {
  static const QStringList types{concealed, autoGenerated, onePassword};
  return types;
}

bool isConcealed(const Pasteboard& board, const QStringList& mimeTypes) {
  for (const QString& type : mimeTypes) {
    if (concealedTypes().contains(type)) return true;
    // The hint is one short word: a larger value is not fetched.
    if (type == passwordManagerHint && board.data(type, 1024).bytes.trimmed() == passwordManagerSecret) return true;
  }
  return false;
}

QList<std::pair<QString, QByteArray>> borrowedMarkers() {
  return {{concealed, QByteArray()}, {transient, QByteArray()}, {passwordManagerHint, passwordManagerSecret}};
}

QString mime(const QString& id) {
  for (const Mapping& m : table())
    if (m.identifier == id) return m.mime;
  return id;
}

QString identifier(const QString& mimeType) {
  if (isTextType(mimeType)) return plainText;
  // "application/rtf" is the older name some editors still offer.
  if (mimeType == u"application/rtf") return rtf;
  for (const Mapping& m : table())
    if (m.mime == mimeType) return m.identifier;
  return mimeType;
}
}  // namespace PasteboardType
