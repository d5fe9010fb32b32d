// The vector kernel of BlurBand: a band cut into groups of rows and strips of
// blocks, each block's tables held, its window rows converted and summed,
// its pixels written. blur_band_sse2.cpp and blur_band_avx2.cpp include this
// once each, for their instruction set (gather/lanes.h), and instantiate
// GatherBand with the block shape that fits its registers.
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

#include <cstdint>
#include <cstring>

#include "filters/depth/blur_band.h"
#include "filters/depth/depth_tables.h"
#include "filters/depth/gather/band_state.h"
#include "filters/depth/gather/lane_tables.h"
#include "filters/depth/gather/lanes.h"
#include "filters/depth/gather/sample_conversion.h"
#include "filters/depth/gather/sums.h"
#include "filters/depth/gather/weight_tables.h"
#include "shell/image_buffers.h"

namespace zevra {
namespace {

// Reads the masks of the block's pixels, their radii and the widest window;
// pixels outside the band or the rectangle count as sharp. False when every
// pixel is sharp.
template <int32_t kBytesPerSample, typename Shape>
ZEVRA_GATHER_TARGET bool ReadBlockMasks(const Band& band, Block<Shape>& block, int32_t row, int32_t column) {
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
            const int32_t p = j * Shape::kColumns + i;
            block.masks[p] = -1;
            block.radii[p] = 0.0;
            block.slots[p] = kNoSlot;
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
                    if (halfSize > block.halfSize) block.halfSize = halfSize;
                    block.masks[p] = mask;
                    block.radii[p] = radius;
                    blurred = true;
                }
            }
            if (block.masks[j * Shape::kColumns] != block.masks[p]) block.rowUniform = false;
        }
    }
    return blurred;
}

// Blocks whose masks spread wider than this take lane tables where the shape
// allows them. A block's lane tables are formed anew, where a mask value's
// table may be found again in the blocks nearby; but on a 16-bit depth map,
// whose neighbours differ by a level or more even where the surface is
// smooth, the tables per value serve too few pixels each, and the lane
// tables, formed four pixels at a time, cost less (measured on AMD Zen 5, in
// the x86-64 and the 32-bit build). So a block takes them at any spread.
constexpr int32_t kLaneMaskSpreadAbove = 0;

template <typename Shape>
ZEVRA_GATHER_INLINE bool MasksSpreadWide(const Block<Shape>& block) {
    int32_t lowest = 0x7FFFFFFF;
    int32_t highest = -1;
    for (int32_t p = 0; p < Shape::kPixels; ++p) {
        if (block.masks[p] < 0) continue;
        if (block.masks[p] < lowest) lowest = block.masks[p];
        if (block.masks[p] > highest) highest = block.masks[p];
    }
    return highest - lowest > kLaneMaskSpreadAbove;
}

// Whether most groups of four blurred pixels side by side in rows firstRow to
// endRow - 1 (every other row looked at) have masks spread wider than
// kLaneMaskSpreadAbove: a band for a block shape made for lane tables.
template <int32_t kBytesPerSample>
ZEVRA_GATHER_TARGET bool MasksMostlySpreadWide(const ImageBuffers& buffers, int16_t firstRow, int16_t endRow) {
    constexpr int32_t kFullScale = kBytesPerSample == 1 ? 255 : 32767;
    int64_t groups = 0;
    int64_t wide = 0;
    for (int32_t y = firstRow; y < endRow; y += 2) {
        const uint8_t* input = InputRow(buffers, y);
        for (int32_t x = 0; x + 4 <= buffers.columns; x += 4) {
            int32_t lowest = kFullScale;
            int32_t highest = -1;
            for (int32_t i = 0; i < 4; ++i) {
                const int32_t mask = SampleAt<kBytesPerSample>(input, (x + i) * kDepthPlanes + 4);
                if (mask >= kFullScale) continue;
                if (mask < lowest) lowest = mask;
                if (mask > highest) highest = mask;
            }
            if (highest < 0) continue;
            ++groups;
            if (highest - lowest > kLaneMaskSpreadAbove) ++wide;
        }
    }
    return 2 * wide > groups;
}

