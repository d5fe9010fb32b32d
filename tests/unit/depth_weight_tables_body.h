// The body of the weight table check, compiled once per instruction set by
// depth_weight_tables_sse2.cpp and depth_weight_tables_avx2.cpp.
#include <memory>

#include "depth_weight_tables.h"
#include "filters/depth/gather/band_driver.h"
#include "tests/reference/depth_reference.h"

namespace zevra::test {
namespace {

using Shape = BlockShape<1, 1>;

template <int32_t kBytesPerSample>
ZEVRA_GATHER_TARGET int64_t Mismatches(const BlurStrength& strength, const FalloffCurve& curve,
                                       const DistanceTable& distances) {
    auto scratch = std::make_unique<GatherScratch<Shape>>();
    const double factor = kBytesPerSample == 1 ? strength.radiusFactor8 : strength.radiusFactor16;
    const int32_t full = kBytesPerSample == 1 ? 255 : 32767;
    Band band;
    PrepareBand<kBytesPerSample>(band, *scratch, nullptr, 0, 1, factor, curve, distances);
    const std::vector<float> referenceCurve = reference::ReferenceFalloffCurve();
    int64_t mismatches = 0;
    for (int32_t mask = 0; mask < full; ++mask) {
        const double radius = static_cast<double>(full - mask) * factor + 1.0;
        const int32_t halfSize = static_cast<int32_t>(radius + 0.5);
        BuildWeightTable(band, *scratch, 0, radius, halfSize);
        WidenTable(band, *scratch, 0, band.halfSize);  // as for a block with a window at mask 0
        const double* table = SlotWeights(band, *scratch, 0);
        const int16_t* reaches = SlotReaches(band, *scratch, 0);
        for (int32_t j = 0; j <= halfSize; ++j) {
            int32_t reach = -1;
            for (int32_t k = 0; k <= band.halfSize; ++k) {
                const double d = reference::ReferenceDistance(j, k);
                double expected = 0.0;
                if (k <= halfSize && radius > d) {
                    expected = referenceCurve[static_cast<size_t>(static_cast<int>((d / radius) * 1024.0))];
                    reach = k;
                }
                if (table[j * band.tableStride + k] != expected) ++mismatches;
            }
            if (reaches[j] != reach) ++mismatches;
        }
    }
    return mismatches;
}

}  // namespace

int64_t ZEVRA_WEIGHT_TABLE_CHECK(int depth, const BlurStrength& strength, const FalloffCurve& curve,
                                 const DistanceTable& distances) {
    return depth == 8 ? Mismatches<1>(strength, curve, distances) : Mismatches<2>(strength, curve, distances);
}

}  // namespace zevra::test
