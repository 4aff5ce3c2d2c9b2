#pragma once
// The X11 selections (CLIPBOARD, PRIMARY) as we read them ourselves, on connections of our own:
// never through the toolkit's connection, whose waits for an owner happen on the main thread.
//
// A `Reader` fetches a selection's value from its owner with the size known before any of it is
// fetched: the owner answers either with the whole value in a property, whose length the server
// tells before it is read, or with an INCR transfer that states its size first and then comes in
// pieces. A value larger than the request's limit is refused there and then (or, for a request
// of its `prefix`, taken up to the limit and cut); the pieces of a transfer that goes on past the
// limit (a size hint is only a lower bound) are no longer taken. Never more than the limit and one
// piece is held. Each answer of the owner is waited for at most the request's `answerMs`, the
// whole value at most its `totalMs`; an owner that lets an answer pass has `failed`, one still
// sending when the whole time has passed is `stillSending`. A read that is no longer wanted (its
// `giveUpFd` became readable) ends at once.
//
// A transfer no longer taken (refused, cut, given up) is still taken to its end for its owner,
// which waits for that and may serve nobody else meanwhile (xclip among others): not by the read,
// which returns at once, but on a thread of the process's own that drops each piece unread, as
// long as the owner keeps sending within a while and until a budget of bytes is spent.
//
// A reader waits for the owner on the calling thread, so it must not be used on the main thread
// while this program owns the selection itself: its answers come from the main thread.
//
// An `OwnerWatch` hears every change of a selection's owner from the server (the XFixes
// extension), on a thread of its own: nothing is asked of the owner to learn that it changed.
//
// Only files in src/platform include this header.
#include <QByteArray>
#include <QList>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace X11Selection {
struct Fetched {
  enum class Outcome {
    data,        // `bytes` holds the value
    tooLarge,    // the owner offers more than the limit; `size` is what it said
    notOffered,  // the owner has no value of that type (or there is no owner)
    failed,      // the owner did not answer in time
    stillSending,  // the owner was still handing the value over when the request's time ran out
    abandoned,   // the read was no longer wanted (`Request::giveUpFd`) before it had the value
  };
  Outcome outcome = Outcome::failed;
  QByteArray target;  // the target the value came in
  QByteArray bytes;
  qint64 size = 0;
  // `data` of a request for a prefix: the value went on past `bytes`.
  bool cut = false;
};

// What is still taken of a transfer that is no longer read, for its owner: each piece waited for
// this long at most, and no more bytes than these in all.
inline constexpr int kFinishPieceMs = 5000;
inline constexpr qint64 kFinishBytes = qint64(1) << 30;

// A moment a waiting read can hear of: readable as a file descriptor (`giveUpFd`) from the moment
// it is set, and for good.
class Latch {
 public:
  Latch();
  ~Latch();
  Latch(const Latch&) = delete;
  Latch& operator=(const Latch&) = delete;
  void set() const;
  int fd() const { return fd_; }

 private:
  const int fd_;
};

struct Request {
  QByteArray selection = "CLIPBOARD";  // the selection's atom name
  QList<QByteArray> targets;           // X atom names such as "UTF8_STRING" or "image/png"
  qint64 maxBytes = 0;
  int answerMs = 1000;  // the longest wait for any one answer of the owner
  int totalMs = 5000;   // the longest wait for the whole value
  // Take the first `maxBytes` of a larger value (`Fetched::cut`) instead of refusing it.
  bool prefix = false;
  // A file descriptor that becomes readable (and stays so) once the value is no longer wanted:
  // the read then ends `abandoned` at once. -1: wanted to the end.
  int giveUpFd = -1;
  // What is still taken of a transfer no longer read, for its owner (tests make it small).
  qint64 finishBytes = kFinishBytes;
  // When set, the value is read only if the selection's owner is the client that made this
  // window (its windows share the high bits of their identifiers); otherwise it is not offered.
  quint32 sameClientAs = 0;
};

// The targets an owner offers, by name (its answer to TARGETS).
struct Offer {
  Fetched::Outcome outcome = Fetched::Outcome::failed;  // `data` when `targets` holds the answer
  QList<QByteArray> targets;
};

class Finisher;

class Reader {
 public:
  // A reader of the display's selections (`display` empty means $DISPLAY). Check `isValid`.
  explicit Reader(const QByteArray& display);
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  bool isValid() const;
  // The selection's owner window as the server has it now (0: none). Asks the server only.
  quint32 owner(const QByteArray& selection);
  // The targets the selection's owner offers, waiting at most `answerMs` for its answer, or until
  // `giveUpFd` (as a request's) is readable.
  Offer offer(const QByteArray& selection, int answerMs, int giveUpFd = -1);
  // The selection's value in the first of the request's targets that its owner gives one for.
  Fetched read(const Request& request);

 private:
  friend class Finisher;
  struct Connection;
  Connection* connection();
  // An owner that did not answer may still write to our window later: a new connection leaves
  // that behind. A transfer no longer taken goes with its connection to be finished.
  void reset();
  void settle(const Fetched& fetched);

  QByteArray display_;
  std::unique_ptr<Connection> connection_;
};

// One read on a reader of its own (`display` empty means $DISPLAY); nothing when the display
// cannot be reached at all.
std::optional<Fetched> read(const QByteArray& display, const Request& request);

class OwnerWatch {
 public:
  // Calls `changed` on the watch's own thread with the selection's new owner (0 when it let the
  // selection go or ended) each time the owner sets it, including an owner that takes it again.
  OwnerWatch(const QByteArray& display, const QByteArray& selection, std::function<void(quint32 owner)> changed);
  ~OwnerWatch();
  OwnerWatch(const OwnerWatch&) = delete;
  OwnerWatch& operator=(const OwnerWatch&) = delete;

  // Whether the server reports owner changes (it has the XFixes extension) and the watch runs.
  bool isValid() const { return thread_.joinable(); }

 private:
  void run();

  struct State;
  std::unique_ptr<State> state_;
  std::thread thread_;
};
}  // namespace X11Selection
