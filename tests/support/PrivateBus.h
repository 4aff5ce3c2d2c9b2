#pragma once
// A private session bus for a test (its own dbus-daemon), gone with the object; and a stand-in
// for the desktop portal's appearance settings on it, answering on a thread of its own as the
// real portal, a separate process, would.
#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QThread>
#include <atomic>
#include <memory>

class PrivateBus {
 public:
  PrivateBus();
  ~PrivateBus();
  // Empty when dbus-daemon could not start.
  const QString& address() const { return address_; }
  static bool available();

 private:
  QProcess daemon_;
  QString address_;
};

class StandInPortal {
 public:
  // Owns org.freedesktop.portal.Desktop on the bus and answers the Settings interface's ReadOne
  // and Read for "org.freedesktop.appearance" "color-scheme" (0 no preference, 1 dark, 2 light);
  // `onlyRead`: a portal from before ReadOne, which answers only Read.
  StandInPortal(const QString& busAddress, uint colourScheme, bool onlyRead = false);
  ~StandInPortal();
  bool serving() const { return serving_; }
  // Changes the answer and says so with SettingChanged, as the portal does when the user switches.
  void setColourScheme(uint colourScheme);
  // How many questions were answered.
  int questions() const;

 private:
  class Object;
  QThread thread_;
  std::unique_ptr<Object> object_;
  QString connectionName_;
  bool serving_ = false;
};
