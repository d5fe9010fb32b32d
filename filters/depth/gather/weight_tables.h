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

// The plain kernel's steps for distances d against radii r, lane by lane:
// its own correctly rounded quotient d / r, times 1024 (exact), truncated.
// On and beyond the radius the quotient is 1 or more, and the step is held at
// 1024, the curve's extra entry 0.0 (gather/band_state.h: laneCurve); so is a
// lane whose bias is 1024, and no infinite distance reaches the conversion.
// Every quotient inside the radius lies below 1: the bias of such a lane is
// 0.0, which changes no step.
#if ZEVRA_GATHER_VECTOR_BYTES == 32
ZEVRA_GATHER_INLINE __m128i StepsOf(__m256d d, __m256d r, __m256d bias) {
    const __m256d scaled = _mm256_add_pd(_mm256_mul_pd(_mm256_div_pd(d, r), _mm256_set1_pd(1024.0)), bias);
    return _mm256_cvttpd_epi32(_mm256_min_pd(scaled, _mm256_set1_pd(static_cast<double>(kFalloffSteps))));
}

// The curve's entries at four steps. Four loads from addresses taken out of
// the register cost less than one gather instruction on some processors
// (AMD's), and no more on others.
ZEVRA_GATHER_INLINE __m128 CurveEntries(const float* curve, __m128i steps) {
#if defined(__x86_64__)
    const uint64_t low = static_cast<uint64_t>(_mm_cvtsi128_si64(steps));
    const uint64_t high = static_cast<uint64_t>(_mm_extract_epi64(steps, 1));
    return _mm_setr_ps(curve[static_cast<uint32_t>(low)], curve[low >> 32], curve[static_cast<uint32_t>(high)],
                       curve[high >> 32]);
#else
    return _mm_setr_ps(curve[_mm_cvtsi128_si32(steps)], curve[_mm_extract_epi32(steps, 1)],
                       curve[_mm_extract_epi32(steps, 2)], curve[_mm_extract_epi32(steps, 3)]);
#endif
}
#else
ZEVRA_GATHER_INLINE __m128i StepsOf(__m128d d, __m128d r, __m128d bias) {
    const __m128d scaled = _mm_add_pd(_mm_mul_pd(_mm_div_pd(d, r), _mm_set1_pd(1024.0)), bias);
    return _mm_cvttpd_epi32(_mm_min_pd(scaled, _mm_set1_pd(static_cast<double>(kFalloffSteps))));
}
#endif

// kLaneDoubles weights of one table row at once, from column k on, as
// StepsOf forms them (the padding past a row's end lies beyond any radius).
ZEVRA_GATHER_INLINE void RowWeights(const float* laneCurve, const double* distances, int32_t k, double radius,
                                    double* weights) {
#if ZEVRA_GATHER_VECTOR_BYTES == 32
    const __m128i steps = StepsOf(_mm256_loadu_pd(distances + k), _mm256_set1_pd(radius), _mm256_setzero_pd());
    _mm256_storeu_pd(weights, _mm256_cvtps_pd(CurveEntries(laneCurve, steps)));
#else
    const __m128i steps = StepsOf(_mm_loadu_pd(distances + k), _mm_set1_pd(radius), _mm_setzero_pd());
    _mm_storeu_pd(weights, _mm_set_pd(laneCurve[_mm_cvtsi128_si32(_mm_shuffle_epi32(steps, 1))],
                                      laneCurve[_mm_cvtsi128_si32(steps)]));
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
        for (; k <= reach; k += kLaneDoubles) RowWeights(scratch.laneCurve, distances, k, radius, row + k);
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
