#pragma once
// A window of the program's own, such as the settings and setup windows: drawn in the palette of
// its light or dark appearance and taking it again whenever that appearance changes (the desktop
// turning, or an appearance chosen for the window), and telling its owner as it closes. Closing
// only hides it; the owner keeps it for the next opening.
#include <QWidget>
#include <functional>

class ThemedWindow : public QWidget {
  Q_OBJECT
 public:
  // A top-level window with a title bar and a close button; `extraFlags` adds to those.
  explicit ThemedWindow(Qt::WindowFlags extraFlags = {});

  // Called when the window is about to close (its close button, a close key, a "Close" button).
  std::function<void()> onClose;

  // The palette of the window's appearance now, set when it is not the one drawn.
  void followAppearance();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
};
