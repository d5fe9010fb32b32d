// TIFF strips compressed as libtiff's deflate codec compresses them with the
// horizontal predictor, but several at once, with libdeflate (which libtiff
// itself uses for whole strips). The bytes of each strip depend only on its
// rows and the level, so a file is the same whatever the number of threads.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "imaging/raster_image.h"

namespace zevra::imaging {

using StripWriter = std::function<bool(uint32_t strip, std::span<const uint8_t> compressed)>;

// Compresses the image in strips of rowsPerStrip rows (the last may be
// shorter) and hands each to write, in order. False when write is, or when a
// compressor cannot be had. Memory: two strips per thread.
bool DeflateStrips(const RasterImage& image, uint32_t rowsPerStrip, int level, const StripWriter& write);

}  // namespace zevra::imaging
