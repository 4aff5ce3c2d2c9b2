#include "shell/WindowPlacement.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include "platform/x11/FloatingWindow.h"

WindowPlacement::WindowPlacement(std::function<QWidget*()> panel, std::function<bool()> onTaskbar, QObject* parent)
    : QObject(parent), panel_(std::move(panel)), onTaskbar_(std::move(onTaskbar)) {
  qApp->installEventFilter(this);
}

bool WindowPlacement::hasTaskbarEntry(const QWidget* window) {
  return window && (window->objectName() == u"BrevaneSettings" || window->objectName() == u"BrevaneSetup");
}

bool WindowPlacement::opensBesideThePanel(const QWidget* window) const {
  const QWidget* panel = panel_ ? panel_() : nullptr;
  if (!window || window == panel) return false;
  // Menus, tips and the preview beside the panel are the panel's own; the other floating panel
  // floats by itself.
  const Qt::WindowType type = window->windowType();
  if (type == Qt::Popup || type == Qt::ToolTip || type == Qt::Tool || type == Qt::SplashScreen) return false;
  if (window->property("brevaneFloatingPanel").toBool()) return false;
  // A window opened from another of ours stays with that one, which the toolkit sees to.
  return window->parentWidget() == nullptr;
}

bool WindowPlacement::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::Show) return false;
  auto* window = qobject_cast<QWidget*>(watched);
  if (!window || !window->isWindow()) return false;
  // Shown but not yet mapped: the state is read as the window manager takes the window in.
  if (hasTaskbarEntry(window) && onTaskbar_) FloatingWindow::setSkipTaskbar(window->winId(), !onTaskbar_());
  if (opensBesideThePanel(window) && panel_ && panel_()) {
    // After the toolkit's own show, which writes the window's owner itself.
    QPointer<QWidget> shown(window);
    QTimer::singleShot(0, this, [this, shown] {
      if (shown) placeAboveThePanel(shown);
    });
  }
  return false;
}

void WindowPlacement::placeAboveThePanel(QWidget* window) {
  QWidget* panel = panel_ ? panel_() : nullptr;
  if (!panel || !window || !window->isVisible() || !opensBesideThePanel(window)) return;
  FloatingWindow::setOwner(window->winId(), panel->winId());
  if (!above_.contains(window)) above_ << window;
}

void WindowPlacement::panelHidden() {
  for (const QPointer<QWidget>& window : std::as_const(above_))
    if (window) FloatingWindow::setOwner(window->winId(), 0);
  above_.clear();
}

void WindowPlacement::applyTaskbar() {
  if (!onTaskbar_) return;
  const bool skip = !onTaskbar_();
  for (QWidget* window : QApplication::topLevelWidgets())
    if (hasTaskbarEntry(window) && window->isVisible()) FloatingWindow::setSkipTaskbar(window->winId(), skip);
}
