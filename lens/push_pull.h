// Colours for the cells a layer does not show, spread in from the cells it
// does: averaged down a pyramid where known, interpolated back up where not.
#pragma once

#include "lens/region_planes.h"
#include "lens/worker_pool.h"

namespace zevra::lens {

// `colours` holds planeCount planes of known colours; `weights` (one plane,
// 0..1, the same rectangle) how much of each cell is known. On return every
// cell of weight 0 holds a colour from the known cells around it, each cell
// of weight 1 keeps its own, and cells between blend the two. Without any
// known cell every colour becomes 0. Only cells where `wanted` (one plane, the
// same rectangle) is above 0 need a colour; the others may keep any.
void PushPullFill(RegionPlanes& colours, RegionPlanes weights, const RegionPlanes& wanted, WorkerPool& pool);

// The fill of cells each either known or not at all (weights 0 or 1), kept
// one level up the pyramid: a quarter of the memory, and each unknown cell's
// colour is the same tent of four of its cells that PushPullFill gives it.
struct HalfFill {
    Rect cells;  // the rectangle of the cells filled
    int width = 0;
    int height = 0;
    int planeCount = 0;
    Samples colours;  // plane by plane, rows of `width`; empty when `cells` holds one cell

    // The colour of plane `plane` at cell (x, y) of `cells`, one not known.
    float At(int plane, int x, int y) const;
};

// The fill from the level above the cells: `colours` (planeCount planes) and
// `weights` (one plane) of rectangle {0, 0, (width + 1) / 2, (height + 1) / 2}
// of `cells`, each the mean of its up to four known cells below, as
// PushPullFill makes them.
HalfFill PushPullHalf(const Rect& cells, RegionPlanes colours, RegionPlanes weights, WorkerPool& pool);

}  // namespace zevra::lens
