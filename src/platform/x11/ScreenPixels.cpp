#include "platform/x11/ScreenPixels.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <QMetaObject>
#include <QThread>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "foundation/Testing.h"
#include "platform/x11/X11Connection.h"

// One piece of shared memory, attached by us and by the server.
struct ScreenPixels::Segment {
  xcb_shm_seg_t id = 0;
  int shmid = -1;
  void* memory = nullptr;
  size_t size = 0;
  // The server's answer to the attachment, read once; until then the name stays, for the server
  // finds the memory by it.
  unsigned int attachment = 0;

  ~Segment() {
    X11Connection* x = X11Connection::shared();
    if (x && id) {
      if (attachment) xcb_discard_reply(x->connection(), attachment);
      xcb_shm_detach(x->connection(), id);
      xcb_flush(x->connection());
    }
    if (memory) shmdt(memory);
    if (shmid >= 0) shmctl(shmid, IPC_RMID, nullptr);
  }

  // Whether the server attached it; afterwards only the attachments hold it, so it goes with the
  // program however it ends.
  bool attached(xcb_connection_t* c) {
    if (!attachment) return true;
    xcb_generic_error_t* error = xcb_request_check(c, xcb_void_cookie_t{attachment});
    attachment = 0;
    const bool ok = error == nullptr;
    std::free(error);
    if (ok && shmid >= 0) {
      shmctl(shmid, IPC_RMID, nullptr);
      shmid = -1;
    }
    return ok;
  }
};

namespace {
struct Server {
  bool checked = false;
  bool usable = false;  // 32-bit pixels in the order RGB32 keeps them
  bool sharedMemory = false;
  QRect root;
};

Server& server() {
  static Server s;
  if (s.checked) return s;
  X11Connection* x = X11Connection::shared();
  if (!x || !x->isValid() || Testing::isHeadless()) return s;
  s.checked = true;
  xcb_connection_t* c = x->connection();
  const xcb_setup_t* setup = xcb_get_setup(c);
  const xcb_screen_t* screen = nullptr;
  for (auto it = xcb_setup_roots_iterator(setup); it.rem; xcb_screen_next(&it))
    if (it.data->root == x->root()) screen = it.data;
  if (!screen) return s;
  s.root = QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels);
  int bitsPerPixel = 0;
  for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem; xcb_format_next(&formats))
    if (formats.data->depth == screen->root_depth) bitsPerPixel = formats.data->bits_per_pixel;
  const xcb_visualtype_t* visual = nullptr;
  for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem && !visual; xcb_depth_next(&depths))
    for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem; xcb_visualtype_next(&visuals))
      if (visuals.data->visual_id == screen->root_visual) {
        visual = visuals.data;
        break;
      }
  const bool littleEndian = QSysInfo::ByteOrder == QSysInfo::LittleEndian;
  s.usable = bitsPerPixel == 32 && visual && visual->red_mask == 0xff0000 && visual->green_mask == 0xff00 &&
             visual->blue_mask == 0xff &&
             setup->image_byte_order == (littleEndian ? XCB_IMAGE_ORDER_LSB_FIRST : XCB_IMAGE_ORDER_MSB_FIRST);
  if (!s.usable) return s;
  xcb_shm_query_version_reply_t* version = xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr);
  s.sharedMemory = version != nullptr;
  std::free(version);
  return s;
}

// The memory kept between pictures: making it costs system calls and a request. Pictures may be
// taken on other threads, which hand it back from there.
std::mutex spareLock;
std::unique_ptr<ScreenPixels::Segment>& spare() {
  static std::unique_ptr<ScreenPixels::Segment> kept;
  return kept;
}

std::unique_ptr<ScreenPixels::Segment> segmentOf(size_t size) {
  {
    std::lock_guard guard(spareLock);
    std::unique_ptr<ScreenPixels::Segment>& kept = spare();
    if (kept && kept->size >= size) return std::move(kept);
  }
  X11Connection* x = X11Connection::shared();
  auto made = std::make_unique<ScreenPixels::Segment>();
  made->shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  if (made->shmid < 0) return nullptr;
  made->memory = shmat(made->shmid, nullptr, 0);
  if (made->memory == reinterpret_cast<void*>(-1)) {
    made->memory = nullptr;
    return nullptr;
  }
  made->size = size;
  made->id = xcb_generate_id(x->connection());
  made->attachment = xcb_shm_attach_checked(x->connection(), made->id, uint32_t(made->shmid), 0).sequence;
  return made;
}

void keepForLater(std::unique_ptr<ScreenPixels::Segment> segment) {
  std::lock_guard guard(spareLock);
  std::unique_ptr<ScreenPixels::Segment>& kept = spare();
  if (!kept || kept->size < segment->size) kept = std::move(segment);
}

bool haveSpare() {
  std::lock_guard guard(spareLock);
  return spare() != nullptr;
}

