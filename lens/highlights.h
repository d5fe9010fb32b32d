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

}  // namespace zevra::lens
