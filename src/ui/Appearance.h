#pragma once
// The light or dark appearance every window of the program is drawn in. Once the program follows
// the desktop (`follow`), it is the desktop's preference (platform/dbus/DesktopAppearance.h), live;
// where the desktop says nothing, and before following, the toolkit's palette decides. Following
// also sets the application's palette, so the toolkit's own controls (fields, menus, alerts, the
// file chooser) turn with our windows, and every window takes its colours again at each change.
// A window may still choose an appearance of its own (Glass::setAppearance).
#include <QImage>
#include <QObject>
#include <QPalette>
#include <QPointer>
#include <QString>

class DesktopAppearance;
class QWidget;

class Appearance : public QObject {
  Q_OBJECT
 public:
  static Appearance& shared();
  // The shared one once it follows the desktop, else nothing (the toolkit's palette decides).
  static const Appearance* following();

  void follow(DesktopAppearance& desktop);
  // Back to the toolkit's palette, the desktop followed no more.
  void stopFollowing();
  bool isDark() const;
  // "dark (desktop portal)", "light (nothing: the toolkit's palette)"; for reports.
  QString describe() const;

  // The palette of our windows and of the toolkit's controls in either appearance.
  static QPalette palette(bool dark);

  // How a picture of a window looks: "dark", "light" or "mixed", by the mean lightness of what
  // it covers (transparent parts count for nothing).
  static QString drawnAs(const QImage& picture);

 Q_SIGNALS:
  void changed();

 private:
  void apply(bool always);
  // Our palette for the desktop's appearance, or the toolkit's own.
  void usePalette(bool own);

  QPointer<DesktopAppearance> desktop_;
  bool dark_ = false;         // what the desktop asks for, while it asks
  bool toolkitDark_ = false;  // the toolkit's own palette is a dark one
  bool ownPalette_ = false;   // the application has our palette
  bool fromDesktop_ = false;
};
