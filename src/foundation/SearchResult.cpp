#include "foundation/SearchResult.h"

namespace ResultKinds {
QString rawValue(ResultKind kind) {
  switch (kind) {
    case ResultKind::application: return QStringLiteral("application");
    case ResultKind::file: return QStringLiteral("file");
    case ResultKind::folder: return QStringLiteral("folder");
    case ResultKind::clipboard: return QStringLiteral("clipboard");
    case ResultKind::answer: return QStringLiteral("answer");
    case ResultKind::hint: return QStringLiteral("hint");
    case ResultKind::command: return QStringLiteral("command");
  }
  return {};
}
std::optional<ResultKind> fromRaw(const QString& text) {
  for (ResultKind k : {ResultKind::application, ResultKind::file, ResultKind::folder, ResultKind::clipboard,
                       ResultKind::answer, ResultKind::hint, ResultKind::command})
    if (rawValue(k) == text) return k;
  return std::nullopt;
}
}  // namespace ResultKinds

namespace ResultActions {
QString title(ResultAction action) {
  switch (action) {
    case ResultAction::open: return QStringLiteral("Open");
    case ResultAction::revealInFinder: return QStringLiteral("Show in Folder");
    case ResultAction::openContainingFolder: return QStringLiteral("Open Containing Folder");
    case ResultAction::copyFile: return QStringLiteral("Copy File");
    case ResultAction::copyPath: return QStringLiteral("Copy Path");
    case ResultAction::copyName: return QStringLiteral("Copy Name");
    case ResultAction::copyText: return QStringLiteral("Copy");
    case ResultAction::copyAddress: return QStringLiteral("Copy Address");
    case ResultAction::askAboutFile: return QStringLiteral("Ask About This File");
    case ResultAction::attachToQuestion: return QStringLiteral("Attach to Question");
    case ResultAction::preview: return QStringLiteral("Preview");
    case ResultAction::assignShortcut: return QStringLiteral("Assign Shortcut");
  }
  return {};
}
const QList<ResultAction>& allCases() {
  static const QList<ResultAction> all{
      ResultAction::open,        ResultAction::revealInFinder, ResultAction::openContainingFolder,
      ResultAction::copyFile,    ResultAction::copyPath,       ResultAction::copyName,
      ResultAction::copyText,    ResultAction::copyAddress,    ResultAction::askAboutFile,
      ResultAction::attachToQuestion, ResultAction::preview,   ResultAction::assignShortcut};
  return all;
}
std::optional<ResultAction> fromTitle(const QString& t) {
  for (ResultAction a : allCases())
    if (title(a) == t) return a;
  return std::nullopt;
}
}  // namespace ResultActions

namespace PanelModes {
QString rawValue(PanelMode mode) {
  switch (mode) {
    case PanelMode::everything: return QStringLiteral("everything");
    case PanelMode::ask: return QStringLiteral("ask");
    case PanelMode::files: return QStringLiteral("files");
    case PanelMode::clipboard: return QStringLiteral("clipboard");
  }
  return {};
}
std::optional<PanelMode> fromRaw(const QString& text) {
  for (PanelMode m : allCases())
    if (rawValue(m) == text) return m;
  return std::nullopt;
}
const QList<PanelMode>& allCases() {
  static const QList<PanelMode> all{PanelMode::everything, PanelMode::ask, PanelMode::files, PanelMode::clipboard};
  return all;
}
}  // namespace PanelModes
