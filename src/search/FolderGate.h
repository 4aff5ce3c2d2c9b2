#pragma once
// What the searches inside files ask before they list or read a folder: whether the user has
// opened it to the program. The protected-folder access component answers; it installs its two
// answers here at launch, so that these searches depend on the question, not on that component.
#include <QString>
#include <QStringList>
#include <functional>

namespace FolderGate {
struct Answers {
  std::function<bool(const QString& path)> mayList;
  std::function<QStringList()> blockedRoots;  // the folders that must not be listed now
};
void install(Answers answers);
// True when nothing is installed.
bool mayList(const QString& path);
// Empty when nothing is installed.
QStringList blockedRoots();
}  // namespace FolderGate
