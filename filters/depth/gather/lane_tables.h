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

// The lanes' weights at distance d, each against its own radius, as
// FastWeights forms them: d * fl(1024 / r), and the division where that
// product lies within a millionth of a step.
// Written at both entries, (j, k) and (k, j).
ZEVRA_GATHER_INLINE void LaneWeights(const Band& band, const float* laneCurve, double distance, const double* radii,
                                     const double* stepsPerUnit, AliasedFloat* weights, AliasedFloat* mirrored) {
#if ZEVRA_GATHER_VECTOR_BYTES == 32
    const __m256d d = _mm256_set1_pd(distance);
    const __m256d scaled = _mm256_mul_pd(d, _mm256_loadu_pd(stepsPerUnit));
    const __m128i step = _mm256_cvttpd_epi32(scaled);
    const __m256d fraction = _mm256_sub_pd(scaled, _mm256_cvtepi32_pd(step));
    const __m256d inside = _mm256_cmp_pd(_mm256_loadu_pd(radii), d, _CMP_GT_OQ);
    const __m256d nearStep = _mm256_or_pd(_mm256_cmp_pd(fraction, _mm256_set1_pd(1e-6), _CMP_LT_OQ),
                                          _mm256_cmp_pd(fraction, _mm256_set1_pd(1.0 - 1e-6), _CMP_GT_OQ));
    if (_mm256_movemask_pd(_mm256_and_pd(inside, nearStep)) != 0) {
        for (int32_t l = 0; l < kLaneDoubles; ++l) {
            weights[l] = mirrored[l] = static_cast<float>(LiteralWeight(band, distance, radii[l]));
        }
        return;
    }
    // Lanes on or beyond their radius take the curve's extra entry, 0.0.
    const __m256 halves = _mm256_castpd_ps(inside);
    const __m128i inside32 = _mm_castps_si128(_mm_shuffle_ps(_mm256_castps256_ps128(halves),
                                                             _mm256_extractf128_ps(halves, 1), _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i index = _mm_blendv_epi8(_mm_set1_epi32(kFalloffSteps), step, inside32);
    const __m128 entries = _mm_setr_ps(laneCurve[_mm_cvtsi128_si32(index)], laneCurve[_mm_extract_epi32(index, 1)],
                                       laneCurve[_mm_extract_epi32(index, 2)], laneCurve[_mm_extract_epi32(index, 3)]);
    _mm_storeu_ps(reinterpret_cast<float*>(weights), entries);
    _mm_storeu_ps(reinterpret_cast<float*>(mirrored), entries);
#else
    const __m128d d = _mm_set1_pd(distance);
    const __m128d scaled = _mm_mul_pd(d, _mm_loadu_pd(stepsPerUnit));
    const __m128i step = _mm_cvttpd_epi32(scaled);
    const __m128d fraction = _mm_sub_pd(scaled, _mm_cvtepi32_pd(step));
    const __m128d inside = _mm_cmpgt_pd(_mm_loadu_pd(radii), d);
    const __m128d nearStep =
        _mm_or_pd(_mm_cmplt_pd(fraction, _mm_set1_pd(1e-6)), _mm_cmpgt_pd(fraction, _mm_set1_pd(1.0 - 1e-6)));
    if (_mm_movemask_pd(_mm_and_pd(inside, nearStep)) != 0) {
        for (int32_t l = 0; l < kLaneDoubles; ++l) {
            weights[l] = mirrored[l] = static_cast<float>(LiteralWeight(band, distance, radii[l]));
        }
        return;
    }
    const int32_t bits = _mm_movemask_pd(inside);
    const int32_t low = (bits & 1) != 0 ? _mm_cvtsi128_si32(step) : kFalloffSteps;
    const int32_t high = (bits & 2) != 0 ? _mm_cvtsi128_si32(_mm_shuffle_epi32(step, 1)) : kFalloffSteps;
    weights[0] = mirrored[0] = laneCurve[low];
    weights[1] = mirrored[1] = laneCurve[high];
#endif
}

// One table of half-size halfSize for the kLaneDoubles pixels whose radii are
// given (0.0 for a sharp pixel).
template <typename Shape>
ZEVRA_GATHER_TARGET void BuildLaneTable(const Band& band, const GatherScratch<Shape>& scratch, AliasedFloat* table,
                                        int32_t halfSize, const double* radii) {
    const int32_t rows = halfSize + 1;
    double stepsPerUnit[kLaneDoubles];
    double widest = 0.0;
    for (int32_t l = 0; l < kLaneDoubles; ++l) {
        stepsPerUnit[l] = radii[l] > 0.0 ? 1024.0 / radii[l] : 0.0;
        if (radii[l] > widest) widest = radii[l];
    }
    AliasedReach* reaches = reinterpret_cast<AliasedReach*>(table + rows * rows * kLaneDoubles);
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
                LaneWeights(band, scratch.laneCurve, distances[b], radii, stepsPerUnit, entry, mirrored);
            } else {
                for (int32_t l = 0; l < kLaneDoubles; ++l) entry[l] = mirrored[l] = 0.0f;
            }
        }
    }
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
                           block.radii + first);
        }
    }
    for (int32_t p = 0; p < Shape::kPixels; ++p) block.slots[p] = block.masks[p] >= 0 ? 0 : kNoSlot;
    return true;
}

}  // namespace
}  // namespace zevra
