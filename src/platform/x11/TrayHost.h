#pragma once
// Whether the desktop shows tray icons, and word when a tray starts after Brevane (the usual
// order at login, when the session starts its panel last). There are two kinds of tray: the
// XEmbed system tray, the owner of the "_NET_SYSTEM_TRAY_S<screen>" selection, which announces
// itself with a MANAGER message on the root window; and a StatusNotifier host, known through the
// "org.kde.StatusNotifierWatcher" service on the session bus. The toolkit picks the kind it
// speaks once, when the tray icon is made, so the icon is made only once a tray is there.
//
// The XEmbed tray may also say which colour its icons should be drawn in
// (_NET_SYSTEM_TRAY_COLORS), which tells a light panel from a dark one, and which visual they
// should use (_NET_SYSTEM_TRAY_VISUAL); a change of either is heard as it happens.
#include <QByteArray>
#include <QColor>
#include <QObject>
#include <memory>
#include <optional>

class TrayHost : public QObject {
  Q_OBJECT
 public:
  // The session's trays: $DISPLAY and the session bus. Nothing is watched in headless runs.
  static TrayHost& shared();
  // The trays of the X server named ("" is $DISPLAY), when `watchX11`, and of the session bus,
  // when `watchSessionBus`.
  TrayHost(const QByteArray& displayName, bool watchX11, bool watchSessionBus);
  ~TrayHost() override;

  bool isPresent() const { return xembedPresent_ || statusNotifierPresent_; }
  bool hasXEmbedTray() const { return xembedPresent_; }
  bool hasStatusNotifierHost() const { return statusNotifierPresent_; }
  // The colour the XEmbed tray asks its icons to be drawn in, when it says.
  std::optional<QColor> iconColour() const { return iconColour_; }

 Q_SIGNALS:
  // A tray arrived or went, or the colour or visual it asks of icons changed.
  void changed();

 private Q_SLOTS:
  void readStatusNotifierHost();

 private:
  struct X11Watch;
  void readXEmbedTray();

  std::unique_ptr<X11Watch> x11_;
  bool xembedPresent_ = false;
  bool statusNotifierPresent_ = false;
  std::optional<QColor> iconColour_;
};
