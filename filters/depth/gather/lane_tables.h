// Lane tables: where the pixels side by side have masks of their own (a 16-bit
// depth map changes at almost every pixel), the weights of each register's
// adjacent pixels, lane by lane, at every offset (j, k) of the quarter window.
// A weight depends only on the distance d(j, k) == d(k, j) and the pixel's
// radius, so one octant is formed and mirrored. Each lane's weight is the
// plain kernel's: curve[trunc(d / r * 1024)] where d < r, 0.0 on and beyond
// the radius (beyond the window too: a window's half-size rounds the radius,
// so every offset past it lies beyond the radius); a sharp pixel's lane (radius
// 0) holds 0.0 throughout. Weights are kept as floats, the curve's own values.
//
// A table of half-size E: rows 0 to E of E + 1 entries of kLaneDoubles floats,
// then each row's reach (its last column with a weight in any lane) as int16.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "filters/depth/depth_tables.h"
#include "filters/depth/gather/band_state.h"
#include "filters/depth/gather/lanes.h"
#include "filters/depth/gather/weight_tables.h"

namespace zevra {
namespace {

typedef int16_t AliasedReach __attribute__((may_alias));

constexpr int32_t LaneTableFloats(int32_t halfSize) {
    return (halfSize + 1) * (halfSize + 1) * kLaneDoubles + (halfSize + 2) / 2;
}

template <typename Shape>
constexpr int32_t kLaneBlockFloatsAtMost = Shape::kRows * Shape::kLaneGroups * LaneTableFloats(kMaxHalfSize);

constexpr int32_t kLaneArenaFloats = 2 * kTableArenaDoubles;

ZEVRA_GATHER_INLINE const AliasedReach* LaneReaches(const AliasedFloat* table, int32_t halfSize) {
    return reinterpret_cast<const AliasedReach*>(table + (halfSize + 1) * (halfSize + 1) * kLaneDoubles);
}

// The lanes' weights at distance d, each against its own radius (divisors:
// 1.0 for a sharp lane, whose bias of 1024 steps puts it beyond its radius),
// as StepsOf forms them. Written at both entries, (j, k) and (k, j).
ZEVRA_GATHER_INLINE void LaneWeights(const float* laneCurve, double distance, const double* divisors,
                                     const double* biases, AliasedFloat* weights, AliasedFloat* mirrored) {
#if ZEVRA_GATHER_VECTOR_BYTES == 32
    const __m128i steps =
        StepsOf(_mm256_set1_pd(distance), _mm256_loadu_pd(divisors), _mm256_loadu_pd(biases));
    const __m128 entries = CurveEntries(laneCurve, steps);
    _mm_storeu_ps(reinterpret_cast<float*>(weights), entries);
    _mm_storeu_ps(reinterpret_cast<float*>(mirrored), entries);
#else
    const __m128i steps = StepsOf(_mm_set1_pd(distance), _mm_loadu_pd(divisors), _mm_loadu_pd(biases));
    // The two weights in one store each: a weight sum reads them back as one
    // load, which a pair of smaller stores would stall.
    const __m128 entries = _mm_unpacklo_ps(_mm_set_ss(laneCurve[_mm_cvtsi128_si32(steps)]),
                                           _mm_set_ss(laneCurve[_mm_cvtsi128_si32(_mm_shuffle_epi32(steps, 1))]));
    _mm_storel_pi(reinterpret_cast<__m64*>(weights), entries);
    _mm_storel_pi(reinterpret_cast<__m64*>(mirrored), entries);
#endif
}

// Row a's share of the lanes' weight sums over their whole windows, from its
// entries up to the row's reach: the centre counts once, the rest of row 0
// and the diagonal four times, every other entry of the octant eight. The
// sums are exact (ExactWeightSums), so their order is free and they equal the
// plain kernel's.
ZEVRA_GATHER_INLINE void AddOctantRow(Lane& total, const AliasedFloat* row, int32_t a, int32_t reach) {
    Lane beyond = Broadcast(0.0);
    for (int32_t b = a + 1; b <= reach; ++b) beyond = beyond + LoadFloatLane(row + b * kLaneDoubles);
    const Lane diagonal = LoadFloatLane(row + a * kLaneDoubles);
    total = total + (a == 0 ? diagonal + beyond * Broadcast(4.0) : (diagonal + beyond * Broadcast(2.0)) * Broadcast(4.0));
}

// One table of half-size halfSize for the kLaneDoubles pixels whose radii are
// given (0.0 for a sharp pixel), and where the band takes them (laneWeightSums)
// their weight sums over the whole window.
template <typename Shape>
ZEVRA_GATHER_TARGET void BuildLaneTable(const Band& band, const GatherScratch<Shape>& scratch, AliasedFloat* table,
                                        int32_t halfSize, const double* radii, double* fullWeights) {
    const int32_t rows = halfSize + 1;
    double divisors[kLaneDoubles];
    double biases[kLaneDoubles];
    double widest = 0.0;
    for (int32_t l = 0; l < kLaneDoubles; ++l) {
        divisors[l] = radii[l] > 0.0 ? radii[l] : 1.0;
        biases[l] = radii[l] > 0.0 ? 0.0 : static_cast<double>(kFalloffSteps);
        if (radii[l] > widest) widest = radii[l];
    }
    AliasedReach* reaches = reinterpret_cast<AliasedReach*>(table + rows * rows * kLaneDoubles);
    Lane total = Broadcast(0.0);
    int32_t reach = halfSize;
    for (int32_t a = 0; a <= halfSize; ++a) {
        const double* distances = band.distanceRows + a * band.tableStride;
        // Distances grow along a row and from one row to the next.
        while (reach >= 0 && !(widest > distances[reach])) --reach;
        reaches[a] = static_cast<int16_t>(reach);
        for (int32_t b = a; b <= halfSize; ++b) {
            AliasedFloat* entry = table + (a * rows + b) * kLaneDoubles;
            AliasedFloat* mirrored = table + (b * rows + a) * kLaneDoubles;
            if (b <= reach) {
                LaneWeights(scratch.laneCurve, distances[b], divisors, biases, entry, mirrored);
            } else {
                for (int32_t l = 0; l < kLaneDoubles; ++l) entry[l] = mirrored[l] = 0.0f;
            }
        }
        if (band.laneWeightSums && a <= reach) AddOctantRow(total, table + a * rows * kLaneDoubles, a, reach);
    }
    for (int32_t l = 0; l < kLaneDoubles; ++l) fullWeights[l] = total[l];
}

// The block's tables, one per row and register of adjacent pixels, in the
// lane strip's room; false when the room is taken. The mask values' tables
// give up the room to the first lane strip.
template <typename Shape>
ZEVRA_GATHER_TARGET bool HoldLaneTables(Band& band, GatherScratch<Shape>& scratch, Block<Shape>& block) {
    const int32_t tableFloats = LaneTableFloats(block.halfSize);
    const int32_t blockFloats = Shape::kRows * Shape::kLaneGroups * tableFloats;
    if (band.laneFloatsUsed + blockFloats > kLaneArenaFloats) return false;
    if (!band.arenaHoldsLanes) {
        ForgetSlotTables(band, scratch);
        band.arenaHoldsLanes = true;
    }
    block.laneTables = band.laneFloatsUsed;
    band.laneFloatsUsed += blockFloats;
    AliasedFloat* arena = reinterpret_cast<AliasedFloat*>(scratch.tables) + block.laneTables;
    for (int32_t j = 0; j < Shape::kRows; ++j) {
        for (int32_t g = 0; g < Shape::kLaneGroups; ++g) {
            const int32_t first = j * Shape::kColumns + g * kLaneDoubles;
            BuildLaneTable(band, scratch, arena + (j * Shape::kLaneGroups + g) * tableFloats, block.halfSize,
                           block.radii + first, block.fullWeights + first);
        }
    }
    for (int32_t p = 0; p < Shape::kPixels; ++p) block.slots[p] = block.masks[p] >= 0 ? 0 : kNoSlot;
    return true;
}

}  // namespace
}  // namespace zevra
