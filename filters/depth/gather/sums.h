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

// The columns of one window row, in the plain kernel's order: the left half
// from its far end, then the centre and the right half. addColumn(dx, entry)
// adds the neighbours at offset dx, weighted by the tables' entry |dx|.
template <typename AddColumnAt>
ZEVRA_GATHER_INLINE void WalkWindowRow(int32_t reach, AddColumnAt&& addColumn) {
#if defined(ZEVRA_GATHER_RIGHT_HALF_FIRST)
    // A deliberately wrong order, built only into the tests, to show that
    // they catch a gather that sums a window row in another order.
    for (int32_t dx = 0; dx <= reach; ++dx) addColumn(dx, dx);
    for (int32_t dx = -reach; dx < 0; ++dx) addColumn(dx, -dx);
#else
    for (int32_t dx = -reach; dx < 0; ++dx) addColumn(dx, -dx);
    for (int32_t dx = 0; dx <= reach; ++dx) addColumn(dx, dx);
#endif
}

// A block's sums between chunks: row j's group g (a pixel, or a register's
// adjacent pixels) starts kGroupLanes registers after the one before it.
template <int32_t kRows, int32_t kGroups, int32_t kSums, int32_t kGroupLanes>
ZEVRA_GATHER_INLINE void LoadSums(Lane (&sums)[static_cast<size_t>(kRows)][static_cast<size_t>(kGroups)][static_cast<size_t>(kSums)], const Lane* blockSums) {
#pragma GCC unroll 8
    for (int32_t j = 0; j < kRows; ++j)
#pragma GCC unroll 8
        for (int32_t g = 0; g < kGroups; ++g)
#pragma GCC unroll 4
            for (int32_t c = 0; c < kSums; ++c) sums[j][g][c] = blockSums[j * kStripColumns * kParts + g * kGroupLanes + c];
}

template <int32_t kRows, int32_t kGroups, int32_t kSums, int32_t kGroupLanes>
ZEVRA_GATHER_INLINE void StoreSums(const Lane (&sums)[static_cast<size_t>(kRows)][static_cast<size_t>(kGroups)][static_cast<size_t>(kSums)], Lane* blockSums) {
#pragma GCC unroll 8
    for (int32_t j = 0; j < kRows; ++j)
#pragma GCC unroll 8
        for (int32_t g = 0; g < kGroups; ++g)
#pragma GCC unroll 4
            for (int32_t c = 0; c < kSums; ++c) blockSums[j * kStripColumns * kParts + g * kGroupLanes + c] = sums[j][g][c];
}

// A pixel's table, once for all the window rows: a sharp pixel's window has
// no row at all.
struct SlotRows {
    const double* table;
    const int16_t* reaches;
    int32_t halfSize;
};

template <typename Shape>
ZEVRA_GATHER_INLINE SlotRows SlotRowsOf(const Band& band, const GatherScratch<Shape>& scratch, int32_t slot) {
    if (slot == kNoSlot) return {scratch.zeroRow, nullptr, -1};
    return {SlotWeights(band, scratch, slot), SlotReaches(band, scratch, slot), scratch.halfSizeOfSlot[slot]};
}

// The weights of the table's row at rowOffset (the zero row beyond its
// window), widening reach to that row's.
template <typename Shape>
ZEVRA_GATHER_INLINE const double* WindowRowWeights(const Band& band, const GatherScratch<Shape>& scratch,
                                                   const SlotRows& rows, int32_t rowOffset, int32_t& reach) {
    if (rowOffset > rows.halfSize) return scratch.zeroRow;
    const int32_t rowReach = rows.reaches[rowOffset];
    if (rowReach > reach) reach = rowReach;
    return rows.table + rowOffset * band.tableStride;
}

