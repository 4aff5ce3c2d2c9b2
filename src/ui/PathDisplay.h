#pragma once
// Where a file lives, as a short breadcrumb ("Home › Documents › Plans.pdf"), and the fitting of
// breadcrumbs and subtitle lines to the width of a row.
#include <QFont>
#include <QString>

namespace PathDisplay {
inline const QString crumbSeparator = QStringLiteral(" \u203A ");
inline const QString lineSeparator = QStringLiteral("  \u00B7  ");
inline const QString ellipsis = QStringLiteral("\u2026");

QString breadcrumb(const QString& path);
// Shortened in the middle, keeping the first and last parts, to fit `width` in `font`.
QString fitting(const QString& breadcrumb, double width, const QFont& font);
// The line, the line separator and the folder, each shortened so that together they fit.
QString fitting(const QString& line, const QString& folder, double width, const QFont& font);

// The folder breadcrumbs start from: BREVANE_INDEX_ROOT when set, else the home folder. Read once.
QString home();
}  // namespace PathDisplay
