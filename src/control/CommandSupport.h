#pragma once
// What every control-channel command family shares: splitting, strict numbers, trimming and
// the path guard.
#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>
#include <utility>

class Pasteboard;
class PasteboardReading;

namespace CommandSupport {
// The command line's verb (up to the first blank) and everything after that blank, unchanged.
std::pair<QString, QString> splitVerb(const QString& command);
// A family's sub-command and argument: blanks before the sub-command are skipped, the
// sub-command runs to the next blank, the argument is everything after that one blank.
std::pair<QString, QString> splitSubcommand(const QString& rest);
// A whole decimal number with an optional sign that fits 64 bits; nothing otherwise.
std::optional<qint64> parseInteger(const QString& text);
// A decimal number with optional sign, fraction and exponent, finite; nothing otherwise.
std::optional<double> parseDecimal(const QString& text);
// The whole part of a finite number as decimal digits, however large ("-0.5" gives "0").
QString wholePart(double value);
// The absolute path with every symbolic link along it resolved, in the order the system walks
// it (a ".." after a link leaves the link's target), also where the end does not exist yet.
QString resolvedPath(const QString& path);
// Whether the path, resolved, lies inside the folder (resolved as well) or is that folder.
bool isInsideFolder(const QString& path, const QString& folder);
// The appearance an "appearance light|dark|<other>" argument asks for: dark, light, or the
// system's (nothing), handed to `apply`; the family's reply line.
QString applyAppearance(const QString& argument, const std::function<void(std::optional<bool> dark)>& apply);
// A file a command names for reading (a store file to decode): a regular file of at most
// `kMaxArgumentFileBytes`, opened without blocking, so a FIFO or device at the path is refused at
// once instead of holding every other command. Nothing when it cannot be read so.
inline constexpr qint64 kMaxArgumentFileBytes = 16 * 1024 * 1024;
std::optional<QByteArray> readArgumentFile(const QString& path);
// The reply `reply` makes of what the pasteboard holds, read as Pasteboard::read reads it: at
// once for content in memory, otherwise the command answers once the clipboard's owner has.
QString fromPasteboard(const Pasteboard& board, std::function<QString(PasteboardReading&)> reply);
inline const QString kOnlyUnderChannel = QStringLiteral("refused: only under the test channel");
}  // namespace CommandSupport
