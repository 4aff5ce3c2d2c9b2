#pragma once
// A private session bus for a test (its own dbus-daemon), gone with the object; and a stand-in
// for the desktop portal's appearance settings on it, answering on a thread of its own as the
// real portal, a separate process, would.
#include <QDBusConnection>
#include <QDBusVirtualObject>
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

// Something on the bus that another process would be: a connection of its own whose object
// answers on a thread of its own. Gone with the object.
class StandInService {
 public:
  bool serving() const { return serving_; }

 protected:
  StandInService(const QString& busAddress, const QString& kind);
  ~StandInService();
  // Takes the name and answers at the path with the object, moved to the service's thread.
  void serve(QDBusVirtualObject* object, const QString& path, const QString& busName,
             QDBusConnection::VirtualObjectRegisterOption option);
  // Leaves the bus and ends the thread; the derived service calls it before its object goes.
  void stop();
  QString connectionName_;

 private:
  QString busAddress_;
  QThread thread_;
  bool serving_ = false;
};

class StandInPortal : public StandInService {
 public:
  // Owns org.freedesktop.portal.Desktop on the bus and answers the Settings interface's ReadOne
  // and Read for "org.freedesktop.appearance" "color-scheme" (0 no preference, 1 dark, 2 light);
  // `onlyRead`: a portal from before ReadOne, which answers only Read.
  StandInPortal(const QString& busAddress, uint colourScheme, bool onlyRead = false);
  ~StandInPortal();
  // Changes the answer and says so with SettingChanged, as the portal does when the user switches.
  void setColourScheme(uint colourScheme);
  // How many questions were answered.
  int questions() const;

 private:
  class Object;
  std::unique_ptr<Object> object_;
};

// An application on the bus: owns its name and takes org.freedesktop.Application's Activate and
// Open at its object path, and keeps each call ("<path> <interface>.<member> <signature>", and for
// Open the addresses after a space).
class StandInApplication : public StandInService {
 public:
  StandInApplication(const QString& busAddress, const QString& busName);
  ~StandInApplication();
  QStringList calls() const;

 private:
  class Object;
  std::unique_ptr<Object> object_;
};
