// A layer gathered onto cells of `scale` pixels: what it spreads and the
// colours of what it fills behind nearer pixels.
#pragma once

#include <cstdint>
#include <vector>

#include "lens/push_pull.h"
#include "lens/region_planes.h"
#include "lens/render_scene.h"
#include "lens/span_blur.h"
#include "lens/worker_pool.h"

namespace zevra::lens {

// A layer seen at `scale`: per cell, the colours of its own pixels, how much
// of the cell they fill, how much of it the layer fills behind nearer ones,
// and (for a blurred layer) what the blur spreads: the own pixels' colours,
// then the coverage. Raised lights spread on their own (light_discs.h).
struct LayerCells {
    RegionPlanes colours;
    RegionPlanes ownShare;
    RegionPlanes fillShare;
    RegionPlanes spread;
};

// The layer's cells over `cellRect`. `blurred`: it spreads (else it stays
// sharp and needs no spread planes); `fills`: it fills behind nearer pixels
// (else it needs no colours or shares).
LayerCells GatherCells(const Scene& scene, uint16_t index, const Rect& cellRect, int scale, bool blurred, bool fills,
                       WorkerPool& pool);

// What the layer fills behind nearer pixels, in the fill's colours, joins
// what it spreads.
void AddFills(LayerCells& cells, WorkerPool& pool);

// At full resolution, where a pixel is the layer's or not: the fill of what
// it hides over `rect`, kept on a sixteenth of its cells.
QuarterFill FillOfPixels(const Scene& scene, uint16_t index, const Rect& rect, WorkerPool& pool);

// Whether `rect` holds a pixel the layer fills behind a nearer one.
bool FillsAny(const Scene& scene, uint16_t index, const Rect& rect);

// The level of a fill above the pixels, pulled, made again over the cells
// that some pixels read; kept by a thread from one band to the next.
struct HalfRows {
    int x0 = 0;  // columns x0 to x1 - 1 and rows first to end - 1 of the level
    int x1 = 0;
    int first = 0;
    int end = 0;
    int planeCount = 0;
    std::vector<float> colours;  // plane by plane, rows of x1 - x0
    std::vector<float> cell;     // one cell's colours as it is made

    // Over the level's cells that the pixels of `pixels` read.
    void Make(const Scene& scene, uint16_t index, const QuarterFill& fill, const Rect& pixels);
    // The fill's colour of plane `plane` at pixel (x, y), one of those made
    // for and not the layer's own.
    float At(const QuarterFill& fill, int plane, int x, int y) const;
};

// The columns x0 to x1 - 1 within which a row holds a layer's pixels or the
// pixels it fills; x0 >= x1 where it holds none.
struct RowExtent {
    int x0 = 0;
    int x1 = 0;
};

// At full resolution: each row's extent of the layer over `rect`, top to
// bottom.
std::vector<RowExtent> RowExtentsOfPixels(const Scene& scene, uint16_t index, const Rect& rect, WorkerPool& pool);

// At full resolution: what a blurred layer spreads over `rect` (its own
// pixels' colours with lights raised, the fill's where it fills, then the
// coverage) into `spread`, and in `held` the runs of columns where any of
// its rows has any of it. `fill` may be null where the layer fills nothing;
// `fillRows` is where its rows are made.
void GatherSpreadRows(const Scene& scene, uint16_t index, const Rect& rect, const QuarterFill* fill, HalfRows& fillRows,
                      RegionPlanes& spread, std::vector<ColumnRun>& held);

}  // namespace zevra::lens
