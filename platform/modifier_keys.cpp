/*
 * Polls the three keys one after another through GetAsyncKeyState and returns them as plain flags,
 * keeping no state between calls.
 */
#include "platform/modifier_keys.h"

#include "platform/key_bits.h"
#include "platform/platform.h"

namespace zevra {

namespace {

bool KeyHeld(int virtualKey) { return (static_cast<uint16_t>(GetAsyncKeyState(virtualKey)) & kKeyHeldBit) != 0; }

}  // namespace

ModifierKeys ReadModifierKeys() {
    ModifierKeys keys;
    keys.shift = KeyHeld(kVirtualKeyShift);
    keys.control = KeyHeld(kVirtualKeyControl);
    keys.space = KeyHeld(kVirtualKeySpace);
    return keys;
}

}  // namespace zevra
