// The depth map made ready for the lens: samples the map marks unknown filled
// from the known depth beside them, and nearness stretched to the photograph
// along the photograph's own edges, as floats at the photograph's size.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "imaging/raster_image.h"
#include "imaging/refocus/focus_mask.h"

namespace zevra::imaging {

// Whether every pixel of an RGB image has R = G = B: a gray map stored in colour.
bool IsGrayInColour(const RasterImage& image);

// Nearness of a gray image (of an RGB one, its red), with the samples equal to
// `unknown` (on the map's own scale 0..1, to the nearest code value) marked
// unknown: NaN.
NearnessMap NearnessFromImage(const RasterImage& depthImage, const DepthDecoding& decoding,
                              std::optional<double> unknown);

bool HasUnknownDepth(const NearnessMap& map);

// Each run of unknown nearness along a row takes the farther of the known
// values at its two ends: where depth is unknown beside an edge, the far side
// is what a nearer object hid (a stereo map's occlusions). Rows with nothing
// known take it from the rows above and below in the same way. False when
// nothing at all is known.
bool FillUnknownDepth(NearnessMap& map);

// The map itself when all its depth is known; else a copy with the unknown
// filled, held in `filled`. Nothing when no depth at all is known.
const NearnessMap* WithKnownDepth(const NearnessMap& map, NearnessMap& filled);

// Nearness at the picture's size. A map smaller than the picture is
// stretched along the picture's edges: each pixel weighs the 4 x 4 map
// samples around it by distance and by how close the picture's brightness
// under each sample is to its own, groups them into the surfaces they lie on
// (neighbours joined by small steps of nearness) and takes the weighted mean
// of the one surface that weighs most. A sample whose nearness lies between
// its neighbours' across a depth edge, one that holds both sides, counts for
// little. Depth edges so land on the picture's edges as steps, with none of
// the in-between depths that the lens would blur as a third depth. A map at
// least the picture's size is sampled bilinearly. Beyond the result it holds
// a float per map sample and a row of the map's neighbourhoods per thread.
std::vector<float> StretchAlongEdges(const NearnessMap& map, const RasterImage& picture, int threads);

// What the stretched nearness of a picture this size takes.
constexpr size_t StretchedNearnessBytes(int width, int height) {
    return static_cast<size_t>(width) * static_cast<size_t>(height) * sizeof(float);
}

}  // namespace zevra::imaging
