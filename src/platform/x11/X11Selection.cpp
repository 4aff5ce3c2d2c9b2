#include "platform/x11/X11Selection.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <QDeadlineTimer>
#include <QHash>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace X11Selection {
namespace {
struct Free {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, Free>;

xcb_atom_t internAtom(xcb_connection_t* c, const QByteArray& name) {
  Owned<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.constData()), nullptr));
  return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// An unmapped window of our own on the first screen: it receives values, and names us as the
// client that asks.
xcb_window_t makeWindow(xcb_connection_t* c, uint32_t events) {
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  if (!screen) return XCB_NONE;
  const xcb_window_t window = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
  return window;
}

// The nearer of the wait for the next answer and the end of the whole read.
QDeadlineTimer nextAnswer(int answerMs, const QDeadlineTimer& total) {
  const QDeadlineTimer answer(answerMs);
  return total.isForever() || answer.deadline() < total.deadline() ? answer : total;
}

// Whether a file descriptor to give up on is readable now (or there is none).
bool readable(int fd) {
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}
}  // namespace

struct Reader::Connection {
  xcb_connection_t* c = nullptr;
  xcb_window_t window = XCB_NONE;
  xcb_atom_t property = XCB_NONE, incr = XCB_NONE;
  QHash<QByteArray, xcb_atom_t> atoms;
  QHash<xcb_atom_t, QByteArray> names;
  // The last wait ended because the read was no longer wanted.
  bool gaveUp = false;
  // An INCR transfer no longer taken and not yet at its end: the connection goes to be finished,
  // with what of the transfer was dropped so far and the most it may still drop.
  bool unfinished = false;
  qint64 dropped = 0;
  qint64 finishBytes = kFinishBytes;
  // The owner the last request went to.
  xcb_window_t asked = XCB_NONE;

  explicit Connection(const QByteArray& display) {
    c = xcb_connect(display.isEmpty() ? nullptr : display.constData(), nullptr);
    if (!c || xcb_connection_has_error(c)) return;
    // Property changes on the window drive an INCR transfer.
    window = makeWindow(c, XCB_EVENT_MASK_PROPERTY_CHANGE);
    property = atom("BREVANE_SELECTION");
    incr = atom("INCR");
  }
  ~Connection() {
    // Dropping the connection also ends a transfer the owner would go on with: its next write
    // to the window fails.
    if (c) xcb_disconnect(c);
  }
  bool valid() const { return c && !xcb_connection_has_error(c) && window && property && incr; }

  xcb_atom_t atom(const QByteArray& name) {
    if (auto it = atoms.constFind(name); it != atoms.constEnd()) return *it;
    const xcb_atom_t value = internAtom(c, name);
    if (value) atoms.insert(name, value);
    return value;
  }

