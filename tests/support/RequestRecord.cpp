/*
 * Records the requests that X clients send to a display, through the RECORD extension. Of its two
 * connections, control_ sets up, ends and frees the recording context, while data_ carries the
 * stream of recorded batches, which read() takes in on a thread of its own. take() splits a batch
 * into requests and appends them under lock_, where requests() and clear() reach them from other
 * threads. Call settle() before requests(), or the latest ones may still be on their way.
 */
#include "support/RequestRecord.h"

#include <xcb/record.h>
#include <xcb/res.h>
#include <xcb/xcb.h>

#include <QDeadlineTimer>
#include <QThread>
#include <bit>
#include <cstdlib>
#include <cstring>

namespace {
bool present(const xcb_query_extension_reply_t* extension) { return extension && extension->present; }

uint32_t word(const uint8_t* p) {
  uint32_t value;
  std::memcpy(&value, p, 4);
  return value;
}

// Gives 0 to 65535, low byte first, so callers cast signed fields to int16_t: the bytes ff ff read
// as 65535 and become -1.
int half(const uint8_t* p) { return p[0] | p[1] << 8; }
}  // namespace

RequestRecord::RequestRecord(const QString& display, Scope scope) {
  control_ = xcb_connect(display.toLatin1().constData(), nullptr);
  data_ = xcb_connect(display.toLatin1().constData(), nullptr);
  if (xcb_connection_has_error(control_) || xcb_connection_has_error(data_)) return;
  idMask_ = xcb_get_setup(control_)->resource_id_mask;
  if (!present(xcb_get_extension_data(control_, &xcb_record_id))) return;
  const QByteArray shm("MIT-SHM");
  xcb_query_extension_reply_t* extension = xcb_query_extension_reply(
      control_, xcb_query_extension(control_, uint16_t(shm.size()), shm.constData()), nullptr);
  if (extension && extension->present) shmMajor_ = extension->major_opcode;
  std::free(extension);

  context_ = xcb_generate_id(control_);
  xcb_record_range_t ranges[4]{};
  uint32_t rangeCount = 4;
  if (scope == Scope::everything) {
    // Every core request, and every request of every extension.
    ranges[0].core_requests = {1, 127};
    ranges[0].ext_requests = {{128, 255}, {0, 0xffff}};
    rangeCount = 1;
  } else {
    // Both ends of a range are included, so requests with opcodes between kMapWindow and
    // kConfigureWindow are recorded too.
    ranges[0].core_requests = {kMapWindow, kConfigureWindow};
    ranges[1].core_requests = {kGetInputFocus, kGetInputFocus};
    ranges[2].core_requests = {kPutImage, kGetImage};
    ranges[3].core_requests = {kGrabKey, kUngrabKey};
    if (shmMajor_) ranges[2].ext_requests = {{shmMajor_, shmMajor_}, {kShmGetImage, kShmGetImage}};
  }
  const xcb_record_client_spec_t everyone = XCB_RECORD_CS_ALL_CLIENTS;
  // Waits for the server's answer, so the context exists before data_ enables it; requests on two
  // connections have no order between them otherwise. The element header of 0 leaves out times and
  // sequence numbers, so a batch holds nothing but requests, as take() expects.
  xcb_generic_error_t* error = xcb_request_check(
      control_, xcb_record_create_context_checked(control_, context_, 0, 1, rangeCount, &everyone, ranges));
  if (error) {
    std::free(error);
    context_ = 0;
    return;
  }
  reader_ = std::thread([this] { read(); });
  // The stream has started once the server says so; a request made before may be missed.
  QDeadlineTimer deadline(10000);
  while (!started_ && !deadline.hasExpired()) QThread::msleep(10);
}

RequestRecord::~RequestRecord() {
  if (context_) {
    // Sent on control_, as data_ is taken up by the stream. The server then ends the stream,
    // read() returns and the join below completes.
    xcb_record_disable_context(control_, context_);
    xcb_flush(control_);
  }
  if (reader_.joinable()) reader_.join();
  if (context_) {
    xcb_record_free_context(control_, context_);
    xcb_flush(control_);
  }
  xcb_disconnect(data_);
  xcb_disconnect(control_);
}

std::vector<RequestRecord::Request> RequestRecord::requests() const {
  std::lock_guard guard(lock_);
  return requests_;
}

