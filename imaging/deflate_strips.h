// TIFF strips compressed as libtiff's deflate codec compresses them with the
// horizontal predictor, but several at once, with libdeflate (which libtiff
// itself uses for whole strips). The bytes of each strip depend only on its
// rows and the level, so a file is the same whatever the number of threads.
// The queue that makes pieces side by side and writes them in order serves the
// PNG writer too.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "imaging/raster_image.h"

namespace zevra::imaging {

using StripWriter = std::function<bool(uint32_t strip, std::span<const uint8_t> compressed)>;

// Pieces 0 .. pieces - 1 made side by side by `threads` threads and handed to
// write in order, never more than two a thread held. make(piece, thread,
// into) puts a piece's bytes in `into`, storage it may grow and that others
// reuse, and returns how many, 0 when it could not. False when a piece could
// not be made or written.
using PieceMaker = std::function<size_t(uint32_t piece, unsigned thread, std::vector<uint8_t>& into)>;
bool MakeInOrder(uint32_t pieces, unsigned threads, const PieceMaker& make, const StripWriter& write);

// Compresses the image in strips of rowsPerStrip rows (the last may be
// shorter) and hands each to write, in order. False when write is, or when a
// compressor cannot be had. Memory: two strips per thread.
bool DeflateStrips(const RasterImage& image, uint32_t rowsPerStrip, int level, const StripWriter& write);

}  // namespace zevra::imaging
