#pragma once
// Joins the front application's rows and scopes to the panel at launch: the navigation, window
// layout and inline rows as built-in command families, the scope's placeholder and icon in the
// panel, and the panel opened by the navigation's shortcut commands (registered with the other
// built-in commands by the item shortcuts).
class AppDelegate;

namespace FrontAppWiring {
void install(AppDelegate& delegate);
}  // namespace FrontAppWiring
