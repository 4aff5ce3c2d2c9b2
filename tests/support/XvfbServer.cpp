#include "support/XvfbServer.h"

#include <QStandardPaths>

bool XvfbServer::available() { return !QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty(); }

XvfbServer::XvfbServer() {
  if (!available()) return;
  // The server picks a free display number itself (its lock files make that safe when several
  // tests start servers at once) and writes it to its standard output.
  auto process = std::make_unique<QProcess>();
  process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process->start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                          QStringLiteral("0"), QStringLiteral("1280x800x24"),
                                          QStringLiteral("-nolisten"), QStringLiteral("tcp")});
  if (!process->waitForStarted(5000)) return;
  QByteArray written;
  while (!written.contains('\n') && process->state() == QProcess::Running && process->waitForReadyRead(15000))
    written += process->readAllStandardOutput();
  bool ok = false;
  const int number = written.trimmed().toInt(&ok);
  if (!ok || process->state() != QProcess::Running) {
    process->kill();
    process->waitForFinished(2000);
    return;
  }
  display_ = QStringLiteral(":%1").arg(number);
  process_ = std::move(process);
  started_ = true;
}

XvfbServer::~XvfbServer() {
  if (process_ && process_->state() != QProcess::NotRunning) {
    process_->terminate();
    if (!process_->waitForFinished(5000)) {
      process_->kill();
      process_->waitForFinished(2000);
    }
  }
}
