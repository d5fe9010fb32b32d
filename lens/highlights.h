// Which pixels are lights an 8-bit photograph clipped, and how much brighter
// than full scale they are taken to be before the blur.
#pragma once

#include <span>
#include <vector>

#include "lens/lens_render.h"
#include "lens/region_planes.h"
#include "lens/worker_pool.h"

namespace zevra::lens {

// One factor per pixel (1 for most): small spots at or near full scale, with
// few such pixels around them, rise towards the gain; bright surfaces, whose
// neighbourhood is as bright, stay as they are.
Samples HighlightFactors(const LinearPicture& picture, const Highlights& highlights, WorkerPool& pool);

// The nearness with every raised light's pixels at the farthest depth among
// the raised pixels around them: a light glimpsed beside a nearer edge shows
// its colour in the edge's mixed pixels, which the map puts at the edge's
// depth. Empty where no light is raised.
Samples LightsAtTheirDepth(const Samples& factors, std::span<const float> nearness, int width, int height, WorkerPool& pool);

}  // namespace zevra::lens
