#include "platform/x11/Pasteboard.h"

#include <unistd.h>
#include <xcb/xcb.h>

#include <QClipboard>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QThreadPool>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>

#include "foundation/BrevaneLog.h"
#include "foundation/MainThread.h"
#include "foundation/PathBytes.h"
#include "foundation/Testing.h"
#include "platform/x11/X11Selection.h"

namespace {
using Items = QList<std::pair<QString, QByteArray>>;

// Plain text is the one representation every program offers under several names.
bool isTextType(const QString& type) {
  return type == Pasteboard::kText || type == u"text/plain" || type == u"UTF8_STRING" || type == u"TEXT";
}

QByteArray held(const Items& items, const QString& type) {
  for (const auto& item : items)
    if (item.first == type || (isTextType(type) && isTextType(item.first))) return item.second;
  return {};
}

// Contents already in memory: a private pasteboard's, or what this program put on the clipboard.
class HeldReading final : public PasteboardReading {
 public:
  explicit HeldReading(Items items) : items_(std::move(items)) {}
  QStringList types() override {
    QStringList out;
    for (const auto& item : items_) out << item.first;
    return out;
  }
  Bounded data(const QString& type, qint64 maxBytes) override {
    QByteArray bytes = held(items_, type);
    if (bytes.size() > maxBytes) return {{}, true};
    return {std::move(bytes), false};
  }
  Bounded first(const QString& type, qint64 maxBytes) override {
    const QByteArray bytes = held(items_, type);
    const bool cut = bytes.size() > maxBytes;
    return {cut ? bytes.left(qsizetype(std::max<qint64>(maxBytes, 0))) : bytes, false, cut};
  }

 private:
  Items items_;
};

class PrivatePasteboard final : public Pasteboard {
 public:
  explicit PrivatePasteboard(QString name) : name_(std::move(name)) {}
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
    return held(items_, type);
  }
  std::shared_ptr<PasteboardReading> reading(Moment) const override {
    std::lock_guard guard(lock_);
    return std::make_shared<HeldReading>(items_);
  }
  void write(const Items& items) override {
    {
      std::lock_guard guard(lock_);
      items_ = items;
      ++changes_;
    }
    announceChange();
  }
  void clearContents() override {
    {
      std::lock_guard guard(lock_);
      items_.clear();
      ++changes_;
    }
    announceChange();
  }
  bool isGeneral() const override { return false; }
  void release() override { clearContents(); }

 private:
  QString name_;
  mutable std::mutex lock_;
  Items items_;
  qint64 changes_ = 0;
};

// How long the owner of the clipboard may take over an answer. The list of what it offers comes
// from memory, at once; a value may first need converting (a picture encoded), so it gets more.
// An owner that lets either pass is left alone until it, or another program, copies anew.
constexpr int kOfferAnswerMs = 1000;
constexpr int kValueAnswerMs = 2000;
// A reading nobody waits for (the history's, of a change just heard of) gives each answer this:
// the clipboard bridge of a virtual machine or a remote desktop fetches every answer from the
// other side, and takes a second or two over each.
constexpr int kPatientAnswerMs = 5000;
// However its pieces come, a whole value within this.
constexpr int kValueMs = 30000;

// Set once an ownership after `ownership` is announced: a reading of an earlier copy waits on it
// beside the owner, and gives up the moment a newer copy is there.
struct Succession {
  explicit Succession(quint64 ownership) : ownership(ownership) {}
  const quint64 ownership;
  const X11Selection::Latch ended;
};

