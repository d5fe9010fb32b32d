#include "filters/depth/depth_tables.h"

#include <cmath>

namespace zevra {

void BuildFalloffCurve(FalloffCurve& curve) {
    // The constants are these decimal literals, not full-precision pi and
    // pi/2, and the sine's argument is evaluated left to right: every build
    // must produce the same weights.
    for (int32_t n = 0; n < kFalloffSteps; ++n) {
        double g = 1.0;
        if (n >= 1) g = std::sin(static_cast<double>(n) * 0.0009765625 * 3.14159265358979 + 1.57079632679489);
        const double h = 1.0 - (g + 1.0) * 0.5;
        curve.entries[n] = static_cast<float>(1.0 - h * h);
    }
}

void BuildDistanceTable(DistanceTable& table, int32_t tableExtent) {
    for (int32_t j = 0; j < tableExtent; ++j) {
        for (int32_t k = 0; k < tableExtent; ++k) {
            table.entries[j * kDistanceTableSize + k] = static_cast<float>(std::sqrt(static_cast<double>(j * j + k * k)));
        }
    }
}

}  // namespace zevra
