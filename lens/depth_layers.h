// The picture cut into layers of nearly one circle of confusion each, far to
// near, and for every pixel hidden behind a nearer one the farther layer that
// shows beside it, which fills in what the lens sees around the nearer pixel.
// Layers of nearly the same circle form a group: within it nothing hides
// anything (a receding floor is one surface, not a stack of cut-outs), and
// each group covers the groups behind it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "lens/lens_render.h"
#include "lens/region_planes.h"
#include "lens/worker_pool.h"

namespace zevra::lens {

inline constexpr uint16_t kNoLayer = 0xFFFF;
// Circles smaller than a pixel leave the pixel as it is.
inline constexpr double kSharpRadius = 0.5;

struct DepthLayer {
    double radius = 0.0;  // the mean circle of its pixels; below kSharpRadius it stays sharp
    int group = 0;        // layers of one group add up; a group covers the farther ones
    long long pixelCount = 0;
    Rect own;     // its pixels' bounds
    Rect filled;  // the bounds of the hidden pixels it fills
};

struct DepthLayers {
    std::vector<DepthLayer> layers;  // far to near
    std::vector<uint16_t, UnsetAllocator<uint16_t>> layerOf;  // per pixel
    std::vector<uint16_t, UnsetAllocator<uint16_t>> fillOf;   // per pixel: the farther layer that fills behind it, or kNoLayer
};

// The largest circle worth drawing: a wider one reaches the whole frame from
// every pixel, and the blur averages over the frame alike.
double UsefulRadius(double radius, int width, int height);

// The most memory BuildDepthLayers holds at once, its result included, for
// a picture of this size cut as `detail` says.
size_t DepthLayersBytesAtMost(int width, int height, const RenderDetail& detail);

DepthLayers BuildDepthLayers(int width, int height, std::span<const float> nearness, const LensSettings& settings,
                             WorkerPool& pool);

}  // namespace zevra::lens
