// The body of the weight table check, compiled once per instruction set by
// depth_weight_tables_sse2.cpp and depth_weight_tables_avx2.cpp.
#include <cstdlib>
#include <memory>
#include <vector>

#include "tests/unit/depth_weight_tables.h"
#include "filters/depth/gather/band_driver.h"
#include "filters/depth/gather/lane_tables.h"
#include "tests/reference/depth_reference.h"

namespace zevra::test {
namespace {

using Shape = BlockShape<1, 1>;

// Builds the table of one mask value after another in slot 0 and counts each weight and row reach
// that differs from the one worked out here from the reference distance and curve.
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
        // The blur radius grows as the mask falls below full scale, and the half size is that
        // radius rounded to the nearest whole number. With a factor of 0.1 at 8 bits, mask 205
        // gives 50 * 0.1 + 1 = 6.0 and a half size of 6.
        const double radius = static_cast<double>(full - mask) * factor + 1.0;
        const int32_t halfSize = static_cast<int32_t>(radius + 0.5);
        BuildWeightTable(band, *scratch, 0, radius, halfSize);
        WidenTable(band, *scratch, 0, band.halfSize);  // as for a block with a window at mask 0
        const double* table = SlotWeights(band, *scratch, 0);
        const int16_t* reaches = SlotReaches(band, *scratch, 0);
        for (int32_t j = 0; j <= halfSize; ++j) {
            int32_t reach = -1;
            // The columns run to the band's half size, not this mask's, so the zeros that widening
            // must leave beyond the window are compared too.
            for (int32_t k = 0; k <= band.halfSize; ++k) {
                const double d = reference::ReferenceDistance(j, k);
                double expected = 0.0;
                if (k <= halfSize && radius > d) {
                    // Since d is below the radius, the quotient stays under 1 and the index ends
                    // at 1023. For d = 3 and a radius of 6 it is 512.
                    expected = referenceCurve[static_cast<size_t>(static_cast<int>((d / radius) * 1024.0))];
                    reach = k;
                }
                if (table[j * band.tableStride + k] != expected) ++mismatches;
            }
            // A row's reach is its last column inside the radius, or -1 if it has none.
            if (reaches[j] != reach) ++mismatches;
        }
    }
    return mismatches;
}

// The lane tables of every run of kLaneDoubles consecutive mask values (and
// a sharp lane beside the deepest ones), lane by lane, at every offset; and
// each lane's weight sum over its whole window, which interior blocks take
// in place of summing their weights: the plain kernel's sum, added in its
// order, bit for bit. Every band's weight sums must be exact.
template <int32_t kBytesPerSample>
ZEVRA_GATHER_TARGET int64_t LaneMismatches(const BlurStrength& strength, const FalloffCurve& curve,
                                           const DistanceTable& distances) {
    auto scratch = std::make_unique<GatherScratch<Shape>>();
    const double factor = kBytesPerSample == 1 ? strength.radiusFactor8 : strength.radiusFactor16;
    const int32_t full = kBytesPerSample == 1 ? 255 : 32767;
    Band band;
    PrepareBand<kBytesPerSample>(band, *scratch, nullptr, 0, 1, factor, curve, distances);
    const std::vector<float> referenceCurve = reference::ReferenceFalloffCurve();
    // The lane table is built in the scratch's own table storage, viewed as floats.
    AliasedFloat* table = reinterpret_cast<AliasedFloat*>(scratch->tables);
    int64_t mismatches = 0;
    // Starting at -1 puts a lane without blur next to mask 0, which has the largest radius. With
    // four lanes at 8 bits the runs start at -1, 3, 7 and so on up to 251, whose last lane is mask
    // 254.
    for (int32_t first = -1; first < full; first += kLaneDoubles) {
        double radii[kLaneDoubles];
        int32_t halfSize = 0;
        for (int32_t l = 0; l < kLaneDoubles; ++l) {
            const int32_t mask = first + l;
            // A radius of 0 exceeds no distance, so such a lane expects zero weights throughout,
            // even at the centre.
            radii[l] = mask < 0 || mask >= full ? 0.0 : static_cast<double>(full - mask) * factor + 1.0;
            const int32_t laneHalfSize = static_cast<int32_t>(radii[l] + 0.5);
            // The lanes share one table, sized for the widest of them; a narrower lane has zeros
            // beyond its own radius.
            if (laneHalfSize > halfSize) halfSize = laneHalfSize;
        }
        double fullWeights[kLaneDoubles];
        BuildLaneTable(band, *scratch, table, halfSize, radii, fullWeights);
        const AliasedReach* reaches = LaneReaches(table, halfSize);
        std::vector<double> weights(static_cast<size_t>((halfSize + 1) * (halfSize + 1) * kLaneDoubles), 0.0);
        for (int32_t j = 0; j <= halfSize; ++j) {
            int32_t reach = -1;
            for (int32_t k = 0; k <= halfSize; ++k) {
                const double d = reference::ReferenceDistance(j, k);
                for (int32_t l = 0; l < kLaneDoubles; ++l) {
                    float expected = 0.0f;
                    if (radii[l] > d) {
                        expected = referenceCurve[static_cast<size_t>(static_cast<int>((d / radii[l]) * 1024.0))];
                        // One reach serves the whole row of lanes, so it is the farthest column
                        // that any lane still weights.
                        if (k > reach) reach = k;
                    }
                    // Lanes lie side by side within an entry: with a half size of 2 and four
                    // lanes, row 1, column 2, lane 3 is at (1 * 3 + 2) * 4 + 3 = 23.
                    weights[static_cast<size_t>((j * (halfSize + 1) + k) * kLaneDoubles + l)] = expected;
                    if (table[(j * (halfSize + 1) + k) * kLaneDoubles + l] != expected) ++mismatches;
                }
            }
            if (reaches[j] != reach) ++mismatches;
        }
        // The stored quadrant is mirrored over the full window, so a half size of 2 adds 25 terms
        // from 9 entries. Rounding depends on the order of the additions, so keep the row by row
        // order. The extra zeros of a narrower lane leave its sum unchanged.
        for (int32_t l = 0; l < kLaneDoubles; ++l) {
            double sum = 0.0;
            for (int32_t dy = -halfSize; dy <= halfSize; ++dy)
                for (int32_t dx = -halfSize; dx <= halfSize; ++dx)
                    sum = sum + weights[static_cast<size_t>((std::abs(dy) * (halfSize + 1) + std::abs(dx)) * kLaneDoubles + l)];
            // The sums are compared only when the band says it uses them.
            if (band.laneWeightSums && fullWeights[l] != sum) ++mismatches;
        }
    }
    // A band whose weight sums are not exact counts as one more mismatch, so the result cannot be
    // zero then.
    return band.exactWeightSums ? mismatches : mismatches + 1;
}

}  // namespace

// The including file supplies the function name, so both instruction sets can be linked into one
// test program. Any depth other than 8 is checked as two bytes per sample.
int64_t ZEVRA_LANE_TABLE_CHECK(int depth, const BlurStrength& strength, const FalloffCurve& curve,
                               const DistanceTable& distances) {
    return depth == 8 ? LaneMismatches<1>(strength, curve, distances) : LaneMismatches<2>(strength, curve, distances);
}

int64_t ZEVRA_WEIGHT_TABLE_CHECK(int depth, const BlurStrength& strength, const FalloffCurve& curve,
                                 const DistanceTable& distances) {
    return depth == 8 ? Mismatches<1>(strength, curve, distances) : Mismatches<2>(strength, curve, distances);
}

}  // namespace zevra::test
