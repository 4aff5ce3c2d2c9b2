#include "frontapp/AppNavigation.h"

SearchResult AppNavigation::permissionRow(const QString& action) {
  SearchResult row;
  row.id = QStringLiteral("qc:nav:permission");
  row.title = QStringLiteral("Allow Brevane to ") + action;
  row.subtitle = QStringLiteral("Needs the Accessibility permission. Press Return to open the desktop's settings");
  row.kind = ResultKind::command;
  return row;
}
