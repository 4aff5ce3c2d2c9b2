#include "frontapp/AppNavigation.h"

#include "platform/PlatformWords.h"

SearchResult AppNavigation::permissionRow(const QString& action) {
  SearchResult row;
  row.id = QStringLiteral("qc:nav:permission");
  row.title = QStringLiteral("Allow Brevane to ") + action;
  row.subtitle = PlatformWords::text(QStringLiteral("Needs the Accessibility permission. Press Return to open System Settings"));
  row.kind = ResultKind::command;
  return row;
}
