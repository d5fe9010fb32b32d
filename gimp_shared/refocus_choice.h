// Refocus in both GIMPs: Depth's sharpness mask made from a depth map of the
// image (a layer or a channel; bright is near unless far is bright), keeping
// a band of depth around the focus sharp, as `zevra apply depth --depth-map`
// makes it. Each plug-in reads the map as the gray the user sees and the
// settings from its own dialog; the procedure's texts, the mask and its
// problems, and which item of the image is likely the map are here once.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "imaging/raster_image.h"

namespace zevra::gimp_shared {

inline constexpr char kRefocusProcedure[] = "plug-in-zevra-refocus";
inline constexpr char kRefocusName[] = "Refocus";  // as menus and messages name it
extern const char kRefocusBlurb[];
extern const char kRefocusHelp[];

// What the user chose, apart from the map itself and Depth's strength.
struct RefocusChoice {
    bool farIsBright = false;
    bool focusAtPoint = false;   // else at focusDepth
    int focusX = 0, focusY = 0;  // image coordinates
    double focusDepth = 0.5;     // 0 farthest, 1 nearest
    double inFocus = 0.05;
    double fullBlurAt = 0.5;
    bool operator==(const RefocusChoice&) const = default;
};

// The layer's place in the image.
struct LayerPlace {
    int offsetX = 0, offsetY = 0;
    int width = 0, height = 0;
};

// Why Refocus cannot run without a map, for both plug-ins.
extern const char kNeedsDepthMap[];

// The mask for the whole layer at `depth` (8 or 16 bits, file scale) from
// the map (16-bit gray as the user sees it); or nothing, and why, worded for
// the user in image coordinates.
std::optional<imaging::RasterImage> RefocusMask(const imaging::RasterImage& map, const RefocusChoice& choice,
                                                const LayerPlace& layer, int depth, std::string& problem);

// A layer or channel of the image that could be the map.
struct MapCandidate {
    std::string name;
    bool gray = false;  // a channel, or a layer whose colours are all grays
};

// The candidate named like a depth map ("Depth", "disparity", "Z"), the first
// of those; else the one gray candidate if there is exactly one; else nothing.
std::optional<size_t> LikelyDepthMap(std::span<const MapCandidate> candidates);

// True when every pixel of 8-bit RGB or RGBA samples is a gray (R = G = B,
// within the rounding of a thumbnail).
bool AllGray(std::span<const uint8_t> samples, int channels);

}  // namespace zevra::gimp_shared
