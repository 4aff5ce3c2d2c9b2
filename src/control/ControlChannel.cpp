#include "control/ControlChannel.h"

#include <QPointer>

#include "ai/AI.h"
#include "control/TestAssistant.h"
#include "foundation/BrevaneLog.h"
#include "foundation/PrivateStore.h"
#include "foundation/Shutdown.h"
#include "shell/AppDelegate.h"

ControlChannel::ControlChannel(AppDelegate& delegate) : delegate_(delegate) {
  AI::shared().setStandIn(&TestAssistant::shared());
}

ControlChannel::~ControlChannel() { stop(); }

void ControlChannel::start() {
  // The handler runs on the main thread and holds the delegate weakly.
  QPointer<AppDelegate> weak(&delegate_);
  const auto refused = server_.start([weak](const QString& command) -> QString {
    if (!weak) return QStringLiteral("no app");
    QString reply = weak->handleControlCommand(command);
    // A reply that comes later has none here: the failures wait for the next one.
    if (ControlServer::answersLater()) return reply;
    // A store that could not save says so to whoever drives the program, once per failure.
    const QStringList failures = PrivateStore::takeWriteFailures();
    if (!failures.isEmpty()) reply += u'\n' + failures.join(u'\n');
    return reply;
  });
  if (refused) {
    qWarning("brevane: the control channel cannot listen at %s", qUtf8Printable(*refused));
    BrevaneLog::trace(QStringLiteral("the control channel cannot listen at ") + *refused);
    Shutdown::exitProcess(2);
  }
}

void ControlChannel::stop() { server_.stop(); }
