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

}  // namespace zevra::lens
