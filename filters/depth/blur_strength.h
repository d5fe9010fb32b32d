// How strongly Depth blurs, chosen from one snapshot of the modifier keys.
#pragma once

#include <cstdint>

#include "platform/modifier_keys.h"

namespace zevra {

struct BlurStrength {
    // Blur radius added per mask level below full scale; the 16-bit factor is
    // the 8-bit one divided by 128.
    double radiusFactor8;
    double radiusFactor16;
    // Rows and columns of the distance table that the gather can reach: the
    // largest window half-size, at mask 0, is tableExtent - 1 or less.
    int32_t tableExtent;
};

// Space wins over Ctrl, Ctrl over Shift; no key gives the default strength.
BlurStrength SelectBlurStrength(const ModifierKeys& keys);

}  // namespace zevra
