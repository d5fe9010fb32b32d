// The sums: the neighbours of a block's pixels added onto each pixel's own
// sums, in the plain kernel's order, one window row at a time; per pixel, or
// with the lanes over adjacent pixels, for rows that share a table or from
// lane tables.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filters/depth/gather/band_state.h"
#include "filters/depth/gather/lane_tables.h"
#include "filters/depth/gather/lanes.h"
#include "filters/depth/gather/weight_tables.h"

namespace zevra {
namespace {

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

// One neighbour column for the rows of a lane block: the four planes of each
// register's adjacent pixels at offset dx, and each lane's own weight.
template <typename Shape>
ZEVRA_GATHER_INLINE void AddLaneColumn(Lane (&sums)[Shape::kRows][Shape::kLaneGroups][kPlanarPlanes],
                                       const AliasedDouble* samples, int32_t rowPixels,
                                       const AliasedFloat* const (&weights)[Shape::kRows][Shape::kLaneGroups],
                                       int32_t entry) {
    __asm__("" : "+r"(samples));
    Lane neighbours[Shape::kLaneGroups][kPlanarPlanes];
#pragma GCC unroll 8
    for (int32_t g = 0; g < Shape::kLaneGroups; ++g) {
#pragma GCC unroll 4
        for (int32_t c = 0; c < kPlanarPlanes; ++c) {
            neighbours[g][c] = LoadLane(samples + c * rowPixels + g * kLaneDoubles);
            if constexpr (Shape::kRows > 1) __asm__("" : "+x"(neighbours[g][c]));
        }
    }
#pragma GCC unroll 8
    for (int32_t j = 0; j < Shape::kRows; ++j) {
#pragma GCC unroll 8
        for (int32_t g = 0; g < Shape::kLaneGroups; ++g) {
            const Lane weight = LoadFloatLane(weights[j][g] + entry * kLaneDoubles);
#pragma GCC unroll 4
            for (int32_t c = 0; c < kPlanarPlanes; ++c) sums[j][g][c] = sums[j][g][c] + neighbours[g][c] * weight;
        }
    }
}

// A block whose pixels take their weights from lane tables: each lane adds
// its own pixel's neighbours in the plain kernel's order, its weight sum in
// the fourth plane.
template <typename Shape>
ZEVRA_GATHER_TARGET void GatherLaneRows(const Band& band, const GatherScratch<Shape>& scratch,
                                        const Block<Shape>& block, Lane* blockSums, const ChunkView& chunk,
                                        int32_t rowFrom, int32_t rowTo) {
    (void)band;
    Lane sums[Shape::kRows][Shape::kLaneGroups][kPlanarPlanes];
    for (int32_t j = 0; j < Shape::kRows; ++j)
        for (int32_t g = 0; g < Shape::kLaneGroups; ++g)
            for (int32_t c = 0; c < kPlanarPlanes; ++c) sums[j][g][c] = blockSums[j * kStripColumns * kParts + g * 4 + c];

    const int32_t halfSize = block.halfSize;
    const int32_t rows = halfSize + 1;
    const int32_t tableFloats = LaneTableFloats(halfSize);
    const AliasedFloat* arena = reinterpret_cast<const AliasedFloat*>(scratch.tables) + block.laneTables;
    const AliasedFloat* zeros = scratch.zeroLaneRow;
    const AliasedDouble* planar = reinterpret_cast<const AliasedDouble*>(chunk.origin);

    for (int32_t y = rowFrom; y < rowTo; ++y) {
        const AliasedFloat* weights[Shape::kRows][Shape::kLaneGroups];
        int32_t reach = -1;
#pragma GCC unroll 8
        for (int32_t j = 0; j < Shape::kRows; ++j) {
            const int32_t rowOffset = Magnitude(y - (block.row + j));
#pragma GCC unroll 8
            for (int32_t g = 0; g < Shape::kLaneGroups; ++g) {
                if (rowOffset > halfSize) {
                    weights[j][g] = zeros;
                    continue;
                }
                const AliasedFloat* table = arena + (j * Shape::kLaneGroups + g) * tableFloats;
                weights[j][g] = table + rowOffset * rows * kLaneDoubles;
                const int32_t rowReach = LaneReaches(table, halfSize)[rowOffset];
                if (rowReach > reach) reach = rowReach;
            }
        }
        if (reach < 0) continue;
        const AliasedDouble* samples = planar + static_cast<ptrdiff_t>(y - chunk.top) * kPlanarPlanes * chunk.rowPixels +
                                       (block.column - chunk.left);
#if defined(ZEVRA_GATHER_RIGHT_HALF_FIRST)
        for (int32_t dx = 0; dx <= reach; ++dx)
            AddLaneColumn<Shape>(sums, samples + dx, chunk.rowPixels, weights, dx);
        for (int32_t dx = -reach; dx < 0; ++dx)
            AddLaneColumn<Shape>(sums, samples + dx, chunk.rowPixels, weights, -dx);
#else
        for (int32_t dx = -reach; dx < 0; ++dx)
            AddLaneColumn<Shape>(sums, samples + dx, chunk.rowPixels, weights, -dx);
        for (int32_t dx = 0; dx <= reach; ++dx)
            AddLaneColumn<Shape>(sums, samples + dx, chunk.rowPixels, weights, dx);
#endif
    }

    for (int32_t j = 0; j < Shape::kRows; ++j)
        for (int32_t g = 0; g < Shape::kLaneGroups; ++g)
            for (int32_t c = 0; c < kPlanarPlanes; ++c) blockSums[j * kStripColumns * kParts + g * 4 + c] = sums[j][g][c];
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

}  // namespace
}  // namespace zevra
