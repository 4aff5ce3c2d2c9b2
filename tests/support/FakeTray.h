#pragma once
// A system tray of our own for tests: on a private X server it takes the tray selection of
// screen 0, announces itself as a tray that starts does, and docks the icon windows that ask,
// on a panel of the given colour, so a test can see what an icon draws there.
#include <xcb/xcb.h>

#include <QColor>
#include <QImage>
#include <QString>
#include <optional>

class FakeTray {
 public:
  // Connects to the display; nothing is owned until `start`.
  explicit FakeTray(const QString& display);
  ~FakeTray();

  bool connected() const;
  // Takes the selection and says so to every client; `iconColour` goes to the colours property
  // that asks icons for their colour (none: the property is not set).
  bool start(QColor panel, std::optional<QColor> iconColour);
  // The panel turns another colour, as a tray does when the desktop's theme changes: it draws
  // itself anew and clears the docked icon with an exposure, as it does for icons that show the
  // panel through their background.
  void repaint(QColor panel);
  // The colour the tray asks icons for changes (none: the property goes).
  void ask(std::optional<QColor> iconColour);
  // The tray asks icons to use this visual (the screen's own: `rootVisual`).
  void offerVisual(uint32_t visual);
  uint32_t rootVisual() const;
  // Handles what arrived; true once an icon asked to be docked (it is then shown on the panel;
  // a later request replaces it).
  bool poll();
  xcb_window_t dockedIcon() const { return icon_; }
  // What the docked icon shows, read back from the server.
  QImage iconPicture();

 private:
  xcb_atom_t atom(const char* name);

  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_window_t window_ = 0;
  xcb_window_t icon_ = 0;
};
