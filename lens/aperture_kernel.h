// The aperture as rows of pixels: a disc or a convex polygon is, row by row,
// one unbroken span, so a blur by it is a sum of row spans that running sums
// along the rows give at the same cost for every radius.
#pragma once

#include <vector>

#include "lens/lens_render.h"

namespace zevra::lens {

// The pixels left..right (inclusive) of row dy of a kernel centred at 0.
struct KernelSpan {
    int dy = 0;
    int left = 0;
    int right = 0;
};

// The pixels a point light spreads over when its circle of confusion has
// `radius` pixels: the pixel centres inside the disc, or inside the polygon
// whose corners lie on that circle. Rows top to bottom (y grows downwards);
// always at least the centre pixel.
std::vector<KernelSpan> SpreadSpans(double radius, const Aperture& aperture);

// The same kernel turned half a turn: the neighbours an output pixel gathers
// from, so that gathering with it spreads every pixel into SpreadSpans.
std::vector<KernelSpan> GatherSpans(double radius, const Aperture& aperture);

// How many pixels the kernel holds.
long long KernelArea(const std::vector<KernelSpan>& spans);

}  // namespace zevra::lens
