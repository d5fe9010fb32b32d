// Refocus: Depth's mask made from a depth map of the image (a layer or a
// channel; bright is near unless far-is-bright), keeping a band of depth
// around the focus sharp, as `zevra apply depth --depth-map` makes it.
#pragma once

#include <libgimp/gimp.h>

#include <optional>
#include <string>

#include "imaging/raster_image.h"
#include "imaging/refocus/focus_mask.h"

namespace zevra::gimp3 {

struct RefocusSettings {
    GimpDrawable* depthMap = nullptr;
    bool farIsBright = false;
    bool focusAtPoint = false;  // else at focusDepth
    int focusX = 0, focusY = 0; // image coordinates
    double focusDepth = 0.5;    // 0 farthest, 1 nearest
    double inFocus = imaging::FocusBand{}.inFocus;
    double fullBlurAt = imaging::FocusBand{}.fullBlurAt;
    bool operator==(const RefocusSettings&) const = default;
};

// The mask for the whole layer at the delivered depth (8 or 16 bits, file
// scale); or nothing, and why, worded for the user.
std::optional<imaging::RasterImage> RefocusMask(GimpDrawable* layer, const RefocusSettings& settings, int depth,
                                                std::string& problem);

}  // namespace zevra::gimp3
