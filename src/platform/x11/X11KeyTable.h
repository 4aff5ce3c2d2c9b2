#pragma once
// The X keysym of each key code of the shortcut table, and the keysyms of the modifier keys.
// Key codes are the classic desktop key codes that `HotKeySpec` stores.
#include <cstdint>

namespace X11KeyTable {
// 0 when the key code has no keysym here.
uint32_t keysym(uint32_t keyCode);

inline constexpr uint32_t shiftL = 0xffe1, shiftR = 0xffe2, controlL = 0xffe3, controlR = 0xffe4;
inline constexpr uint32_t metaL = 0xffe7, metaR = 0xffe8, altL = 0xffe9, altR = 0xffea;
inline constexpr uint32_t superL = 0xffeb, superR = 0xffec, hyperL = 0xffed, hyperR = 0xffee;
inline constexpr uint32_t numLock = 0xff7f, scrollLock = 0xff14;
}  // namespace X11KeyTable