std::vector<uint32_t> RequestRecord::clientsOfProcess(qint64 pid) const {
  std::vector<uint32_t> clients;
  if (!present(xcb_get_extension_data(control_, &xcb_res_id))) return clients;
  xcb_res_client_id_spec_t spec{XCB_NONE, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
  xcb_res_query_client_ids_reply_t* reply =
      xcb_res_query_client_ids_reply(control_, xcb_res_query_client_ids(control_, 1, &spec), nullptr);
  if (!reply) return clients;
  for (auto it = xcb_res_query_client_ids_ids_iterator(reply); it.rem; xcb_res_client_id_value_next(&it)) {
    if (it.data->length < 4) continue;
    // The id given here is the client's resource base, the same value as Request::client, so the
    // two can be compared.
    if (qint64(*xcb_res_client_id_value_value(it.data)) == pid) clients.push_back(it.data->spec.client);
  }
  std::free(reply);
  return clients;
}

void RequestRecord::settle() {
  // Whatever the server carried out before is in by the time it answers this.
  std::free(xcb_get_input_focus_reply(control_, xcb_get_input_focus(control_), nullptr));
  // The recorded data comes over the other connection, so the reader thread gets a moment to take
  // it in.
  QThread::msleep(100);
}

void RequestRecord::clear() {
  // Done before the lock is taken, since take() needs it: requests already under way must land
  // before the list is emptied.
  settle();
  std::lock_guard guard(lock_);
  requests_.clear();
}

void RequestRecord::read() {
  const xcb_record_enable_context_cookie_t cookie = xcb_record_enable_context(data_, context_);
  for (;;) {
    xcb_record_enable_context_reply_t* reply = xcb_record_enable_context_reply(data_, cookie, nullptr);
    if (!reply) return;
    const uint8_t category = reply->category;
    if (category == 4) started_ = true;  // start of data
    if (category == 1)
      take(reply->xid_base, xcb_record_enable_context_data(reply), xcb_record_enable_context_data_length(reply));
    std::free(reply);
    if (category == 5) return;  // end of data
  }
}

// The requests of one batch from a client, one after another.
void RequestRecord::take(uint32_t client, const uint8_t* bytes, int length) {
  std::lock_guard guard(lock_);
  for (int at = 0; at + 4 <= length;) {
    const uint8_t* r = bytes + at;
    int size = half(r + 2) * 4;
    if (size == 0) size = int(word(r + 4)) * 4;  // a big request
    // A size that would not move forward, or a request running past the batch, ends the parsing;
    // requests already read are kept.
    if (size < 4 || at + size > length) return;
    Request request;
    request.major = r[0];
    request.minor = r[1];
    request.client = client;
    if (r[0] == kMapWindow && size >= 8) {
      request.window = word(r + 4);
    } else if (r[0] == kConfigureWindow && size >= 12) {
      request.window = word(r + 4);
      // The values follow in the order of the mask's bits: x, y, width, height, ...
      const unsigned mask = unsigned(half(r + 8));
      // The height comes after whichever of x, y and width are present. With mask 0xc, width and
      // height, one value precedes it, so it sits at 12 + 4 = 16.
      const int value = 12 + 4 * std::popcount(mask & 0x7u);
      if ((mask & 0x8u) && value + 4 <= size) request.height = int(word(r + value));
    } else if (r[0] == kPutImage && size >= 24) {
      request.window = word(r + 4);
      request.width = half(r + 12);
      request.height = half(r + 14);
      request.x = int16_t(half(r + 16));
    } else if (r[0] == kGrabKey && size >= 16) {
      request.window = word(r + 4);
      request.modifiers = uint16_t(half(r + 8));
      request.key = r[10];
    } else if (r[0] == kUngrabKey && size >= 12) {
      // UngrabKey carries its key in the second byte, while GrabKey keeps it at offset 10.
      request.key = r[1];
      request.window = word(r + 4);
      request.modifiers = uint16_t(half(r + 8));
    } else if ((r[0] == kGetImage || r[0] == shmMajor_) && size >= 16) {
      request.window = word(r + 4);
      request.x = int16_t(half(r + 8));
      request.width = half(r + 12);
    }
    requests_.push_back(request);
    at += size;
  }
}
