#pragma once
// Short excerpts of a file around the searched text, for the subtitles of content rows: a
// bounded read of the file by its kind (plain text, word-processor document, PDF), the line that
// matches, and a window of at most 90 characters cut at a word boundary.
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

namespace Excerpts {

inline constexpr qint64 kPlainTextBytes = 4'000'000;
inline constexpr int kPdfPages = 60;
inline constexpr int kWindow = 90;

const QSet<QString>& textExtensions();      // 27, read as UTF-8 with replacement
const QSet<QString>& richTextExtensions();  // 5, read by the document reader

// The excerpt of a file, or nothing. A path inside one of `blockedRoots` (folders the user has
// not opened to the program) is never touched.
std::optional<QString> snippet(const QString& path, const QString& phrase, const QStringList& blockedRoots);

// The first line holding the folded phrase, else the first holding its first word; unfolded.
std::optional<QString> matchingLine(const QString& text, const QString& phrase);

// The text of a file of one of the three kinds, read within the same bounds (plain text up to
// 4,000,000 bytes, PDF up to 60 pages, pages joined by line feeds); nothing for other kinds or
// when it cannot be read.
std::optional<QString> documentText(const QString& path);

// A window of the collapsed text around the phrase (or its first word), with "…" where cut.
QString excerpt(const QString& text, const QString& phrase);

}  // namespace Excerpts
