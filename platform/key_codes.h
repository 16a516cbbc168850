// The key vocabulary of the platform seam: virtual key codes and modifier flag bits in the
// numbering the controller was designed around (the Apple ANSI layout and its event flags).
// The desktop layer translates its own key events into these numbers, and these numbers back
// into its own synthetic keys, so the controller never sees a desktop-specific key.
#pragma once

#include <cstdint>

namespace tavlo::platform {

using KeyCode = std::uint16_t;
using KeyFlags = std::uint64_t;

namespace key {
inline constexpr KeyCode kA = 0, kS = 1, kD = 2, kF = 3, kH = 4, kG = 5, kZ = 6, kX = 7, kC = 8,
                         kV = 9, kB = 11, kQ = 12, kW = 13, kE = 14, kR = 15, kY = 16, kT = 17,
                         k1 = 18, k2 = 19, k3 = 20, k4 = 21, k6 = 22, k5 = 23, kEqual = 24,
                         k9 = 25, k7 = 26, kMinus = 27, k8 = 28, k0 = 29, kRightBracket = 30,
                         kO = 31, kU = 32, kLeftBracket = 33, kI = 34, kP = 35, kReturn = 36,
                         kL = 37, kJ = 38, kQuote = 39, kK = 40, kSemicolon = 41,
                         kBackslash = 42, kComma = 43, kSlash = 44, kN = 45, kM = 46,
                         kPeriod = 47, kTab = 48, kSpace = 49, kGrave = 50, kDelete = 51,
                         kEscape = 53, kRightCommand = 54, kLeftCommand = 55, kLeftShift = 56,
                         kCapsLock = 57, kLeftOption = 58, kLeftControl = 59, kRightShift = 60,
                         kRightOption = 61, kRightControl = 62, kFn = 63;
// Help sits where a PC keyboard has Insert, and is sent as Insert.
inline constexpr KeyCode kHelp = 114;
}  // namespace key

namespace flag {
// Device-independent modifier bits.
inline constexpr KeyFlags kCapsLock = 0x10000;
inline constexpr KeyFlags kShift = 0x20000;
inline constexpr KeyFlags kControl = 0x40000;
inline constexpr KeyFlags kOption = 0x80000;
// The shortcut modifier of Paste, Copy and Undo; the desktop layer sends it as Control.
inline constexpr KeyFlags kCommand = 0x100000;
inline constexpr KeyFlags kSecondaryFn = 0x800000;
// Device-dependent bits that tell the left and right keys apart.
inline constexpr KeyFlags kLeftControlKey = 0x1;
inline constexpr KeyFlags kLeftShiftKey = 0x2;
inline constexpr KeyFlags kRightShiftKey = 0x4;
inline constexpr KeyFlags kLeftCommandKey = 0x8;
inline constexpr KeyFlags kRightCommandKey = 0x10;
inline constexpr KeyFlags kLeftOptionKey = 0x20;
inline constexpr KeyFlags kRightOptionKey = 0x40;
inline constexpr KeyFlags kRightControlKey = 0x2000;
}  // namespace flag

}  // namespace tavlo::platform
