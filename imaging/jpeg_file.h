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

}  // namespace zevra::imaging
