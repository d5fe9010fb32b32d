// How the writers compress, in one place: what they trade between time and
// size. The readers take any setting.
#pragma once

#include <tiffio.h>

namespace zevra::imaging {

// PNG: libpng's defaults (zlib level 6, adaptive filters) are used as they are.

// TIFF: LZW with the horizontal predictor, in strips of libtiff's default size.
constexpr int kTiffCompression = COMPRESSION_LZW;
constexpr int kTiffPredictor = PREDICTOR_HORIZONTAL;

// JPEG: a photographic default; at this quality and above, chroma keeps every
// pixel (4:4:4), below it is halved in both directions (4:2:0).
constexpr int kJpegDefaultQuality = 92;
constexpr int kJpegFullChromaFrom = 90;

}  // namespace zevra::imaging
