// The blur of a region by an aperture kernel, row span by row span from
// running sums along each row.
#pragma once

#include <span>

#include "lens/aperture_kernel.h"
#include "lens/region_planes.h"
#include "lens/worker_pool.h"

namespace zevra::lens {

// The loops that add up the row spans: plain (SSE2 on x86-64) or AVX2, the
// same bytes either way.
enum class SpanPath { Plain, Avx2 };

// AVX2 where the processor has it.
SpanPath FastestSpanPath();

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
