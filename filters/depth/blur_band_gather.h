// The vector kernel of BlurBand, compiled once for each instruction set a path
// runs on. The including file defines ZEVRA_GATHER_TARGET, the function
// attribute that picks the instruction set, and ZEVRA_GATHER_VECTOR_BYTES, the
// width of its registers (16 or 32), and instantiates GatherBand with the
// block shape that fits that set's registers. Everything here has internal
// linkage, so the copies built for different instruction sets never mix.
//
// Why it writes the plain kernel's bytes:
// - Each pixel keeps its own four sums (red, green, blue and the weight sum,
//   whose "sample" is 1.0 inside the rectangle) and adds its neighbours in the
//   plain kernel's order: window rows top to bottom, each row left to right.
//   Either one vector holds the four sums of one pixel, or (planar rows) one
//   sum of adjacent pixels; pixels are summed side by side, never into each
//   other's sums.
// - A neighbour in a column outside the rectangle (samples and inside lane
//   0.0), beyond the pixel's radius or beyond its window (weight 0.0) adds
//   +0.0 to every lane. The sums start at +0.0 and only grow, and x + 0.0 == x
//   for every x >= +0.0, so those zeros leave each sum bit for bit what the
//   plain kernel makes of it. Rows outside the rectangle are never visited.
// - A weight depends only on the pixel's mask and the neighbour's offset: one
//   table per mask value, computed with the plain kernel's own operations,
//   replaces the division per neighbour.
// - Products and sums are two operations each: no fused multiply-add.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "shell/image_buffers.h"
#include "blur_band.h"
#include "depth_tables.h"

#if !defined(ZEVRA_GATHER_TARGET) || !defined(ZEVRA_GATHER_VECTOR_BYTES)
#error "Define ZEVRA_GATHER_TARGET and ZEVRA_GATHER_VECTOR_BYTES for the instruction set before including the gather."
#endif

// Inlined into its caller so that the accumulators stay in registers.
#define ZEVRA_GATHER_INLINE ZEVRA_GATHER_TARGET inline __attribute__((always_inline))

