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
#include "foundation/Testing.h"

namespace {
// Plain text is the one representation every program offers under several names.
bool isTextType(const QString& type) {
  return type == Pasteboard::kText || type == u"text/plain" || type == u"UTF8_STRING" || type == u"TEXT";
}

class PrivatePasteboard final : public Pasteboard {
 public:
  PrivatePasteboard() : name_(QStringLiteral("com.mirelquist.brevane.checks.%1").arg(::getpid())) {}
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
  SystemPasteboard() {
    MainThread::sync([this] {
      if (auto* clipboard = QGuiApplication::clipboard())
        QObject::connect(clipboard, &QClipboard::dataChanged, [this] { ++changes_; });
    });
  }
  QString name() const override { return QStringLiteral("general"); }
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
      if (isTextType(type) && mime->hasText())
        out = mime->text().toUtf8();
      else
        out = mime->data(type);
    });
    return out;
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
    const QByteArray url = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toEncoded();
    uriList += url + "\r\n";
    copied += '\n' + url;
    if (!text.isEmpty()) text += '\n';
    text += QFileInfo(path).absoluteFilePath().toUtf8();
  }
  return {{QStringLiteral("text/uri-list"), uriList},
          {QStringLiteral("x-special/gnome-copied-files"), copied},
          {QStringLiteral("application/x-kde-cutselection"), QByteArrayLiteral("0")},
          {kText, text}};
}

QString Pasteboard::string() const { return QString::fromUtf8(data(kText)); }

namespace Pasteboards {
Pasteboard& general() {
  static Pasteboard* board = Testing::isHeadless() ? static_cast<Pasteboard*>(new PrivatePasteboard)
                                                   : static_cast<Pasteboard*>(new SystemPasteboard);
  return *board;
}
}  // namespace Pasteboards
