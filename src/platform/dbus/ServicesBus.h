#pragma once
// The program's own entry on the session bus, in place of a system Services menu: another program
// or a desktop shortcut hands Brevane a text and the AI command to run on it.
//
//   service   com.mirelquist.brevane
//   object    /com/mirelquist/brevane
//   interface com.mirelquist.brevane.Services
//   method    RunAICommand(s userData, s text) -> ()
//
// `userData` is "choose" (the command list) or a command identifier such as "builtin:fix". A
// refusal comes back as the D-Bus error com.mirelquist.brevane.Error.Refused with its sentence
// (a text longer than the AI command panel takes is one, and its sentence names the limit).
#include <QString>
#include <functional>
#include <optional>

namespace ServicesBus {
inline const QString kService = QStringLiteral("com.mirelquist.brevane");
inline const QString kPath = QStringLiteral("/com/mirelquist/brevane");
inline const QString kInterface = QStringLiteral("com.mirelquist.brevane.Services");
inline const QString kRefused = QStringLiteral("com.mirelquist.brevane.Error.Refused");

// Runs on the main thread with the call's user data and text; a sentence refuses the call.
using Handler = std::function<std::optional<QString>(const QString& userData, const QString& text)>;
// Takes the service name and publishes the object; false (and why) when the bus refuses.
bool publish(Handler handler, QString* problem = nullptr);
bool isPublished();
}  // namespace ServicesBus
