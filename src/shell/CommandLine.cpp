#include "shell/CommandLine.h"

#include <cstdio>
#include <cstring>

namespace CommandLine {
QString usage() {
  return QStringLiteral(
      "Usage: brevane [-h | --help | --version]\n"
      "       brevane --bench | --search-bench [options] | --compare-search [options]\n"
      "\n"
      "Brevane is a keyboard launcher. Started without arguments it stays in the background with a\n"
      "tray icon; its shortcut (Super+Space when no other program holds it, else Alt+Space) opens a\n"
      "search panel on the screen under the mouse. The shortcut can be changed in Settings.\n"
      "\n"
      "Options:\n"
      "  -h, --help                     show this help and exit\n"
      "  --version                      show the version and exit\n"
      "  Qt's own switches (-platform, -display, -style, -reverse …) are accepted too.\n"
      "\n"
      "Benchmarks (each runs a measurement instead of the program, then exits):\n"
      "  --bench                        per-keystroke work on your own home folder\n"
      "  --search-bench                 the search sources on a synthetic home folder (needs\n"
      "                                 BREVANE_STORE_SUFFIX)\n"
      "      --runs n                   measured runs of each query\n"
      "      --json <file>              write the report as JSON\n"
      "      --fingerprint <file>       write what each source returns\n"
      "      --crawl-root <folder>      an empty folder outside home for the crawl\n"
      "      --commit <text>            the commit named in the report\n"
      "      --entries n                the size of the synthetic home folder (default 285000)\n"
      "  --compare-search               time the file search beside other finders (needs\n"
      "                                 BREVANE_STORE_SUFFIX; scripts/compare-search runs it)\n"
      "      --queries a,b,c            the queries, separated by commas (required)\n"
      "      --json <file>              where the report goes (required)\n"
      "      --runs n                   measured runs of each query\n"
      "\n"
      "Environment (tests and benchmarks only):\n"
      "  BREVANE_HEADLESS=1             run on the offscreen platform, with a private clipboard\n"
      "  BREVANE_CONTROL=1              open the control channel; every outward effect is recorded,\n"
      "                                 not performed\n"
      "  BREVANE_STORE_SUFFIX=-x        keep data in $TMPDIR/Brevane-x and preferences in their own suite\n"
      "  BREVANE_CONTROL_SOCKET=/path   the channel's socket (default: control.sock in the data folder)\n"
      "  BREVANE_FX_FIXTURE=/path       read the euro exchange rates from this file; never download\n"
      "  BREVANE_INDEX_ROOT=/path       the file-name index crawls and watches only this folder\n"
      "  BREVANE_PROTECTED_ROOTS=/a:/b  the protected folders\n");
}

std::optional<int> answerWithoutStarting(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      std::fputs(usage().toUtf8().constData(), stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::fputs("brevane " BREVANE_VERSION "\n", stdout);
      return 0;
    }
  }
  return std::nullopt;
}

std::optional<int> refuseLeftovers(const QStringList& leftovers) {
  if (leftovers.isEmpty()) return std::nullopt;
  const QString& first = leftovers.first();
  const QString what = first.startsWith(u'-') ? QStringLiteral("unknown option ") : QStringLiteral("unexpected argument ");
  std::fputs((QStringLiteral("brevane: ") + what + first + QStringLiteral("\n\n") + usage()).toUtf8().constData(), stderr);
  return 2;
}

bool namesDisplay(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "-display") == 0 || std::strcmp(argv[i], "--display") == 0) return true;
  return false;
}
}  // namespace CommandLine
