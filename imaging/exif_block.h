// The few things the readers and writers change in an EXIF block, a small
// TIFF structure: its Orientation, its embedded thumbnail, and the pixel size
// it states. Blocks from files are untrusted: every offset is checked against
// the block, and a block that does not parse is left as it is.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace zevra::imaging {

// The Orientation of IFD0 (1 to 8), if the block has a valid one.
std::optional<int> ExifOrientation(const std::vector<uint8_t>& exif);

// For a picture now upright at width × height: Orientation set to 1, the
// thumbnail (IFD1 and the image it points to) taken out and its bytes
// cleared, so that no picture of the unfiltered image travels on, and the
// Exif IFD's pixel dimensions set to the size, where they are stated.
void NormaliseExif(std::vector<uint8_t>& exif, int width, int height);

// The byte-order mark every block starts with.
bool LooksLikeExif(const uint8_t* bytes, size_t size);

}  // namespace zevra::imaging
