// A small scene for the lens renderer's tests: a linear picture and its
// nearness, painted a rectangle at a time.
#pragma once

#include <cstddef>
#include <vector>

#include "lens/lens_render.h"

namespace zevra::lens {

// Reads and paints pictures stored plane after plane: the sample at (x, y) of a plane lies at
// plane * PixelCount() + y * width + x. A LensScene starts with zero in every sample and in
// nearness, Fill paints rectangles over one another, and Render passes the result to RenderLens
// without changing the scene.
inline float SampleOf(const LinearPicture& picture, int plane, int x, int y) {
    return picture.planes[static_cast<size_t>(plane) * picture.PixelCount() + static_cast<size_t>(y) * static_cast<size_t>(picture.width) +
                          static_cast<size_t>(x)];
}

struct LensScene {
    LinearPicture picture;
    std::vector<float> nearness;

    LensScene(int width, int height, int planes = 3, bool alpha = false) {
        picture.width = width;
        picture.height = height;
        picture.planeCount = planes;
        picture.hasAlpha = alpha;
        // The width and height are set before this, since the pixel count that sizes both arrays
        // depends on them.
        picture.planes.assign(picture.PixelCount() * static_cast<size_t>(planes), 0.0f);
        nearness.assign(picture.PixelCount(), 0.0f);
    }
    size_t At(int x, int y) const { return static_cast<size_t>(y) * static_cast<size_t>(picture.width) + static_cast<size_t>(x); }
    float& Sample(int plane, int x, int y) { return picture.planes[static_cast<size_t>(plane) * picture.PixelCount() + At(x, y)]; }
    // x1 and y1 are exclusive, so (0, 0, 2, 1) paints two pixels. The rectangle must lie inside
    // the picture, and colour needs a value for each plane, alpha included.
    void Fill(int x0, int y0, int x1, int y1, std::vector<float> colour, float u) {
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                for (int plane = 0; plane < picture.planeCount; ++plane) {
                    Sample(plane, x, y) = colour[static_cast<size_t>(plane)];
                }
                nearness[At(x, y)] = u;
            }
        }
    }
    LinearPicture Render(const LensSettings& settings) const { return RenderLens(picture, nearness, settings); }
};

}  // namespace zevra::lens
