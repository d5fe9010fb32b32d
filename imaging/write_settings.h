// How the writers compress, in one place: what they trade between time and
// size. The readers take any setting.
#pragma once

#include <png.h>
#include <tiffio.h>
#include <zlib.h>

#include <cstddef>

namespace zevra::imaging {

// PNG: every row through the Paeth filter, deflated by zlib with run-length
// matches only. On photographs this writes smaller files than libpng's
// defaults (adaptive filters, zlib's filtered strategy at level 6), about
// seven times as fast; the level makes no difference with this strategy.
// Pieces of about 256 KiB of rows are deflated side by side and joined.
constexpr int kPngFilter = PNG_FILTER_VALUE_PAETH;
constexpr int kPngStrategy = Z_RLE;
constexpr size_t kPngPieceBytes = 256 * 1024;

// TIFF: deflate with the horizontal predictor, which every TIFF reader takes
// (zstd is as small and faster, but fewer readers take it), in strips of about
// 256 KiB compressed side by side (deflate_strips.h). On 16-bit photographs
// level 1 is a fifth smaller than LZW; on 8-bit ones it is a little larger,
// and level 3, three times the work, is the fastest that is not.
constexpr int kTiffCompression = COMPRESSION_ADOBE_DEFLATE;
constexpr int kTiffPredictor = PREDICTOR_HORIZONTAL;
constexpr int kTiffDeflateLevel8 = 3;
constexpr int kTiffDeflateLevel16 = 1;
constexpr size_t kTiffStripBytes = 256 * 1024;

// JPEG: a photographic default; at this quality and above, chroma keeps every
// pixel (4:4:4), below it is halved in both directions (4:2:0).
constexpr int kJpegDefaultQuality = 92;
constexpr int kJpegFullChromaFrom = 90;
// Huffman tables of the standard, not optimized for the picture: optimized
// ones make a photograph some 3 % smaller but need libjpeg to hold every
// coefficient of the picture (144 MB for 24 megapixels) and take three times
// as long to write.
constexpr bool kJpegOptimizedHuffman = false;
// Encoded side by side in bands of about this many bytes of rows, each a
// restart interval of the file.
constexpr size_t kJpegBandBytes = 1024 * 1024;

}  // namespace zevra::imaging