  // The names of atoms, asked of the server all at once.
  QList<QByteArray> nameAll(const QList<xcb_atom_t>& list) {
    QList<xcb_get_atom_name_cookie_t> cookies;
    for (xcb_atom_t a : list) cookies << xcb_get_atom_name(c, a);
    QList<QByteArray> out;
    for (qsizetype i = 0; i < list.size(); ++i) {
      Owned<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(c, cookies[i], nullptr));
      if (!reply) continue;
      const QByteArray name(xcb_get_atom_name_name(reply.get()), xcb_get_atom_name_name_length(reply.get()));
      names.insert(list[i], name);
      out << name;
    }
    return out;
  }

  // Whether two windows were made by the same client: they share the bits above the mask.
  bool sameClient(xcb_window_t a, xcb_window_t b) const {
    const uint32_t mask = xcb_get_setup(c)->resource_id_mask;
    return a && b && (a & ~mask) == (b & ~mask);
  }

  xcb_window_t owner(xcb_atom_t selection) {
    Owned<xcb_get_selection_owner_reply_t> reply(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
    return reply ? reply->owner : xcb_window_t(XCB_NONE);
  }

  Fetched fetch(xcb_atom_t selection, xcb_atom_t target, const Request& request, const QDeadlineTimer& total,
                xcb_window_t ownerNow) {
    Fetched out;
    asked = ownerNow;
    // What an earlier read left behind is no answer to this one.
    while (xcb_generic_event_t* stale = xcb_poll_for_event(c)) std::free(stale);
    xcb_delete_property(c, window, property);
    xcb_convert_selection(c, window, selection, target, property, XCB_CURRENT_TIME);
    xcb_flush(c);
    Owned<xcb_generic_event_t> notify = waitFor(
        XCB_SELECTION_NOTIFY, nextAnswer(request.answerMs, total),
        [&](const xcb_generic_event_t* e) {
          const auto* n = reinterpret_cast<const xcb_selection_notify_event_t*>(e);
          return n->requestor == window && n->selection == selection;
        },
        request.giveUpFd);
    if (!notify) {
      if (gaveUp) out.outcome = Fetched::Outcome::abandoned;
      return out;
    }
    if (reinterpret_cast<const xcb_selection_notify_event_t*>(notify.get())->property == XCB_ATOM_NONE) {
      out.outcome = Fetched::Outcome::notOffered;
      return out;
    }
    // The length first, without the value: the server keeps the value until it is asked for.
    Owned<xcb_get_property_reply_t> head(get(false, 0, 1));
    if (!head) return out;
    if (head->type == incr) return incremental(head.get(), request, total);
    const qint64 size = qint64(xcb_get_property_value_length(head.get())) + qint64(head->bytes_after);
    out.size = size;
    if (size > request.maxBytes && !request.prefix) {
      out.outcome = Fetched::Outcome::tooLarge;
      return out;
    }
    const qint64 taken = std::min(size, request.maxBytes);
    Owned<xcb_get_property_reply_t> whole(get(false, 0, uint32_t((taken + 3) / 4)));
    xcb_delete_property(c, window, property);
    xcb_flush(c);
    if (!whole) return out;
    out.bytes = QByteArray(static_cast<const char*>(xcb_get_property_value(whole.get())),
                           int(std::min<qint64>(taken, xcb_get_property_value_length(whole.get()))));
    out.cut = size > taken;
    out.outcome = Fetched::Outcome::data;
    return out;
  }

  xcb_get_property_reply_t* get(bool remove, uint32_t offset, uint32_t words) {
    return xcb_get_property_reply(
        c, xcb_get_property(c, remove, window, property, XCB_GET_PROPERTY_TYPE_ANY, offset, words), nullptr);
  }

  // An INCR transfer: the property holds the size the owner expects to send (a lower bound);
  // deleting it asks for the first piece, each piece is taken by deleting it, and an empty
  // piece ends the transfer. The owner waits for each deletion before it goes on, and many
  // (xclip among them) serve nobody else meanwhile and never give up. Once the value is no longer
  // taken (refused by its size, cut at the prefix, out of time, or no longer wanted) the read ends
  // and leaves the rest of the transfer `unfinished`, to be taken to its end for the owner.
  Fetched incremental(const xcb_get_property_reply_t* head, const Request& request, const QDeadlineTimer& total) {
    Fetched out;
    if (xcb_get_property_value_length(head) >= 4) {
      uint32_t hint = 0;
      std::memcpy(&hint, xcb_get_property_value(head), 4);
      out.size = qint64(hint);
    }
    bool taking = true;
    QByteArray bytes;
    const auto stopTaking = [&](Fetched::Outcome outcome) {
      taking = false;
      out.outcome = outcome;
      if (outcome != Fetched::Outcome::data) bytes = QByteArray();
    };
    if (out.size > request.maxBytes && !request.prefix) stopTaking(Fetched::Outcome::tooLarge);
    xcb_delete_property(c, window, property);
    xcb_flush(c);
    while (taking) {
      Owned<xcb_generic_event_t> event = waitFor(
          XCB_PROPERTY_NOTIFY, nextAnswer(request.answerMs, total),
          [this](const xcb_generic_event_t* e) {
            const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(e);
            return p->window == window && p->atom == property && p->state == XCB_PROPERTY_NEW_VALUE;
          },
          request.giveUpFd);
      if (!event && gaveUp) {
        stopTaking(Fetched::Outcome::abandoned);
        break;
      }
      if (!event && total.hasExpired() && !xcb_connection_has_error(c)) {
        // The request's own time ran out while the owner still sends.
        stopTaking(Fetched::Outcome::stillSending);
        break;
      }
      // The piece's length first: one that would carry the value past the limit is not fetched.
      Owned<xcb_get_property_reply_t> length(event ? get(false, 0, 0) : nullptr);
      if (!length) {
        // The owner let a piece's answer pass: it is left behind with this connection.
        out.outcome = Fetched::Outcome::failed;
        return out;
      }
      // A property already gone is no piece (nor the end of the transfer).
      if (length->type == XCB_ATOM_NONE) continue;
      const qint64 piece = qint64(length->bytes_after);
      if (piece == 0) {
        // The empty piece that ends the transfer is deleted too.
        xcb_delete_property(c, window, property);
        xcb_flush(c);
        out.size = bytes.size();
        out.bytes = std::move(bytes);
        out.outcome = Fetched::Outcome::data;
        return out;
      }
      if (bytes.size() + piece > request.maxBytes) {
        if (request.prefix) {
          const qint64 need = request.maxBytes - bytes.size();
          Owned<xcb_get_property_reply_t> part(get(false, 0, uint32_t((need + 3) / 4)));
          if (part)
            bytes.append(static_cast<const char*>(xcb_get_property_value(part.get())),
                         int(std::min<qint64>(need, xcb_get_property_value_length(part.get()))));
          out.cut = true;
          stopTaking(part ? Fetched::Outcome::data : Fetched::Outcome::failed);
        } else {
          out.size = std::max<qint64>(out.size, bytes.size() + piece);
          stopTaking(Fetched::Outcome::tooLarge);
        }
        // Taken unread, or the rest of it.
        xcb_delete_property(c, window, property);
        xcb_flush(c);
        dropped += piece;
        break;
      }
      Owned<xcb_get_property_reply_t> chunk(get(true, 0, uint32_t((piece + 3) / 4)));
      if (!chunk) {
        out.outcome = Fetched::Outcome::failed;
        return out;
      }
      bytes.append(static_cast<const char*>(xcb_get_property_value(chunk.get())),
                   xcb_get_property_value_length(chunk.get()));
    }
    unfinished = true;
    finishBytes = request.finishBytes;
    if (out.outcome == Fetched::Outcome::data) out.bytes = std::move(bytes);
    return out;
  }

  // The next event of the type that passes the test, before the deadline, unless `giveUpFd`
  // becomes readable first (`gaveUp`).
  template <typename Wanted>
  Owned<xcb_generic_event_t> waitFor(uint8_t type, const QDeadlineTimer& deadline, Wanted wanted, int giveUpFd = -1) {
    gaveUp = false;
    for (;;) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
        Owned<xcb_generic_event_t> owned(event);
        if ((event->response_type & 0x7f) == type && wanted(event)) return owned;
      }
      if (xcb_connection_has_error(c) || deadline.hasExpired()) return nullptr;
      pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {giveUpFd, POLLIN, 0}};
      ::poll(fds, giveUpFd >= 0 ? 2 : 1, int(std::clamp<qint64>(deadline.remainingTime(), 0, 1000)));
      if (giveUpFd >= 0 && (fds[1].revents & POLLIN)) {
        gaveUp = true;
        return nullptr;
      }
    }
  }
};

