// An image file decoded from bytes held in memory: the depth images that
// photographs carry inside them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "imaging/image_files.h"
#include "imaging/raster_image.h"

namespace zevra::imaging {

// A PNG, TIFF or JPEG file's picture from its bytes; check, as ReadImage's,
// has its say on the shape before any pixel is decoded.
std::optional<RasterImage> ReadImageBytes(std::span<const uint8_t> bytes, std::string& error,
                                          const ShapeCheck& check = {});

}  // namespace zevra::imaging
