// The four key choices the Depth kernel tests run every case with, as the
// module's snapshot and as the reference's.
#pragma once

#include "platform/modifier_keys.h"
#include "tests/reference/depth_reference.h"

namespace zevra::test {

enum class Key { None, Shift, Control, Space };

inline const char* KeyName(Key key) {
    switch (key) {
        case Key::Shift: return "Shift";
        case Key::Control: return "Ctrl";
        case Key::Space: return "Space";
        default: return "no key";
    }
}

inline ModifierKeys KeysOf(Key key) { return {key == Key::Shift, key == Key::Control, key == Key::Space}; }

inline reference::DepthKeys ReferenceKeysOf(Key key) {
    reference::DepthKeys keys;
    keys.shift = key == Key::Shift;
    keys.control = key == Key::Control;
    keys.space = key == Key::Space;
    return keys;
}

}  // namespace zevra::test
