#pragma once
// What the presenter reports from the window, as plain structs: the form layer turns them into
// mouse and key calls, resizes and closes. Positions are client pixels.

#include <cstdint>

namespace present {

enum class TEventKind : uint8_t { MouseDown, MouseMove, MouseUp, MouseWheel, KeyDown, KeyUp, Resize, Close };

enum class TMouseButton : uint8_t { Left, Right, Middle };

// Modifier and button flags of an event.
inline constexpr uint32_t ShiftFlag = 1;
inline constexpr uint32_t AltFlag = 2;
inline constexpr uint32_t CtrlFlag = 4;
inline constexpr uint32_t LeftFlag = 8;
inline constexpr uint32_t RightFlag = 16;
inline constexpr uint32_t MiddleFlag = 32;
// The second press of a double click.
inline constexpr uint32_t DoubleFlag = 64;

// Virtual key codes of the keys a window reports (letters and digits are their upper-case ASCII).
inline constexpr uint16_t VkBack = 0x08;
inline constexpr uint16_t VkTab = 0x09;
inline constexpr uint16_t VkReturn = 0x0D;
inline constexpr uint16_t VkShift = 0x10;
inline constexpr uint16_t VkControl = 0x11;
inline constexpr uint16_t VkMenu = 0x12;
inline constexpr uint16_t VkEscape = 0x1B;
inline constexpr uint16_t VkSpace = 0x20;
inline constexpr uint16_t VkPrior = 0x21;
inline constexpr uint16_t VkNext = 0x22;
inline constexpr uint16_t VkEnd = 0x23;
inline constexpr uint16_t VkHome = 0x24;
inline constexpr uint16_t VkLeft = 0x25;
inline constexpr uint16_t VkUp = 0x26;
inline constexpr uint16_t VkRight = 0x27;
inline constexpr uint16_t VkDown = 0x28;
inline constexpr uint16_t VkInsert = 0x2D;
inline constexpr uint16_t VkDelete = 0x2E;
inline constexpr uint16_t VkF1 = 0x70;

struct TPresentEvent {
  TEventKind Kind = TEventKind::MouseMove;
  TMouseButton Button = TMouseButton::Left;
  uint32_t Shift = 0;
  float X = 0;
  float Y = 0;
  // One wheel notch is 120, positive away from the user.
  int WheelDelta = 0;
  // The new client size of a Resize.
  int ClientWidth = 0;
  int ClientHeight = 0;
  // A KeyDown or KeyUp: the virtual key code, or 0 for typed text, whose character is KeyChar.
  uint16_t Key = 0;
  char32_t KeyChar = 0;
};

// A view of 32-bit pixels laid out B, G, R, A in memory, rows AStride bytes apart.
struct TPixels {
  const void* Data = nullptr;
  int Width = 0;
  int Height = 0;
  int Stride = 0;
};

} // namespace present
