#include "modifier_keys.h"

#include "shell/platform.h"

namespace zevra {

namespace {

// Only the sign bit says "down now"; the low bit (pressed since an earlier
// call) is ignored.
bool KeyHeld(int virtualKey) {
    return (static_cast<uint16_t>(GetAsyncKeyState(virtualKey)) & 0x8000u) != 0;
}

}  // namespace

ModifierKeys ReadModifierKeys() {
    ModifierKeys keys;
    keys.shift = KeyHeld(VK_SHIFT);
    keys.control = KeyHeld(VK_CONTROL);
    keys.space = KeyHeld(VK_SPACE);
    return keys;
}

}  // namespace zevra
