// The two lookup tables every Depth worker builds for itself on its own stack,
// so that no square root or sine is evaluated per pixel.
#pragma once

#include <cstdint>

namespace zevra {

constexpr int32_t kFalloffSteps = 1024;
constexpr int32_t kDistanceTableSize = 56;

// Entry n is the weight for a distance-to-radius ratio from n/1024 up to
// (n + 1)/1024: 1 at the centre, falling smoothly to 0 at the radius.
struct FalloffCurve {
    float entries[kFalloffSteps];
};

// Entry (j, k), at j * kDistanceTableSize + k, is the distance to a pixel j
// rows and k columns away. Only rows and columns below the strength's
// tableExtent are filled.
struct DistanceTable {
    float entries[kDistanceTableSize * kDistanceTableSize];
};

static_assert(sizeof(FalloffCurve) + sizeof(DistanceTable) == 16640);

void BuildFalloffCurve(FalloffCurve& curve);
void BuildDistanceTable(DistanceTable& table, int32_t tableExtent);

}  // namespace zevra
