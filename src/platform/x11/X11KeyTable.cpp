#include "platform/x11/X11KeyTable.h"

namespace {
struct Row {
  uint32_t keyCode;
  uint32_t keysym;
};

// Letters and digits are their lower-case Latin-1 keysyms; the rest are the standard X keysyms.
constexpr Row kRows[] = {
    {0, 'a'},  {11, 'b'}, {8, 'c'},  {2, 'd'},  {14, 'e'}, {3, 'f'},  {5, 'g'},  {4, 'h'},  {34, 'i'},
    {38, 'j'}, {40, 'k'}, {37, 'l'}, {46, 'm'}, {45, 'n'}, {31, 'o'}, {35, 'p'}, {12, 'q'}, {15, 'r'},
    {1, 's'},  {17, 't'}, {32, 'u'}, {9, 'v'},  {13, 'w'}, {7, 'x'},  {16, 'y'}, {6, 'z'},
    {29, '0'}, {18, '1'}, {19, '2'}, {20, '3'}, {21, '4'}, {23, '5'}, {22, '6'}, {26, '7'}, {28, '8'},
    {25, '9'},
    {49, 0x0020},   // space
    {36, 0xff0d},   // Return
    {76, 0xff8d},   // KP_Enter
    {48, 0xff09},   // Tab
    {53, 0xff1b},   // Escape
    {51, 0xff08},   // BackSpace
    {117, 0xffff},  // Delete
    {115, 0xff50},  // Home
    {119, 0xff57},  // End
    {116, 0xff55},  // Prior
    {121, 0xff56},  // Next
    {123, 0xff51},  // Left
    {126, 0xff52},  // Up
    {124, 0xff53},  // Right
    {125, 0xff54},  // Down
    {27, '-'},  {24, '='}, {33, '['}, {30, ']'}, {42, '\\'}, {41, ';'}, {39, '\''}, {43, ','}, {47, '.'},
    {44, '/'},  {50, '`'},
    // F1 .. F20 are consecutive keysyms from 0xffbe.
    {122, 0xffbe}, {120, 0xffbf}, {99, 0xffc0},  {118, 0xffc1}, {96, 0xffc2},  {97, 0xffc3}, {98, 0xffc4},
    {100, 0xffc5}, {101, 0xffc6}, {109, 0xffc7}, {103, 0xffc8}, {111, 0xffc9}, {105, 0xffca},
    {107, 0xffcb}, {113, 0xffcc}, {106, 0xffcd}, {64, 0xffce},  {79, 0xffcf},  {80, 0xffd0},  {90, 0xffd1},
};
}  // namespace

namespace X11KeyTable {
uint32_t keysym(uint32_t keyCode) {
  for (const Row& row : kRows)
    if (row.keyCode == keyCode) return row.keysym;
  return 0;
}
}  // namespace X11KeyTable
