// The depth map a photograph carries itself: the depth image of a HEIF file,
// Google's depth metadata in a JPEG's XMP (main or extended packet), or a
// Dynamic Depth JPEG's appended depth image found through its container
// directory. Each comes back as nearness at the map's own resolution, with a
// line that says what it was, and the focus the file stores, if any.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "imaging/image_files.h"
#include "imaging/refocus/focus_mask.h"
#include "imaging/raster_image.h"

namespace zevra::imaging {

struct EmbeddedDepth {
    NearnessMap nearness;
    std::string description;  // "Google depth map, RangeInverse, near 0.3 m, far 4.1 m"
    StoredFocus focus;
};

enum class DepthSearch { Found, Absent, Malformed };

struct DepthSearchResult {
    DepthSearch outcome = DepthSearch::Absent;
    EmbeddedDepth depth;
    std::string error;  // for Malformed: what was wrong, without the file name
};

// The photograph's own depth map, from the file's bytes, turned upright as the
// photograph was (storedOrientation: EXIF's 1 to 8, of the primary image).
// depthCheck has its say on the depth image's shape (for HEIF, the size its
// decoder makes) before it is decoded; a problem it returns is Malformed's.
DepthSearchResult FindEmbeddedDepth(std::span<const uint8_t> file, int storedOrientation,
                                    const ShapeCheck& depthCheck = {});

// The photograph's XMP without what describes its depth and the images its
// file carries (Google depth and focus, the Dynamic Depth container, the
// link to extended XMP): a refocused picture has none of them any more.
std::string WithoutDepthMetadata(const std::string& xmp);

// The parts, for tests: Google depth metadata and Dynamic Depth.
DepthSearchResult GoogleDepthFromXmp(const std::string& mainXmp, const std::string& extendedXmp,
                                     int storedOrientation, const ShapeCheck& depthCheck = {});
DepthSearchResult DynamicDepthFromJpeg(const std::string& mainXmp, std::span<const uint8_t> file, size_t primaryEnd,
                                       int storedOrientation, const ShapeCheck& depthCheck = {});
DepthSearchResult HeifDepth(std::span<const uint8_t> file, const ShapeCheck& depthCheck = {});

}  // namespace zevra::imaging
