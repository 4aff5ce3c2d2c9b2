/*
 * Sends text or a Return key to the application that has the keyboard and reports what came of it.
 * A request with something to send first passes the permission check; then it either ends in the
 * test host, when the run is simulated, or goes to the working application, aimed afresh at the
 * process in front. The delivery's answer is translated into an outcome for the caller. The
 * request flag and the replaceable key check are shared by all calls, without a lock.
 */
#include "snippets/TextTyper.h"

#include <memory>

#include "foundation/BrevaneLog.h"
#include "foundation/Characters.h"
#include "foundation/Testing.h"
#include "frontapp/TextTestHost.h"
#include "frontapp/WorkingApplication.h"
#include "platform/x11/RunningApplications.h"
#include "platform/x11/SyntheticKeys.h"

namespace {
bool gRequested = false;

bool simulated() { return Testing::controlEnabled() || Testing::isHeadless(); }
bool keysReachOthers() { return SyntheticKeys::shared().available(); }

TextTyper::Outcome typed(qsizetype count) { return {TextTyper::Outcome::Kind::typed, count, {}}; }

// The untrusted answer; the request is made once per run.
std::optional<TextTyper::Outcome> permissionProblem() {
  // A simulated run needs no permission, so the check is not even called there. The first pair of
  // parentheses fetches the current check, the second runs it.
  if (simulated() || TextTyper::canSendKeys()()) return std::nullopt;
  TextTyper::requestPermissionIfNeeded();
  return TextTyper::Outcome{TextTyper::Outcome::Kind::permissionRequired, 0, TextTyper::permissionMessage()};
}

// Aims the working application at the process whose window has the keyboard now. The shortcut
// that fired may still be held: the working application waits for its letter to come up and lets
// go of its modifiers before the first key.
WorkingApplication& aimed() {
  WorkingApplication& working = WorkingApplication::shared();
  // Remembered anew for each request, since the user may have changed windows after the last one.
  working.remember(RunningApplications::shared().frontmostApplication());
  return working;
}

// `count` is the caller's figure, not one measured by the delivery, and is reported only on
// success. Refused and failed deliveries leave the switch and share the last return, which passes
// on the delivery's own message.
TextTyper::Outcome outcomeOf(const WorkingApplication::KeyDelivery& delivery, qsizetype count) {
  using Kind = WorkingApplication::KeyDelivery::Kind;
  switch (delivery.kind) {
    case Kind::posted:
    case Kind::direct: return typed(count);
    case Kind::permissionRequired:
      return {TextTyper::Outcome::Kind::permissionRequired, 0, TextTyper::permissionMessage()};
    case Kind::refused:
    case Kind::failed: break;
  }
  return {TextTyper::Outcome::Kind::failed, 0, delivery.message};
}
}  // namespace

namespace TextTyper {
QString Outcome::describe() const {
  switch (kind) {
    case Kind::typed: return QStringLiteral("typed %1 characters").arg(count);
    case Kind::permissionRequired: return QStringLiteral("permission required: ") + message;
    case Kind::failed: return QStringLiteral("failed: ") + message;
    case Kind::nothingToType: return QStringLiteral("nothing to type");
  }
  // The switch names every kind, so only a value outside the enumeration gets here.
  return {};
}

QString permissionMessage() {
  return QStringLiteral(
      "Brevane needs the Accessibility permission to type text into other applications. Brevane "
      "types through the X server's XTEST extension, which this session does not offer.");
}

std::function<bool()>& canSendKeys() {
  // Handed out by reference so that a test can assign its own check, which then holds for later
  // calls until `resetForTesting`.
  static std::function<bool()> check = keysReachOthers;
  return check;
}

bool hasRequestedPermission() { return gRequested; }

void requestPermissionIfNeeded() {
  if (simulated() || gRequested || canSendKeys()()) return;
  gRequested = true;
  // No prompt can give a session the keyboard extension it lacks; the trace says why typing fails.
  BrevaneLog::trace(QStringLiteral("typing: this desktop offers no way to send keys to other applications"));
}

QStringList chunks(const QString& text, int size) { return WorkingApplication::chunks(text, size); }

Outcome type(const QString& text) {
  // Another application's keys are on their way when this returns.
  auto answered = std::make_shared<std::optional<Outcome>>();
  // The callback may run after this function has returned, so it shares ownership of the answer
  // instead of pointing into the stack. An outcome that is there by the next line is returned as
  // it is; without one the whole text counts as typed, which then means only that the keys were
  // handed over.
  type(text, false, [answered](const Outcome& outcome) { *answered = outcome; });
  return answered->value_or(typed(Characters::count(text)));
}

void type(const QString& text, bool thenReturn, std::function<void(const Outcome&)> done) {
  if (text.isEmpty()) return done({Outcome::Kind::nothingToType, 0, {}});
  if (auto problem = permissionProblem()) return done(*problem);
  const qsizetype count = Characters::count(text);
  if (simulated()) {
    // The added line feed stands for the Return and is left out of the count: "ab" with
    // `thenReturn` inserts three characters and reports 2. Without a host the text goes nowhere
    // and the outcome is the same.
    if (TextTestHost* host = TextTestHost::existing()) host->insertText(thenReturn ? text + u'\n' : text);
    return done(typed(count));
  }
  WorkingApplication::Placement placement;
  placement.text = text;
  placement.pressReturn = thenReturn;
  aimed().place(placement, [count, done](const WorkingApplication::KeyDelivery& delivery) {
    const Outcome outcome = outcomeOf(delivery, count);
    if (outcome.kind == Outcome::Kind::typed) BrevaneLog::trace(QStringLiteral("typing: sent %1 characters").arg(count));
    done(outcome);
  });
}

Outcome pressReturn() {
  if (auto problem = permissionProblem()) return *problem;
  if (simulated()) {
    if (TextTestHost* host = TextTestHost::existing()) host->insertText(QStringLiteral("\n"));
    return typed(1);
  }
  // The working application answers this call directly, so the result is known here without a
  // callback; a success counts as one character.
  const Outcome outcome = outcomeOf(aimed().pressReturn(), 1);
  // Matched by its exact wording: if that message changes where it is made, the general sentence
  // is passed on instead of the one naming Return.
  if (outcome.kind == Outcome::Kind::failed && outcome.message == u"could not create a keyboard event")
    return {Outcome::Kind::failed, 0, QStringLiteral("could not create a Return key event")};
  return outcome;
}

void resetForTesting() {
  gRequested = false;
  // Without this, a check installed by one test would decide the outcomes of the next.
  canSendKeys() = keysReachOthers;
}
}  // namespace TextTyper
