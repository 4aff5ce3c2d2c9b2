#pragma once
// A private X server for tests that need a real display: Xvfb on a free display number, gone
// when the object is.
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <memory>

class XvfbServer {
 public:
  XvfbServer();
  ~XvfbServer();

  bool started() const { return started_; }
  // ":<number>", for DISPLAY.
  QString display() const { return display_; }
  // Whether Xvfb is installed at all (tests skip without it).
  static bool available();
  // The environment of the real program on this display: a desktop run (no control channel, not
  // headless) in the folders below `root` (made here), with a store of its own.
  QProcessEnvironment programEnvironment(const QString& root, const QString& storeSuffix) const;
  // What the screen shows in a rectangle, read from the server as any client reads it (a null
  // image when it gives none).
  QImage picture(const QRect& area) const;
  // Lays a picture on the desktop, repeated across it as a wallpaper is (on the root window).
  void paintDesktop(const QImage& tile) const;

 private:
  void start();

  std::unique_ptr<QProcess> process_;
  QString display_;
  bool started_ = false;
};
