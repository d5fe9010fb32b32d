// The blur of a region by an aperture kernel, row span by row span from
// running sums along each row.
#pragma once

#include <span>
#include <vector>

#include "lens/aperture_kernel.h"
#include "lens/region_planes.h"
#include "lens/worker_pool.h"

namespace zevra::lens {

// The loops that add up the row spans: plain (SSE2 on x86-64) or AVX2, the
// same bytes either way.
enum class SpanPath { Plain, Avx2 };

// AVX2 where the processor has it.
SpanPath FastestSpanPath();

// Columns x0 to x1 - 1.
struct ColumnRun {
    int x0 = 0;
    int x1 = 0;
};

// What one thread's blur works in, kept from one call to the next so that
// its memory is taken once.
struct BlurScratch {
    std::vector<double> prefix;
    std::vector<double> sums;
    std::vector<double> inverse;
    std::vector<ColumnRun> outputs;
};

// The blur of `input` added into `target` (of as many planes) over its rows
// y0 to y1 - 1 where its rectangle holds the blur, on the calling thread.
// `held`, where not empty: the runs of columns, left to right, outside which
// the input's rows are all zero; the blur then skips the columns that gather
// only zeros, whose sums are exactly zero. Splitting the rows between calls
// changes no byte.
void AddBlurredRows(const RegionPlanes& input, std::span<const KernelSpan> spans, int frameWidth, int frameHeight,
                    RegionPlanes& target, int y0, int y1, BlurScratch& scratch, std::span<const ColumnRun> held = {},
                    SpanPath path = FastestSpanPath());

// Every plane gathered through `spans` over the rectangle the kernel reaches
// from `input` (clipped to the frame of frameWidth × frameHeight). Each output
// is the mean over the kernel's pixels that lie in the frame, so that a plane
// of ones stays one up to the frame's edges.
RegionPlanes BlurRegion(const RegionPlanes& input, std::span<const KernelSpan> spans, int frameWidth, int frameHeight,
                        WorkerPool& pool, SpanPath path = FastestSpanPath());

// The same blur added into `target` (of as many planes) where its rectangle
// holds it, without a region of its own.
void AddBlurredRegion(const RegionPlanes& input, std::span<const KernelSpan> spans, int frameWidth, int frameHeight,
                      RegionPlanes& target, WorkerPool& pool, SpanPath path = FastestSpanPath());

}  // namespace zevra::lens
