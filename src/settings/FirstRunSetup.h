#pragma once
// What the first launch looks like: whether the setup has been completed (the file "setup.json"
// of the private data folder), and which local assistant tools are installed and signed in.
#include <QByteArray>
#include <QString>
#include <optional>

namespace FirstRunSetup {
// The record's one member "completed" as a Boolean true; anything else (no file, not JSON, the
// member missing, false or of another type) is not completed.
bool decodeCompleted(const QByteArray& data);
// The compact record that the finished setup writes: {"completed":true}.
QByteArray encodedCompleted();
bool isCompleted();
// Writes the completed record unless the file already says so; a failure is ignored.
void recordCompleted();

// Whether the application opened the setup window by itself at this launch.
bool shownAtLaunch();
void setShownAtLaunch();
}  // namespace FirstRunSetup

namespace AssistantDetection {
enum class State { notInstalled, notSignedIn, signedIn };

// Where the sign-in files are looked for: BREVANE_AI_HOME when set and not empty, else the home
// folder.
QString home();
State codex();
State claude();
// The two rules with the executable and the home folder given.
State codexState(const std::optional<QString>& executable, const QString& home);
State claudeState(const std::optional<QString>& executable, const QString& home);
}  // namespace AssistantDetection