Latch::Latch() : fd_(::eventfd(0, EFD_CLOEXEC)) {}
Latch::~Latch() {
  if (fd_ >= 0) ::close(fd_);
}
void Latch::set() const {
  const uint64_t one = 1;
  if (fd_ < 0) return;
  [[maybe_unused]] const ssize_t written = ::write(fd_, &one, sizeof one);
}

// Set once a transfer left to be finished is over (finished or left).
using Finishing = Latch;

// Transfers no longer read, taken to their end for their owners on a thread of their own, so
// that no read waits for them: each piece is deleted unread as it comes. A transfer whose owner
// lets a piece wait longer than `kFinishPieceMs`, or that goes on past its budget of bytes (an
// owner that would send for ever), is left, its connection closed.
class Finisher {
 public:
  static Finisher& shared() {
    // Never taken apart: its thread may still be finishing a transfer as the program ends.
    static Finisher* finisher = new Finisher;
    return *finisher;
  }

  void adopt(std::unique_ptr<Reader::Connection> connection) {
    {
      std::lock_guard guard(lock_);
      // A bound on the connections held open: past it, a transfer is left at once.
      if (wake_ < 0 || count_ >= kMostAtOnce) return;
      ++count_;
      const xcb_window_t owner = connection->asked;
      Job job{std::move(connection), std::make_shared<Finishing>()};
      finishing_.insert({owner, job.finishing});
      incoming_.push_back(std::move(job));
    }
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
  }

  // A transfer the owner is still busy with, if any: an owner such as xclip serves nobody else
  // until it is over, so a request to it waits for that first.
  std::shared_ptr<const Finishing> finishing(xcb_window_t owner) {
    std::lock_guard guard(lock_);
    const auto found = finishing_.find(owner);
    return found == finishing_.end() ? nullptr : found->second;
  }

 private:
  static constexpr int kMostAtOnce = 16;

  struct Job {
    std::unique_ptr<Reader::Connection> connection;
    std::shared_ptr<const Finishing> finishing;
    QDeadlineTimer nextPiece{kFinishPieceMs};
  };

