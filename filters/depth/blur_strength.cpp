/*
 * Maps a snapshot of the modifier keys to one of four constant blur strengths.
 */
#include "filters/depth/blur_strength.h"

namespace zevra {

namespace {

constexpr BlurStrength kSpaceStrength = {0.02, 0.00015625, 8};
constexpr BlurStrength kControlStrength = {0.05, 0.000390625, 15};
constexpr BlurStrength kShiftStrength = {0.2, 0.0015625, 56};
// At mask 0, 255 * 0.1 + 1.5 truncates to half-size 27, hence 28 table rows.
constexpr BlurStrength kDefaultStrength = {0.1, 0.00078125, 28};

}  // namespace

BlurStrength SelectBlurStrength(const ModifierKeys& keys) {
    if (keys.space) return kSpaceStrength;
    if (keys.control) return kControlStrength;
    if (keys.shift) return kShiftStrength;
    return kDefaultStrength;
}

}  // namespace zevra
