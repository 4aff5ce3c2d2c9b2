#pragma once
// What every control-channel command family shares: splitting, strict numbers, trimming,
// the test-endpoint guard and the store flush.
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

class SerialQueue;

namespace CommandSupport {
// The command line's verb (up to the first blank) and everything after that blank, unchanged.
std::pair<QString, QString> splitVerb(const QString& command);
// A family's sub-command and argument: blanks before the sub-command are skipped, the
// sub-command runs to the next blank, the argument is everything after that one blank.
std::pair<QString, QString> splitSubcommand(const QString& rest);
// Spaces and tabs removed at both ends (not line breaks).
QString trimBlanks(const QString& text);
// A whole decimal number with an optional sign that fits 64 bits; nothing otherwise.
std::optional<qint64> parseInteger(const QString& text);
std::optional<qint32> parseInteger32(const QString& text);
// A decimal number with optional sign, fraction and exponent, finite; nothing otherwise.
std::optional<double> parseDecimal(const QString& text);
// Test endpoints: an "http" address on 127.0.0.1 or localhost, only while the channel is on.
bool isTestEndpoint(const QString& address);
// The absolute path with every symbolic link along it resolved, in the order the system walks
// it (a ".." after a link leaves the link's target), also where the end does not exist yet.
QString resolvedPath(const QString& path);
// Whether the path, resolved, lies inside the folder (resolved as well) or is that folder.
bool isInsideFolder(const QString& path, const QString& folder);
// A file named by a test that may only lie in the shared folder: the path begins with
// "/Users/Shared/" and neither a ".." step nor a symbolic link leads out of it.
bool isSharedFolderPath(const QString& path);
// "\n" written as two characters stands for a line feed in text arguments.
QString unescapeLineBreaks(const QString& text);
// Waits until the store's queue has run everything handed to it so far.
void flush(SerialQueue& queue);
// Family help lines in their two list forms.
QString commandsLine(const QString& family, const QStringList& subcommands);  // "x commands: a, b"
QString barLine(const QString& verb, const QStringList& subcommands);         // "x a | b"
inline const QString kOnlyUnderChannel = QStringLiteral("refused: only under the test channel");
}  // namespace CommandSupport
