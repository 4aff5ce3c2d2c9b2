// Text recognition of what real programs show, on a private X server: a terminal and a text
// editor draw the text, and the screen's pixels are cropped as a dragged region hands them over.
// The same drawing makes the screen-text fixtures (see WritesScreenTextFixtures).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include "platform/files/TextRecognition.h"
#include "support/TestEnvironment.h"
#include "support/TestPrograms.h"
#include "support/WaitFor.h"
#include "support/XvfbServer.h"

namespace {
QProcessEnvironment onDisplay(const XvfbServer& server) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("DISPLAY"), server.display());
  return environment;
}

bool installed(const char* tool) { return !QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(); }

// Where a program of ours draws: the top left of the screen, where it is placed with no window
// manager to move it.
const QRect kDrawn(0, 0, 960, 420);

// The bounding rectangle of everything within `area` that is not its ground (the colour of its
// top left pixel).
QRect inkBox(const QImage& picture, const QRect& area) {
  const QRgb ground = picture.pixel(area.topLeft());
  QRect box;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (picture.pixel(x, y) != ground) box |= QRect(x, y, 1, 1);
  return box;
}

// The run of pixels of the colour at `from` that holds it, along a row or a column.
QRect groundAround(const QImage& picture, QPoint from) {
  const QRgb ground = picture.pixel(from);
  int left = from.x(), right = from.x(), top = from.y(), bottom = from.y();
  while (left > 0 && picture.pixel(left - 1, from.y()) == ground) --left;
  while (right + 1 < picture.width() && picture.pixel(right + 1, from.y()) == ground) ++right;
  while (top > 0 && picture.pixel(from.x(), top - 1) == ground) --top;
  while (bottom + 1 < picture.height() && picture.pixel(from.x(), bottom + 1) == ground) ++bottom;
  return QRect(QPoint(left, top), QPoint(right, bottom));
}

// The screen once a program has drawn on it: two pictures in a row alike, with ink in them.
QImage drawn(const XvfbServer& server, int leastInk) {
  QImage last;
  QImage settled;
  waitFor(
      [&] {
        QThread::msleep(250);
        const QImage now = server.picture(kDrawn);
        const bool same = !now.isNull() && now == last;
        last = now;
        if (!same) return false;
        int ink = 0;
        const QRgb ground = now.pixel(kDrawn.width() - 1, kDrawn.height() - 1);
        for (int y = 0; y < now.height(); ++y)
          for (int x = 0; x < now.width(); ++x) ink += now.pixel(x, y) != ground;
        if (ink < leastInk) return false;
        settled = now;
        return true;
      },
      60000);
  return settled;
}

// What a region dragged over `box` within `within` gets, `margin` pixels around the text.
QImage region(const QImage& screen, const QRect& box, const QRect& within, int margin) {
  return screen.copy(box.adjusted(-margin, -margin, margin, margin).intersected(within));
}

// The lines as xterm shows them with the font arguments, the caret on the line below them.
QImage terminalPicture(const XvfbServer& server, const QStringList& lines, const QStringList& font, int margin) {
  const QString folder = TestEnvironment::makeFolder(QStringLiteral("terminal-text"));
  QFile file(folder + QStringLiteral("/lines.txt"));
  if (!file.open(QIODevice::WriteOnly)) return {};
  file.write((lines.join(u'\n') + u'\n').toUtf8());
  file.close();
  QProcess terminal;
  terminal.setProcessEnvironment(onDisplay(server));
  terminal.start(QStringLiteral("xterm"), QStringList{QStringLiteral("-geometry"), QStringLiteral("90x%1+0+0").arg(lines.size() + 2)} +
                                              font +
                                              QStringList{QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"),
                                                          QStringLiteral("cat \"$0\"; exec sleep 600"), file.fileName()});
  if (!terminal.waitForStarted(10000)) return {};
  // The pointer over the window gives it the keyboard, as the terminal a user reads from has: its
  // caret is a filled block then.
  QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("sleep 1; DISPLAY=%1 xdotool mousemove 300 20").arg(server.display())});
  const QImage screen = drawn(server, 20 * int(lines.size()));
  terminal.kill();
  terminal.waitForFinished(5000);
  if (screen.isNull()) return {};
  // Inside the window's border and the terminal's own margin, which is its ground.
  const QRect inside = groundAround(screen, QPoint(2, 2));
  return region(screen, inkBox(screen, inside), inside, margin);
}

