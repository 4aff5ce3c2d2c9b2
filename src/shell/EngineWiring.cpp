// What the shell hands down to the search engine: the pieces of the panel's own world that the
// engine's rows and actions need.
#include "engine/EngineServices.h"
#include "shell/AppDelegate.h"
#include "shell/PathDisplay.h"

EngineServices AppDelegate::engineServices() {
  EngineServices s = EngineServices::standard();
  s.breadcrumb = [](const QString& folder) { return PathDisplay::breadcrumb(folder); };
  return s;
}
