// What one band's gather keeps: the constants that size it, the block shapes
// of each instruction set, the per-band state and the scratch on the worker's
// stack (converted samples, sums, weight tables and their slots).
#pragma once

#include <cstddef>
#include <cstdint>

#include "filters/depth/depth_tables.h"
#include "filters/depth/gather/lanes.h"
#include "shell/image_buffers.h"

namespace zevra {
namespace {

constexpr int32_t kPlanarPlanes = 4;  // red, green, blue, inside
// Up to this half-size (Ctrl, Space) planar rows sharing a table save less
// than the extra strips they cut cost: such blocks are gathered per pixel.
// Lane tables pay at every half-size.
constexpr int32_t kShortHalfSize = 14;
// A planar strip cut short before this many blocks ends planar strips for
// the rest of its group.
constexpr int32_t kPlanarRunAtLeast = 8;
constexpr double kBeyond = __builtin_inf();
constexpr int32_t kMaxHalfSize = kDistanceTableSize - 1;
// A mask at or above full scale keeps the pixel sharp: only 32767 values get
// a table, at most.
constexpr int32_t kMaskValues = 32767;
constexpr int32_t kMaxSlots = 255;
constexpr uint8_t kNoSlot = 0xFF;  // a sharp pixel, or one outside the band

// The depths whose blocks of differing masks take lane tables: at 16 bits
// nearly every pixel has a mask value of its own; 8-bit masks share theirs,
// and the mask values' tables serve many pixels each.
template <int32_t kBytesPerSample>
constexpr bool kLaneTablesAt = kBytesPerSample == 2;

// Where lane tables sum their weights for the interior blocks (laneWeightSums):
// the x86-64 build's lane blocks (2 rows by 4 pixels on AVX2, 1 by 6 on
// SSE2) save more additions than the tables' sums cost; the 32-bit build's,
// one register's pixels each, did not (measured under wine: the same on AVX2,
// up to 15 % slower on SSE2).
#if defined(__x86_64__)
constexpr bool kLaneTableWeightSums = true;
#else
constexpr bool kLaneTableWeightSums = false;
#endif

// Output rows, and at most this many columns, gathered from one conversion of
// their neighbours' samples.
constexpr int32_t kGroupRows = 8;
constexpr int32_t kStripColumns = 64;
// Converted samples, a few rows at a time: 96 KiB.
constexpr int32_t kChunkPixels = 3072;
// Room for eleven tables of the largest window, each followed by its row
// reaches: the eight a block can need at once, and three more kept for the
// blocks nearby, where a smooth depth brings the same masks back.
constexpr int32_t kSlotDoublesAtMost = kDistanceTableSize * kDistanceTableSize + (kDistanceTableSize + 3) / 4;
constexpr int32_t kMinSlots = 11;
constexpr int32_t kTableArenaDoubles = kMinSlots * kSlotDoublesAtMost;

// kPlanar: blocks whose rows each share one table may also be gathered with
// the lanes of a register holding adjacent pixels (see GatherPlanarRows).
// kLanes: blocks whose masks differ may take lane tables (gather/lane_tables.h).
template <int32_t kRowsPerBlock, int32_t kColumnsPerBlock, bool kPlanarRows = false, bool kLaneRows = kPlanarRows>
struct BlockShape {
    static constexpr int32_t kRows = kRowsPerBlock;
    static constexpr int32_t kColumns = kColumnsPerBlock;
    static constexpr int32_t kPixels = kRowsPerBlock * kColumnsPerBlock;
    static constexpr bool kPlanar = kPlanarRows;
    static constexpr bool kLanes = kLaneRows;
    static constexpr int32_t kLaneGroups = kColumnsPerBlock / kLaneDoubles;
    static_assert(!(kPlanarRows || kLaneRows) || kColumnsPerBlock % kLaneDoubles == 0,
                  "planar rows are whole registers");
    static_assert(kGroupRows % kRowsPerBlock == 0, "a group holds whole blocks");
    static_assert(kPixels <= kMinSlots, "every pixel of a block can hold a table of its own");
    static_assert(kColumnsPerBlock <= kStripColumns, "a block fits a strip");
};

// kRows x kColumns output pixels gathered side by side.
template <typename Shape>
struct Block {
    int32_t row;
    int32_t column;
    uint8_t slots[Shape::kPixels];  // row by row; in a lane strip 0 or kNoSlot
    int32_t masks[Shape::kPixels];  // -1 for a sharp pixel
    double radii[Shape::kPixels];   // 0.0 for a sharp pixel
    bool rowUniform;                // every row's pixels share one mask
    int32_t halfSize;               // the widest window of its pixels
    bool interior;                  // every window lies inside the rectangle
    bool columnsInside;             // every window's columns lie inside the rectangle
    int32_t laneTables;             // lane strips: where its lane tables start in the arena, in floats
    double fullWeights[Shape::kPixels];  // lane strips: each pixel's weight sum over its whole window
};

// How a strip's blocks are gathered: each pixel's four sums in a register,
// with a table per mask value; planar rows that each share a mask's table;
// or planar rows whose lanes each take their own pixel's weights from lane
// tables formed for the block (gather/lane_tables.h).
enum class StripKind { PerPixel, PlanarShared, PlanarLanes };

template <typename Shape>
constexpr int32_t kMaxBlocks = (kGroupRows / Shape::kRows) * (kStripColumns / Shape::kColumns);

template <typename Shape>
struct GatherScratch {
    Lane chunk[kChunkPixels * kParts];
    Lane sums[kGroupRows * kStripColumns * kParts];
    // The mask values' tables, or in a lane strip its blocks' lane tables,
    // written and read as AliasedFloat.
    double tables[kTableArenaDoubles];
    double zeroRow[kDistanceTableSize];
    float zeroLaneRow[kDistanceTableSize * 4];
    float laneCurve[kFalloffSteps + 1];  // the falloff curve and 0.0 past its end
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
    bool arenaHoldsLanes;  // the mask values' tables are gone: lane tables took their room
    bool exactWeightSums;  // every weight sum is exact, in any order (ExactWeightSums)
    // Lane tables sum their weights, and interior lane blocks take those sums:
    // where the sums are exact and the windows wide (for short windows the
    // tables' sums cost about what they save).
    bool laneWeightSums;
    int32_t laneFloatsUsed;  // by the lane strip being formed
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

}  // namespace
}  // namespace zevra
