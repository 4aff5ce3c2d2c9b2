#pragma once
// A session bus of the test's own: dbus-daemon started here, gone with the object.
#include <QProcess>
#include <QString>

class PrivateBus {
 public:
  PrivateBus();
  ~PrivateBus();
  // Whether dbus-daemon is installed at all (tests skip without it).
  static bool available();
  // The bus's address; empty when the daemon did not start.
  const QString& address() const { return address_; }

 private:
  QProcess daemon_;
  QString address_;
};
