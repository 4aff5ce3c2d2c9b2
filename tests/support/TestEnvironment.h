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
}  // namespace TestEnvironment
