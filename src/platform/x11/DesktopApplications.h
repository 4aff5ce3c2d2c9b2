#pragma once
// The applications the user has open on the desktop: every process that shows an ordinary window
// (the counterpart of a Dock application), with the name and icon its desktop entry gives, and
// the polite request to close its windows.
//
// - X11: the window manager's client list (_NET_CLIENT_LIST), windows of the normal type that
//   ask for a taskbar entry, their process and desktop entry; closing sends _NET_CLOSE_WINDOW for
//   each window (WM_DELETE_WINDOW without a window manager), which lets the application ask to
//   save.
//   The process is the X server's record of the client that made the window (X-Resource); a
//   window whose own _NET_WM_PID names another process is not listed, since any program can
//   write any number there.
// - Simulated (headless runs, the control channel, no display): the list a test sets, and every
//   close request recorded.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

struct DesktopApplication {
  qint64 pid = 0;
  QString name;       // the desktop entry's Name, else the window class
  QString desktopId;  // "org.gnome.Nautilus", or the window class when no entry is found; may be empty
  QList<quint64> windows;
  QString title;  // the first window's title, which tells apart several of one application; may be empty
  bool operator==(const DesktopApplication&) const = default;
};

class DesktopApplications {
 public:
  static DesktopApplications& shared();
  static void setSharedForTesting(std::unique_ptr<DesktopApplications> service);
  static std::unique_ptr<DesktopApplications> makeSimulated();
  // The applications of an X display ("" for $DISPLAY); nullptr when it cannot be reached.
  static std::unique_ptr<DesktopApplications> makeX11(const QByteArray& displayName);

  virtual ~DesktopApplications() = default;
  // One entry per process, in the order the window manager lists their first window (this
  // program's own windows included: the callers leave it out).
  virtual QList<DesktopApplication> applications() = 0;
  // Asks every window of the application to close.
  virtual void requestClose(const DesktopApplication& application) = 0;

  // Simulated service only: what is listed, and the close requests seen ("close <pid>").
  virtual void setApplicationsForTesting(QList<DesktopApplication>) {}
  virtual QStringList requestsForTesting() const { return {}; }

  // The desktop entries that are the user's file manager: the one that opens folders, then the
  // well-known ones.
  static QStringList fileManagerIds();
  // Whether an application is the file manager.
  static bool isFileManager(const DesktopApplication& application);
};
