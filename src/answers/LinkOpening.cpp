#include "answers/LinkOpening.h"

#include <QDirIterator>
#include <QFileInfo>

#include "foundation/RegularFile.h"
#include "platform/DesktopEntry.h"
#include "platform/Workspace.h"
#include "platform/WorkspaceIcons.h"

namespace LinkOpening {
namespace {
bool isWeb(const QString& scheme) { return scheme == u"http" || scheme == u"https"; }

// A program, or a desktop entry that names one: the default handler of either would run it.
bool wouldRun(const QString& path) {
  const QFileInfo named(path);
  const QFileInfo target(named.isSymLink() ? named.canonicalFilePath() : path);
  for (const QFileInfo& info : {named, target})
    if (info.fileName().endsWith(QStringLiteral(".desktop"), Qt::CaseInsensitive)) return true;
  return target.isFile() && target.isExecutable();
}

// Whether a desktop entry's MimeType line holds the type.
bool entryTakes(const QString& entryPath, const QString& mime) {
  const auto bytes = RegularFile::read(entryPath, 1 << 20);
  if (!bytes) return false;
  bool taken = false;
  for (const QByteArray& raw : bytes->split('\n')) {
    const QByteArray line = raw.trimmed();
    if (line.startsWith("Hidden=") && line.mid(7).trimmed() == "true") return false;
    if (!line.startsWith("MimeType=")) continue;
    for (const QByteArray& type : line.mid(9).split(';'))
      if (QString::fromUtf8(type.trimmed()).compare(mime, Qt::CaseInsensitive) == 0) taken = true;
  }
  return taken;
}
}  // namespace

std::optional<Plan> plan(const QString& text) {
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || url.scheme().isEmpty()) return std::nullopt;
  const QString scheme = url.scheme().toLower();
  if (isWeb(scheme) && url.host().isEmpty()) return std::nullopt;
  Plan p;
  p.text = text;
  p.address = url;
  if (url.isLocalFile() && wouldRun(url.toLocalFile())) {
    p.way = Plan::Way::reveal;
    p.path = url.toLocalFile();
  }
  return p;
}

bool hasHandler(const QString& scheme) {
  const QString lowered = scheme.toLower();
  // Web pages and files have their openers whatever the scheme tables say.
  if (isWeb(lowered) || lowered == u"file") return true;
  QUrl probe;
  probe.setScheme(lowered);
  if (!WorkspaceIcons::openerFor(probe).isEmpty()) return true;
  const QString mime = QStringLiteral("x-scheme-handler/") + lowered;
  for (const QString& folder : DesktopEntry::applicationFolders()) {
    QDirIterator it(folder, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
      if (entryTakes(it.next(), mime)) return true;
  }
  return false;
}

QString noHandlerSentence(const QString& scheme) {
  return QStringLiteral("No application on this computer opens ") + scheme + QStringLiteral(": addresses.");
}

std::optional<QString> carryOut(const Plan& p, Answered answered) {
  const QString failure = p.way == Plan::Way::reveal
                              ? QStringLiteral("No file manager could show %1.").arg(QFileInfo(p.path).fileName())
                              : QStringLiteral("The desktop could not open the address.");
  const Workspace::Verdict verdict = [answered, failure](bool opened) {
    if (answered) answered(opened ? std::nullopt : std::optional(failure));
  };
  if (p.way == Plan::Way::reveal) {
    if (!Workspace::reveal(p.path, verdict)) return failure;
    return std::nullopt;
  }
  if (!hasHandler(p.address.scheme())) return noHandlerSentence(p.address.scheme());
  if (!Workspace::open(p.text, verdict)) return failure;
  return std::nullopt;
}

QString describe(const Plan& p) {
  if (p.way == Plan::Way::reveal) return QStringLiteral("show ") + p.path + QStringLiteral(" in its folder");
  return QStringLiteral("open ") + p.text;
}
}  // namespace LinkOpening
