// Images held in memory: a file's whole bytes, and an image file decoded from
// bytes (the depth images that photographs carry inside them).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "imaging/raster_image.h"

namespace zevra::imaging {

// The whole of a regular file, at most 1 GiB.
std::optional<std::vector<uint8_t>> ReadFileBytes(const std::string& path, std::string& error);

// A PNG, TIFF or JPEG file's picture from its bytes.
std::optional<RasterImage> ReadImageBytes(std::span<const uint8_t> bytes, std::string& error);

}  // namespace zevra::imaging
