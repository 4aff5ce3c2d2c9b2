// A small window of another process for the desktop tests: one text field that takes the
// keyboard, whose text is written to standard output ("text: ...") after every change. With
// "--lines" first the field holds several lines, written with each line break as "\n". Each
// further argument opens one more window with that title, behind the field.
#include <QApplication>
#include <QLineEdit>
#include <QList>
#include <QPlainTextEdit>
#include <QTextStream>
#include <cstdio>

namespace {
void report(QString text) {
  text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
  text.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
  std::fputs(("text: " + text + "\n").toUtf8().constData(), stdout);
  std::fflush(stdout);
}
}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("brevane-text-window"));
  int first = 1;
  const bool lines = argc > 1 && QByteArray(argv[1]) == "--lines";
  if (lines) ++first;
  QList<QWidget*> others;
  for (int i = first; i < argc; ++i) {
    auto* other = new QWidget;
    other->setWindowTitle(QString::fromLocal8Bit(argv[i]));
    other->resize(320, 200);
    other->show();
    others << other;
  }
  QLineEdit line;
  QPlainTextEdit page;
  QWidget& field = lines ? static_cast<QWidget&>(page) : static_cast<QWidget&>(line);
  if (lines) QObject::connect(&page, &QPlainTextEdit::textChanged, [&page] { report(page.toPlainText()); });
  else QObject::connect(&line, &QLineEdit::textChanged, [](const QString& text) { report(text); });
  field.setWindowTitle(QStringLiteral("Brevane Text Window"));
  field.resize(480, 120);
  field.show();
  field.activateWindow();
  field.setFocus();
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
  const int code = app.exec();
  qDeleteAll(others);
  return code;
}