namespace zevra {
namespace {

// A register's worth of doubles. A pixel's four sums (or a neighbour's three
// samples and its inside lane) take kParts of them, in the order red, green,
// blue, weight. Vectors are never passed or returned by value, which would
// cross an ABI that differs between instruction sets.
typedef double Lane __attribute__((vector_size(ZEVRA_GATHER_VECTOR_BYTES)));
constexpr int32_t kLaneDoubles = ZEVRA_GATHER_VECTOR_BYTES / 8;
constexpr int32_t kParts = 4 / kLaneDoubles;

constexpr int32_t kWeightLane = 3;
constexpr int32_t kPlanarPlanes = 4;  // red, green, blue, inside
// Up to this half-size (Ctrl, Space) the planar layout saves less than the
// extra strips it cuts cost: blocks there are all gathered per pixel.
constexpr int32_t kShortHalfSize = 14;
// A planar strip cut short before this many blocks ends planar strips for
// the rest of its group.
constexpr int32_t kPlanarRunAtLeast = 8;
// Planar rows share the chunk's storage with the vectors of the other layout:
// written as doubles that may alias them, read with unaligned vector loads.
typedef double AliasedDouble __attribute__((may_alias));
constexpr double kBeyond = __builtin_inf();
constexpr int32_t kMaxHalfSize = kDistanceTableSize - 1;
// A mask at or above full scale keeps the pixel sharp: only 32767 values get
// a table, at most.
constexpr int32_t kMaskValues = 32767;
constexpr int32_t kMaxSlots = 255;
constexpr uint8_t kNoSlot = 0xFF;  // a sharp pixel, or one outside the band

// Output rows, and at most this many columns, gathered from one conversion of
// their neighbours' samples.
constexpr int32_t kGroupRows = 8;
constexpr int32_t kStripColumns = 64;
// Converted samples, a few rows at a time: 96 KiB.
constexpr int32_t kChunkPixels = 3072;
// Room for eight tables of the largest window, the most a block can need at
// once, each table followed by its row reaches.
constexpr int32_t kSlotDoublesAtMost = kDistanceTableSize * kDistanceTableSize + (kDistanceTableSize + 3) / 4;
constexpr int32_t kMinSlots = 8;
constexpr int32_t kTableArenaDoubles = kMinSlots * kSlotDoublesAtMost;

// kPlanar: blocks whose rows each share one table may also be gathered with
// the lanes of a register holding adjacent pixels (see GatherPlanarRows).
template <int32_t kRowsPerBlock, int32_t kColumnsPerBlock, bool kPlanarRows = false>
struct BlockShape {
    static constexpr int32_t kRows = kRowsPerBlock;
    static constexpr int32_t kColumns = kColumnsPerBlock;
    static constexpr int32_t kPixels = kRowsPerBlock * kColumnsPerBlock;
    static constexpr bool kPlanar = kPlanarRows;
    static constexpr int32_t kLaneGroups = kColumnsPerBlock / kLaneDoubles;
    static_assert(!kPlanarRows || kColumnsPerBlock % kLaneDoubles == 0, "planar rows are whole registers");
    static_assert(kGroupRows % kRowsPerBlock == 0, "a group holds whole blocks");
    static_assert(kPixels <= kMinSlots, "every pixel of a block can hold a table of its own");
    static_assert(kColumnsPerBlock <= kStripColumns, "a block fits a strip");
};

// kRows x kColumns output pixels gathered side by side.
template <typename Shape>
struct Block {
    int32_t row;
    int32_t column;
    uint8_t slots[Shape::kPixels];  // row by row
    bool rowUniform;                // every row's pixels share one table
    int32_t halfSize;               // the widest window of its pixels
    bool interior;                  // every window lies inside the rectangle
};

template <typename Shape>
constexpr int32_t kMaxBlocks = (kGroupRows / Shape::kRows) * (kStripColumns / Shape::kColumns);

template <typename Shape>
struct GatherScratch {
    Lane chunk[kChunkPixels * kParts];
    Lane sums[kGroupRows * kStripColumns * kParts];
    double tables[kTableArenaDoubles];
    double zeroRow[kDistanceTableSize];
    double distanceRows[kDistanceTableSize * kDistanceTableSize];
    int32_t maskOfSlot[kMaxSlots];
    int32_t halfSizeOfSlot[kMaxSlots];  // rows beyond it hold no weight
    int32_t filledToOfSlot[kMaxSlots];  // rows hold their entries up to this column
    double fullWeightOfSlot[kMaxSlots];  // the weight sum of a window inside the rectangle
    bool fullWeightKnown[kMaxSlots];
    uint32_t stampOfSlot[kMaxSlots];
    uint8_t slotOfMask[kMaskValues];
    Block<Shape> blocks[kMaxBlocks<Shape>];
};

// What one band's gather knows besides its scratch.
struct Band {
    const ImageBuffers* buffers;
    int32_t firstRow;
    int32_t endRow;
    int32_t fullScale;
    double radiusFactor;
    const FalloffCurve* curve;
    const DistanceTable* distances;
    int32_t halfSize;  // the largest window half-size: at mask 0
    int32_t tableRows;    // a table's rows: 0 to halfSize
    int32_t tableStride;  // doubles from one row to the next: whole vectors
    int32_t slotDoubles;
    const double* distanceRows;  // the distances as doubles, at the tables' stride
    int32_t slotCount;
    int32_t nextVictim;
    uint32_t stamp;  // the strip being formed; tables it uses are not evicted
    // The rows and columns the chunk holds, when they fit in it at once; a
    // later strip whose window lies inside them converts nothing.
    bool chunkHeld;
    bool heldPlanar;
    int32_t heldTop;
    int32_t heldEnd;
    int32_t heldLeft;
    int32_t heldRowPixels;
};

// Where a strip's converted rows lie: pixel (top, left) at origin.
struct ChunkView {
    const Lane* origin;
    int32_t top;
    int32_t left;
    int32_t rowPixels;
};

enum class BlockState { Blurred, Sharp, NoTableRoom };

template <int32_t kBytesPerSample>
ZEVRA_GATHER_INLINE int32_t SampleAt(const uint8_t* row, int32_t index) {
    if constexpr (kBytesPerSample == 1) {
        return row[index];
    } else {
        return LoadSample16(row + 2 * index);
    }
}

template <int32_t kBytesPerSample>
ZEVRA_GATHER_INLINE void StoreAt(uint8_t* row, int32_t index, int32_t value) {
    if constexpr (kBytesPerSample == 1) {
        row[index] = static_cast<uint8_t>(value);
    } else {
        StoreSample16(row + 2 * index, static_cast<uint16_t>(value));
    }
}

ZEVRA_GATHER_INLINE Lane Broadcast(double value) {
#if ZEVRA_GATHER_VECTOR_BYTES == 32
    return Lane{value, value, value, value};
#else
    return Lane{value, value};
#endif
}

ZEVRA_GATHER_INLINE int32_t Magnitude(int32_t offset) { return offset < 0 ? -offset : offset; }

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

// Reads the masks of the block's pixels and holds a table for each one that
// is blurred; pixels outside the band or the rectangle count as sharp.
template <int32_t kBytesPerSample, typename Shape>
ZEVRA_GATHER_TARGET BlockState ClassifyBlock(Band& band, GatherScratch<Shape>& scratch, Block<Shape>& block,
                                             int32_t row, int32_t column) {
    const ImageBuffers& buffers = *band.buffers;
    block.row = row;
    block.column = column;
    block.rowUniform = true;
    block.halfSize = 0;
    bool blurred = false;
    for (int32_t j = 0; j < Shape::kRows; ++j) {
        const int32_t y = row + j;
        const uint8_t* input = y < band.endRow ? InputRow(buffers, y) : nullptr;
        for (int32_t i = 0; i < Shape::kColumns; ++i) {
            const int32_t x = column + i;
            int32_t slot = kNoSlot;
            if (input != nullptr && x < buffers.columns) {
                const int32_t mask = SampleAt<kBytesPerSample>(input, x * kDepthPlanes + 4);
                const double spread = static_cast<double>(band.fullScale - mask) * band.radiusFactor;
                if (spread > 0.0) {
#if defined(ZEVRA_GATHER_FUSED_RADIUS)
                    // Built only into the tests: the one rounding of a fused
                    // multiply-add, as an FMA build makes of a radius written
                    // as (F - m) * f + 1.
                    const double radius = __builtin_fma(static_cast<double>(band.fullScale - mask), band.radiusFactor, 1.0);
#else
                    // The product is compared as well: no build fuses it.
                    const double radius = spread + 1.0;
#endif
                    const int32_t halfSize = static_cast<int32_t>(radius + 0.5);
                    slot = AcquireTable(band, scratch, mask, radius, halfSize);
                    if (slot < 0) return BlockState::NoTableRoom;
                    if (halfSize > block.halfSize) block.halfSize = halfSize;
                    blurred = true;
                }
            }
            block.slots[j * Shape::kColumns + i] = static_cast<uint8_t>(slot);
            if (block.slots[j * Shape::kColumns] != slot) block.rowUniform = false;
        }
    }
    if (!blurred) return BlockState::Sharp;
    for (int32_t p = 0; p < Shape::kPixels; ++p) {
        if (block.slots[p] != kNoSlot) WidenTable(band, scratch, block.slots[p], block.halfSize);
    }
    return BlockState::Blurred;
}

// One pixel's red, green and blue as doubles, and 1.0 in the weight lane.
template <int32_t kBytesPerSample>
ZEVRA_GATHER_INLINE void ConvertPixel(const uint8_t* pixel, Lane* converted) {
#if ZEVRA_GATHER_VECTOR_BYTES == 32
    __m128i samples;
    if constexpr (kBytesPerSample == 1) {
        uint32_t bytes;
        std::memcpy(&bytes, pixel, sizeof bytes);  // red, green, blue, transparency
        samples = _mm_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int32_t>(bytes)));
    } else {
        samples = _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pixel)));
    }
    const __m256d lanes = _mm256_blend_pd(_mm256_cvtepi32_pd(samples), _mm256_set1_pd(1.0), 0x8);
    converted[0] = (Lane)lanes;  // the same doubles, as the generic vector type
