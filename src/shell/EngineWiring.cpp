// What the shell hands down to the search engine: the pieces of the panel's own world that the
// engine's rows and actions need.
#include "engine/EngineServices.h"
#include "frontapp/ItemHotKeys.h"
#include "search/Breadcrumbs.h"
#include "shell/AppDelegate.h"
#include "ui/PathDisplay.h"

EngineServices AppDelegate::engineServices() {
  EngineServices s = EngineServices::standard();
  s.breadcrumb = PathDisplay::breadcrumb;
  // The searches below the engine build their own rows; they get the same breadcrumbs.
  Breadcrumbs::install(PathDisplay::breadcrumb);
  s.beginAssigningShortcut = [](const SearchResult& row) {
    const std::optional<ItemShortcutTarget> target = ItemShortcutTargets::fromResult(row);
    if (target && AppDelegate::current()) AppDelegate::current()->beginAssigningShortcut(*target);
  };
  return s;
}
