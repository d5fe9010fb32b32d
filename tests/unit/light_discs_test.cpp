// The lights the renderer raises: the colour read from a clipped spot's rim,
// and the disc a light spreads into where a nearer surface stands in the way.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lens/lens_render.h"
#include "lens/light_discs.h"
#include "tests/support/lens_scene.h"

namespace zevra::lens {
namespace {

struct Picture : LensScene {
    using LensScene::LensScene;
    using LensScene::Render;

    // The 4-neighbours of the square x0..x1 × y0..y1 that lie outside it,
    // each raised above what it shows by `excess`.
    void Rim(int x0, int y0, int x1, int y1, std::vector<float> excess) {
        for (int y = y0 - 1; y <= y1; ++y) {
            for (int x = x0 - 1; x <= x1; ++x) {
                const bool inside = x >= x0 && x < x1 && y >= y0 && y < y1;
                const bool beside = (x >= x0 && x < x1) || (y >= y0 && y < y1);
                if (!inside && beside) {
                    for (int plane = 0; plane < picture.planeCount; ++plane) {
                        Sample(plane, x, y) += excess[static_cast<size_t>(plane)];
                    }
                }
            }
        }
    }
    LinearPicture Render(double focus, double blur, double gain) const {
        LensSettings settings;
        settings.band = {focus, 0.0, blur};
        settings.highlights.gain = gain;
        return Render(settings);
    }
};

std::vector<float> RimColourOfSquare(const Picture& scene, int x0, int y0, int x1, int y1) {
    const Rect window{0, 0, scene.picture.width, scene.picture.height};
    std::vector<uint8_t> spot(window.Area(), 0);
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            spot[scene.At(x, y)] = 1;
        }
    }
    return RimColour(scene.picture, spot, window);
}

TEST(LightDiscs, ALightTakesTheColourItsRimShowsAgainstTheBackgroundBesideIt) {
    struct Case {
        const char* name;
        std::vector<float> upper;  // background above the spot's middle row
        std::vector<float> lower;  // and from it down
        std::vector<float> rim;    // the rim's excess over it
        std::vector<float> colour;
        std::vector<float> odd = {0.0f, 0.0f, 0.0f};  // more on one rim pixel, which its background does not explain
    };
    const float warm = (1.0f + 0.8f + 0.5f) / 3.0f;
    const std::vector<Case> cases = {
        {"a warm light on gray", {0.2f, 0.2f, 0.2f}, {0.2f, 0.2f, 0.2f}, {0.1f, 0.08f, 0.05f}, {1.0f / warm, 0.8f / warm, 0.5f / warm}},
        {"a sharp spot shows no colour", {0.2f, 0.2f, 0.2f}, {0.2f, 0.2f, 0.2f}, {0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}},
        {"a white light on brick above and mortar below", {0.4f, 0.2f, 0.1f}, {0.6f, 0.6f, 0.6f}, {0.1f, 0.1f, 0.1f}, {1.0f, 1.0f, 1.0f}},
        {"a warm light beside a leaf's edge", {0.2f, 0.2f, 0.2f}, {0.2f, 0.2f, 0.2f}, {0.1f, 0.08f, 0.05f},
         {1.0f / warm, 0.8f / warm, 0.5f / warm}, {0.0f, 0.4f, 0.0f}},
    };
    for (const Case& c : cases) {
        Picture scene(17, 17);
        scene.Fill(0, 0, 17, 8, c.upper, 0.0f);
        scene.Fill(0, 8, 17, 17, c.lower, 0.0f);
        scene.Rim(6, 6, 11, 11, c.rim);
        for (int plane = 0; plane < 3; ++plane) {
            scene.Sample(plane, 5, 8) += c.odd[static_cast<size_t>(plane)];
        }
        scene.Fill(6, 6, 11, 11, {1.0f, 1.0f, 1.0f}, 0.0f);
        const std::vector<float> colour = RimColourOfSquare(scene, 6, 6, 11, 11);
        ASSERT_EQ(colour.size(), 3u) << c.name;
        for (size_t plane = 0; plane < 3; ++plane) {
            EXPECT_NEAR(colour[plane], c.colour[plane], 0.03f) << c.name << ", plane " << plane;
        }
    }
    Picture gray(17, 17, 1);
    gray.Fill(0, 0, 17, 17, {0.2f}, 0.0f);
    gray.Rim(6, 6, 11, 11, {0.1f});
    EXPECT_EQ(RimColourOfSquare(gray, 6, 6, 11, 11), std::vector<float>{1.0f}) << "gray has one plane and no colour";
}