#else
    const __m128i zero = _mm_setzero_si128();
    __m128i samples;
    if constexpr (kBytesPerSample == 1) {
        uint32_t bytes;
        std::memcpy(&bytes, pixel, sizeof bytes);
        samples = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int32_t>(bytes)), zero), zero);
    } else {
        samples = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pixel)), zero);
    }
    const __m128d redGreen = _mm_cvtepi32_pd(samples);
    const __m128d blueWeight = _mm_move_sd(_mm_set1_pd(1.0), _mm_cvtepi32_pd(_mm_shuffle_epi32(samples, 0xEE)));
    converted[0] = (Lane)redGreen;
    converted[1] = (Lane)blueWeight;
#endif
}

// Rows [top, end) of the input, columns [left, left + rowPixels): samples as
// doubles with 1.0 in the weight lane, all 0.0 outside the rectangle.
template <int32_t kBytesPerSample>
ZEVRA_GATHER_TARGET void ConvertRows(const ImageBuffers& buffers, Lane* chunk, int32_t top, int32_t end,
                                     int32_t left, int32_t rowPixels) {
    const int32_t insideFrom = left < 0 ? -left : 0;
    const int32_t insideEnd = buffers.columns - left < rowPixels ? buffers.columns - left : rowPixels;
    const Lane outside = {};
    for (int32_t y = top; y < end; ++y) {
        const uint8_t* input = InputRow(buffers, y);
        Lane* converted = chunk + static_cast<ptrdiff_t>(y - top) * rowPixels * kParts;
        for (int32_t p = 0; p < insideFrom * kParts; ++p) converted[p] = outside;
        for (int32_t p = insideFrom; p < insideEnd; ++p) {
            ConvertPixel<kBytesPerSample>(input + (left + p) * kDepthPlanes * kBytesPerSample, converted + p * kParts);
        }
        for (int32_t p = insideEnd * kParts; p < rowPixels * kParts; ++p) converted[p] = outside;
    }
}

// The same rows in planes: per row, every red sample, then every green, every
// blue, and the inside lanes, each a run of rowPixels doubles, so that one
// register takes one plane of adjacent pixels.
template <int32_t kBytesPerSample>
ZEVRA_GATHER_TARGET void ConvertPlanarRows(const ImageBuffers& buffers, AliasedDouble* chunk, int32_t top, int32_t end,
                                           int32_t left, int32_t rowPixels) {
    for (int32_t y = top; y < end; ++y) {
        const uint8_t* input = InputRow(buffers, y);
        AliasedDouble* planes = chunk + static_cast<ptrdiff_t>(y - top) * kPlanarPlanes * rowPixels;
        for (int32_t p = 0; p < rowPixels; ++p) {
            const int32_t x = left + p;
            const bool inside = x >= 0 && x < buffers.columns;
            for (int32_t c = 0; c < 3; ++c) {
                planes[c * rowPixels + p] =
                    inside ? static_cast<double>(SampleAt<kBytesPerSample>(input, x * kDepthPlanes + c)) : 0.0;
            }
            planes[3 * rowPixels + p] = inside ? 1.0 : 0.0;
        }
    }
}

ZEVRA_GATHER_INLINE Lane LoadLane(const AliasedDouble* doubles) {
#if ZEVRA_GATHER_VECTOR_BYTES == 32
    return (Lane)_mm256_loadu_pd(const_cast<const double*>(doubles));
#else
    return (Lane)_mm_loadu_pd(const_cast<const double*>(doubles));
#endif
}

