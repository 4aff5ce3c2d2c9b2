// A tiny desktop program for the tests: it puts a text on the X11 clipboard, with the password
// managers' hint when asked ("--secret"), says "ready" and keeps serving it until it is ended.
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <cstdio>

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  const QStringList args = QCoreApplication::arguments();
  if (args.size() < 2) return 2;
  auto* mime = new QMimeData;
  mime->setText(args.at(1));
  if (args.contains(QStringLiteral("--secret"))) mime->setData(QStringLiteral("x-kde-passwordManagerHint"), "secret");
  QGuiApplication::clipboard()->setMimeData(mime, QClipboard::Clipboard);
  std::printf("ready\n");
  std::fflush(stdout);
  return app.exec();
}
