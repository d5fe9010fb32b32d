// The weight tables: one per mask value, by absolute row and column offset,
// formed with the plain kernel's own rounding; the slots that hold them, and
// the weight sum of a window wholly inside the rectangle.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filters/depth/depth_tables.h"
#include "filters/depth/gather/band_state.h"
#include "filters/depth/gather/lanes.h"

namespace zevra {
namespace {

template <typename Shape>
ZEVRA_GATHER_INLINE const double* SlotWeights(const Band& band, const GatherScratch<Shape>& scratch, int32_t slot) {
    return scratch.tables + static_cast<ptrdiff_t>(slot) * band.slotDoubles;
}

template <typename Shape>
ZEVRA_GATHER_INLINE const int16_t* SlotReaches(const Band& band, const GatherScratch<Shape>& scratch, int32_t slot) {
    const double* reaches = SlotWeights(band, scratch, slot) + band.tableRows * band.tableStride;
    return reinterpret_cast<const int16_t*>(reaches);
}

// The plain kernel's step for a neighbour at distance d: the falloff entry
// of (d / r) * 1024, truncated, or 0.0 on and beyond the radius.
ZEVRA_GATHER_INLINE double LiteralWeight(const Band& band, double distance, double radius) {
    if (!(radius > distance)) return 0.0;
    return band.curve->entries[static_cast<int32_t>(distance / radius * 1024.0)];
}

// kLaneDoubles weights of one table row at once, from column k on, without
// the division: d * fl(1024 / r) lies within 3.5e-13 of fl(d / r) * 1024
// (three roundings of at most half an ulp each, on values below 1024), so both
// truncate to the same step unless the product lies that close to a whole
// number; within a millionth of one, the division decides. Returns
// the lanes inside the radius as bits, or -1 when one of them lies too close
// to a step for the product and must take the division.
ZEVRA_GATHER_INLINE int32_t FastWeights(const Band& band, const double* distances, int32_t k, double radius,
                                        double stepsPerUnit, double* weights) {
    const float* curve = band.curve->entries;
#if ZEVRA_GATHER_VECTOR_BYTES == 32
    const __m256d distance = _mm256_loadu_pd(distances + k);
    const __m256d scaled = _mm256_mul_pd(distance, _mm256_set1_pd(stepsPerUnit));
    const __m128i step = _mm256_cvttpd_epi32(scaled);
    const __m256d fraction = _mm256_sub_pd(scaled, _mm256_cvtepi32_pd(step));
    const __m256d inside = _mm256_cmp_pd(_mm256_set1_pd(radius), distance, _CMP_GT_OQ);
    const __m256d nearStep = _mm256_or_pd(_mm256_cmp_pd(fraction, _mm256_set1_pd(1e-6), _CMP_LT_OQ),
                                          _mm256_cmp_pd(fraction, _mm256_set1_pd(1.0 - 1e-6), _CMP_GT_OQ));
    if (_mm256_movemask_pd(_mm256_and_pd(inside, nearStep)) != 0) return -1;
    // Beyond the radius the step may lie past the curve; its weight is masked.
    const __m128i index = _mm_and_si128(step, _mm_set1_epi32(kFalloffSteps - 1));
    const __m128 entries = _mm_setr_ps(curve[_mm_cvtsi128_si32(index)], curve[_mm_extract_epi32(index, 1)],
                                       curve[_mm_extract_epi32(index, 2)], curve[_mm_extract_epi32(index, 3)]);
    _mm256_storeu_pd(weights, _mm256_and_pd(_mm256_cvtps_pd(entries), inside));
    return _mm256_movemask_pd(inside);
#else
    const __m128d distance = _mm_loadu_pd(distances + k);
    const __m128d scaled = _mm_mul_pd(distance, _mm_set1_pd(stepsPerUnit));
    const __m128i step = _mm_cvttpd_epi32(scaled);
    const __m128d fraction = _mm_sub_pd(scaled, _mm_cvtepi32_pd(step));
    const __m128d inside = _mm_cmpgt_pd(_mm_set1_pd(radius), distance);
    const __m128d nearStep =
        _mm_or_pd(_mm_cmplt_pd(fraction, _mm_set1_pd(1e-6)), _mm_cmpgt_pd(fraction, _mm_set1_pd(1.0 - 1e-6)));
    if (_mm_movemask_pd(_mm_and_pd(inside, nearStep)) != 0) return -1;
    const int32_t low = _mm_cvtsi128_si32(step) & (kFalloffSteps - 1);
    const int32_t high = _mm_cvtsi128_si32(_mm_shuffle_epi32(step, 1)) & (kFalloffSteps - 1);
    _mm_storeu_pd(weights, _mm_and_pd(_mm_set_pd(curve[high], curve[low]), inside));
    return _mm_movemask_pd(inside);
#endif
}

// The weights of one mask value over the quarter window, by absolute row and
// column offset, exactly as the plain kernel forms them; 0.0 where the
// neighbour lies on or beyond the radius. Only rows and columns up to the
// mask's own half-size are written; a block that reaches further widens the
// zeros first (WidenTable). Each row's reach is its last column with a
// weight, -1 for none.
template <typename Shape>
ZEVRA_GATHER_TARGET void BuildWeightTable(const Band& band, GatherScratch<Shape>& scratch, int32_t slot, double radius,
                                          int32_t halfSize) {
    double* weights = scratch.tables + static_cast<ptrdiff_t>(slot) * band.slotDoubles;
    int16_t* reaches = reinterpret_cast<int16_t*>(weights + band.tableRows * band.tableStride);
    const double stepsPerUnit = 1024.0 / radius;
    int32_t reach = halfSize;
    for (int32_t j = 0; j <= halfSize; ++j) {
        const double* distances = band.distanceRows + j * band.tableStride;
        double* row = weights + j * band.tableStride;
        // Distances grow along a row, so its weights end at its reach; and the
        // reach only shrinks from one row to the next.
        // The last vector may pass the reach: the distances there lie beyond
        // the radius, up to the padding of the row.
        while (reach >= 0 && !(radius > distances[reach])) --reach;
        int32_t k = 0;
        for (; k <= reach; k += kLaneDoubles) {
            if (FastWeights(band, distances, k, radius, stepsPerUnit, row + k) >= 0) continue;
            for (int32_t n = k; n < k + kLaneDoubles; ++n) row[n] = LiteralWeight(band, distances[n], radius);
        }
        for (; k <= halfSize; ++k) row[k] = 0.0;
        reaches[j] = static_cast<int16_t>(reach);
    }
    scratch.halfSizeOfSlot[slot] = halfSize;
    scratch.filledToOfSlot[slot] = halfSize;
    scratch.fullWeightKnown[slot] = false;
}

// Zeros out to column reach in every row of the table, for a block whose
// widest window runs that far: its other pixels read that far too.
template <typename Shape>
ZEVRA_GATHER_TARGET void WidenTable(const Band& band, GatherScratch<Shape>& scratch, int32_t slot, int32_t reach) {
    if (reach <= scratch.filledToOfSlot[slot]) return;
    double* weights = scratch.tables + static_cast<ptrdiff_t>(slot) * band.slotDoubles;
    for (int32_t j = 0; j <= scratch.halfSizeOfSlot[slot]; ++j) {
        double* row = weights + j * band.tableStride;
        for (int32_t k = scratch.filledToOfSlot[slot] + 1; k <= reach; ++k) row[k] = 0.0;
    }
    scratch.filledToOfSlot[slot] = reach;
}

// The weight sum W of a pixel whose whole window lies inside the rectangle:
// the same additions in the same order as the plain kernel's (the zeros on and
// beyond the radius change nothing), so the same double.
template <typename Shape>
ZEVRA_GATHER_TARGET double FullWeight(const Band& band, GatherScratch<Shape>& scratch, int32_t slot) {
    if (!scratch.fullWeightKnown[slot]) {
        const double* weights = SlotWeights(band, scratch, slot);
        const int32_t halfSize = scratch.halfSizeOfSlot[slot];
        double sum = 0.0;
        for (int32_t dy = -halfSize; dy <= halfSize; ++dy) {
            const double* row = weights + Magnitude(dy) * band.tableStride;
            for (int32_t dx = -halfSize; dx <= halfSize; ++dx) sum = sum + row[Magnitude(dx)];
        }
        scratch.fullWeightOfSlot[slot] = sum;
        scratch.fullWeightKnown[slot] = true;
    }
    return scratch.fullWeightOfSlot[slot];
}

// Every slot emptied: lane tables are about to take the arena.
template <typename Shape>
ZEVRA_GATHER_TARGET void ForgetSlotTables(const Band& band, GatherScratch<Shape>& scratch) {
    for (int32_t s = 0; s < band.slotCount; ++s) {
        if (scratch.maskOfSlot[s] >= 0) scratch.slotOfMask[scratch.maskOfSlot[s]] = kNoSlot;
        scratch.maskOfSlot[s] = -1;
        scratch.halfSizeOfSlot[s] = -1;
        scratch.filledToOfSlot[s] = -1;
        scratch.fullWeightKnown[s] = false;
    }
}

// The slot holding the mask's table, built if need be; -1 when every slot
// holds a table the strip being formed already uses.
template <typename Shape>
ZEVRA_GATHER_TARGET int32_t AcquireTable(Band& band, GatherScratch<Shape>& scratch, int32_t mask, double radius,
                                         int32_t halfSize) {
    const uint8_t held = scratch.slotOfMask[mask];
    if (held != kNoSlot) {
        scratch.stampOfSlot[held] = band.stamp;
        return held;
    }
    for (int32_t n = 0; n < band.slotCount; ++n) {
        const int32_t next = band.nextVictim + n;
        const int32_t slot = next < band.slotCount ? next : next - band.slotCount;
        if (scratch.stampOfSlot[slot] == band.stamp) continue;
        if (scratch.maskOfSlot[slot] >= 0) scratch.slotOfMask[scratch.maskOfSlot[slot]] = kNoSlot;
        scratch.maskOfSlot[slot] = mask;
        scratch.slotOfMask[mask] = static_cast<uint8_t>(slot);
        scratch.stampOfSlot[slot] = band.stamp;
        band.nextVictim = slot + 1 < band.slotCount ? slot + 1 : 0;
        BuildWeightTable(band, scratch, slot, radius, halfSize);
        return slot;
    }
    return -1;
}

}  // namespace
}  // namespace zevra