// One neighbour column for the rows of a planar block: kPlanes planes of each
// register's adjacent pixels at offset dx, and each row's shared weight.
template <typename Shape, int32_t kPlanes>
ZEVRA_GATHER_INLINE void AddPlanarColumn(Lane (&sums)[Shape::kRows][Shape::kLaneGroups][static_cast<size_t>(kPlanes)], const AliasedDouble* samples,
                                         int32_t rowPixels, const double* const (&weights)[Shape::kRows],
                                         int32_t entry) {
    __asm__("" : "+r"(samples));
    Lane neighbours[Shape::kLaneGroups][static_cast<size_t>(kPlanes)];
#pragma GCC unroll 8
    for (int32_t g = 0; g < Shape::kLaneGroups; ++g) {
#pragma GCC unroll 4
        for (int32_t c = 0; c < kPlanes; ++c) {
            neighbours[g][c] = LoadLane(samples + c * rowPixels + g * kLaneDoubles);
            if constexpr (Shape::kRows > 1) __asm__("" : "+x"(neighbours[g][c]));
        }
    }
#pragma GCC unroll 8
    for (int32_t j = 0; j < Shape::kRows; ++j) {
        const Lane weight = Broadcast(weights[j][entry]);
#pragma GCC unroll 8
        for (int32_t g = 0; g < Shape::kLaneGroups; ++g) {
#pragma GCC unroll 4
            for (int32_t c = 0; c < kPlanes; ++c) sums[j][g][c] = sums[j][g][c] + neighbours[g][c] * weight;
        }
    }
}

// A block whose rows each share one table, with the lanes of a register over
// adjacent pixels: each lane still adds its own pixel's neighbours in the plain
// kernel's order. Interior blocks (kPlanes 3) leave the weight sum out: it is
// the table's own (FullWeight).
template <typename Shape, int32_t kPlanes>
ZEVRA_GATHER_TARGET void GatherPlanarRows(const Band& band, const GatherScratch<Shape>& scratch,
                                          const Block<Shape>& block, Lane* blockSums, const ChunkView& chunk,
                                          int32_t rowFrom, int32_t rowTo) {
    Lane sums[Shape::kRows][Shape::kLaneGroups][static_cast<size_t>(kPlanes)];
    for (int32_t j = 0; j < Shape::kRows; ++j)
        for (int32_t g = 0; g < Shape::kLaneGroups; ++g)
            for (int32_t c = 0; c < kPlanes; ++c) sums[j][g][c] = blockSums[j * kStripColumns * kParts + g * 4 + c];

    const double* tables[Shape::kRows];
    const int16_t* reaches[Shape::kRows];
    int32_t halfSizes[Shape::kRows];
    for (int32_t j = 0; j < Shape::kRows; ++j) {
        const int32_t slot = block.slots[j * Shape::kColumns];
        tables[j] = slot == kNoSlot ? scratch.zeroRow : SlotWeights(band, scratch, slot);
        reaches[j] = slot == kNoSlot ? nullptr : SlotReaches(band, scratch, slot);
        halfSizes[j] = slot == kNoSlot ? -1 : scratch.halfSizeOfSlot[slot];
    }
    const AliasedDouble* planar = reinterpret_cast<const AliasedDouble*>(chunk.origin);

    for (int32_t y = rowFrom; y < rowTo; ++y) {
        const double* weights[Shape::kRows];
        int32_t reach = -1;
#pragma GCC unroll 8
        for (int32_t j = 0; j < Shape::kRows; ++j) {
            const int32_t rowOffset = Magnitude(y - (block.row + j));
            if (rowOffset > halfSizes[j]) {
                weights[j] = scratch.zeroRow;
                continue;
            }
            weights[j] = tables[j] + rowOffset * band.tableStride;
            if (reaches[j][rowOffset] > reach) reach = reaches[j][rowOffset];
        }
        if (reach < 0) continue;
        const AliasedDouble* samples = planar + static_cast<ptrdiff_t>(y - chunk.top) * kPlanarPlanes * chunk.rowPixels +
                                (block.column - chunk.left);
#if defined(ZEVRA_GATHER_RIGHT_HALF_FIRST)
        for (int32_t dx = 0; dx <= reach; ++dx)
            AddPlanarColumn<Shape, kPlanes>(sums, samples + dx, chunk.rowPixels, weights, dx);
        for (int32_t dx = -reach; dx < 0; ++dx)
            AddPlanarColumn<Shape, kPlanes>(sums, samples + dx, chunk.rowPixels, weights, -dx);
#else
        for (int32_t dx = -reach; dx < 0; ++dx)
            AddPlanarColumn<Shape, kPlanes>(sums, samples + dx, chunk.rowPixels, weights, -dx);
        for (int32_t dx = 0; dx <= reach; ++dx)
            AddPlanarColumn<Shape, kPlanes>(sums, samples + dx, chunk.rowPixels, weights, dx);
#endif
    }

    for (int32_t j = 0; j < Shape::kRows; ++j)
        for (int32_t g = 0; g < Shape::kLaneGroups; ++g)
            for (int32_t c = 0; c < kPlanes; ++c) blockSums[j * kStripColumns * kParts + g * 4 + c] = sums[j][g][c];
}