  Finisher() {
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ >= 0) std::thread([this] { run(); }).detach();
  }

  void run() {
    std::vector<Job> jobs;
    for (;;) {
      {
        std::lock_guard guard(lock_);
        for (Job& job : incoming_) jobs.push_back(std::move(job));
        incoming_.clear();
      }
      std::vector<pollfd> fds{{wake_, POLLIN, 0}};
      qint64 waitMs = -1;
      for (const Job& job : jobs) {
        fds.push_back({xcb_get_file_descriptor(job.connection->c), POLLIN, 0});
        const qint64 left = std::max<qint64>(0, job.nextPiece.remainingTime());
        waitMs = waitMs < 0 ? left : std::min(waitMs, left);
      }
      if (::poll(fds.data(), nfds_t(fds.size()), int(std::min<qint64>(waitMs, 60000))) < 0 && errno != EINTR) return;
      if (fds[0].revents & POLLIN) {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t read = ::read(wake_, &count, sizeof count);
      }
      const auto before = jobs.size();
      std::erase_if(jobs, [this](Job& job) {
        if (step(job)) return false;
        // Closed first: the owner learns that nobody takes its transfer any more before a
        // reader waiting for the end asks it anything.
        job.connection.reset();
        {
          std::lock_guard guard(lock_);
          for (auto it = finishing_.begin(); it != finishing_.end(); ++it)
            if (it->second == job.finishing) {
              finishing_.erase(it);
              break;
            }
        }
        job.finishing->set();
        return true;
      });
      if (jobs.size() != before) {
        std::lock_guard guard(lock_);
        count_ -= int(before - jobs.size());
      }
    }
  }

  // Drops the pieces that have come; false once the transfer is over or left.
  bool step(Job& job) {
    Reader::Connection& c = *job.connection;
    while (xcb_generic_event_t* event = xcb_poll_for_event(c.c)) {
      Owned<xcb_generic_event_t> owned(event);
      if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) continue;
      const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(event);
      if (p->window != c.window || p->atom != c.property || p->state != XCB_PROPERTY_NEW_VALUE) continue;
      Owned<xcb_get_property_reply_t> length(c.get(false, 0, 0));
      if (!length) return false;
      if (length->type == XCB_ATOM_NONE) continue;
      const qint64 piece = qint64(length->bytes_after);
      xcb_delete_property(c.c, c.window, c.property);
      xcb_flush(c.c);
      // The empty piece: the owner is free for the next program.
      if (piece == 0) return false;
      c.dropped += piece;
      if (c.dropped > c.finishBytes) return false;
      job.nextPiece = QDeadlineTimer(kFinishPieceMs);
    }
    return !xcb_connection_has_error(c.c) && !job.nextPiece.hasExpired();
  }

  int wake_ = -1;
  std::mutex lock_;
  std::vector<Job> incoming_;
  std::multimap<xcb_window_t, std::shared_ptr<const Finishing>> finishing_;
  int count_ = 0;
};

Reader::Reader(const QByteArray& display) : display_(display) {}
Reader::~Reader() = default;

Reader::Connection* Reader::connection() {
  if (!connection_) connection_ = std::make_unique<Connection>(display_);
  return connection_->valid() ? connection_.get() : nullptr;
}

void Reader::reset() { connection_.reset(); }

void Reader::settle(const Fetched& fetched) {
  if (connection_ && connection_->unfinished) {
    Finisher::shared().adopt(std::move(connection_));
    return;
  }
  if (fetched.outcome != Fetched::Outcome::data) reset();
}

namespace {
// Waits, within `waitMs` and until `giveUpFd` is readable, for the transfer the owner may still be
// busy with to be over.
void waitForFinishing(xcb_window_t owner, int waitMs, int giveUpFd) {
  const std::shared_ptr<const Finishing> finishing = Finisher::shared().finishing(owner);
  if (!finishing) return;
  pollfd fds[2] = {{finishing->fd(), POLLIN, 0}, {giveUpFd, POLLIN, 0}};
  const QDeadlineTimer until(std::max(waitMs, 0));
  while (::poll(fds, giveUpFd >= 0 ? 2 : 1, int(std::max<qint64>(0, until.remainingTime()))) < 0 && errno == EINTR) {
  }
}
}  // namespace

bool Reader::isValid() const { return const_cast<Reader*>(this)->connection() != nullptr; }

quint32 Reader::owner(const QByteArray& selection) {
  Connection* c = connection();
  if (!c) return 0;
  const xcb_atom_t atom = c->atom(selection);
  return atom ? c->owner(atom) : 0;
}

