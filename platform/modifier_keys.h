// A snapshot of the modifier keys held at the moment it is taken. Depth
// derives its blur strength from it; Alpha the colour planes it keeps.
#pragma once

namespace zevra {

struct ModifierKeys {
    bool shift;
    bool control;
    bool space;
};

// Three GetAsyncKeyState calls, Shift, Ctrl, Space in that order; a key counts
// as held when bit 15 of its result is set (platform/key_bits.h).
ModifierKeys ReadModifierKeys();

}  // namespace zevra