// One neighbour column of the window for every pixel of the block: the
// samples at offset dx, weighted by each pixel's entry for |dx|.
template <typename Shape, bool kMixed>
ZEVRA_GATHER_INLINE void AddColumn(Lane (&sums)[Shape::kRows][Shape::kColumns][kParts], const Lane* samples,
                                   const double* const (&weights)[Shape::kRows][Shape::kColumns], int32_t entry) {
    // The compiler would otherwise carry samples over from one column to the
    // next in more registers than there are, and spill.
    __asm__("" : "+r"(samples));
    Lane neighbours[Shape::kColumns][kParts];
#pragma GCC unroll 8
    for (int32_t i = 0; i < Shape::kColumns; ++i) {
#pragma GCC unroll 2
        for (int32_t part = 0; part < kParts; ++part) {
            neighbours[i][part] = samples[i * kParts + part];
            // Every row of the block multiplies the same samples: loaded once
            // into a register, not once per row (loads, not adds, would bound
            // the loop).
            if constexpr (Shape::kRows > 1) __asm__("" : "+x"(neighbours[i][part]));
        }
    }
#pragma GCC unroll 8
    for (int32_t j = 0; j < Shape::kRows; ++j) {
#pragma GCC unroll 8
        for (int32_t i = 0; i < Shape::kColumns; ++i) {
            const Lane weight = Broadcast(weights[j][kMixed ? i : 0][entry]);
#pragma GCC unroll 2
            for (int32_t part = 0; part < kParts; ++part) {
                sums[j][i][part] = sums[j][i][part] + neighbours[i][part] * weight;
            }
        }
    }
}

// Window rows [rowFrom, rowTo) of the block's pixels, from the converted
// chunk, onto the sums kept for them between chunks. kMixed: the pixels of a
// row may have different tables; otherwise each row shares one.
template <typename Shape, bool kMixed>
ZEVRA_GATHER_TARGET void GatherBlockRows(const Band& band, const GatherScratch<Shape>& scratch,
                                         const Block<Shape>& block, Lane* blockSums, const ChunkView& chunk,
                                         int32_t rowFrom, int32_t rowTo) {
    Lane sums[Shape::kRows][Shape::kColumns][kParts];
#pragma GCC unroll 8
    for (int32_t j = 0; j < Shape::kRows; ++j)
#pragma GCC unroll 8
        for (int32_t i = 0; i < Shape::kColumns; ++i)
#pragma GCC unroll 2
            for (int32_t part = 0; part < kParts; ++part)
                sums[j][i][part] = blockSums[(j * kStripColumns + i) * kParts + part];

    // Each pixel's table, once for all the rows: a sharp pixel's window has
    // no row at all.
    constexpr int32_t kTables = kMixed ? Shape::kColumns : 1;
    const double* tables[Shape::kRows][kMixed ? Shape::kColumns : 1];
    const int16_t* reaches[Shape::kRows][kMixed ? Shape::kColumns : 1];
    int32_t halfSizes[Shape::kRows][kMixed ? Shape::kColumns : 1];
    for (int32_t j = 0; j < Shape::kRows; ++j) {
        for (int32_t i = 0; i < kTables; ++i) {
            const int32_t slot = block.slots[j * Shape::kColumns + i];
            tables[j][i] = slot == kNoSlot ? scratch.zeroRow : SlotWeights(band, scratch, slot);
            reaches[j][i] = slot == kNoSlot ? nullptr : SlotReaches(band, scratch, slot);
            halfSizes[j][i] = slot == kNoSlot ? -1 : scratch.halfSizeOfSlot[slot];
        }
    }

    for (int32_t y = rowFrom; y < rowTo; ++y) {
        const double* weights[Shape::kRows][Shape::kColumns];
        int32_t reach = -1;
#pragma GCC unroll 8
        for (int32_t j = 0; j < Shape::kRows; ++j) {
            const int32_t rowOffset = Magnitude(y - (block.row + j));
#pragma GCC unroll 8
            for (int32_t i = 0; i < kTables; ++i) {
                if (rowOffset > halfSizes[j][i]) {
                    weights[j][i] = scratch.zeroRow;
                    continue;
                }
                weights[j][i] = tables[j][i] + rowOffset * band.tableStride;
                const int32_t rowReach = reaches[j][i][rowOffset];
                if (rowReach > reach) reach = rowReach;
            }
        }
        if (reach < 0) continue;
        const Lane* samples =
            chunk.origin +
            (static_cast<ptrdiff_t>(y - chunk.top) * chunk.rowPixels + (block.column - chunk.left)) * kParts;
#if defined(ZEVRA_GATHER_RIGHT_HALF_FIRST)
        // A deliberately wrong order, built only into the tests, to show that
        // they catch a gather that sums a window row in another order.
        for (int32_t dx = 0; dx <= reach; ++dx) AddColumn<Shape, kMixed>(sums, samples + dx * kParts, weights, dx);
        for (int32_t dx = -reach; dx < 0; ++dx) AddColumn<Shape, kMixed>(sums, samples + dx * kParts, weights, -dx);
#else
        for (int32_t dx = -reach; dx < 0; ++dx) AddColumn<Shape, kMixed>(sums, samples + dx * kParts, weights, -dx);
        for (int32_t dx = 0; dx <= reach; ++dx) AddColumn<Shape, kMixed>(sums, samples + dx * kParts, weights, dx);
#endif
    }

#pragma GCC unroll 8
    for (int32_t j = 0; j < Shape::kRows; ++j)
#pragma GCC unroll 8
        for (int32_t i = 0; i < Shape::kColumns; ++i)
#pragma GCC unroll 2
            for (int32_t part = 0; part < kParts; ++part)
                blockSums[(j * kStripColumns + i) * kParts + part] = sums[j][i][part];
}

