// How bright each clipped light is taken to be: the spread of the picture's
// sharpest edges, and lights of one size told apart by how wide they clipped.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "lens/light_brightness.h"
#include "lens/light_discs.h"
#include "tests/support/lens_scene.h"

namespace zevra::lens {
namespace {

// Light 0.2 with bars of 0.6 across it, every bar's two edges a Gaussian
// falloff of deviation `spread` sampled at the pixels' centres, each edge at
// its own fraction of a pixel. Bars run down the picture, or across it.
LensScene SoftBars(double spread, bool across) {
    LensScene scene(160, 120);
    uint32_t seed = 12345;
    const auto fraction = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return double(seed >> 8) / double(1u << 24);
    };
    const int length = across ? 120 : 160;
    std::vector<double> profile(static_cast<size_t>(length), 0.2);
    for (double start = 8.0; start + 12.0 < length; start += 22.0) {
        const double rise = start + fraction();
        const double fall = rise + 10.0 + fraction();
        for (int i = 0; i < length; ++i) {
            const double centre = i + 0.5;
            const double inside = 0.5 * (std::erf((centre - rise) / (spread * std::sqrt(2.0))) -
                                         std::erf((centre - fall) / (spread * std::sqrt(2.0))));
            profile[static_cast<size_t>(i)] += 0.4 * inside;
        }
    }
    for (int y = 0; y < 120; ++y) {
        for (int x = 0; x < 160; ++x) {
            for (int plane = 0; plane < 3; ++plane) {
                scene.Sample(plane, x, y) = static_cast<float>(profile[static_cast<size_t>(across ? y : x)]);
            }
        }
    }
    return scene;
}

TEST(LightBrightness, TheEdgeSpreadIsThatOfThePicturesSharpEdges) {
    WorkerPool pool(3);
    for (const double spread : {0.8, 1.2, 2.0}) {
        for (const bool across : {false, true}) {
            EXPECT_NEAR(EdgeSpread(SoftBars(spread, across).picture, pool), spread, 0.12 * spread)
                << spread << (across ? " across" : " down");
        }
    }
}

TEST(LightBrightness, NoEdgeSpreadWhereThePictureShowsNoCleanStep) {
    WorkerPool pool(2);
    LensScene flat(80, 60);
    flat.Fill(0, 0, 80, 60, {0.3f, 0.3f, 0.3f}, 0.0f);
    EXPECT_TRUE(std::isnan(EdgeSpread(flat.picture, pool))) << "a flat picture";
    LensScene clipped(80, 60);
    for (int x = 0; x < 80; x += 8) {
        clipped.Fill(x, 0, x + 4, 60, {1.0f, 1.0f, 1.0f}, 0.0f);
    }
    EXPECT_TRUE(std::isnan(EdgeSpread(clipped.picture, pool))) << "steps up to full scale, whose shape is clipped";
    EXPECT_TRUE(std::isnan(EdgeSpread(LensScene(4, 4).picture, pool))) << "a picture too small for a step";
}

std::vector<LightSpot> Spots(const std::vector<double>& radii) {
    std::vector<LightSpot> lights;
    for (const double radius : radii) {
        LightSpot light;
        light.excess = RegionPlanes(Rect{0, 0, 1, 1}, 3);
        for (float& sample : light.excess.samples) {
            sample = 12.0f;
        }
        light.clippedRadius = radius;
        lights.push_back(light);
    }
    return lights;
}

TEST(LightBrightness, ALightClippedWiderThanOthersOfItsSizeIsBrighter) {
    struct Case {
        const char* name;
        std::vector<double> radii;
        double spread;
        double widening;
        std::vector<double> factors;
    };
    const double third = std::exp(1.0 / 3.0);  // 2/3 of 0.2 px over 0.5 × 0.8 px
    const std::vector<Case> cases = {
        {"three of one size: the middle keeps the gain", {3.0, 3.2, 2.8}, 0.5, 0.8, {1.0, third, 1.0 / third}},
        {"two of one size part from their mean", {3.0, 3.2}, 0.5, 0.8, {std::exp(-0.125), std::exp(0.125)}},
        {"a light alone keeps the gain", {3.0}, 0.5, 0.8, {1.0}},
        {"lights of other sizes are not compared", {3.0, 6.0, 1.5}, 0.5, 0.8, {1.0, 1.0, 1.0}},
        {"a tile of a larger spot and a spot with nothing at full scale", {3.0, NAN, 0.0, 3.2}, 0.5, 0.8,
         {std::exp(-0.125), 1.0, 1.0, std::exp(0.125)}},
        {"no spread told", {3.0, 3.2, 2.8}, NAN, 0.8, {1.0, 1.0, 1.0}},
        {"no widening asked for", {3.0, 3.2, 2.8}, 0.5, 0.0, {1.0, 1.0, 1.0}},
        {"at most three times the gain, or a third of it", {3.0, 3.0, 3.7, 2.5}, 0.2, 0.8, {1.0, 1.0, 3.0, 1.0 / 3.0}},
    };
    for (const Case& c : cases) {
        std::vector<LightSpot> lights = Spots(c.radii);
        ScaleBySize(lights, c.spread, c.widening);
        for (size_t i = 0; i < lights.size(); ++i) {
            for (const float sample : lights[i].excess.samples) {
                EXPECT_NEAR(sample, 12.0 * c.factors[i], 1e-4) << c.name << ", light " << i;
            }
        }
    }
}

// Two lights of one size on a picture whose bars show its spread: the one
// that clipped wider spreads into a brighter disc than its clipped area
// alone would make it.
TEST(LightBrightness, TheWiderClippedOfTwoLightsSpreadsTheBrighterDisc) {
    LensScene scene = SoftBars(0.8, false);
    scene.Fill(0, 0, 160, 50, {0.05f, 0.05f, 0.05f}, 0.0f);
    scene.Fill(30, 20, 34, 24, {1.0f, 1.0f, 1.0f}, 0.0f);    // 16 pixels at full scale
    scene.Fill(110, 20, 114, 25, {1.0f, 1.0f, 1.0f}, 0.0f);  // 20
    LensSettings settings;
    settings.band = {1.0, 0.0, 8.0};
    settings.highlights.window = 0.05;  // a neighbourhood wide enough for a spot of 20 pixels to be small in it
    const auto discRatio = [&](double widening) {
        settings.highlights.widening = widening;
        const LinearPicture out = scene.Render(settings);
        const auto light = [&](int x0) {
            double sum = 0.0;
            for (int y = 8; y < 38; ++y) {
                for (int x = x0 - 14; x < x0 + 16; ++x) {
                    sum += SampleOf(out, 0, x, y) - 0.05;
                }
            }
            return sum;
        };
        return light(112) / light(32);
    };
    const double bySizeAlone = discRatio(0.0);
    EXPECT_NEAR(bySizeAlone, 20.0 / 16.0, 0.1);
    EXPECT_GT(discRatio(0.85), 1.1 * bySizeAlone) << "a fifth brighter: half of 0.26 px over 0.85 spreads of 0.8 px, each way";
}

}  // namespace
}  // namespace zevra::lens
