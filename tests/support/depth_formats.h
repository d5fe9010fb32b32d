// The formats Depth blurs and the ones it leaves exactly as delivered, for
// every runner of the Depth filter: its band on this thread, the real modules
// of every build. The mode codes and depths are the host interface's numbers.
#pragma once

#include <vector>

#include "tests/reference/pass_reference.h"

namespace zevra::test {

// RGB with transparency and a layer mask, at 8 and 16 bits.
inline std::vector<Format> FormatsDepthHandles() { return {{kModeRGBColor, 8, 5}, {kModeRGB48, 16, 5}}; }

inline std::vector<Format> FormatsDepthLeavesAlone() {
    return {
        {kModeGrayScale, 8, 1}, {kModeGrayScale, 8, 2}, {kModeGray16, 16, 1}, {kModeGray16, 16, 2},
        {kModeGrayScale, 8, 5},  // grey with five planes
        {kModeRGBColor, 8, 3},  {kModeRGBColor, 8, 4},  {kModeRGB48, 16, 4},  {kModeRGBColor, 8, 6},
        {kModeRGBColor, 16, 5}, {kModeRGB48, 8, 5},  // a mode and a depth that do not go together
        // depth is a 32-bit value: these agree with 8 and 16 in their low 16 bits.
        {kModeRGBColor, 0x10008, 5}, {kModeRGB48, 0x10010, 5},
        {4, 8, 5}, {9, 8, 5},  // CMYK, Lab
    };
}

}  // namespace zevra::test