// The lines in a text editor (Mousepad) in a proportional font: the region holds the editor's
// text alone, none of its menus.
QImage editorPicture(const XvfbServer& server, const QStringList& lines, const QString& font, int margin) {
  const QString home = TestEnvironment::makeFolder(QStringLiteral("editor-text"));
  QDir().mkpath(home + QStringLiteral("/.config/glib-2.0/settings"));
  QFile settings(home + QStringLiteral("/.config/glib-2.0/settings/keyfile"));
  QFile file(home + QStringLiteral("/lines.txt"));
  if (!settings.open(QIODevice::WriteOnly) || !file.open(QIODevice::WriteOnly)) return {};
  settings.write(QStringLiteral("[org/xfce/mousepad/preferences/view]\nuse-default-monospace-font=false\n"
                                "font-name='%1'\nshow-line-numbers=false\n")
                     .arg(font)
                     .toUtf8());
  settings.close();
  file.write((lines.join(u'\n') + u'\n').toUtf8());
  file.close();
  QProcessEnvironment environment = onDisplay(server);
  environment.insert(QStringLiteral("HOME"), home);
  environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
  environment.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
  environment.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
  QProcess editor;
  editor.setProcessEnvironment(environment);
  editor.start(QStringLiteral("mousepad"), {QStringLiteral("--disable-server"), file.fileName()});
  if (!editor.waitForStarted(10000)) return {};
  const QImage screen = drawn(server, 20 * int(lines.size()));
  editor.kill();
  editor.waitForFinished(5000);
  if (screen.isNull()) return {};
  // The text's own ground is pure white, where the menus' and bars' is not: it is the white
  // around a point right of the text and low in the window, which no line reaches.
  const QRect text = groundAround(screen, QPoint(600, 300));
  return region(screen, inkBox(screen, text), text, margin);
}

int darkPixels(const QImage& image) {
  int dark = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) dark += qGray(image.pixel(x, y)) < 128;
  return dark;
}

// Three lines in xterm's own bitmap font, nine pixels to a capital letter, read from a region
// dragged over them: each line as written, where the picture at its own size read as junk.
TEST(TextRecognitionDesktop, ATerminalsSmallBitmapTextReadsAsWritten) {
  if (!XvfbServer::available()) GTEST_SKIP() << "Xvfb is not installed";
  if (!installed("xterm")) GTEST_SKIP() << "xterm is needed";
  XvfbServer server;
  ASSERT_TRUE(server.started());
  QProcess terminal;
  terminal.setProcessEnvironment(onDisplay(server));
  // The cursor is hidden, so the region holds only the text.
  terminal.start(QStringLiteral("xterm"),
                 {QStringLiteral("-geometry"), QStringLiteral("70x6+0+0"), QStringLiteral("-e"), QStringLiteral("sh"),
                  QStringLiteral("-c"),
                  QStringLiteral("printf '\\033[?25lgit status --short\\nBuild finished: 442 targets\\n"
                                 "Deployed 3 services at 14:05\\n'; exec sleep 120")});
  ASSERT_TRUE(terminal.waitForStarted(10000));
  // Inside the window's one-pixel border, as a region dragged over the text.
  const QRect area(1, 1, 424, 50);
  // Drawn once its third line is (dark pixels where that line stands) and nothing changes any more.
  ASSERT_TRUE(waitFor([&] { return darkPixels(server.picture(QRect(0, 30, 300, 14))) > 40; }, 30000))
      << "the terminal never showed its text";
  const QImage picture = drawn(server, 100).copy(area);
  ASSERT_EQ(picture.size(), area.size());

  const TextRecognition::Outcome read = TextRecognition::recognize(picture);
  EXPECT_EQ(read.error, QString());
  EXPECT_EQ(read.lines, (QStringList{QStringLiteral("git status --short"), QStringLiteral("Build finished: 442 targets"),
                                     QStringLiteral("Deployed 3 services at 14:05")}));
  terminal.kill();
  terminal.waitForFinished(5000);
}

