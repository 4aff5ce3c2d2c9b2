#pragma once
// The breadcrumb of a folder for row subtitles. The shell's path display makes it; it hands its
// function down at launch so that the searches here need not reach up for it.
#include <QString>
#include <functional>

namespace Breadcrumbs {
void install(std::function<QString(const QString& folder)> make);
// The installed breadcrumb of the folder, or the folder's path when none is installed.
QString of(const QString& folder);
// The breadcrumb of the folder that holds the file ("/" for a file at the top).
QString ofParent(const QString& path);
}  // namespace Breadcrumbs