// The X11 clipboard as the system pasteboard's readings and watch share it, on any thread.
struct X11Clipboard {
  // The toolkit's own connection: the windows it makes are this program's.
  uint32_t toolkitBase = 0;
  uint32_t toolkitMask = 0;
  // That connection, to ask the server who owns the clipboard on the main thread, and the name
  // of the clipboard on it.
  xcb_connection_t* toolkitConnection = nullptr;
  xcb_atom_t clipboardAtom = XCB_NONE;
  // Rises with every new ownership the server reports, a program taking the clipboard again from
  // the same window included: each copy is an ownership of its own.
  std::atomic<quint64> ownership{1};
  // A new ownership: the readings of earlier ones are told at once.
  void succeed() {
    std::lock_guard guard(lock);
    ++ownership;
    if (succession) succession->ended.set();
    succession = std::make_shared<Succession>(ownership.load());
  }
  // The ownership now, with what tells of the next one.
  std::shared_ptr<const Succession> current() {
    std::lock_guard guard(lock);
    if (!succession || succession->ownership != ownership.load())
      succession = std::make_shared<Succession>(ownership.load());
    return succession;
  }
  // The ownership whose owner did not answer in time, and its window: it offers nothing more.
  // Toolkits copy from one window per program, so the window alone would silence every later
  // copy of a program that was slow once.
  std::atomic<quint64> silentOwnership{0};
  std::atomic<uint32_t> silentOwner{0};

  bool isOurs(uint32_t window) const { return window && (window & ~toolkitMask) == (toolkitBase & ~toolkitMask); }
  // Main thread. The server's answer, not the toolkit's belief: the toolkit hears that another
  // program took the clipboard only when its own events come round, and the watch may have told
  // of that change first.
  bool ownedByUs() const {
    if (!toolkitConnection || clipboardAtom == XCB_NONE) return false;
    xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(
        toolkitConnection, xcb_get_selection_owner(toolkitConnection, clipboardAtom), nullptr);
    const bool ours = reply && isOurs(reply->owner);
    free(reply);
    return ours;
  }
  bool isSilent(quint64 asked, uint32_t owner) const { return silentOwnership == asked && silentOwner == owner; }

  void setOwn(Items items) {
    std::lock_guard guard(lock);
    own = std::move(items);
  }
  Items ownItems() {
    std::lock_guard guard(lock);
    return own;
  }

 private:
  std::mutex lock;
  // What this program last put on the clipboard.
  Items own;
  std::shared_ptr<Succession> succession;
};

// The clipboard as its owner offers it, asked on a connection of our own by the thread that
// reads. What the owner offers (TARGETS) is asked first, and only those targets afterwards:
// an owner may answer a target it does not offer with whatever it holds (xclip gives its one
// value for any target), and a picture is not text however it is asked for. A reading of the
// change just heard of gives up the moment a newer copy is announced: that one's reading takes
// over, and the owner of the earlier one, still sending perhaps, has its transfer finished.
class X11Reading final : public PasteboardReading {
 public:
  X11Reading(std::shared_ptr<X11Clipboard> clipboard, Pasteboard::Moment moment)
      : clipboard_(std::move(clipboard)),
        succession_(moment == Pasteboard::Moment::thisChange ? clipboard_->current() : nullptr),
        change_(succession_ ? succession_->ownership : 0),
        offerMs_(moment == Pasteboard::Moment::thisChange ? kPatientAnswerMs : kOfferAnswerMs),
        valueMs_(moment == Pasteboard::Moment::thisChange ? kPatientAnswerMs : kValueAnswerMs),
        reader_(QByteArray()) {}

  bool asksAnotherProgram() const override { return true; }
  bool unanswered() const override { return unanswered_; }
  void readUntil(const QDeadlineTimer& deadline) override { until_ = deadline; }
  bool missedAny() const override { return unanswered_ || cutShort_; }
  bool stillSending() const override { return stillSending_; }

  QStringList types() override {
    settle();
    return held_ ? held_->types() : offered_;
  }

  Bounded data(const QString& type, qint64 maxBytes) override { return fetch(type, maxBytes, false); }
  Bounded first(const QString& type, qint64 maxBytes) override { return fetch(type, maxBytes, true); }

