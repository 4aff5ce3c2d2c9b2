// A small window of another process for the desktop tests: one text field that takes the
// keyboard, whose text is written to standard output ("text: ...") after every change. Each
// argument opens one more window with that title, behind the field.
#include <QApplication>
#include <QLineEdit>
#include <QList>
#include <QTextStream>
#include <cstdio>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("brevane-text-window"));
  QList<QWidget*> others;
  for (int i = 1; i < argc; ++i) {
    auto* other = new QWidget;
    other->setWindowTitle(QString::fromLocal8Bit(argv[i]));
    other->resize(320, 200);
    other->show();
    others << other;
  }
  QLineEdit field;
  field.setWindowTitle(QStringLiteral("Brevane Text Window"));
  field.resize(480, 120);
  QObject::connect(&field, &QLineEdit::textChanged, [](const QString& text) {
    std::fputs(("text: " + text + "\n").toUtf8().constData(), stdout);
    std::fflush(stdout);
  });
  field.show();
  field.activateWindow();
  field.setFocus();
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
  const int code = app.exec();
  qDeleteAll(others);
  return code;
}