TEST(LightDiscs, ALightsDiscTakesItsRimsColour) {
    Picture scene(100, 80);
    scene.Fill(0, 0, 100, 80, {0.05f, 0.05f, 0.05f}, 0.0f);
    scene.Rim(49, 39, 51, 41, {0.1f, 0.08f, 0.05f});
    scene.Fill(49, 39, 51, 41, {1.0f, 1.0f, 1.0f}, 0.0f);
    const LinearPicture out = scene.Render(1.0, 20.0, 13.0);
    EXPECT_GT(SampleOf(out, 0, 50, 40), 1.2f * SampleOf(out, 2, 50, 40)) << "the disc is warm as the rim is";
    EXPECT_GT(SampleOf(out, 0, 50, 40), SampleOf(out, 1, 50, 40));
}

// A light far behind the focus and a surface as far in front of it: a pixel
// at x sees, along the ray to the light at L, the near surface at 2x − L:
// the wall ends at 50, so pixels left of 56 see the wall, not the light.
TEST(LightDiscs, ANearerSurfaceHidesThePartOfALightsDiscItStandsIn) {
    Picture scene(120, 80);
    scene.Fill(0, 0, 120, 80, {0.05f, 0.05f, 0.05f}, 0.0f);
    scene.Fill(0, 0, 50, 80, {0.05f, 0.05f, 0.05f}, 1.0f);   // a near wall, blurred as widely as the light
    scene.Fill(68, 0, 69, 80, {0.05f, 0.05f, 0.05f}, 0.5f);  // a thin post in focus
    scene.Fill(61, 39, 63, 41, {1.0f, 1.0f, 1.0f}, 0.0f);    // the light, centre 62
    const LinearPicture lit = scene.Render(0.5, 24.0, 13.0);
    const LinearPicture dark = scene.Render(0.5, 24.0, 1.0);
    const auto gained = [&](int x) { return SampleOf(lit, 0, x, 40) - SampleOf(dark, 0, x, 40); };
    for (const int x : {51, 53, 55}) {
        EXPECT_LT(gained(x), 0.005f) << "the wall stands between " << x << " and the light";
    }
    for (const int x : {58, 65, 67, 70, 72}) {
        EXPECT_GT(gained(x), 0.05f) << "nothing stands between " << x << " and the light";
    }
    EXPECT_EQ(gained(68), 0.0f) << "the post in focus shows itself";
}

// A clipped line is light all along its length. Beside a near wall, a pixel
// at x sees the line's points X for which 2x − X is not in the wall: the
// wall, from 100 on, hides none of the line within the disc of a pixel at
// 85, but would hide the line's middle at 50 from it.
TEST(LightDiscs, ALongLightShinesFromAllAlongIt) {
    Picture scene(160, 80);
    scene.Fill(0, 0, 160, 80, {0.05f, 0.05f, 0.05f}, 0.0f);
    scene.Fill(100, 0, 160, 80, {0.05f, 0.05f, 0.05f}, 1.0f);  // the wall
    scene.Fill(10, 40, 90, 41, {1.0f, 1.0f, 1.0f}, 0.0f);      // the line
    const LinearPicture lit = scene.Render(0.5, 24.0, 13.0);
    const LinearPicture dark = scene.Render(0.5, 24.0, 1.0);
    for (const int x : {15, 50, 85}) {
        EXPECT_GT(SampleOf(lit, 0, x, 44) - SampleOf(dark, 0, x, 44), 0.05f) << x;
    }
}

// Glitter: more clipped spots behind a nearer surface than the bound for the
// picture's size lets spread, each a disc whose rays must pass it. The
// brightest (the widest spot) spreads, and of the equal small ones, those
// past the bound stay as the photograph shows them.
TEST(LightDiscs, ManyLightsSpreadTheBrightestFirstWithinABound) {
    constexpr int kDim = 40;
    Picture scene(128, 1280);
    scene.Fill(0, 0, 128, 1280, {0.05f, 0.05f, 0.05f}, 0.0f);
    scene.Fill(60, 0, 68, 1280, {0.05f, 0.05f, 0.05f}, 1.0f);  // a nearer strip, in focus
    scene.Fill(48, 10, 51, 13, {1.0f, 1.0f, 1.0f}, 0.0f);      // the bright spot
    for (int i = 0; i < kDim; ++i) {
        scene.Fill(49, 40 + 30 * i, 50, 41 + 30 * i, {1.0f, 1.0f, 1.0f}, 0.0f);
    }
    LensSettings settings;
    settings.band = {1.0, 0.0, 12.0};
    settings.detail.leastLightWork = 0.0;  // the bound of this picture's size alone
    const LinearPicture lit = scene.Render(settings);
    settings.highlights.gain = 1.0;
    const LinearPicture dark = scene.Render(settings);
    const auto gained = [&](int y) { return SampleOf(lit, 0, 49, y + 6) - SampleOf(dark, 0, 49, y + 6); };
    EXPECT_GT(gained(11), 0.05f) << "the brightest spot spreads";
    EXPECT_GT(gained(40), 0.005f) << "the first small spot spreads within the bound";
    EXPECT_EQ(gained(40 + 30 * (kDim - 1)), 0.0f) << "the last small spot is past the bound";
}

}  // namespace
}  // namespace zevra::lens
