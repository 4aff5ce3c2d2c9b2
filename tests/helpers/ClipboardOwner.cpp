// A tiny desktop program for the tests: it puts a text on the X11 clipboard, with the password
// managers' hint when asked ("--secret"), says "ready" and keeps serving it until it is ended.
// "--bytes <n>" serves a text of n letters instead of the argument (the toolkit hands a large one
// over in INCR pieces, announcing its size first), and every request for the text is reported as
// a line "asked <type>". With "--crlf-forms" it serves the text as a GTK editor does: the UTF-8
// string (UTF8_STRING, and Qt's own text/plain) as typed, its "text/plain;charset=utf-8" form
// with CRLF line ends. With "--html" and "--png" it also offers the text in bold as HTML and a
// small PNG picture beside it, as an editor's copy of a passage with a picture in it does.
#include <QBuffer>
#include <QClipboard>
#include <QColor>
#include <QImage>
#include <QGuiApplication>
#include <QMimeData>
#include <cstdio>

namespace {
class ReportingMimeData : public QMimeData {
 protected:
  QVariant retrieveData(const QString& type, QMetaType preferred) const override {
    std::printf("asked %s\n", type.toUtf8().constData());
    std::fflush(stdout);
    return QMimeData::retrieveData(type, preferred);
  }
};
}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  const QStringList args = QCoreApplication::arguments();
  if (args.size() < 2) return 2;
  auto* mime = new ReportingMimeData;
  const qsizetype bytes = args.indexOf(QStringLiteral("--bytes"));
  if (bytes > 0 && bytes + 1 < args.size())
    mime->setText(QString(args.at(bytes + 1).toLongLong(), u'x'));
  else
    mime->setText(args.at(1));
  if (args.contains(QStringLiteral("--crlf-forms"))) {
    QString crlf = args.at(1);
    crlf.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    mime->setData(QStringLiteral("text/plain;charset=utf-8"), crlf.toUtf8());
  }
  if (args.contains(QStringLiteral("--secret"))) mime->setData(QStringLiteral("x-kde-passwordManagerHint"), "secret");
  if (args.contains(QStringLiteral("--html")))
    mime->setData(QStringLiteral("text/html"), "<b>" + args.at(1).toUtf8() + "</b>");
  if (args.contains(QStringLiteral("--png"))) {
    QImage picture(4, 3, QImage::Format_RGB32);
    picture.fill(QColor(200, 30, 60));
    QBuffer png;
    png.open(QIODevice::WriteOnly);
    picture.save(&png, "PNG");
    mime->setData(QStringLiteral("image/png"), png.data());
  }
  QGuiApplication::clipboard()->setMimeData(mime, QClipboard::Clipboard);
  std::printf("ready\n");
  std::fflush(stdout);
  return app.exec();
}
