#pragma once
// Reading an X11 selection (CLIPBOARD, PRIMARY) from its owner ourselves, on a connection of our own, so
// that the size of what another program copied is known before any of it is fetched: the owner
// answers either with the whole value in a property, whose length the server tells before it is
// read, or with an INCR transfer that states its size first and then comes in pieces. A value
// larger than the caller's limit is refused there and then; the pieces of a transfer that goes
// on past the limit (a size hint is only a lower bound) are no longer taken. Never more than the
// limit and one piece is held.
//
// The call waits for the owner (at most `timeoutMs` in all), so it must not be used while this
// program owns the selection itself: its answers come from the main thread, which is waiting.
//
// Only files in src/platform include this header.
#include <QByteArray>
#include <QList>
#include <optional>

namespace X11Selection {
struct Fetched {
  enum class Outcome {
    data,        // `bytes` holds the value
    tooLarge,    // the owner offers more than the limit; `size` is what it said
    notOffered,  // the owner has no value of that type (or there is no owner)
    failed,      // the owner did not answer in time
  };
  Outcome outcome = Outcome::failed;
  QByteArray target;  // the target the value came in
  QByteArray bytes;
  qint64 size = 0;
};

struct Request {
  QByteArray selection = "CLIPBOARD";  // the selection's atom name
  QList<QByteArray> targets;           // X atom names such as "UTF8_STRING" or "image/png"
  qint64 maxBytes = 0;
  int timeoutMs = 5000;
  // When set, the value is read only if the selection's owner is the client that made this
  // window (its windows share the high bits of their identifiers); otherwise it is not offered.
  quint64 sameClientAs = 0;
};

// The selection's value in the first of the targets that its owner offers. `display` empty
// means $DISPLAY; nothing (no outcome) when that display cannot be reached at all.
std::optional<Fetched> read(const QByteArray& display, const Request& request);
// The CLIPBOARD selection's value.
std::optional<Fetched> read(const QByteArray& display, const QList<QByteArray>& targets, qint64 maxBytes,
                            int timeoutMs = 5000);
}  // namespace X11Selection
