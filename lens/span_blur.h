// The blur of a region by an aperture kernel, row span by row span from
// running sums along each row.
#pragma once

#include <functional>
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

// The samples of one row of a blur's input, columns rect.x0 to rect.x1 - 1
// of its rectangle: a pointer to them, either into planes the input holds or
// into `row` (of the rectangle's width), where the source works them out.
using BlurRowSource = std::function<const float*(int plane, int y, float* row)>;

// The input of a blur: its rectangle and planes, where its rows come from.
struct BlurInput {
    Rect rect;
    int planeCount = 0;
    BlurRowSource rows;
};

// The rows of the planes a region holds.
BlurInput InputOf(const RegionPlanes& region);

// What one thread's blur works in, kept from one call to the next so that
// its memory is taken once.
struct BlurScratch {
    std::vector<double> prefix;
    std::vector<double> sums;
    std::vector<double> inverse;
    std::vector<float> row;
};

// The blur of `input` added into `target` (of as many planes) over its rows
// y0 to y1 - 1 where its rectangle holds the blur, on the calling thread.
// Splitting the rows between calls changes no byte.
void AddBlurredRows(const BlurInput& input, std::span<const KernelSpan> spans, int frameWidth, int frameHeight,
                    RegionPlanes& target, int y0, int y1, BlurScratch& scratch, SpanPath path = FastestSpanPath());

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
