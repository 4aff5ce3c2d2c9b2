#pragma once
// Bare X11 windows made by a process of their own (tests/helpers/XWindowMain.cpp), each as a test
// asks: "<instance>.<class>" for its WM_CLASS, then optionally "=<pid>" for the process it names
// in _NET_WM_PID ("=self" for its own). The windows last as long as this object.
#include <xcb/xcb.h>

#include <QList>
#include <QProcess>
#include <QStringList>

class XWindowProcess {
 public:
  XWindowProcess(const QString& program, const QString& display, const QStringList& windows) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    process_.setProcessEnvironment(environment);
    process_.start(program, windows);
    QByteArray out;
    while (!out.contains("ready\n") && process_.waitForReadyRead(10000)) out += process_.readAllStandardOutput();
    for (const QByteArray& line : out.split('\n'))
      if (!line.isEmpty() && line != "ready") ids << xcb_window_t(line.toULong());
  }
  ~XWindowProcess() {
    process_.closeWriteChannel();
    if (!process_.waitForFinished(5000)) process_.kill();
  }
  qint64 pid() const { return process_.processId(); }
  QList<xcb_window_t> ids;

 private:
  QProcess process_;
};
