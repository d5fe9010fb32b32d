// JPEG through libjpeg-turbo: gray and colour (YCbCr or RGB), baseline and
// progressive, 8 bits. CMYK and YCCK are refused: the filters take gray and
// RGB. Metadata sits in marker segments: APP1 EXIF and XMP, APP2 the ICC
// profile (split across segments when large), and the JFIF density.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "imaging/image_files.h"

namespace zevra::imaging {

// What one segment has room for after its marker, length and name.
constexpr size_t kJpegExifRoom = 65533 - 6;   // "Exif\0\0"
constexpr size_t kJpegXmpRoom = 65533 - 29;   // "http://ns.adobe.com/xap/1.0/\0"

// The parts of a JPEG file around its picture, for readers of what a camera
// embeds beside it (a depth map in extended XMP, or images appended after the
// primary one, which stay in the input from primaryImageEnd on).
struct JpegSegments {
    std::vector<std::vector<uint8_t>> xmpPackets;  // each APP1 XMP packet, after its name
    // Each APP1 extended XMP segment after its name: the 32-character GUID,
    // the full length and this part's offset (big-endian 32-bit), the part.
    std::vector<std::vector<uint8_t>> extendedXmpParts;
    uint64_t primaryImageEnd = 0;  // the offset just past the primary image's end marker
};

// ReadJpeg, filling segments as well.
std::optional<ReadResult> ReadJpegWithSegments(ImageInput& input, std::string& error, JpegSegments* segments,
                                               const ShapeCheck& check = {});

}  // namespace zevra::imaging
