// The depth-of-field gather over one band of rows. The layer mask (plane 4)
// sets each pixel's blur radius: full scale keeps the pixel sharp, and every
// level below it widens the radius by the strength's factor.
#pragma once

#include <cstdint>

#include "shell/image_buffers.h"
#include "filters/depth/blur_strength.h"
#include "filters/depth/depth_tables.h"

namespace zevra {

// Five interleaved planes: red, green, blue, transparency, layer mask.
constexpr int32_t kDepthPlanes = 5;

// Rows firstRow up to endRow (exclusive) of the rectangle, every column.
// Neighbours are read from the whole input, across band borders; only planes
// 0 to 3 of the band's output rows are written. These take the fastest path
// the processor offers (blur_band_paths.h), whose scratch needs up to
// kVectorPathStackBytes of the calling thread's stack.
void BlurBand8(const ImageBuffers& buffers, int16_t firstRow, int16_t endRow, const BlurStrength& strength,
               const FalloffCurve& curve, const DistanceTable& distances);
void BlurBand16(const ImageBuffers& buffers, int16_t firstRow, int16_t endRow, const BlurStrength& strength,
                const FalloffCurve& curve, const DistanceTable& distances);

}  // namespace zevra
