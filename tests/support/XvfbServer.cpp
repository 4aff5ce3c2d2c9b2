#include "support/XvfbServer.h"

#include <QDir>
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

QProcessEnvironment XvfbServer::programEnvironment(const QString& root, const QString& storeSuffix) const {
  for (const char* dir : {"/home", "/tmp"}) QDir().mkpath(root + QString::fromLatin1(dir));
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("DISPLAY"), display_);
  environment.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
  environment.insert(QStringLiteral("TMPDIR"), root + QStringLiteral("/tmp"));
  environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/home/.config"));
  environment.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/home/.local/share"));
  environment.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/home/.cache"));
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  environment.insert(QStringLiteral("BREVANE_STORE_SUFFIX"), storeSuffix);
  environment.insert(QStringLiteral("BREVANE_SPOTLIGHT_SHORTCUT"), QStringLiteral("off"));
  environment.remove(QStringLiteral("BREVANE_CONTROL"));
  environment.remove(QStringLiteral("BREVANE_HEADLESS"));
  return environment;
}