template <int32_t kBytesPerSample, typename Shape>
ZEVRA_GATHER_TARGET void WriteBlock(const Band& band, const Block<Shape>& block, const Lane* blockSums) {
    for (int32_t j = 0; j < Shape::kRows; ++j) {
        for (int32_t i = 0; i < Shape::kColumns; ++i) {
            if (block.slots[j * Shape::kColumns + i] == kNoSlot) continue;
            double sums[4];
            for (int32_t part = 0; part < kParts; ++part)
                for (int32_t d = 0; d < kLaneDoubles; ++d)
                    sums[part * kLaneDoubles + d] = blockSums[(j * kStripColumns + i) * kParts + part][d];
            const double weight = sums[kWeightLane];
            uint8_t* output = OutputRow(*band.buffers, block.row + j);
            const int32_t at = (block.column + i) * kDepthPlanes;
            if (weight > 0.0) {
                for (int32_t c = 0; c < 3; ++c) {
                    StoreAt<kBytesPerSample>(output, at + c, static_cast<int32_t>(sums[c] / weight));
                }
            }
            StoreAt<kBytesPerSample>(output, at + 3, band.fullScale);
        }
    }
}

// A planar block's sums: per row and register of adjacent pixels, one plane
// after the other.
template <int32_t kBytesPerSample, typename Shape>
ZEVRA_GATHER_TARGET void WritePlanarBlock(const Band& band, GatherScratch<Shape>& scratch, const Block<Shape>& block,
                                          const Lane* blockSums) {
    for (int32_t j = 0; j < Shape::kRows; ++j) {
        const int32_t slot = block.slots[j * Shape::kColumns];
        if (slot == kNoSlot) continue;
        const double fullWeight = block.interior ? FullWeight(band, scratch, slot) : 0.0;
        uint8_t* output = OutputRow(*band.buffers, block.row + j);
        for (int32_t g = 0; g < Shape::kLaneGroups; ++g) {
            const Lane* planes = blockSums + j * kStripColumns * kParts + g * 4;
            for (int32_t l = 0; l < kLaneDoubles; ++l) {
                const double weight = block.interior ? fullWeight : planes[kWeightLane][l];
                const int32_t at = (block.column + g * kLaneDoubles + l) * kDepthPlanes;
                if (weight > 0.0) {
                    for (int32_t c = 0; c < 3; ++c) {
                        StoreAt<kBytesPerSample>(output, at + c, static_cast<int32_t>(planes[c][l] / weight));
                    }
                }
                StoreAt<kBytesPerSample>(output, at + 3, band.fullScale);
            }
        }
    }
}

template <typename Shape>
ZEVRA_GATHER_INLINE Lane* BlockSums(GatherScratch<Shape>& scratch, const Block<Shape>& block, int32_t groupRow,
                                    int32_t stripColumn) {
    return scratch.sums + ((block.row - groupRow) * kStripColumns + (block.column - stripColumn)) * kParts;
}

template <typename Shape>
ZEVRA_GATHER_INLINE int32_t LastRowInBand(const Band& band, const Block<Shape>& block) {
    const int32_t lastRow = block.row + Shape::kRows - 1;
    return lastRow < band.endRow - 1 ? lastRow : band.endRow - 1;
}

// Every block of the strip takes the rows of its window that the chunk holds.
template <typename Shape>
ZEVRA_GATHER_TARGET void GatherChunk(const Band& band, GatherScratch<Shape>& scratch, int32_t blockCount,
                                     int32_t groupRow, int32_t stripColumn, bool planar, const ChunkView& chunk,
                                     int32_t chunkTop, int32_t chunkEnd) {
    for (int32_t b = 0; b < blockCount; ++b) {
        const Block<Shape>& block = scratch.blocks[b];
        const int32_t rowFrom = block.row - block.halfSize > chunkTop ? block.row - block.halfSize : chunkTop;
        const int32_t windowEnd = LastRowInBand(band, block) + block.halfSize + 1;
        const int32_t rowTo = windowEnd < chunkEnd ? windowEnd : chunkEnd;
        if (rowFrom >= rowTo) continue;
        Lane* blockSums = BlockSums(scratch, block, groupRow, stripColumn);
        if constexpr (Shape::kPlanar) {
            if (planar) {
                if (block.interior) {
                    GatherPlanarRows<Shape, 3>(band, scratch, block, blockSums, chunk, rowFrom, rowTo);
                } else {
                    GatherPlanarRows<Shape, kPlanarPlanes>(band, scratch, block, blockSums, chunk, rowFrom, rowTo);
                }
                continue;
            }
        }
        if (block.rowUniform) {
            GatherBlockRows<Shape, false>(band, scratch, block, blockSums, chunk, rowFrom, rowTo);
        } else {
            GatherBlockRows<Shape, true>(band, scratch, block, blockSums, chunk, rowFrom, rowTo);
        }
    }
}

