#pragma once
// Opening an address that came from a quicklink or a calendar event: with the desktop's default
// handler for its scheme, never through a shell. A file address that names a program or a
// desktop entry is shown in its folder instead and never run, since an imported template or
// someone else's invitation could otherwise start whatever lies on the disk.
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

namespace LinkOpening {
struct Plan {
  enum class Way { open, reveal };
  Way way = Way::open;
  QString text;   // the address as given
  QUrl address;   // and as read
  QString path;  // what is shown in its folder
};

// What opening the text would do; nothing when it is not an address with a scheme (a web
// address also needs a host).
std::optional<Plan> plan(const QString& text);
// Whether an application on this desktop takes addresses of the scheme (`SchemeHandlers::lookUp`;
// web pages and files always have one). The desktop is asked off the main thread, once per scheme
// while its applications stay as they are; `told` follows on the main thread, within the call when
// the answer is already known.
void hasHandler(const QString& scheme, std::function<void(bool)> told);
// Replaces the desktop's answer (tests): called on a worker thread as the desktop would be.
void setLookUpForTesting(std::function<bool(const QString& scheme)> lookUp);
// Forgets every answer, as when the desktop's applications change.
void forgetHandlers();
// The status line's sentence for an address no application takes.
QString noHandlerSentence(const QString& scheme);
// The desktop's answer to a plan it was handed: nothing when it opened or showed the item, else
// the sentence saying why not. Told once, on the main thread.
using Answered = std::function<void(const std::optional<QString>& failure)>;
// Carries the plan out without waiting for the desktop: nothing when the plan went to it, or waits
// for the desktop's word on whether anything opens its scheme (then `answered`, if given, follows
// with the answer, which may be `noHandlerSentence`), else the sentence saying why not (and
// `answered` is never told).
std::optional<QString> carryOut(const Plan& plan, Answered answered = {});
// "open <address>" or "show <path> in its folder", for what is recorded instead.
QString describe(const Plan& plan);
}  // namespace LinkOpening
