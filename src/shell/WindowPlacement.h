#pragma once
// Where the program's windows go among the desktop's other windows.
//
// A window opened while the launcher panel stays on screen (Settings from Ctrl+, or a row, the
// file chooser of an import, an alert) comes above the panel, as a window opened from another
// one does: it is made transient for the panel, and the window manager keeps a transient above
// its owner and in the owner's layer (the panel floats above ordinary windows). When the panel
// goes they are ordinary windows again, so the panel opened later floats above them.
//
// The settings and setup windows also follow "Show Brevane in the taskbar": off, they stay off
// the taskbar.
#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>

class QWidget;

class WindowPlacement : public QObject {
 public:
  // `panel` gives the launcher panel while it shows, nothing otherwise; `onTaskbar` whether the
  // program's windows show in the taskbar.
  WindowPlacement(std::function<QWidget*()> panel, std::function<bool()> onTaskbar, QObject* parent = nullptr);

  // Brings a shown window above the panel while the panel shows (a window shown already is not
  // shown again, so it is brought here).
  void placeAboveThePanel(QWidget* window);
  // The panel went: the windows above it are ordinary windows again.
  void panelHidden();
  // The taskbar setting changed: the windows on screen follow it.
  void applyTaskbar();

  // The windows with a taskbar entry of their own: the settings and setup windows.
  static bool hasTaskbarEntry(const QWidget* window);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool opensBesideThePanel(const QWidget* window) const;

  std::function<QWidget*()> panel_;
  std::function<bool()> onTaskbar_;
  QList<QPointer<QWidget>> above_;
};
