#pragma once
// "--compare-search": times the file-name search on the real file system for the queries given
// on the command line and writes the figures as one JSON document, so an outside script can set
// them beside other file finders measured on the same folder.
#include <QStringList>

namespace SearchComparison {
// The process's exit status: 0 after a run, 2 when the environment or the options refuse it
// (the reason is then on standard error).
int run(const QStringList& arguments);
}  // namespace SearchComparison
