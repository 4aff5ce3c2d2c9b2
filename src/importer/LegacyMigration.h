#pragma once
// Carrying a user's data over, once, from the product's earlier edition, Vorl: its data folder
// (~/.local/share/Vorl) is copied into ours and its preferences (~/.config/vorl/
// dev.vorl.launcher.json) into ours, at launch, before any store is read. Nothing that already
// exists is overwritten, each of the two steps remembers in the preferences that it finished
// without a failure (a failed step is tried again at the next launch), and the earlier edition's
// folder, preferences and stored key are never changed; its key is never even read.
#include <QString>
#include <QStringList>
#include <optional>

class Defaults;

namespace LegacyMigration {
enum class Step { files, preferences };
QString rawValue(Step step);  // "files", "preferences"

struct Locations {
  QString oldFolder;
  QString newFolder;
  QString oldDomain;
  QString newDomain;
  QString oldDomainFile;  // where the earlier preferences are kept
  Defaults* newDefaults = nullptr;
};

// Where this process migrates from and to; nothing when it does not migrate (a test run without
// the check switch, the control channel or a headless run without a suffix, another identity).
std::optional<Locations> locations();

void runAtLaunch();
QString describe();
// Whether the earlier edition answered through an OpenRouter key (the setup window then asks
// for the key again, since it is never carried over).
bool usedOpenRouterBefore();

struct FilesCopied {
  qint64 copied = 0;
  QStringList failures;
};
FilesCopied copyFiles(const QString& from, const QString& to);

struct PreferencesCopied {
  qint64 copied = 0;
  QStringList missing;
};
PreferencesCopied copyPreferences(const Locations& where);
void markDone(Step step, const Locations& where);

// The earlier preferences as a map; nothing when the file is missing, unreadable or not an object.
std::optional<QVariantMap> readDomainFile(const QString& path);

// Forgets this process's locations and outcomes, so a test can change the environment.
void resetForTesting();
}  // namespace LegacyMigration
