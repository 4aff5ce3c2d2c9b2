#include "frontapp/NavigationTestHost.h"

#include <QGuiApplication>
#include <limits>

#include "frontapp/WindowManager.h"

namespace {
NavigationTestHost* gHost = nullptr;
}

const QStringList NavigationTestHost::windowTitles{QStringLiteral("Navcheck Quarterly Report"),
                                                  QStringLiteral("Navcheck Inbox"),
                                                  QStringLiteral("Navcheck Project Plan"),
                                                  QStringLiteral("Navcheck Travel Notes")};

NeverKeyWindow::NeverKeyWindow(const QString& title)
    // Invisible and frameless, so that the frame a layout writes is the frame read back.
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint) {
  setWindowTitle(title);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  setWindowOpacity(0.0);
}

NavigationTestHost* NavigationTestHost::existing() { return gHost; }

NavigationTestHost& NavigationTestHost::ensure() {
  if (!gHost) gHost = new NavigationTestHost;
  return *gHost;
}

NavigationTestHost::NavigationTestHost() {
  int offset = 0;
  for (const QString& title : windowTitles) {
    auto* window = new NeverKeyWindow(title);
    window->setGeometry(100 + offset, 100 + offset, 320 + offset, 200 + offset);
    window->show();
    windows_ << window;
    frontToBack_.prepend(window);
    offset += 30;
  }
  // Under the control channel the window layouts move the host's front window.
  WindowManager::shared().ownFrontWindow = []() -> std::optional<WindowManager::OwnWindow> {
    NavigationTestHost* host = existing();
    QPointer<NeverKeyWindow> window = host ? host->frontWindow() : nullptr;
    if (!window) return std::nullopt;
    return WindowManager::OwnWindow{[window] { return window ? window->geometry() : QRect(); },
                                    [window](const QRect& frame) {
                                      if (window) window->setGeometry(frame);
                                    }};
  };
}

NeverKeyWindow* NavigationTestHost::frontWindow() const {
  for (NeverKeyWindow* window : frontToBack_)
    if (window->isVisible()) return window;
  return nullptr;
}

void NavigationTestHost::orderFront(NeverKeyWindow* window) {
  if (!windows_.contains(window)) return;
  frontToBack_.removeAll(window);
  frontToBack_.prepend(window);
  window->show();
  window->raise();
}

QString NavigationTestHost::describe() const {
  const auto yes = [](bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); };
  QStringList titles;
  bool anyKey = false, anyVisible = false;
  for (const NeverKeyWindow* window : windows_) {
    titles << window->windowTitle();
    anyKey = anyKey || window->isActiveWindow();
    anyVisible = anyVisible || window->windowOpacity() > 0;
  }
  const NeverKeyWindow* front = frontWindow();
  QStringList lines;
  lines << QStringLiteral("hostMenu: ") + (menuTitles.isEmpty() ? QStringLiteral("none") : menuTitles.join(QStringLiteral(", ")));
  lines << QStringLiteral("hostWindows: ") + titles.join(QStringLiteral(", "));
  lines << QStringLiteral("hostFrontWindow: ") + (front ? front->windowTitle() : QStringLiteral("none"));
  lines << QStringLiteral("hostWindowsKey: ") + yes(anyKey);
  lines << QStringLiteral("hostWindowsVisibleAlpha: ") + yes(anyVisible);
  lines << QStringLiteral("hostPressed: ") + (pressed.isEmpty() ? QStringLiteral("none") : pressed.join(QStringLiteral("; ")));
  lines << QStringLiteral("applicationActive: ") + yes(QGuiApplication::applicationState() == Qt::ApplicationActive);
  return lines.join(u'\n');
}

qint64 NavigationTestHost::stacking(const NeverKeyWindow* window) const {
  qint64 position = 0;
  for (const NeverKeyWindow* w : frontToBack_) {
    if (!w->isVisible()) continue;
    if (w == window) return position;
    ++position;
  }
  return std::numeric_limits<qint64>::max();
}
