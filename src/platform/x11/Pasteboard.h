#pragma once
// The pasteboard every component copies to, pastes from and watches. Headless runs use a private
// in-process pasteboard so tests never touch the user's clipboard.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

class PasteboardReading;
class QDeadlineTimer;

class Pasteboard {
 public:
  static inline const QString kText = QStringLiteral("text/plain;charset=utf-8");
  // What a reader says when the program holding the clipboard lets its answer pass.
  static inline const QString kUnanswered = QStringLiteral("The program holding the clipboard does not answer.");
  // The same, to follow a reader's own words ("not typed, ...").
  static inline const QString kUnansweredReason = QStringLiteral("the program holding the clipboard does not answer");

  virtual ~Pasteboard() = default;
  virtual QString name() const = 0;
  // Rises by one with every change of the contents, whoever made it.
  virtual qint64 changeCount() const = 0;
  // The contents at once, for what holds them in memory: a private pasteboard, and this program's
  // own copy on the desktop clipboard. Another program's copy is never waited for on the main
  // thread: there it reads as nothing (read it with `read`); on another thread it is asked for as
  // a reading asks.
  virtual QStringList types() const = 0;
  virtual QByteArray data(const QString& type) const = 0;

  // Which content a reading stands for.
  enum class Moment {
    now,         // whatever the pasteboard holds when the reading is read
    thisChange,  // the change just heard of: once another has followed it, the reading offers
                 // nothing (the later change's own reading takes that one). Nobody waits for
                 // such a reading, so its owner is given the seconds a slow one needs (the
                 // clipboard bridge of a virtual machine or a remote desktop) for each answer.
  };
  // What the pasteboard holds, to be read on any thread (see PasteboardReading). Taking it is
  // cheap and never waits for another program; reading it may.
  virtual std::shared_ptr<PasteboardReading> reading(Moment moment = Moment::now) const;

  // Reads what the pasteboard holds now with `work` (which takes a PasteboardReading& and returns
  // a value) and hands the value to `done` on the main thread. Content in memory is read at once
  // and `done` runs before this returns; another program's is read on the pasteboard's reading
  // queue, where its owner's answers are waited for a short time each and nothing else waits.
  // Call on the main thread; the caller drops a stale result by its own generation.
  template <typename Work, typename Done>
  void read(Work work, Done done) const;

  // The most a plain read takes of one representation, and a snapshot of all of them together.
  static constexpr qint64 kMostBytes = 256 * 1024 * 1024;
  // Every representation the content offers, once each: the plain text once, under `kText`,
  // whatever names it goes by, and none of the selection protocol's own targets (TARGETS and the
  // like). One that would pass `kMostBytes` with those before it is left out, and so is one its
  // owner did not hand over whole in time (see `PasteboardReading::readUntil`): `whole` then
  // says that something is missing. Reads on the calling thread.
  struct Everything {
    QList<std::pair<QString, QByteArray>> items;
    bool whole = true;
  };
  static Everything everything(PasteboardReading& content);

  // The plain text now on the pasteboard, as `read` reads it, up to `maxBytes` of UTF-8.
  struct Text {
    QString text;
    bool tooLarge = false;    // more than `maxBytes`: no text was taken
    bool unanswered = false;  // the owner let its answer pass (`kUnanswered`)
  };
  void readText(qint64 maxBytes, std::function<void(const Text&)> done) const;

  // Replaces the whole contents with these representations (type, bytes).
  virtual void write(const QList<std::pair<QString, QByteArray>>& items) = 0;
  virtual void clearContents() = 0;
  virtual bool isGeneral() const = 0;
  virtual void release() {}
  // How many times another program has been handed the text of this program's own copy: a paste
  // of ours has landed once its target was. Any thread.
  virtual qint64 handedOver() const { return 0; }

  // Called after each change of the contents, by this program or another, on whichever thread
  // learnt of it; one handler at a time (none removes it). Pasteboards that only change when
  // told to (a test's own) never call it.
  void onChange(std::function<void()> handler);