 private:
  Bounded fetch(const QString& type, qint64 maxBytes, bool prefix) {
    settle();
    if (held_) return prefix ? held_->first(type, maxBytes) : held_->data(type, maxBytes);
    if (superseded()) return {};
    QList<QByteArray> targets;
    // Text in the owner's UTF-8 forms first; Latin-1 only from an owner that offers nothing else.
    const QStringList wanted = isTextType(type) ? QStringList{QStringLiteral("UTF8_STRING"), Pasteboard::kText,
                                                              QStringLiteral("text/plain"), QStringLiteral("STRING")}
                                                : QStringList{type};
    for (const QString& target : wanted)
      if (offered_.contains(target)) targets << target.toLatin1();
    if (targets.isEmpty()) return {};
    X11Selection::Request request;
    request.targets = targets;
    request.maxBytes = maxBytes;
    request.prefix = prefix;
    request.answerMs = within(valueMs_);
    request.totalMs = within(kValueMs);
    request.giveUpFd = succession_ ? succession_->ended.fd() : -1;
    // A request the owner would still be busy with when the reading's time runs out is not made:
    // its answer would be dropped, and the owner would make the next program wait meanwhile.
    if (request.totalMs <= 0 || (!until_.isForever() && until_.remainingTime() < slowestMs_)) {
      cutShort_ = true;
      return {};
    }
    QElapsedTimer answered;
    answered.start();
    const X11Selection::Fetched fetched = reader_.read(request);
    slowestMs_ = std::max(slowestMs_, answered.elapsed());
    using Outcome = X11Selection::Fetched::Outcome;
    switch (fetched.outcome) {
      case Outcome::data:
        if (fetched.target == "STRING") {
          // Latin-1 takes up to twice as many bytes in UTF-8: still held to the limit.
          QByteArray utf8 = QString::fromLatin1(fetched.bytes).toUtf8();
          if (utf8.size() > maxBytes) {
            if (!prefix) return {{}, true};
            utf8.truncate(qsizetype(maxBytes));
            return {utf8, false, true};
          }
          return {utf8, false, fetched.cut};
        }
        return {fetched.bytes, false, fetched.cut};
      case Outcome::tooLarge: return {{}, true};
      case Outcome::failed: missed(); return {};
      case Outcome::stillSending:
        // The owner answers, only not in the time given: not one to leave alone.
        offered_.clear();
        cutShort_ = true;
        stillSending_ = true;
        return {};
      case Outcome::abandoned:
      case Outcome::notOffered: return {};
    }
    return {};
  }

  // Who owns the clipboard, and what it offers: asked once, when first read.
  void settle() {
    if (settled_) return;
    settled_ = true;
    asked_ = clipboard_->ownership.load();
    // A change another has followed: the later one's reading reads what the clipboard holds now.
    if (superseded()) return;
    owner_ = reader_.owner("CLIPBOARD");
    if (!owner_) return;
    // This program's own copy is in memory, and the main thread, which would have to answer for
    // it, may be the one waiting for this reading.
    if (clipboard_->isOurs(owner_)) {
      held_ = std::make_unique<HeldReading>(clipboard_->ownItems());
      return;
    }
    if (clipboard_->isSilent(asked_, owner_)) {
      unanswered_ = true;
      return;
    }
    const int wait = within(offerMs_);
    if (wait <= 0) {
      cutShort_ = true;
      return;
    }
    QElapsedTimer answered;
    answered.start();
    const X11Selection::Offer offer = reader_.offer("CLIPBOARD", wait, succession_ ? succession_->ended.fd() : -1);
    slowestMs_ = answered.elapsed();
    if (offer.outcome == X11Selection::Fetched::Outcome::failed) {
      missed();
      return;
    }
    for (const QByteArray& target : offer.targets) offered_ << QString::fromLatin1(target);
  }

  // Whether a newer copy has been announced since the change this reading stands for.
  bool superseded() const { return change_ && clipboard_->ownership.load() != change_; }

  // The wait for an answer, cut to what is left of the reading's time.
  int within(int ms) const { return until_.isForever() ? ms : int(std::min<qint64>(ms, until_.remainingTime())); }

  // An answer that did not come: the owner's own fault only when it had its whole time.
  void missed() {
    if (!until_.isForever() && until_.hasExpired()) {
      offered_.clear();
      cutShort_ = true;
      return;
    }
    giveUp();
  }

