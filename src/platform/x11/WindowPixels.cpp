#include "platform/x11/WindowPixels.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWindow>
#include <cstdlib>

namespace {
xcb_connection_t* toolkitConnection() {
  // None once the application object is gone: an orb may outlive it at the program's end.
  if (!qGuiApp || QGuiApplication::platformName() != u"xcb") return nullptr;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 ? x11->connection() : nullptr;
}
}  // namespace

WindowPixels::WindowPixels(QWindow* window) {
  if (window && window->handle()) window_ = uint64_t(window->winId());
}

WindowPixels::~WindowPixels() {
  xcb_connection_t* c = toolkitConnection();
  if (c && gc_) {
    xcb_free_gc(c, gc_);
    xcb_flush(c);
  }
}

bool WindowPixels::put(const QImage& image, const QPoint& at) {
  // The toolkit's own connection: the frame then comes after whatever the toolkit has asked of
  // the window (mapped, moved, painted), in the order the server carries requests out.
  xcb_connection_t* c = toolkitConnection();
  if (!usable_ || !c || !window_ || image.isNull()) return false;
  if (!gc_) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    // 32-bit pixels as the image holds them, lowest byte first.
    usable_ = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    xcb_get_geometry_reply_t* geometry =
        usable_ ? xcb_get_geometry_reply(c, xcb_get_geometry(c, xcb_drawable_t(window_)), nullptr) : nullptr;
    usable_ = geometry && (geometry->depth == 24 || geometry->depth == 32);
    if (usable_) {
      depth_ = geometry->depth;
      for (xcb_format_iterator_t f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
        if (f.data->depth == depth_) usable_ = f.data->bits_per_pixel == 32;
    }
    std::free(geometry);
    if (!usable_) return false;
    gc_ = xcb_generate_id(c);
    xcb_create_gc(c, gc_, xcb_drawable_t(window_), 0, nullptr);
  }
  const QImage pixels = image.format() == QImage::Format_ARGB32_Premultiplied || image.format() == QImage::Format_RGB32
                            ? image
                            : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const uint32_t bytes = uint32_t(pixels.bytesPerLine()) * uint32_t(pixels.height());
  // One request, within what the server takes (its maximum is counted in 4-byte words).
  if (pixels.bytesPerLine() != pixels.width() * 4 || bytes + 64 > uint64_t(xcb_get_maximum_request_length(c)) * 4)
    return false;
  xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, xcb_drawable_t(window_), gc_, uint16_t(pixels.width()),
                uint16_t(pixels.height()), int16_t(at.x()), int16_t(at.y()), 0, depth_, bytes, pixels.constBits());
  xcb_flush(c);
  return true;
}
