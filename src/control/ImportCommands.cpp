// The "import" and "migration" command families: previewing and applying export files as the
// file chooser would hand them over, pressing the "Import from …" rows, and the earlier edition's
// migration report and key fixtures.
#include <QDir>
#include <QEventLoop>
#include <QTimer>

#include "ai/APIKeyStore.h"
#include "control/CommandSupport.h"
#include "foundation/Testing.h"
#include "importer/ImportSession.h"
#include "importer/LegacyMigration.h"
#include "shell/AppDelegate.h"

namespace {
const QString kImportHelp = QStringLiteral(
    "import preview <raycast|alfred> <path>[|<path>\u2026] | run [replace] | command <raycast|alfred> | status");
const QString kPreviewUsage = QStringLiteral("usage: import preview <raycast|alfred> <path>[|<path>\u2026]");
const QString kMigrationUsage =
    QStringLiteral("usage: migration status | migration key set <value> | compare | clear");

// Lets the panel redraw what a command changed before the reply describes it.
void settle() {
  QEventLoop loop;
  QTimer::singleShot(150, &loop, &QEventLoop::quit);
  loop.exec();
}
}  // namespace

std::optional<QString> AppDelegate::handleImportCommand(const QString& verb, const QString& rest) {
  if (verb != u"import") return std::nullopt;
  ImportSession& session = ImportSession::shared();
  const auto [sub, argument] = CommandSupport::splitSubcommand(rest);
  if (sub == u"preview") {
    // The source word, then the path list, which may hold spaces of its own.
    const auto [word, pathList] = CommandSupport::splitSubcommand(argument);
    const auto source = ImportSources::fromRaw(word);
    if (!source || pathList.isEmpty()) return kPreviewUsage;
    QStringList files;
    for (const QString& piece : pathList.split(u'|')) files << QDir::current().absoluteFilePath(piece);
    const ImportPlan plan = session.preview(*source, files);
    settle();
    return ImportSession::report(plan);
  }
  if (sub == u"run") {
    const auto summary = session.run(argument == u"replace");
    if (!summary) return QStringLiteral("nothing to import: preview a file first");
    settle();
    return QStringList{QStringLiteral("imported: ") + summary->describe(),
                       QStringLiteral("snippetsAdded: ") + QString::number(summary->snippetsAdded),
                       QStringLiteral("quicklinksAdded: ") + QString::number(summary->quicklinksAdded),
                       QStringLiteral("replaced: ") + QString::number(summary->replaced),
                       QStringLiteral("keptExisting: ") + QString::number(summary->keptExisting)}
        .join(u'\n');
  }
  if (sub == u"command") {
    const auto source = ImportSources::fromRaw(argument);
    if (!source) return QStringLiteral("usage: import command <raycast|alfred>");
    const SearchResult row = ImportSession::commandRow(*source);
    session.activate(row);
    return row.id + QStringLiteral(": ") + session.lastRequest;
  }
  if (sub == u"status") {
    return QStringLiteral("lastRequest: ") + session.lastRequest + QStringLiteral("\npending: ") +
           (session.current ? ImportSession::report(*session.current) : QStringLiteral("none"));
  }
  return kImportHelp;
}

std::optional<QString> AppDelegate::handleMigrationCommand(const QString& verb, const QString& rest) {
  if (verb != u"migration") return std::nullopt;
  const auto [first, remainder] = CommandSupport::splitSubcommand(rest);
  const auto [second, rawValue] = CommandSupport::splitSubcommand(remainder);
  // The third part starts at its first character that is not a space.
  QString value = rawValue;
  while (value.startsWith(u' ')) value.remove(0, 1);
  if (first == u"status") return LegacyMigration::describe();
  if (first == u"key") {
    if (second == u"set" && value.isEmpty()) return QStringLiteral("usage: migration key set <value>");
    const QString service = QStringLiteral("dev.vorl.launcher") + qEnvironmentVariable("BREVANE_STORE_SUFFIX");
    return APIKeyStore::shared().legacyFixture(second, service, value);
  }
  return kMigrationUsage;
}
