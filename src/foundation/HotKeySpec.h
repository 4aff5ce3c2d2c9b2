#pragma once
// A keyboard shortcut: a virtual key code with modifier bits, in its stored text form
// ("shift+cmd+v") and its display form ("⇧⌘V"). Key codes and modifier bits follow the classic
// desktop key-code table, so stored shortcuts read the same everywhere.
#include <QString>
#include <Qt>
#include <cstdint>
#include <optional>

struct HotKeySpec {
  static constexpr uint32_t command = 0x100;
  static constexpr uint32_t shift = 0x200;
  static constexpr uint32_t option = 0x800;
  static constexpr uint32_t control = 0x1000;

  uint32_t keyCode = 0;
  uint32_t modifiers = 0;

  bool operator==(const HotKeySpec&) const = default;

  // The parser of the text form; nothing when the text is no shortcut.
  static std::optional<HotKeySpec> parse(const QString& text);
  // From a key press: nothing when the key has no name.
  static std::optional<HotKeySpec> fromKeyEvent(int qtKey, Qt::KeyboardModifiers modifiers);

  QString spec() const;
  QString display() const;
  static QString keyDisplay(uint32_t keyCode);
  // Why this may not be a global shortcut, or nothing when it may.
  std::optional<QString> refusalReason() const;

  static std::optional<QString> keyName(uint32_t keyCode);
  static std::optional<uint32_t> keyCodeNamed(const QString& name);
  static bool isFunctionKey(uint32_t keyCode);
  static std::optional<uint32_t> keyCodeForQtKey(int qtKey);

  static HotKeySpec optionSpace() { return {49, option}; }
};