// kPlanes planes of each register's adjacent pixels, from a planar row.
template <typename Shape, int32_t kPlanes>
ZEVRA_GATHER_INLINE void LoadPlanarNeighbours(Lane (&neighbours)[Shape::kLaneGroups][static_cast<size_t>(kPlanes)],
                                              const AliasedDouble* samples, int32_t rowPixels) {
#pragma GCC unroll 8
    for (int32_t g = 0; g < Shape::kLaneGroups; ++g) {
#pragma GCC unroll 4
        for (int32_t c = 0; c < kPlanes; ++c) {
            neighbours[g][c] = LoadLane(samples + c * rowPixels + g * kLaneDoubles);
            // Every row of the block multiplies the same samples: loaded once
            // into a register, not once per row (loads, not adds, would bound
            // the loop).
            if constexpr (Shape::kRows > 1) __asm__("" : "+x"(neighbours[g][c]));
        }
    }
}

// One neighbour column for the rows of a planar block: kPlanes planes of each
// register's adjacent pixels at offset dx, and each row's shared weight.
template <typename Shape, int32_t kPlanes>
ZEVRA_GATHER_INLINE void AddPlanarColumn(Lane (&sums)[Shape::kRows][Shape::kLaneGroups][static_cast<size_t>(kPlanes)],
                                         const AliasedDouble* samples, int32_t rowPixels,
                                         const double* const (&weights)[Shape::kRows], int32_t entry) {
    // The compiler would otherwise carry samples over from one column to the
    // next in more registers than there are, and spill.
    __asm__("" : "+r"(samples));
    Lane neighbours[Shape::kLaneGroups][static_cast<size_t>(kPlanes)];
    LoadPlanarNeighbours<Shape, kPlanes>(neighbours, samples, rowPixels);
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
    LoadSums<Shape::kRows, Shape::kLaneGroups, kPlanes, 4>(sums, blockSums);

    SlotRows slots[Shape::kRows];
    for (int32_t j = 0; j < Shape::kRows; ++j) slots[j] = SlotRowsOf(band, scratch, block.slots[j * Shape::kColumns]);
    const AliasedDouble* planar = reinterpret_cast<const AliasedDouble*>(chunk.origin);

    for (int32_t y = rowFrom; y < rowTo; ++y) {
        const double* weights[Shape::kRows];
        int32_t reach = -1;
#pragma GCC unroll 8
        for (int32_t j = 0; j < Shape::kRows; ++j)
            weights[j] = WindowRowWeights(band, scratch, slots[j], Magnitude(y - (block.row + j)), reach);
        if (reach < 0) continue;
        const AliasedDouble* samples = planar + static_cast<ptrdiff_t>(y - chunk.top) * kPlanarPlanes * chunk.rowPixels +
                                       (block.column - chunk.left);
        WalkWindowRow(reach, [&](int32_t dx, int32_t entry) ZEVRA_GATHER_LAMBDA {
            AddPlanarColumn<Shape, kPlanes>(sums, samples + dx, chunk.rowPixels, weights, entry);
        });
    }

    StoreSums<Shape::kRows, Shape::kLaneGroups, kPlanes, 4>(sums, blockSums);
}

// How a lane block forms its weight sums: from the inside plane, which holds
// 0.0 in the columns outside the rectangle; where every column of the window
// lies inside it (the plane holds 1.0 throughout, and 1.0 * w == w), from the
// weights themselves, the plane not read; or, where every window lies inside
// the rectangle and the sums are exact, not at all: they are the lane tables'
// own (BuildLaneTable).
enum class LaneWeightSum { FromInsidePlane, FromWeights, FromTables };

// One neighbour column for the rows of a lane block: the planes of each
// register's adjacent pixels at offset dx, and each lane's own weight.
template <typename Shape, LaneWeightSum kWeightSum>
ZEVRA_GATHER_INLINE void AddLaneColumn(Lane (&sums)[Shape::kRows][Shape::kLaneGroups][kPlanarPlanes],
                                       const AliasedDouble* samples, int32_t rowPixels,
                                       const AliasedFloat* const (&weights)[Shape::kRows][Shape::kLaneGroups],
                                       int32_t entry) {
    constexpr int32_t kLoaded = kWeightSum == LaneWeightSum::FromInsidePlane ? kPlanarPlanes : kWeightLane;
    __asm__("" : "+r"(samples));
    Lane neighbours[Shape::kLaneGroups][static_cast<size_t>(kLoaded)];
    LoadPlanarNeighbours<Shape, kLoaded>(neighbours, samples, rowPixels);
#pragma GCC unroll 8
    for (int32_t j = 0; j < Shape::kRows; ++j) {
#pragma GCC unroll 8
        for (int32_t g = 0; g < Shape::kLaneGroups; ++g) {
            const Lane weight = LoadFloatLane(weights[j][g] + entry * kLaneDoubles);
#pragma GCC unroll 4
            for (int32_t c = 0; c < kLoaded; ++c) sums[j][g][c] = sums[j][g][c] + neighbours[g][c] * weight;
            if constexpr (kWeightSum == LaneWeightSum::FromWeights)
                sums[j][g][kWeightLane] = sums[j][g][kWeightLane] + weight;
        }
    }
}

