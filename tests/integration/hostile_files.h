// Files that claim more than they hold, written at test time: images that
// declare a large size and end after a few rows, and a TIFF whose one tile is
// far larger than its image.
#pragma once

#include <cstdint>
#include <string>

namespace zevra::test {

struct ClaimedImage {
    uint32_t width = 32767;
    uint32_t height = 32767;
    int channels = 4;  // 1 gray ... 4 RGBA
    int bitDepth = 16;
};

// A PNG of that size whose data ends after `rows` rows (pseudo-random, so
// that they do not compress), with no end chunk.
void WriteCutPng(const std::string& path, const ClaimedImage& image, uint32_t rows);

// A TIFF of that size, one row per strip, of which only the first `rows`
// strips are written; deflate-compressed or not.
void WriteCutTiff(const std::string& path, const ClaimedImage& image, uint32_t rows, bool compressed);

// A width x height gray 8-bit TIFF stored as a single tile of tileSide x
// tileSide pixels, of which only the image's bytes are in the file.
void WriteOneTileTiff(const std::string& path, uint32_t width, uint32_t height, uint32_t tileSide);

}  // namespace zevra::test
