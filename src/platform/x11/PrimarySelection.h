#pragma once
// The text selected in another application, as the desktop keeps it: on X11 the PRIMARY
// selection, which toolkits and terminals alike set as soon as the user selects text. Reading it
// sends the application no key at all, so nothing reaches the program running in a terminal.
//
// - X11: the owner of PRIMARY is asked for its text, as UTF-8 (or Latin-1 where it offers only
//   that), on a connection of our own and within a bounded wait; and only when the owner is the
//   client that made the given window, so that text another window selected earlier is never
//   taken for this one's.
// - No display (headless runs, the control channel): nothing can be read.
#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class PrimarySelection {
 public:
  // X11 when a display answers and no test switch is on; otherwise a service that reads nothing.
  // Main thread only.
  static PrimarySelection& shared();
  static void setSharedForTesting(std::unique_ptr<PrimarySelection> service);
  // nullptr when the display cannot be reached.
  static std::unique_ptr<PrimarySelection> makeX11(const QByteArray& displayName);

  // The most text taken from a selection; a larger one is not read.
  static constexpr qsizetype kMostBytes = 16 * 1024 * 1024;

  virtual ~PrimarySelection() = default;
  // The selected text when the selection belongs to the client of `window`; nothing when no one
  // holds it, another client does, or the owner gave no text within `timeoutMs`. Waits for the
  // owner on the calling thread, so never on the main thread.
  virtual std::optional<QString> textOwnedBy(quint64 window, int timeoutMs) = 0;
  // The same, asked where the wait holds nothing up: `done` runs on the main thread (at once when
  // nothing can be read). Main thread.
  virtual void readTextOwnedBy(quint64 window, int timeoutMs, std::function<void(std::optional<QString>)> done);
  // What a read of the selected text found: its text, or nothing when no one holds a text; and
  // whether its owner let the answer pass (`unanswered`), which a paste that got nothing says.
  struct Selected {
    std::optional<QString> text;
    bool unanswered = false;
  };
  // The selected text, whoever holds it (a middle click's paste into a field of ours), asked where
  // the wait holds nothing up: `done` runs on the main thread, with nothing when no one answered
  // within `timeoutMs`. Main thread.
  virtual void readText(int timeoutMs, std::function<void(const Selected&)> done) {
    (void)timeoutMs;
    done({});
  }
};
