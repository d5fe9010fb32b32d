// Colours for the cells a layer does not show, spread in from the cells it
// does: averaged down a pyramid where known, interpolated back up where not.
#pragma once

#include <algorithm>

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

// The coarser neighbour nearest to fine cell i, and the next one towards it:
// fine cells sit a quarter of a coarse cell from the coarse centre.
struct Tent {
    int near = 0;
    int far = 0;
};

inline Tent TentOf(int fine, int coarseCount) {
    const int near = fine / 2;
    const int far = std::clamp(fine % 2 == 0 ? near - 1 : near + 1, 0, coarseCount - 1);
    return {near, far};
}

// What fine cell (x, y) takes from the coarser level of coarseWidth ×
// coarseHeight cells whose colours of one plane `coarse(cx, cy)` gives: the
// rows of the tent blended first, then the columns.
template <typename Coarse>
float TentFrom(int x, int y, int coarseWidth, int coarseHeight, const Coarse& coarse) {
    const Tent tx = TentOf(x, coarseWidth);
    const Tent ty = TentOf(y, coarseHeight);
    const float nearRow = 0.75f * coarse(tx.near, ty.near) + 0.25f * coarse(tx.far, ty.near);
    const float farRow = 0.75f * coarse(tx.near, ty.far) + 0.25f * coarse(tx.far, ty.far);
    return 0.75f * nearRow + 0.25f * farRow;
}

// The fill of cells each either known or not at all (weights 0 or 1), kept
// two levels up the pyramid: a sixteenth of the cells' memory. The level
// between is made again from the cells wherever it is needed; each unknown
// cell's colour is then the same tent of four cells of it that PushPullFill
// gives.
struct QuarterFill {
    Rect cells;  // the rectangle of the cells filled
    int halfWidth = 0;  // the level above the cells; 0 where `cells` holds one cell
    int halfHeight = 0;
    int quarterWidth = 0;  // two levels above; 0 where the level above is one cell
    int quarterHeight = 0;
    int planeCount = 0;
    Samples colours;  // two levels above, pulled: plane by plane, rows of quarterWidth

    // The colour of plane `plane` at cell (hx, hy) of the level above the
    // cells, whose own cells give it `own` known by `weight`, once pulled.
    float Pulled(int plane, int hx, int hy, float own, float weight) const;
};

// The fill from the level two above the cells: `colours` (planeCount
// planes) and `weights` (one plane) of its rectangle from {0, 0}, each the
// mean of its up to four cells of the level between, as PushPullFill makes
// them (nothing where that level is one cell).
QuarterFill PushPullQuarter(const Rect& cells, RegionPlanes colours, RegionPlanes weights, WorkerPool& pool);

}  // namespace zevra::lens