template <int32_t kBytesPerSample>
ZEVRA_GATHER_TARGET void ConvertChunk(const ImageBuffers& buffers, Lane* chunk, bool planar, int32_t top, int32_t end,
                                      int32_t left, int32_t rowPixels) {
    if (planar) {
        ConvertPlanarRows<kBytesPerSample>(buffers, reinterpret_cast<AliasedDouble*>(chunk), top, end, left, rowPixels);
    } else {
        ConvertRows<kBytesPerSample>(buffers, chunk, top, end, left, rowPixels);
    }
}

// Gathers and writes the blocks of one strip, their window rows converted a
// chunk at a time. When the whole window fits in the chunk, the rows of the
// whole group are converted, so that the group's next strips (the blocks below
// in the same columns, when tables ran short) find them already there. A
// planar strip holds only blocks whose rows each share one table.
template <int32_t kBytesPerSample, typename Shape>
ZEVRA_GATHER_TARGET void GatherStrip(Band& band, GatherScratch<Shape>& scratch, int32_t blockCount, int32_t groupRow,
                                     int32_t groupEnd, int32_t stripColumn, int32_t stripEnd, bool planar) {
    const ImageBuffers& buffers = *band.buffers;
    int32_t firstPixelRow = band.endRow;
    int32_t lastPixelRow = 0;
    int32_t halfSize = 0;
    const Lane zero = {};
    for (int32_t b = 0; b < blockCount; ++b) {
        Block<Shape>& block = scratch.blocks[b];
        Lane* blockSums = BlockSums(scratch, block, groupRow, stripColumn);
        for (int32_t j = 0; j < Shape::kRows; ++j)
            for (int32_t p = 0; p < Shape::kColumns * kParts; ++p) blockSums[j * kStripColumns * kParts + p] = zero;
        if (block.row < firstPixelRow) firstPixelRow = block.row;
        if (LastRowInBand(band, block) > lastPixelRow) lastPixelRow = LastRowInBand(band, block);
        if (block.halfSize > halfSize) halfSize = block.halfSize;
        block.interior = planar && block.row - block.halfSize >= 0 &&
                         LastRowInBand(band, block) + block.halfSize < buffers.rows &&
                         block.column - block.halfSize >= 0 &&
                         block.column + Shape::kColumns - 1 + block.halfSize < buffers.columns;
    }
    // The strip's widest window bounds the rows and columns converted.
    const int32_t top = firstPixelRow - halfSize > 0 ? firstPixelRow - halfSize : 0;
    const int32_t end = lastPixelRow + halfSize + 1 < buffers.rows ? lastPixelRow + halfSize + 1 : buffers.rows;
    const int32_t left = stripColumn - halfSize;
    const int32_t rowPixels = stripEnd - stripColumn + 2 * halfSize;
    ChunkView chunk;
    chunk.origin = scratch.chunk;

    if ((end - top) * rowPixels <= kChunkPixels) {
        const bool held = band.chunkHeld && band.heldPlanar == planar && band.heldTop <= top && end <= band.heldEnd &&
                          band.heldLeft <= left && left + rowPixels <= band.heldLeft + band.heldRowPixels;
        if (!held) {
            const int32_t groupTop = groupRow - halfSize > 0 ? groupRow - halfSize : 0;
            const int32_t groupBottom = groupEnd + halfSize < buffers.rows ? groupEnd + halfSize : buffers.rows;
            const bool wholeGroup = (groupBottom - groupTop) * rowPixels <= kChunkPixels;
            band.chunkHeld = true;
            band.heldPlanar = planar;
            band.heldTop = wholeGroup ? groupTop : top;
            band.heldEnd = wholeGroup ? groupBottom : end;
            band.heldLeft = left;
            band.heldRowPixels = rowPixels;
            ConvertChunk<kBytesPerSample>(buffers, scratch.chunk, planar, band.heldTop, band.heldEnd, left, rowPixels);
        }
        chunk.top = band.heldTop;
        chunk.left = band.heldLeft;
        chunk.rowPixels = band.heldRowPixels;
        GatherChunk(band, scratch, blockCount, groupRow, stripColumn, planar, chunk, top, end);
    } else {
        band.chunkHeld = false;
        chunk.left = left;
        chunk.rowPixels = rowPixels;
        const int32_t chunkRows = kChunkPixels / rowPixels;
        for (chunk.top = top; chunk.top < end; chunk.top += chunkRows) {
            const int32_t chunkEnd = chunk.top + chunkRows < end ? chunk.top + chunkRows : end;
            ConvertChunk<kBytesPerSample>(buffers, scratch.chunk, planar, chunk.top, chunkEnd, left, rowPixels);
            GatherChunk(band, scratch, blockCount, groupRow, stripColumn, planar, chunk, chunk.top, chunkEnd);
        }
    }

    for (int32_t b = 0; b < blockCount; ++b) {
        const Block<Shape>& block = scratch.blocks[b];
        const Lane* blockSums = BlockSums(scratch, block, groupRow, stripColumn);
        if (planar) {
            WritePlanarBlock<kBytesPerSample>(band, scratch, block, blockSums);
        } else {
            WriteBlock<kBytesPerSample>(band, block, blockSums);
        }
    }
}