Offer Reader::offer(const QByteArray& selection, int answerMs, int giveUpFd) {
  Offer out;
  Connection* c = connection();
  if (!c) return out;
  const xcb_atom_t atom = c->atom(selection);
  const xcb_atom_t targets = c->atom("TARGETS");
  if (!atom || !targets) return out;
  if (readable(giveUpFd)) {
    out.outcome = Fetched::Outcome::abandoned;
    return out;
  }
  const xcb_window_t ownerNow = c->owner(atom);
  waitForFinishing(ownerNow, answerMs, giveUpFd);
  Request request;
  // Every target an owner could name, many times over.
  request.maxBytes = 64 * 1024;
  request.answerMs = request.totalMs = answerMs;
  request.giveUpFd = giveUpFd;
  const Fetched fetched = c->fetch(atom, targets, request, QDeadlineTimer(answerMs), ownerNow);
  out.outcome = fetched.outcome;
  QList<xcb_atom_t> atoms(fetched.bytes.size() / 4);
  if (fetched.outcome == Fetched::Outcome::data)
    std::memcpy(atoms.data(), fetched.bytes.constData(), size_t(atoms.size()) * 4);
  settle(fetched);
  if (fetched.outcome != Fetched::Outcome::data) return out;
  if (Connection* named = connection()) out.targets = named->nameAll(atoms);
  return out;
}

Fetched Reader::read(const Request& request) {
  Fetched last;
  Connection* c = connection();
  if (!c) return last;
  last.outcome = Fetched::Outcome::notOffered;
  const xcb_atom_t selection = c->atom(request.selection);
  if (!selection) return last;
  const xcb_window_t ownerNow = c->owner(selection);
  if (request.sameClientAs && !c->sameClient(ownerNow, request.sameClientAs)) return last;
  if (readable(request.giveUpFd)) {
    last.outcome = Fetched::Outcome::abandoned;
    return last;
  }
  const QDeadlineTimer total(request.totalMs);
  waitForFinishing(ownerNow, std::min(request.answerMs, request.totalMs), request.giveUpFd);
  for (const QByteArray& name : request.targets) {
    const xcb_atom_t target = c->atom(name);
    if (!target) continue;
    last = c->fetch(selection, target, request, total, ownerNow);
    last.target = name;
    if (last.outcome == Fetched::Outcome::notOffered) continue;
    settle(last);
    return last;
  }
  return last;
}

std::optional<Fetched> read(const QByteArray& display, const Request& request) {
  Reader reader(display);
  if (!reader.isValid()) return std::nullopt;
  return reader.read(request);
}

// ---- Owner changes ----

struct OwnerWatch::State {
  xcb_connection_t* c = nullptr;
  uint8_t notifyEvent = 0;
  int wake = -1;
  std::function<void(quint32)> changed;
};

OwnerWatch::OwnerWatch(const QByteArray& display, const QByteArray& selection, std::function<void(quint32)> changed)
    : state_(std::make_unique<State>()) {
  state_->changed = std::move(changed);
  xcb_connection_t* c = xcb_connect(display.isEmpty() ? nullptr : display.constData(), nullptr);
  state_->c = c;
  if (!c || xcb_connection_has_error(c)) return;
  const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
  if (!xfixes || !xfixes->present) return;
  // The extension answers a client only once it has said which version it speaks.
  Owned<xcb_xfixes_query_version_reply_t> version(xcb_xfixes_query_version_reply(
      c, xcb_xfixes_query_version(c, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION), nullptr));
  const xcb_atom_t atom = internAtom(c, selection);
  const xcb_window_t window = makeWindow(c, 0);
  if (!version || !atom || !window) return;
  xcb_xfixes_select_selection_input(c, window, atom,
                                    XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
  // A round trip: every change after this constructor returns is heard.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  if (xcb_connection_has_error(c)) return;
  state_->notifyEvent = uint8_t(xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY);
  state_->wake = ::eventfd(0, EFD_CLOEXEC);
  if (state_->wake < 0) return;
  thread_ = std::thread([this] { run(); });
}

OwnerWatch::~OwnerWatch() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(state_->wake, &one, sizeof one);
    thread_.join();
  }
  if (state_->wake >= 0) ::close(state_->wake);
  if (state_->c) xcb_disconnect(state_->c);
}

void OwnerWatch::run() {
  xcb_connection_t* c = state_->c;
  for (;;) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      if ((event->response_type & 0x7f) == state_->notifyEvent)
        state_->changed(reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event)->owner);
      std::free(event);
    }
    // The server went away: there is nothing more to hear.
    if (xcb_connection_has_error(c)) return;
    pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {state_->wake, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[1].revents) return;
  }
}
}  // namespace X11Selection
