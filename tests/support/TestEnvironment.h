#pragma once
// The private folders a test process runs in.
#include <QString>

namespace TestEnvironment {
// Makes a fresh folder and points HOME, TMPDIR and the XDG folders into it; pins LANG and TZ.
void setUpProcess();
void tearDownProcess();
// The process's private root folder.
QString root();
// A new empty folder inside the root.
QString makeFolder(const QString& name);
// Writes a file (making its folders); returns its path.
QString writeFile(const QString& path, const QByteArray& contents);
// Writes "<dataFolder>/applications/<file>", an application entry named `name` (further
// "Key=value" lines may follow the name after a line break); returns its path.
QString writeDesktopEntry(const QString& dataFolder, const QString& file, const QString& name);
}  // namespace TestEnvironment