  void giveUp() {
    offered_.clear();
    unanswered_ = true;
    clipboard_->silentOwner = owner_;
    clipboard_->silentOwnership = asked_;
  }

  std::shared_ptr<X11Clipboard> clipboard_;
  // For a reading of the change just heard of: what tells of the next.
  const std::shared_ptr<const Succession> succession_;
  const quint64 change_;  // the ownership this reading stands for; 0 for whatever is there now
  const int offerMs_, valueMs_;  // the waits for the owner's list of targets and for each value
  X11Selection::Reader reader_;
  QDeadlineTimer until_{QDeadlineTimer::Forever};
  bool settled_ = false;
  bool unanswered_ = false;
  bool cutShort_ = false;      // the reading's time ran out before all it was asked was read
  bool stillSending_ = false;  // ... while the owner was handing a value over
  qint64 slowestMs_ = 0;   // the longest the owner has taken over an answer to this reading
  quint64 asked_ = 0;
  uint32_t owner_ = 0;
  QStringList offered_;
  std::unique_ptr<HeldReading> held_;
};

// This program's copy as the toolkit serves it, counting the times its text is handed over.
class ServedMimeData final : public QMimeData {
 public:
  explicit ServedMimeData(std::shared_ptr<std::atomic<qint64>> served) : served_(std::move(served)) {}

 protected:
  QVariant retrieveData(const QString& type, QMetaType as) const override {
    if (type.startsWith(QStringLiteral("text/plain"))) ++*served_;
    return QMimeData::retrieveData(type, as);
  }

 private:
  std::shared_ptr<std::atomic<qint64>> served_;
};

