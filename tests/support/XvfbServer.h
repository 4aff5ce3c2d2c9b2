#pragma once
// A private X server for tests that need a real display: Xvfb on a free display number, gone
// when the object is.
#include <QProcess>
#include <QProcessEnvironment>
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

 private:
  void start();

  std::unique_ptr<QProcess> process_;
  QString display_;
  bool started_ = false;
};