  void setString(const QString& text) { write({{kText, text.toUtf8()}}); }
  // Files as the file managers paste them: a URI list, GNOME's and KDE's marks of a copy (not a
  // cut), and the paths as text.
  static QList<std::pair<QString, QByteArray>> fileItems(const QStringList& paths);
  void setFiles(const QStringList& paths) { write(fileItems(paths)); }
  // The plain text, as `data` gives it.
  QString string() const;

 protected:
  void announceChange();
  // Runs `task` where waiting for another program holds nothing up, then what it returns on the
  // main thread. The desktop clipboard has a queue of its own for this; a pasteboard whose
  // readings are all in memory never needs one, and runs both at once.
  virtual void readLater(std::function<std::function<void()>()> task) const;

 private:
  std::mutex handlerLock_;
  std::function<void()> handler_;
};

// What a pasteboard held when the reading was taken: the types on offer, and each representation
// within a limit. A reading of another program's clipboard asks that program, on the thread that
// reads it, and waits a short time at most for each answer; an owner that lets one pass offers
// nothing more to this reading, nor to later ones while it keeps that ownership of the clipboard
// (each new copy it makes is asked again). Such a reading is never read on the main thread.
class PasteboardReading {
 public:
  struct Bounded {
    QByteArray bytes;
    bool tooLarge = false;
    bool cut = false;  // `first`: the representation goes on past `bytes`
  };
  virtual ~PasteboardReading() = default;
  virtual QStringList types() = 0;
  // One representation, but only when it holds at most `maxBytes`; otherwise `tooLarge` and no
  // bytes. Where the system tells the size before the bytes come (X11: the length of the
  // selection's property, or the size an INCR transfer announces), nothing larger is fetched,
  // so another program's huge copy never passes through memory here. Text types read as UTF-8.
  virtual Bounded data(const QString& type, qint64 maxBytes) = 0;
  // The first `maxBytes` of a representation, whatever its size (`cut` when it goes on): what
  // needs only the beginning of a long value never holds more of it than that. Text types read
  // as UTF-8, and may end inside a character when cut. A reading that cannot give part of a
  // value refuses a larger one as `data` does.
  virtual Bounded first(const QString& type, qint64 maxBytes) { return data(type, maxBytes); }
  // Whether reading it asks another program: such a reading is read off the main thread. A
  // reading of content in memory is read anywhere, at once.
  virtual bool asksAnotherProgram() const { return false; }
  // Whether the owner let an answer pass so far: what it offers then reads as nothing.
  virtual bool unanswered() const { return false; }
  // From now on the owner's answers are waited for only until `deadline`: whatever is not read
  // by then reads as nothing. Content in memory is read at once, and needs no deadline.
  virtual void readUntil(const QDeadlineTimer& /*deadline*/) {}
  // Whether anything asked of this reading went unread: its owner let an answer pass, or the
  // time `readUntil` gave ran out first.
  virtual bool missedAny() const { return unanswered(); }
  // Whether the time `readUntil` gave ran out while the owner was still handing a value over.
  virtual bool stillSending() const { return false; }
  // The plain text, up to `maxBytes` of UTF-8, as `Pasteboard::readText` hands it on.
  Pasteboard::Text plainText(qint64 maxBytes = Pasteboard::kMostBytes);
};

template <typename Work, typename Done>
void Pasteboard::read(Work work, Done done) const {
  using Result = std::decay_t<std::invoke_result_t<Work&, PasteboardReading&>>;
  std::shared_ptr<PasteboardReading> content = reading();
  if (!content->asksAnotherProgram()) {
    done(work(*content));
    return;
  }
  auto steps = std::make_shared<std::pair<Work, Done>>(std::move(work), std::move(done));
  readLater([content = std::move(content), steps]() -> std::function<void()> {
    auto result = std::make_shared<Result>(steps->first(*content));
    return [steps, result] { steps->second(std::move(*result)); };
  });
}