// Makes the pictures of tests/fixtures/screen-text from its two lists of lines, ten lines to a
// picture, in every font the recognition tests read: run with BREVANE_WRITE_SCREEN_TEXT set to
// the folder they go to (or that holds the lines of a fresh set). Needs xterm, Mousepad and the fonts of scripts/install-deps.
TEST(TextRecognitionDesktop, WritesScreenTextFixtures) {
  const QString out = qEnvironmentVariable("BREVANE_WRITE_SCREEN_TEXT");
  if (out.isEmpty()) GTEST_SKIP() << "set BREVANE_WRITE_SCREEN_TEXT to a folder to make the screen-text fixtures";
  ASSERT_TRUE(XvfbServer::available() && installed("xterm") && installed("mousepad"));
  XvfbServer server;
  ASSERT_TRUE(server.started());
  QDir().mkpath(out);
  struct Font {
    QString name;
    QStringList terminal;  // xterm's font arguments, or
    QString editor;        // the editor's font
  };
  QList<Font> fonts{{QStringLiteral("xterm-fixed"), {}, {}},
                    {QStringLiteral("xterm-fixed-reverse"), {QStringLiteral("-rv")}, {}},
                    {QStringLiteral("xterm-9x15"), {QStringLiteral("-fn"), QStringLiteral("9x15")}, {}}};
  for (const QString& family : {QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Liberation Mono")})
    for (int points = 7; points <= 12; ++points)
      fonts.append({QStringLiteral("xterm-%1-%2pt").arg(family.toLower().replace(u' ', u'-')).arg(points),
                    {QStringLiteral("-fa"), family, QStringLiteral("-fs"), QString::number(points)},
                    {}});
  fonts.append({QStringLiteral("editor-dejavu-sans-10pt"), {}, QStringLiteral("DejaVu Sans 10")});
  fonts.append({QStringLiteral("editor-liberation-sans-11pt"), {}, QStringLiteral("Liberation Sans 11")});
  int made = 0;
  // A folder that holds a fresh.txt gets a fresh set of its lines instead, for the recognition
  // tests to read with BREVANE_SCREEN_TEXT_FROM.
  const bool fresh = QFile::exists(out + QStringLiteral("/fresh.txt"));
  const QStringList halves = fresh ? QStringList{QStringLiteral("fresh")} : QStringList{QStringLiteral("tuned"), QStringLiteral("held-out")};
  for (const QString& half : halves) {
    QFile list((fresh ? out + u'/' : QStringLiteral(BREVANE_TEST_FIXTURES "/screen-text/")) + half + QStringLiteral(".txt"));
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(list.readAll()).split(u'\n', Qt::SkipEmptyParts);
    for (const Font& font : fonts)
      for (qsizetype part = 0; part * 10 < lines.size(); ++part) {
        // Regions are dragged loosely or tightly.
        const int margin = 2 + int((made * 5) % 9);
        const QStringList shown = lines.mid(part * 10, 10);
        const QImage picture = font.editor.isEmpty() ? terminalPicture(server, shown, font.terminal, margin)
                                                     : editorPicture(server, shown, font.editor, margin);
        ASSERT_FALSE(picture.isNull()) << font.name.toStdString();
        ASSERT_TRUE(picture.save(QStringLiteral("%1/%2-%3-%4.png").arg(out, font.name, half).arg(part + 1)));
        ++made;
      }
  }
}
}  // namespace