// A table for each blurred pixel's mask value, widened to the block's widest
// window; false when every slot holds a table the strip already uses.
template <typename Shape>
ZEVRA_GATHER_TARGET bool HoldSlotTables(Band& band, GatherScratch<Shape>& scratch, Block<Shape>& block) {
    band.arenaHoldsLanes = false;
    for (int32_t p = 0; p < Shape::kPixels; ++p) {
        if (block.masks[p] < 0) continue;
        const double radius = block.radii[p];
        const int32_t slot = AcquireTable(band, scratch, block.masks[p], radius, static_cast<int32_t>(radius + 0.5));
        if (slot < 0) return false;
        block.slots[p] = static_cast<uint8_t>(slot);
    }
    for (int32_t p = 0; p < Shape::kPixels; ++p) {
        if (block.slots[p] != kNoSlot) WidenTable(band, scratch, block.slots[p], block.halfSize);
    }
    return true;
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
// after the other, the weight sums in the fourth plane; an interior block's
// are its tables' own.
template <int32_t kBytesPerSample, typename Shape>
ZEVRA_GATHER_TARGET void WritePlanarBlock(const Band& band, GatherScratch<Shape>& scratch, const Block<Shape>& block,
                                          bool lanes, const Lane* blockSums) {
    for (int32_t j = 0; j < Shape::kRows; ++j) {
        const int32_t slot = block.slots[j * Shape::kColumns];
        // Interior blocks of shared tables are rows that each share one mask's table.
        const double fullWeight =
            block.interior && !lanes && slot != kNoSlot ? FullWeight(band, scratch, slot) : 0.0;
        uint8_t* output = OutputRow(*band.buffers, block.row + j);
        for (int32_t g = 0; g < Shape::kLaneGroups; ++g) {
            const Lane* planes = blockSums + j * kStripColumns * kParts + g * 4;
            for (int32_t l = 0; l < kLaneDoubles; ++l) {
                if (block.slots[j * Shape::kColumns + g * kLaneDoubles + l] == kNoSlot) continue;
                const double interiorWeight =
                    lanes ? block.fullWeights[j * Shape::kColumns + g * kLaneDoubles + l] : fullWeight;
                const double weight = block.interior ? interiorWeight : planes[kWeightLane][l];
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
                                     int32_t groupRow, int32_t stripColumn, StripKind kind, const ChunkView& chunk,
                                     int32_t chunkTop, int32_t chunkEnd) {
    for (int32_t b = 0; b < blockCount; ++b) {
        const Block<Shape>& block = scratch.blocks[b];
        const int32_t rowFrom = block.row - block.halfSize > chunkTop ? block.row - block.halfSize : chunkTop;
        const int32_t windowEnd = LastRowInBand(band, block) + block.halfSize + 1;
        const int32_t rowTo = windowEnd < chunkEnd ? windowEnd : chunkEnd;
        if (rowFrom >= rowTo) continue;
        Lane* blockSums = BlockSums(scratch, block, groupRow, stripColumn);
        if constexpr (Shape::kLanes) {
            if (kind == StripKind::PlanarLanes) {
                if (block.interior) {
                    GatherLaneRows<Shape, LaneWeightSum::FromTables>(band, scratch, block, blockSums, chunk, rowFrom,
                                                                      rowTo);
                } else if (block.columnsInside) {
                    GatherLaneRows<Shape, LaneWeightSum::FromWeights>(band, scratch, block, blockSums, chunk, rowFrom,
                                                                       rowTo);
                } else {
                    GatherLaneRows<Shape, LaneWeightSum::FromInsidePlane>(band, scratch, block, blockSums, chunk,
                                                                           rowFrom, rowTo);
                }
                continue;
            }
        }
        if constexpr (Shape::kPlanar) {
            if (kind == StripKind::PlanarShared) {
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

// Gathers and writes the blocks of one strip, their window rows converted a
// chunk at a time. When the whole window fits in the chunk, the rows of the
// whole group are converted, so that the group's next strips (the blocks below
// in the same columns, when tables ran short) find them already there.
template <int32_t kBytesPerSample, typename Shape>
ZEVRA_GATHER_TARGET void GatherStrip(Band& band, GatherScratch<Shape>& scratch, int32_t blockCount, int32_t groupRow,
                                     int32_t groupEnd, int32_t stripColumn, int32_t stripEnd, StripKind kind) {
    const bool planar = kind != StripKind::PerPixel;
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
        block.columnsInside = block.column - block.halfSize >= 0 &&
                              block.column + Shape::kColumns - 1 + block.halfSize < buffers.columns;
        const bool tableWeights = kind == StripKind::PlanarShared ||
                                  (kind == StripKind::PlanarLanes && band.laneWeightSums);
        block.interior = tableWeights && block.columnsInside && block.row - block.halfSize >= 0 &&
                         LastRowInBand(band, block) + block.halfSize < buffers.rows;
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
        GatherChunk(band, scratch, blockCount, groupRow, stripColumn, kind, chunk, top, end);
    } else {
        band.chunkHeld = false;
        chunk.left = left;
        chunk.rowPixels = rowPixels;
        const int32_t chunkRows = kChunkPixels / rowPixels;
        for (chunk.top = top; chunk.top < end; chunk.top += chunkRows) {
            const int32_t chunkEnd = chunk.top + chunkRows < end ? chunk.top + chunkRows : end;
            ConvertChunk<kBytesPerSample>(buffers, scratch.chunk, planar, chunk.top, chunkEnd, left, rowPixels);
            GatherChunk(band, scratch, blockCount, groupRow, stripColumn, kind, chunk, chunk.top, chunkEnd);
        }
    }

    for (int32_t b = 0; b < blockCount; ++b) {
        const Block<Shape>& block = scratch.blocks[b];
        const Lane* blockSums = BlockSums(scratch, block, groupRow, stripColumn);
        if (planar) {
            WritePlanarBlock<kBytesPerSample>(band, scratch, block, kind == StripKind::PlanarLanes, blockSums);
        } else {
            WriteBlock<kBytesPerSample>(band, block, blockSums);
        }
    }
}

// Whether every weight sum of the band is exact. Each weight is a float of
// the curve, so a whole multiple of the smallest one's unit in the last place
// (2^-41); so is every sum of them, and a double holds every such multiple up
// to 2^53 units exactly: below that, no addition rounds, and a sum is the same
// in any order. The largest sum is the widest window's (mask 0; every weight
// is as large as at any other mask), 3620 with Shift against a bound of 4096.
ZEVRA_GATHER_TARGET inline bool ExactWeightSums(const Band& band, const float* curve) {
    float smallest = 1.0f;
    for (int32_t n = 0; n < kFalloffSteps; ++n)
        if (curve[n] > 0.0f && curve[n] < smallest) smallest = curve[n];
    // Its last place, from its bits (the modules link no maths library):
    // 2^(e - 127 - 23) for a biased exponent e, at least 1; the bound 2^53 of those.
    uint32_t bits = 0;
    std::memcpy(&bits, &smallest, sizeof bits);
    const int32_t exponent = static_cast<int32_t>((bits >> 23) & 0xFF) > 0 ? static_cast<int32_t>((bits >> 23) & 0xFF) : 1;
    const uint64_t boundBits = static_cast<uint64_t>(exponent - 127 - 23 + 53 + 1023) << 52;
    double bound = 0.0;
    std::memcpy(&bound, &boundBits, sizeof bound);
    const double radius = static_cast<double>(band.fullScale) * band.radiusFactor + 1.0;
    double widest = 0.0;
    for (int32_t dy = -band.halfSize; dy <= band.halfSize; ++dy) {
        for (int32_t dx = -band.halfSize; dx <= band.halfSize; ++dx) {
            const double distance = band.distanceRows[Magnitude(dy) * band.tableStride + Magnitude(dx)];
            if (radius > distance) widest = widest + static_cast<double>(curve[static_cast<int32_t>(distance / radius * 1024.0)]);
        }
    }
    // Were the true sum at the bound, the one formed here could fall short of
    // it by a few rounding steps: the margin keeps that case out.
    return widest < bound * (1.0 - 0x1p-30);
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
    for (float& weight : scratch.zeroLaneRow) weight = 0.0f;
    for (int32_t n = 0; n < kFalloffSteps; ++n) scratch.laneCurve[n] = curve.entries[n];
    scratch.laneCurve[kFalloffSteps] = 0.0f;
    band.arenaHoldsLanes = false;
    band.laneFloatsUsed = 0;
    band.exactWeightSums = ExactWeightSums(band, scratch.laneCurve);
    band.laneWeightSums = kLaneTableWeightSums && band.exactWeightSums && band.halfSize > kShortHalfSize;
}

// Rows firstRow to endRow - 1, a group of rows at a time; each group's columns
// are cut into strips of blocks whose tables all fit at once.
// Never inlined: a caller choosing between two shapes keeps one scratch frame.
template <int32_t kBytesPerSample, typename Shape>
__attribute__((noinline)) ZEVRA_GATHER_TARGET void GatherBand(const ImageBuffers& buffers, int16_t firstRow,
                                                              int16_t endRow, double radiusFactor,
                                                              const FalloffCurve& curve,
                                                              const DistanceTable& distances) {
    static_assert(!Shape::kLanes || kLaneBlockFloatsAtMost<Shape> <= kLaneArenaFloats,
                  "a lane strip holds at least one block of the widest windows");
    if (buffers.columns <= 0 || firstRow >= endRow) return;
    GatherScratch<Shape> scratch;
    Band band;
    PrepareBand<kBytesPerSample>(band, scratch, &buffers, firstRow, endRow, radiusFactor, curve, distances);

    for (int32_t groupRow = firstRow; groupRow < endRow; groupRow += kGroupRows) {
        const int32_t groupEnd = groupRow + kGroupRows < endRow ? groupRow + kGroupRows : endRow;
        const int32_t rowBlocks = (groupEnd - groupRow + Shape::kRows - 1) / Shape::kRows;
        int32_t column = 0;
        int32_t rowBlock = 0;
        // A strip is of one kind as a whole. A strip of planar rows sharing
        // tables ends at the first block whose rows do not each share one;
        // once such blocks come often, the rest of the group is gathered
        // otherwise, so that it is not cut into many short strips, each
        // converting its own window. Blocks whose masks spread wide take
        // lane tables where the shape allows it, unless each row shares one
        // mask: a row's pixels then share its table.
        bool planarGroup = Shape::kPlanar && band.halfSize > kShortHalfSize;
        const bool laneGroup = Shape::kLanes && kLaneTablesAt<kBytesPerSample>;
        while (column < buffers.columns) {
            ++band.stamp;
            band.laneFloatsUsed = 0;
            const int32_t stripColumn = column;
            int32_t stripEnd = column;
            int32_t blockCount = 0;
            StripKind kind = StripKind::PerPixel;
            while (column < buffers.columns && column + Shape::kColumns - stripColumn <= kStripColumns) {
                Block<Shape>& block = scratch.blocks[blockCount];
                if (ReadBlockMasks<kBytesPerSample>(band, block, groupRow + rowBlock * Shape::kRows, column)) {
                    if (blockCount == 0) {
                        kind = planarGroup && block.rowUniform ? StripKind::PlanarShared
                               : laneGroup && !block.rowUniform && MasksSpreadWide(block)
                                   ? StripKind::PlanarLanes
                                   : StripKind::PerPixel;
                    }
                    if (kind == StripKind::PlanarShared && !block.rowUniform) {
                        if (blockCount < kPlanarRunAtLeast) planarGroup = false;
                        break;
                    }
                    const bool held = kind == StripKind::PlanarLanes ? HoldLaneTables(band, scratch, block)
                                                                     : HoldSlotTables(band, scratch, block);
                    if (!held) break;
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
                                             kind);
            }
        }
    }
}

}  // namespace
}  // namespace zevra
