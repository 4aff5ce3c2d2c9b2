#include "ui/ThemedWindow.h"

#include <QCloseEvent>
#include <QEvent>

#include "ui/Appearance.h"
#include "ui/Glass.h"

ThemedWindow::ThemedWindow(Qt::WindowFlags extraFlags) : QWidget(nullptr, Qt::Window) {
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint | extraFlags);
  setAttribute(Qt::WA_DeleteOnClose, false);
  followAppearance();
}

void ThemedWindow::followAppearance() {
  const QPalette wanted = Appearance::palette(Glass::isDark(this));
  if (palette().color(QPalette::Window) != wanted.color(QPalette::Window)) setPalette(wanted);
}

void ThemedWindow::closeEvent(QCloseEvent* event) {
  if (onClose) onClose();
  QWidget::closeEvent(event);
}

void ThemedWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // A chosen appearance restyles the window; the desktop's turning changes the application's palette.
  if (event->type() == QEvent::StyleChange || event->type() == QEvent::ApplicationPaletteChange) followAppearance();
}