// A server on another machine cannot reach our memory: once it refused, pictures come as replies.
std::atomic<bool> sharedMemoryRefused{false};

// The server leaves the byte above the colour at 0, where RGB32 promises 0xff to whoever draws or
// shrinks the picture (read as alpha, a screen of 0 there is a transparent one): it is set in
// the same pass that copies the pixels out of the server's memory.
QImage pictureOf(const void* data, size_t length, const QRect& area) {
  const int width = area.width(), height = area.height();
  if (length < size_t(width) * 4 * size_t(height)) return {};
  QImage image(width, height, QImage::Format_RGB32);
  if (image.isNull()) return {};
  const auto* from = static_cast<const uint32_t*>(data);
  uchar* bits = image.bits();
  const qsizetype stride = image.bytesPerLine();
  for (int y = 0; y < height; ++y) {
    const uint32_t* in = from + size_t(y) * size_t(width);
    auto* out = reinterpret_cast<uint32_t*>(bits + y * stride);
    for (int x = 0; x < width; ++x) out[x] = in[x] | 0xff000000u;
  }
  return image;
}

QImage throughReply(xcb_connection_t* c, unsigned int sequence, const QRect& area) {
  xcb_get_image_reply_t* reply = xcb_get_image_reply(c, xcb_get_image_cookie_t{sequence}, nullptr);
  if (!reply) return {};
  const QImage image = pictureOf(xcb_get_image_data(reply), size_t(xcb_get_image_data_length(reply)), area);
  std::free(reply);
  return image;
}

unsigned int askByReply(xcb_connection_t* c, xcb_window_t root, const QRect& area) {
  return xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, int16_t(area.x()), int16_t(area.y()),
                       uint16_t(area.width()), uint16_t(area.height()), ~0u)
      .sequence;
}
}  // namespace

void ScreenPixels::prepare() {
  const Server& s = server();
  if (!s.usable || !s.sharedMemory || sharedMemoryRefused || haveSpare()) return;
  X11Connection* x = X11Connection::shared();
  std::unique_ptr<Segment> segment = segmentOf(size_t(s.root.width()) * size_t(s.root.height()) * 4);
  if (!segment) return;
  if (!segment->attached(x->connection())) {
    sharedMemoryRefused = true;
    return;
  }
  keepForLater(std::move(segment));
}

std::unique_ptr<ScreenPixels> ScreenPixels::request(const QRect& wanted) {
  X11Connection* x = X11Connection::shared();
  const Server& s = server();
  if (!x || !s.usable) return nullptr;
  const QRect area = wanted.intersected(s.root);
  if (area.isEmpty()) return nullptr;
  xcb_connection_t* c = x->connection();

  std::unique_ptr<ScreenPixels> pixels(new ScreenPixels);
  pixels->area_ = area;
  if (s.sharedMemory && !sharedMemoryRefused)
    pixels->shared_ = segmentOf(size_t(area.width()) * size_t(area.height()) * 4);
  if (pixels->shared_) {
    pixels->sequence_ = xcb_shm_get_image(c, x->root(), int16_t(area.x()), int16_t(area.y()), uint16_t(area.width()),
                                          uint16_t(area.height()), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                                          pixels->shared_->id, 0)
                            .sequence;
  } else {
    pixels->sequence_ = askByReply(c, x->root(), area);
  }
  xcb_flush(c);
  return pixels;
}

ScreenPixels::~ScreenPixels() {
  X11Connection* x = X11Connection::shared();
  if (!taken_ && x) xcb_discard_reply(x->connection(), sequence_);
  // A picture not taken may still be on its way into the memory: that memory is not used again.
  if (shared_ && taken_) keepForLater(std::move(shared_));
}

QImage ScreenPixels::take() {
  if (taken_) return image_;
  taken_ = true;
  X11Connection* x = X11Connection::shared();
  if (!x) return {};
  xcb_connection_t* c = x->connection();
  if (!shared_) {
    image_ = throughReply(c, sequence_, area_);
  } else {
    xcb_shm_get_image_reply_t* reply = xcb_shm_get_image_reply(c, xcb_shm_get_image_cookie_t{sequence_}, nullptr);
    const bool attached = shared_->attached(c);
    if (reply && attached) image_ = pictureOf(shared_->memory, shared_->size, area_);
    std::free(reply);
    if (!attached) {
      // Asked again the ordinary way, this once waiting for it.
      sharedMemoryRefused = true;
      shared_.reset();
      image_ = throughReply(c, askByReply(c, x->root(), area_), area_);
    }
  }
  if (QThread::currentThread() == x->thread()) {
    x->flushAndDispatch();
  } else {
    // A global key may have come in with the reply: it must not wait for the next one.
    QMetaObject::invokeMethod(x, [x] { x->flushAndDispatch(); }, Qt::QueuedConnection);
  }
  return image_;
}
