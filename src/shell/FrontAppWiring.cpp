#include "shell/FrontAppWiring.h"

#include <QPointer>

#include "answers/QuickCommands.h"
#include "frontapp/AppNavigation.h"
#include "frontapp/InlineNavigation.h"
#include "frontapp/WindowCommandRows.h"
#include "shell/AppDelegate.h"
#include "shell/PanelContentView.h"

namespace FrontAppWiring {
void install(AppDelegate& delegate) {
  QuickCommands::setFamily(QStringLiteral("qc:nav:"),
                           {[](const QString& query) { return AppNavigation::results(query); },
                            [](const SearchResult& row) { return AppNavigation::shared().activate(row); },
                            [](const SearchResult& row) { return AppNavigation::shared().label(row); },
                            [](const SearchResult& row) -> QuickCommands::Icon { return AppNavigation::shared().icon(row); }});
  QuickCommands::setFamily(QStringLiteral("qc:win:"),
                           {{},
                            [](const SearchResult& row) { return WindowCommandRows::activate(row); },
                            [](const SearchResult&) { return QStringLiteral("Window"); },
                            [](const SearchResult& row) -> QuickCommands::Icon {
                              return ResultIcon::symbol(WindowCommandRows::iconName(row));
                            }});
  QuickCommands::setFamily(QStringLiteral("qc:inline:"),
                           {{},
                            [](const SearchResult& row) { return InlineNavigation::shared().activate(row); },
                            [](const SearchResult& row) { return InlineNavigation::shared().label(row); },
                            [](const SearchResult& row) -> QuickCommands::Icon { return InlineNavigation::shared().icon(row); }});

  PanelContentView::navigationScope = []() -> std::optional<PanelContentView::NavigationScope> {
    const AppNavigation& navigation = AppNavigation::shared();
    if (!navigation.scope) return std::nullopt;
    using Kind = PanelContentView::NavigationScope::Kind;
    return PanelContentView::NavigationScope{
        *navigation.scope == AppNavigation::Scope::menus ? Kind::menus : Kind::windows, navigation.placeholder()};
  };

  QPointer<AppDelegate> weak(&delegate);
  AppNavigation::shared().showPanel = [weak] {
    if (weak && !weak->panelIsVisible()) weak->show();
  };
}
}  // namespace FrontAppWiring
