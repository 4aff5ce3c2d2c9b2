#pragma once
// Every client's requests to map, move or size a window, to ask where the keyboard is (the round
// trip a client makes to wait for the server), to put or read pixels, and to take or let go of a
// key, in the order the server carried them out (the RECORD extension), each with the client it
// came from; or, on request, every request of every client.
#include <QString>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

struct xcb_connection_t;

class RequestRecord {
 public:
  static constexpr uint8_t kMapWindow = 8, kConfigureWindow = 12, kGrabKey = 33, kUngrabKey = 34,
                           kGetInputFocus = 43, kPutImage = 72, kGetImage = 73, kChangeKeyboardMapping = 100,
                           kShmGetImage = 4;

  struct Request {
    uint8_t major = 0, minor = 0;
    uint32_t client = 0;  // the client's resource base: what every id it makes begins with
    uint32_t window = 0;  // the window mapped, configured or drawn into, or the drawable read
    int x = 0, width = 0;
    int height = -1;  // the height a window is given or an image has, where the request says
    uint8_t key = 0;         // the key code grabbed or let go
    uint16_t modifiers = 0;  // with these modifiers
  };

  enum class Scope { listed, everything };
  explicit RequestRecord(const QString& display, Scope scope = Scope::listed);
  ~RequestRecord();
  RequestRecord(const RequestRecord&) = delete;
  RequestRecord& operator=(const RequestRecord&) = delete;

  bool recording() const { return started_; }
  uint8_t shmMajor() const { return shmMajor_; }
  // The client that made a window or other resource with this id.
  uint32_t clientOf(uint32_t id) const { return id & ~idMask_; }
  // The clients the process has connected to the server now (X-Resource), by the resource bases
  // that `Request::client` holds.
  std::vector<uint32_t> clientsOfProcess(qint64 pid) const;
  std::vector<Request> requests() const;
  // Waits until everything the server carried out before has come in.
  void settle();
  // Forgets what was recorded, once everything the server carried out before has come in.
  void clear();

 private:
  void read();
  void take(uint32_t client, const uint8_t* bytes, int length);

  xcb_connection_t* control_ = nullptr;
  xcb_connection_t* data_ = nullptr;
  uint32_t context_ = 0;
  uint32_t idMask_ = 0;
  uint8_t shmMajor_ = 0;
  std::thread reader_;
  std::atomic<bool> started_{false};
  mutable std::mutex lock_;
  std::vector<Request> requests_;
};
