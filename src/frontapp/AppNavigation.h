#pragma once
// Navigation of the front application from the panel.
#include <QString>

#include "foundation/SearchResult.h"

class AppNavigation {
 public:
  // The row that asks for the permission an action needs ("Allow Brevane to " + the action).
  static SearchResult permissionRow(const QString& action);
};
