#include "support/XvfbServer.h"

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include "support/TestEnvironment.h"

bool XvfbServer::available() { return !QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty(); }

namespace {
// Whether a client can open the display: now and then, with many servers starting and ending at
// once, a number a server reported is not reachable by the time a client comes.
bool reachable(const QString& display) {
  xcb_connection_t* c = xcb_connect(display.toLatin1().constData(), nullptr);
  const bool ok = !xcb_connection_has_error(c);
  xcb_disconnect(c);
  return ok;
}
}  // namespace

XvfbServer::XvfbServer() {
  if (!available()) return;
  for (int attempt = 0; attempt < 3 && !started_; ++attempt) start();
}

void XvfbServer::start() {
  // -noreset: a server resets when its last client leaves, and a client connecting during the reset
  // is dropped; the probe below would otherwise be such a last client.
  // The server picks a free display number itself (its lock files make that safe when several
  // tests start servers at once) and writes it to its standard output.
  // Looking for a free number, the server says "server already running" of each taken one before
  // it goes on to the next: what it says goes to a file, shown only when it does not start.
  const QString said = TestEnvironment::makeFolder(QStringLiteral("xvfb")) + QStringLiteral("/stderr");
  auto process = std::make_unique<QProcess>();
  process->setStandardErrorFile(said);
  process->start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                          QStringLiteral("0"), QStringLiteral("1280x800x24"),
                                          QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")});
  const auto fail = [&] {
    process->kill();
    process->waitForFinished(2000);
    QFile log(said);
    if (log.open(QIODevice::ReadOnly)) std::fprintf(stderr, "Xvfb did not start:\n%s\n", log.readAll().constData());
  };
  if (!process->waitForStarted(5000)) return fail();
  QByteArray written;
  while (!written.contains('\n') && process->state() == QProcess::Running && process->waitForReadyRead(15000))
    written += process->readAllStandardOutput();
  bool ok = false;
  const int number = written.trimmed().toInt(&ok);
  const QString display = QStringLiteral(":%1").arg(number);
  if (!ok || process->state() != QProcess::Running || !reachable(display)) return fail();
  display_ = display;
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
  QProcessEnvironment environment = TestEnvironment::desktopProgram(root, display_, storeSuffix);
  environment.insert(QStringLiteral("BREVANE_SPOTLIGHT_SHORTCUT"), QStringLiteral("off"));
  environment.remove(QStringLiteral("BREVANE_CONTROL"));
  environment.remove(QStringLiteral("BREVANE_HEADLESS"));
  return environment;
}

QImage XvfbServer::picture(const QRect& area) const {
  xcb_connection_t* c = xcb_connect(display_.toLatin1().constData(), nullptr);
  QImage image;
  if (!xcb_connection_has_error(c) && !area.isEmpty()) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_get_image_reply_t* reply =
        xcb_get_image_reply(c,
                            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, int16_t(area.x()), int16_t(area.y()),
                                          uint16_t(area.width()), uint16_t(area.height()), ~0u),
                            nullptr);
    // A 24-bit screen comes as 32-bit words whose top byte the server leaves at 0, where RGB32
    // has 0xff.
    if (reply && xcb_get_image_data_length(reply) >= area.width() * area.height() * 4) {
      image = QImage(area.size(), QImage::Format_RGB32);
      const auto* words = reinterpret_cast<const uint32_t*>(xcb_get_image_data(reply));
      for (int y = 0; y < area.height(); ++y) {
        auto* line = reinterpret_cast<uint32_t*>(image.scanLine(y));
        for (int x = 0; x < area.width(); ++x) line[x] = words[size_t(y) * size_t(area.width()) + size_t(x)] | 0xff000000u;
      }
    }
    std::free(reply);
  }
  xcb_disconnect(c);
  return image;
}

void XvfbServer::paintDesktop(const QImage& tile) const {
  xcb_connection_t* c = xcb_connect(display_.toLatin1().constData(), nullptr);
  if (!xcb_connection_has_error(c) && !tile.isNull()) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const QImage words = tile.convertToFormat(QImage::Format_RGB32);
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    xcb_create_pixmap(c, screen->root_depth, pixmap, screen->root, uint16_t(words.width()), uint16_t(words.height()));
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, pixmap, 0, nullptr);
    // A row at a time, well within the largest request.
    for (int y = 0; y < words.height(); ++y)
      xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, uint16_t(words.width()), 1, 0, int16_t(y), 0,
                    screen->root_depth, uint32_t(words.width() * 4), words.constScanLine(y));
    xcb_change_window_attributes(c, screen->root, XCB_CW_BACK_PIXMAP, &pixmap);
    xcb_clear_area(c, 0, screen->root, 0, 0, 0, 0);
    // The root window keeps the picture once the connection has gone.
    xcb_free_gc(c, gc);
    xcb_free_pixmap(c, pixmap);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  }
  xcb_disconnect(c);
}
