// The raised lights spread one by one, each into the disc the lens makes of
// it, in the light's own colour, and hidden where a nearer surface stands in
// the way of the rays from a pixel of the disc to the light. A bright light
// behind a blurred edge shows through no coverage: the lens sees it through
// the part of the aperture the edge leaves open, and the disc is cut where
// the edge's own shape, seen from the light, falls.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "lens/lens_render.h"
#include "lens/region_planes.h"
#include "lens/worker_pool.h"

namespace zevra::lens {

// Nearness within this of a ray's own counts as the surface the ray meets:
// the surfaces of a picture have no known thickness, so a ray that passes
// behind a thin post is let through.
inline constexpr double kSurfaceDepth = 0.01;

// One light: how much brighter than the photograph its pixels were.
struct LightSpot {
    RegionPlanes excess;  // over its pixels' bounds, one plane per colour plane; 0 beside it
    double x = 0.0;       // the centre of that excess, in pixel coordinates (a pixel's centre at + 0.5)
    double y = 0.0;
    double nearness = 0.0;  // 0..1; not a number where no pixel of it has a depth
    // The radius of a disc as large as its pixels at full scale; not a number
    // for a tile of a larger spot, whose size tells nothing of its light.
    double clippedRadius = 0.0;
};

// The colour of a clipped light, from the pixels just outside it that it
// only partly covered: their excess over the background a little farther
// out. Planes scaled to a mean of 1, all 1 where the rim shows too little of
// the light to tell.
std::vector<float> RimColour(const LinearPicture& picture, std::span<const uint8_t> spot, const Rect& window);

// The spots of raised pixels (factors above 1, touching ones as one; a
// large one in tiles), in the order their first pixels come, row by row. `lightNearness`: the depth each raised
// pixel blurs at.
std::vector<LightSpot> FindLightSpots(const LinearPicture& picture, const Samples& factors, std::span<const float> lightNearness);

// What the lights' rays meet, pixel by pixel: the nearness (the lights'
// pixels at their lights' depths) in 16-bit steps, not a number counting as
// in focus, and the lights' own pixels marked as hiding nothing.
using RayDepths = std::vector<uint16_t, UnsetAllocator<uint16_t>>;
RayDepths MapRayDepths(std::span<const float> nearness, int width, int height, std::span<const LightSpot> lights, double focus,
                       WorkerPool& pool);

// Every light's disc added to the finished picture (colours in 0..1,
// premultiplied with alpha), clipped to 1 and, with alpha, to the alpha.
// Where the discs of very many lights (glitter, noise) would cost more than
// the picture's size allows, only the brightest spread, and the rest stay as
// the photograph shows them.
void AddLightDiscs(LinearPicture& result, std::span<const LightSpot> lights, const RayDepths& rayDepths, const LensSettings& settings,
                   WorkerPool& pool);

}  // namespace zevra::lens
