#pragma once
// Whether the desktop asks programs to look light or dark, followed the way desktop programs do:
// the colour scheme of the desktop portal's appearance settings ("color-scheme" of
// "org.freedesktop.appearance", read at start and followed through its SettingChanged signal);
// where the portal says nothing, GNOME's "color-scheme" setting and a GTK theme named "-dark",
// read through GSettings and followed as they change. When neither says anything the scheme is
// unknown and the toolkit's own palette decides. Main thread.
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <memory>

class DesktopAppearance : public QObject {
  Q_OBJECT
 public:
  enum class Scheme { unknown, light, dark };

  // The session's: the desktop portal on the session bus and this user's GSettings.
  static DesktopAppearance& shared();
  // The same reading of the portal on `bus`, with GSettings when `useGSettings`.
  static std::unique_ptr<DesktopAppearance> make(const QDBusConnection& bus, bool useGSettings);

  virtual Scheme scheme() const = 0;
  // Where the scheme comes from, for reports: "desktop portal", "GSettings color-scheme",
  // "GTK theme" or "nothing".
  virtual QString source() const = 0;

  static QString name(Scheme scheme);

 Q_SIGNALS:
  // The scheme, or where it comes from, changed.
  void changed();
};
