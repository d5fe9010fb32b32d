// The modifier keys the filters read and the bit of a key's state that says
// "held". Constants only: the modules' key snapshot reads the keys with them,
// and a loading host answers the same key codes with the same bit.
#pragma once

#include <cstdint>

namespace zevra {

// Virtual-key codes of the keys asked for, in the order they are read.
constexpr int kVirtualKeyShift = 0x10;
constexpr int kVirtualKeyControl = 0x11;
constexpr int kVirtualKeySpace = 0x20;

// Only the sign bit of a key's 16-bit state says "down now"; the low bit
// (pressed since an earlier call) does not count.
constexpr uint16_t kKeyHeldBit = 0x8000;

}  // namespace zevra