// Marks that tell clipboard managers, the program's own history included, to leave content alone.
// Borrowed text (a paste through the clipboard) carries the concealed and transient marks and the
// password managers' hint; a copy that carries any concealed type is never recorded.
namespace PasteboardMarks {
inline const QString concealed = QStringLiteral("org.nspasteboard.ConcealedType");
inline const QString transient = QStringLiteral("org.nspasteboard.TransientType");
inline const QString autoGenerated = QStringLiteral("org.nspasteboard.AutoGeneratedType");
inline const QString onePassword = QStringLiteral("com.agilebits.onepassword");
// The desktop clipboard managers' hint; its value "secret" asks them not to keep the content.
inline const QString passwordManagerHint = QStringLiteral("x-kde-passwordManagerHint");
inline const QByteArray secret = QByteArrayLiteral("secret");
// The types whose presence stops a capture.
inline const QStringList concealedTypes{concealed, autoGenerated, onePassword};
// Whether the pasteboard's content must not be recorded: a concealed type, or the hint "secret".
// Reads the pasteboard on the calling thread.
bool isConcealed(const Pasteboard& pasteboard);
}  // namespace PasteboardMarks

namespace Pasteboards {
// The system clipboard, or in headless runs and under the control channel the private pasteboard
// "com.mirelquist.brevane.checks.<pid>", so that a test never reads or writes the user's real
// clipboard. Fixed at first use.
Pasteboard& general();
// A private in-memory pasteboard of its own (tests of the components that watch one).
std::unique_ptr<Pasteboard> makePrivate(const QString& name);
// The desktop clipboard itself, whatever the run (the desktop tests). Main thread.
std::unique_ptr<Pasteboard> makeSystem();
}  // namespace Pasteboards

// The pasteboard's type names. Our stores and reports speak the identifiers ("public.png"); the
// desktop clipboard speaks MIME types ("image/png"). One table maps between them.
namespace PasteboardType {
inline const QString plainText = QStringLiteral("public.utf8-plain-text");
inline const QString fileURL = QStringLiteral("public.file-url");
inline const QString rtf = QStringLiteral("public.rtf");
inline const QString html = QStringLiteral("public.html");
inline const QString png = QStringLiteral("public.png");
inline const QString tiff = QStringLiteral("public.tiff");
inline const QString jpeg = QStringLiteral("public.jpeg");
inline const QString heic = QStringLiteral("public.heic");
inline const QString gif = QStringLiteral("com.compuserve.gif");

// Markers that ask clipboard managers, our own history included, to keep the content to
// themselves: passwords, one-time codes, and what the program borrows the clipboard for.
inline const QString concealed = QStringLiteral("org.nspasteboard.ConcealedType");
inline const QString transient = QStringLiteral("org.nspasteboard.TransientType");
inline const QString autoGenerated = QStringLiteral("org.nspasteboard.AutoGeneratedType");
inline const QString onePassword = QStringLiteral("com.agilebits.onepassword");
// The desktop's password-manager hint: this type holding "secret" (KeePassXC, Bitwarden and the
// other common password managers set it).
inline const QString passwordManagerHint = QStringLiteral("x-kde-passwordManagerHint");
inline const QByteArray passwordManagerSecret = QByteArrayLiteral("secret");

// The types whose presence keeps content out of the clipboard history.
const QStringList& concealedTypes();
// Whether content with these types (and, for the hint, its value) must not be recorded.
bool isConcealed(PasteboardReading& content, const QStringList& mimeTypes);
// The representations that mark borrowed text as concealed and transient, for writing beside it.
QList<std::pair<QString, QByteArray>> borrowedMarkers();

// The MIME type for an identifier (an identifier with no MIME form is its own name), and back.
QString mime(const QString& identifier);
QString identifier(const QString& mimeType);
}  // namespace PasteboardType
