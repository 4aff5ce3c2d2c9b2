#pragma once
// The clipboard view's own global shortcut (Shift+Super+V unless the user chose another or
// removed it) and the start-up step of the clipboard view. The shortcut's three stored states
// live in `VisualClipboard::preferences().shortcut`: none (the default applies), empty (removed)
// or the chosen text. Main thread.
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/HotKeySpec.h"
#include "platform/x11/HotKey.h"

class ClipboardShortcut {
 public:
  static ClipboardShortcut& shared();

  // What a press does (the panel's clipboard toggle), set at start-up.
  std::function<void()> onPress;


  static HotKeySpec defaultSpec() { return {9, HotKeySpec::shift | HotKeySpec::command}; }  // Shift+Super+V

  // Drops the registration and makes it again from the preferences.
  void reload();
  // Stores and registers the shortcut (none removes it); the refusal sentence, or nothing. A
  // refused shortcut leaves the previous one stored and registered.
  std::optional<QString> set(const std::optional<HotKeySpec>& spec);
  std::optional<QString> conflict(const HotKeySpec& spec) const;
  // The shortcut in effect: nothing when removed or unreadable.
  std::optional<HotKeySpec> effective() const;
  bool isRegistered() const { return hotKey_ != nullptr; }
  const QString& problem() const { return problem_; }
  QString describe() const;

 private:
  ClipboardShortcut() = default;
  std::unique_ptr<HotKey> hotKey_;
  QString problem_;
};

namespace VisualClipboard {
// At the end of launching: the shortcut opens the clipboard view with `opening`; the screenshot
// watcher starts or stops by the preferences.
void start(std::function<void()> opening);
}  // namespace VisualClipboard
