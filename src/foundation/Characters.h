#pragma once
// Counting and cutting text by user-perceived characters (grapheme clusters), so an accent, a
// flag or a family emoji counts as the one character a reader sees.
#include <QString>
#include <QStringView>
#include <optional>

namespace Characters {
qsizetype count(QStringView text);
// Where the first `n` characters end, or nothing when the text has no more than `n`.
std::optional<qsizetype> endOfFirst(QStringView text, qsizetype n);
// The first `n` characters of the text (the whole text when it is shorter).
QString first(const QString& text, qsizetype n);
}  // namespace Characters