// The desktop clipboard. Qt's clipboard belongs to the GUI thread, so calls from elsewhere hop
// onto it and wait. On X11 the history's readings go around it: to another program's copy on a
// connection of our own, off the main thread, and to our own copy in memory; and changes are
// heard from the server (XFixes), so that nothing is asked of an owner until a change is read.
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
    if (MainThread::isCurrent())
      setUp();
    else
      MainThread::async([this] { setUp(); });
  }
  QString name() const override { return QStringLiteral("general"); }
  qint64 changeCount() const override { return changes_.load(); }
  QStringList types() const override {
    if (auto content = inMemoryOrOffMain()) return content->types();
    QStringList out;
    MainThread::sync([&] {
      if (const QMimeData* mime = mimeData()) out = mime->formats();
    });
    return out;
  }
  QByteArray data(const QString& type) const override {
    if (auto content = inMemoryOrOffMain()) return content->data(type, kMostBytes).bytes;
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
  std::shared_ptr<PasteboardReading> reading(Moment moment) const override {
    if (auto clipboard = x11()) {
      // Our own copy as it is at this moment, when the server can tell at once that it is ours.
      if (MainThread::isCurrent() && clipboard->ownedByUs()) return std::make_shared<HeldReading>(clipboard->ownItems());
      return std::make_shared<X11Reading>(std::move(clipboard), moment);
    }
    // Without X11 the toolkit's clipboard is all there is, read whole on the main thread.
    Items items;
    MainThread::sync([&] {
      if (const QMimeData* mime = mimeData()) items = itemsOf(*mime);
    });
    return std::make_shared<HeldReading>(std::move(items));
  }
  void write(const Items& items) override {
    MainThread::sync([&] {
      if (auto clipboard = x11()) clipboard->setOwn(items);
      auto* mime = new ServedMimeData(served_);
      for (const auto& [type, bytes] : items) {
        if (isTextType(type))
          mime->setText(QString::fromUtf8(bytes));
        else
          mime->setData(type, bytes);
      }
      writing_ = true;
      if (auto* clipboard = QGuiApplication::clipboard()) clipboard->setMimeData(mime);
      else delete mime;
      writing_ = false;
    });
  }
  void clearContents() override {
    MainThread::sync([] {
      if (auto* clipboard = QGuiApplication::clipboard()) clipboard->clear();
    });
  }
  bool isGeneral() const override { return true; }
  qint64 handedOver() const override { return served_->load(); }

 protected:
  // Each reading on a thread of its own: one that waits for a slow owner (an attachment's, a
  // field's paste) holds up no other, and a paste's save never waits behind one.
  void readLater(std::function<std::function<void()>()> task) const override {
    std::call_once(readersMade_, [this] {
      readers_ = std::make_unique<QThreadPool>();
      readers_->setMaxThreadCount(kMostReadingsAtOnce);
    });
    readers_->start([task = std::move(task)] { MainThread::async(task()); });
  }

 private:
  // On X11 the clipboard's content as a reading, where reading it here waits for nobody: this
  // program's own copy, or any copy off the main thread (its owner's answers waited for a short
  // time each). Another program's copy on the main thread reads as nothing and is traced: its
  // readers go through `read`. Nothing without X11, where the toolkit's clipboard is read.
  std::shared_ptr<PasteboardReading> inMemoryOrOffMain() const {
    if (!x11()) return nullptr;
    std::shared_ptr<PasteboardReading> content = reading(Moment::now);
    if (content->asksAnotherProgram() && MainThread::isCurrent()) {
      BrevaneLog::trace(QStringLiteral("clipboard: another program's copy is not read on the main thread"));
      return std::make_shared<HeldReading>(Items());
    }
    return content;
  }

  static const QMimeData* mimeData() {
    auto* clipboard = QGuiApplication::clipboard();
    return clipboard ? clipboard->mimeData() : nullptr;
  }
  static Items itemsOf(const QMimeData& mime) {
    Items items;
    for (const QString& format : mime.formats()) items.append({format, mime.data(format)});
    return items;
  }

  // Main thread.
  void setUp() {
    context_ = std::make_unique<QObject>();
    if (auto* clipboard = QGuiApplication::clipboard())
      QObject::connect(clipboard, &QClipboard::dataChanged, context_.get(), [this] { toolkitChanged(); });
    if (QGuiApplication::platformName() != u"xcb") return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) return;
    auto clipboard = std::make_shared<X11Clipboard>();
    const xcb_setup_t* setup = xcb_get_setup(x11->connection());
    clipboard->toolkitBase = setup->resource_id_base;
    clipboard->toolkitMask = setup->resource_id_mask;
    clipboard->toolkitConnection = x11->connection();
    static constexpr char kClipboard[] = "CLIPBOARD";
    if (xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            x11->connection(), xcb_intern_atom(x11->connection(), 0, sizeof kClipboard - 1, kClipboard), nullptr)) {
      clipboard->clipboardAtom = atom->atom;
      free(atom);
    }
    {
      std::lock_guard guard(lock_);
      x11_ = clipboard;
    }
    watch_ = std::make_unique<X11Selection::OwnerWatch>(QByteArray(), QByteArrayLiteral("CLIPBOARD"),
                                                        [this, clipboard](uint32_t owner) { ownerChanged(*clipboard, owner); });
    watching_ = watch_->isValid();
  }

  std::shared_ptr<X11Clipboard> x11() const {
    std::lock_guard guard(lock_);
    return x11_;
  }

  // The toolkit tells of every change on the main thread; our own are counted here, at once,
  // and another program's by the watch, which hears them without the toolkit's help.
  void toolkitChanged() {
    auto* clipboard = QGuiApplication::clipboard();
    const bool ours = clipboard && clipboard->ownsClipboard();
    if (!ours && watching_) return;
    // A copy made through the toolkit directly (a text field's own Copy) is read here, once.
    if (ours && !writing_)
      if (auto own = x11(); own && clipboard->mimeData()) own->setOwn(itemsOf(*clipboard->mimeData()));
    ++changes_;
    announceChange();
  }

  // The watch's thread: another program took the clipboard, or its owner let it go.
  void ownerChanged(X11Clipboard& clipboard, uint32_t owner) {
    clipboard.succeed();
    if (clipboard.isOurs(owner)) return;
    ++changes_;
    announceChange();
  }

  std::atomic<qint64> changes_{0};
  std::shared_ptr<std::atomic<qint64>> served_ = std::make_shared<std::atomic<qint64>>(0);
  bool writing_ = false;
  bool watching_ = false;
  mutable std::mutex lock_;
  std::shared_ptr<X11Clipboard> x11_;
  std::unique_ptr<QObject> context_;
  // Far more than the program ever reads at once; each reading ends within its owner's waits.
  static constexpr int kMostReadingsAtOnce = 64;
  mutable std::once_flag readersMade_;
  mutable std::unique_ptr<QThreadPool> readers_;
  // Last: ended first, so that its thread never calls into a pasteboard being taken apart.
  std::unique_ptr<X11Selection::OwnerWatch> watch_;
};
}  // namespace

