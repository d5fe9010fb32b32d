// What every step of a render reads: the picture, its layers and the
// settings.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "lens/depth_layers.h"
#include "lens/lens_render.h"
#include "lens/region_planes.h"

namespace zevra::lens {

// Samples that are not numbers count as black; the renderer works in 0..1.
inline float CleanSample(float sample) { return std::isnan(sample) ? 0.0f : std::clamp(sample, 0.0f, 1.0f); }

struct Scene {
    const LinearPicture& picture;
    const DepthLayers& depth;
    const LensSettings& settings;
    int colourPlanes;

    float Sample(int plane, size_t pixel) const {
        return CleanSample(picture.planes[static_cast<size_t>(plane) * picture.PixelCount() + pixel]);
    }
};

}  // namespace zevra::lens