// A block whose pixels take their weights from lane tables: each lane adds
// its own pixel's neighbours in the plain kernel's order, its weight sum (but
// for FromTables) in the fourth plane.
template <typename Shape, LaneWeightSum kWeightSum>
ZEVRA_GATHER_TARGET void GatherLaneRows(const Band& band, const GatherScratch<Shape>& scratch,
                                        const Block<Shape>& block, Lane* blockSums, const ChunkView& chunk,
                                        int32_t rowFrom, int32_t rowTo) {
    (void)band;
    Lane sums[Shape::kRows][Shape::kLaneGroups][kPlanarPlanes];
    LoadSums<Shape::kRows, Shape::kLaneGroups, kPlanarPlanes, 4>(sums, blockSums);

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
        WalkWindowRow(reach, [&](int32_t dx, int32_t entry) ZEVRA_GATHER_LAMBDA {
            AddLaneColumn<Shape, kWeightSum>(sums, samples + dx, chunk.rowPixels, weights, entry);
        });
    }

    StoreSums<Shape::kRows, Shape::kLaneGroups, kPlanarPlanes, 4>(sums, blockSums);
}

// One neighbour column of the window for every pixel of the block: the
// samples at offset dx, weighted by each pixel's entry for |dx|.
template <typename Shape, bool kMixed>
ZEVRA_GATHER_INLINE void AddColumn(Lane (&sums)[Shape::kRows][Shape::kColumns][kParts], const Lane* samples,
                                   const double* const (&weights)[Shape::kRows][Shape::kColumns], int32_t entry) {
    __asm__("" : "+r"(samples));
    Lane neighbours[Shape::kColumns][kParts];
#pragma GCC unroll 8
    for (int32_t i = 0; i < Shape::kColumns; ++i) {
#pragma GCC unroll 2
        for (int32_t part = 0; part < kParts; ++part) {
            neighbours[i][part] = samples[i * kParts + part];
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
    LoadSums<Shape::kRows, Shape::kColumns, kParts, kParts>(sums, blockSums);

    constexpr int32_t kTables = kMixed ? Shape::kColumns : 1;
    SlotRows slots[Shape::kRows][kMixed ? Shape::kColumns : 1];
    for (int32_t j = 0; j < Shape::kRows; ++j)
        for (int32_t i = 0; i < kTables; ++i) slots[j][i] = SlotRowsOf(band, scratch, block.slots[j * Shape::kColumns + i]);

    for (int32_t y = rowFrom; y < rowTo; ++y) {
        const double* weights[Shape::kRows][Shape::kColumns];
        int32_t reach = -1;
#pragma GCC unroll 8
        for (int32_t j = 0; j < Shape::kRows; ++j) {
            const int32_t rowOffset = Magnitude(y - (block.row + j));
#pragma GCC unroll 8
            for (int32_t i = 0; i < kTables; ++i)
                weights[j][i] = WindowRowWeights(band, scratch, slots[j][i], rowOffset, reach);
        }
        if (reach < 0) continue;
        const Lane* samples =
            chunk.origin +
            (static_cast<ptrdiff_t>(y - chunk.top) * chunk.rowPixels + (block.column - chunk.left)) * kParts;
        WalkWindowRow(reach, [&](int32_t dx, int32_t entry) ZEVRA_GATHER_LAMBDA {
            AddColumn<Shape, kMixed>(sums, samples + dx * kParts, weights, entry);
        });
    }

    StoreSums<Shape::kRows, Shape::kColumns, kParts, kParts>(sums, blockSums);
}

}  // namespace
}  // namespace zevra