// The band's constants and empty caches; the distances as doubles.
template <int32_t kBytesPerSample, typename Shape>
ZEVRA_GATHER_TARGET void PrepareBand(Band& band, GatherScratch<Shape>& scratch, const ImageBuffers* buffers,
                                     int16_t firstRow, int16_t endRow, double radiusFactor, const FalloffCurve& curve,
                                     const DistanceTable& distances) {
    band.buffers = buffers;
    band.firstRow = firstRow;
    band.endRow = endRow;
    band.fullScale = kBytesPerSample == 1 ? 255 : 32767;
    band.radiusFactor = radiusFactor;
    band.curve = &curve;
    band.distances = &distances;
    // The window is widest at mask 0, computed as for any pixel.
    band.halfSize = static_cast<int32_t>(static_cast<double>(band.fullScale) * radiusFactor + 1.0 + 0.5);
    if (band.halfSize > kMaxHalfSize) band.halfSize = kMaxHalfSize;
    band.tableRows = band.halfSize + 1;
    band.tableStride = (band.tableRows + 3) / 4 * 4;
    band.slotDoubles = band.tableRows * band.tableStride + (band.tableRows + 3) / 4;
    // Past the window the distances are infinite: no weight, ever.
    for (int32_t j = 0; j < band.tableRows; ++j) {
        for (int32_t k = 0; k < band.tableStride; ++k) {
            scratch.distanceRows[j * band.tableStride + k] =
                k < band.tableRows ? static_cast<double>(distances.entries[j * kDistanceTableSize + k]) : kBeyond;
        }
    }
    band.distanceRows = scratch.distanceRows;
    band.slotCount = kTableArenaDoubles / band.slotDoubles;
    if (band.slotCount > kMaxSlots) band.slotCount = kMaxSlots;
    band.nextVictim = 0;
    band.stamp = 0;
    band.chunkHeld = false;
    band.heldPlanar = false;
    band.heldTop = band.heldEnd = band.heldLeft = band.heldRowPixels = 0;
    std::memset(scratch.slotOfMask, kNoSlot, sizeof scratch.slotOfMask);
    for (int32_t s = 0; s < band.slotCount; ++s) {
        scratch.maskOfSlot[s] = -1;
        scratch.halfSizeOfSlot[s] = -1;
        scratch.filledToOfSlot[s] = -1;
        scratch.fullWeightKnown[s] = false;
        scratch.stampOfSlot[s] = 0;
    }
    for (double& weight : scratch.zeroRow) weight = 0.0;
}

// Rows firstRow to endRow - 1, a group of rows at a time; each group's columns
// are cut into strips of blocks whose tables all fit at once.
template <int32_t kBytesPerSample, typename Shape>
ZEVRA_GATHER_TARGET void GatherBand(const ImageBuffers& buffers, int16_t firstRow, int16_t endRow, double radiusFactor,
                                    const FalloffCurve& curve, const DistanceTable& distances) {
    if (buffers.columns <= 0 || firstRow >= endRow) return;
    GatherScratch<Shape> scratch;
    Band band;
    PrepareBand<kBytesPerSample>(band, scratch, &buffers, firstRow, endRow, radiusFactor, curve, distances);

    for (int32_t groupRow = firstRow; groupRow < endRow; groupRow += kGroupRows) {
        const int32_t groupEnd = groupRow + kGroupRows < endRow ? groupRow + kGroupRows : endRow;
        const int32_t rowBlocks = (groupEnd - groupRow + Shape::kRows - 1) / Shape::kRows;
        int32_t column = 0;
        int32_t rowBlock = 0;
        // A strip is planar or not as a whole. A planar strip ends at the
        // first block whose rows do not each share a table; once such blocks
        // come often, the rest of the group is gathered per pixel, so that it
        // is not cut into many short strips, each converting its own window.
        bool planarGroup = Shape::kPlanar && band.halfSize > kShortHalfSize;
        while (column < buffers.columns) {
            ++band.stamp;
            const int32_t stripColumn = column;
            int32_t stripEnd = column;
            int32_t blockCount = 0;
            bool planar = false;
            while (column < buffers.columns && column + Shape::kColumns - stripColumn <= kStripColumns) {
                Block<Shape>& block = scratch.blocks[blockCount];
                const BlockState state =
                    ClassifyBlock<kBytesPerSample>(band, scratch, block, groupRow + rowBlock * Shape::kRows, column);
                if (state == BlockState::NoTableRoom) break;
                if (state == BlockState::Blurred) {
                    if (blockCount == 0) planar = planarGroup && block.rowUniform;
                    if (planar && !block.rowUniform) {
                        if (blockCount < kPlanarRunAtLeast) planarGroup = false;
                        break;
                    }
                    ++blockCount;
                    stripEnd = column + Shape::kColumns;
                }
                if (++rowBlock == rowBlocks) {
                    rowBlock = 0;
                    column += Shape::kColumns;
                }
            }
            if (blockCount > 0) {
                GatherStrip<kBytesPerSample>(band, scratch, blockCount, groupRow, groupEnd, stripColumn, stripEnd,
                                             planar);
            }
        }
    }
}

}  // namespace
}  // namespace zevra
