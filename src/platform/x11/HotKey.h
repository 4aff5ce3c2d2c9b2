#pragma once
// Every global shortcut of the program is one `HotKey`: a system-wide registration whose presses
// run a closure on the main thread. Releasing the object (destroying it) unregisters it.
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "foundation/HotKeySpec.h"

struct HotKeyError {
  enum class Kind { refused, failed, alreadyTaken };
  Kind kind = Kind::failed;
  QString reason;      // refused
  int32_t status = 0;  // failed

  static HotKeyError refused(QString reason) { return {Kind::refused, std::move(reason), 0}; }
  static HotKeyError failed(int32_t status) { return {Kind::failed, {}, status}; }
  static HotKeyError alreadyTaken() { return {Kind::alreadyTaken, {}, 0}; }

  QString message() const;
};

class HotKey {
 public:
  using Handler = std::function<void()>;

  // What registering gives: the registration, or why there is none.
  struct Made {
    std::unique_ptr<HotKey> hotKey;
    std::optional<HotKeyError> error;
  };

  // Registers the shortcut. A spec with a refusal reason never reaches the system and takes no
  // registration number.
  static Made make(const HotKeySpec& spec, Handler handler);
  ~HotKey();

  HotKey(const HotKey&) = delete;
  HotKey& operator=(const HotKey&) = delete;

  const HotKeySpec& spec() const { return spec_; }
  uint32_t id() const { return id_; }
  // Runs the handler at once, as a press does (the control channel's simulated press).
  void press() const;

  // The press dispatch: looks the registration number up on the main thread, later, so that a
  // registration released in the meantime does nothing.
  static void dispatchPress(uint32_t id);
  static uint32_t nextIDForTesting();

 private:
  HotKey(const HotKeySpec& spec, Handler handler, uint32_t id);

  HotKeySpec spec_;
  uint64_t ref_ = 0;
  uint32_t id_ = 0;
  Handler handler_;
};

// One raw registration held for the control channel so that a combination looks taken by
// another program; dropping it unregisters the combination.
class HotKeyReservation {
 public:
  // Signed "OTHR", number 9999. Nothing when the system refuses.
  static std::unique_ptr<HotKeyReservation> occupy(const HotKeySpec& spec);
  ~HotKeyReservation();

 private:
  explicit HotKeyReservation(uint64_t ref) : ref_(ref) {}
  uint64_t ref_ = 0;
};