std::shared_ptr<PasteboardReading> Pasteboard::reading(Moment) const {
  Items items;
  for (const QString& type : types()) items.append({type, data(type)});
  return std::make_shared<HeldReading>(std::move(items));
}

void Pasteboard::readLater(std::function<std::function<void()>()> task) const { task()(); }

Pasteboard::Everything Pasteboard::everything(PasteboardReading& content) {
  // What the selection protocol asks and answers about a selection, not content of it; and the
  // older names of the text, which the toolkit offers again for whatever text it is given.
  static const QStringList protocol{QStringLiteral("TARGETS"),       QStringLiteral("MULTIPLE"),
                                    QStringLiteral("TIMESTAMP"),     QStringLiteral("SAVE_TARGETS"),
                                    QStringLiteral("DELETE"),        QStringLiteral("INSERT_SELECTION"),
                                    QStringLiteral("INSERT_PROPERTY"), QStringLiteral("PIXMAP"),
                                    QStringLiteral("BITMAP"),        QStringLiteral("DRAWABLE"),
                                    QStringLiteral("COLORMAP"),      QStringLiteral("COMPOUND_TEXT")};
  Everything out;
  qint64 left = kMostBytes;
  bool textTaken = false;
  for (const QString& type : content.types()) {
    if (protocol.contains(type)) continue;
    const bool text = isTextType(type) || type == u"STRING" || type.startsWith(u"text/plain;");
    if (text && textTaken) continue;
    const PasteboardReading::Bounded value = content.data(text ? kText : type, left);
    // Too large, or not handed over whole in time (nor anything after it): left out, never
    // kept cut.
    if (value.tooLarge || content.missedAny()) {
      out.whole = false;
      continue;
    }
    left -= value.bytes.size();
    out.items.append({text ? kText : type, value.bytes});
    textTaken = textTaken || text;
  }
  if (content.missedAny()) out.whole = false;
  return out;
}

void Pasteboard::readText(qint64 maxBytes, std::function<void(const Text&)> done) const {
  read([maxBytes](PasteboardReading& content) { return content.plainText(maxBytes); }, std::move(done));
}

Pasteboard::Text PasteboardReading::plainText(qint64 maxBytes) {
  const Bounded plain = data(Pasteboard::kText, maxBytes);
  Pasteboard::Text text{QString::fromUtf8(plain.bytes), plain.tooLarge, false};
  text.unanswered = text.text.isEmpty() && unanswered();
  return text;
}

void Pasteboard::onChange(std::function<void()> handler) {
  std::lock_guard guard(handlerLock_);
  handler_ = std::move(handler);
}

void Pasteboard::announceChange() {
  std::function<void()> handler;
  {
    std::lock_guard guard(handlerLock_);
    handler = handler_;
  }
  if (handler) handler();
}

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

namespace PasteboardMarks {
bool isConcealed(const Pasteboard& pasteboard) {
  const std::shared_ptr<PasteboardReading> content = pasteboard.reading();
  return PasteboardType::isConcealed(*content, content->types());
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

bool isConcealed(PasteboardReading& content, const QStringList& mimeTypes) {
  for (const QString& type : mimeTypes) {
    if (concealedTypes().contains(type)) return true;
    // The hint is one short word: a larger value is not fetched.
    if (type == passwordManagerHint && content.data(type, 1024).bytes.trimmed() == passwordManagerSecret) return true;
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
