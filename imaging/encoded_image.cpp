/*
 * Decodes an image held in memory by wrapping a copy of its bytes as the input ReadImage expects,
 * then keeps only the picture of the result.
 */
#include "imaging/encoded_image.h"

#include <vector>

#include "imaging/image_files.h"
#include "imaging/image_input.h"

namespace zevra::imaging {

std::optional<RasterImage> ReadImageBytes(std::span<const uint8_t> bytes, std::string& error,
                                          const ShapeCheck& check) {
    ImageInput input = ImageInput::FromBytes(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    std::optional<ImageFile> file = ReadImage(input, error, check);
    if (!file) return std::nullopt;
    return std::move(file->image);
}

}  // namespace zevra::imaging
