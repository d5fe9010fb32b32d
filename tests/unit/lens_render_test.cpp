// The lens renderer on small scenes whose right answer is known: a point
// light's disc or polygon, occlusion both ways at a depth edge, the alpha,
// and pictures too small or too broken to blur.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <tuple>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "lens/lens_render.h"
#include "lens/span_blur.h"
#include "lens/worker_pool.h"
#include "tests/support/lens_scene.h"

namespace zevra::lens {
namespace {

using Scene = LensScene;

// A scene with a bit of everything, from a fixed generator.
Scene Clutter(int width, int height) {
    Scene scene(width, height);
    uint32_t state = 12345;
    const auto next = [&state] {
        // Unsigned arithmetic wraps modulo 2^32, so the sequence is the same on any platform. The
        // top 24 bits over 2^24 fit a float exactly and stay below 1, so no sample here is at full
        // scale.
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / 16777216.0f;
    };
    for (float& sample : scene.picture.planes) {
        sample = next();
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Integer division sets the square's reach: at 61 by 47 it covers |x - 30| < 12 and |y
            // - 23| < 9. A side under 5 pixels gives a reach of 0 and no square, which leaves the
            // tiny pictures with the ramp alone.
            const bool square = std::abs(x - width / 2) < width / 5 && std::abs(y - height / 2) < height / 5;
            scene.nearness[scene.At(x, y)] = square ? 0.9f : static_cast<float>(x) / static_cast<float>(width);
        }
    }
    return scene;
}

// With a gain of 1 a full-scale pixel keeps its own brightness, which the energy sums and exact
// colours below rely on. Tests of raised lights set the gain afterwards. Fields not set here keep
// their defaults.
LensSettings Settings(double focus, double blur, int blades = 0) {
    LensSettings settings;
    settings.band.focus = focus;
    settings.band.blur = blur;
    settings.aperture.blades = blades;
    settings.highlights.gain = 1.0;
    return settings;
}

TEST(LensRender, CircleOfConfusionGrowsWithTheDistanceFromTheFocusOutsideTheBand) {
    const LensBand band{0.5, 0.2, 30.0};
    EXPECT_DOUBLE_EQ(CircleOfConfusion(0.5, band), 0.0);
    EXPECT_DOUBLE_EQ(CircleOfConfusion(0.6, band), 0.0);
    // The distance is measured from the focus itself, not from the band's edge: 0.4 × 30 = 12, and
    // below, 0.5 × 30 = 15. The circle therefore jumps from 0 to a finite size where the band
    // ends.
    EXPECT_DOUBLE_EQ(CircleOfConfusion(0.9, band), 12.0);
    EXPECT_DOUBLE_EQ(CircleOfConfusion(0.0, band), 15.0);
}

TEST(LensRender, PicturesWithoutBlurComeBackUnchanged) {
    const Scene scene = Clutter(61, 47);
    struct Case {
        const char* name;
        LensBand band;
    };
    // Nearness in this scene runs from 0 to 60/61, never more than 0.5 from the focus. The second
    // band therefore takes in the whole picture, and in the third case the widest circle is 0.5 ×
    // 0.9 = 0.45 pixels.
    for (const Case& c : {Case{"no blur", {0.5, 0.0, 0.0}}, Case{"all in the band", {0.5, 1.0, 40.0}},
                          Case{"circles under half a pixel", {0.5, 0.0, 0.9}}}) {
        // Built directly rather than through Settings, so the highlights keep their default gain
        // and the samples must still come back exactly.
        LensSettings settings;
        settings.band = c.band;
        EXPECT_EQ(scene.Render(settings).planes, scene.picture.planes) << c.name;
    }
}

// A point light on black at one depth: which pixels it reaches and how much
// light it keeps. The picture is wide enough that no pixel the light reaches
// gathers from beyond the frame, where the blur means over fewer pixels.
struct Spread {
    // Indexed by row first, lit[y][x].
    std::vector<std::vector<bool>> lit;
    double energy = 0.0;
};

// The focus is 1 and the blur equals the radius, so a point at nearness 0 gets a circle of exactly
// `radius` pixels. The size should be odd, to put size / 2 in the middle, and at least 4 × radius
// + 1: at 45 the light sits at 22, reaches 11 to 33 for a radius of 11, and those pixels gather
// from 0 to 44.
Spread SpreadOfPoint(int size, double radius, int blades, double rotation = 0.0) {
    Scene scene(size, size, 1);
    scene.Sample(0, size / 2, size / 2) = 1.0f;
    LensSettings settings = Settings(1.0, radius, blades);
    settings.aperture.rotationDegrees = rotation;
    const LinearPicture out = scene.Render(settings);
    Spread spread;
    spread.lit.assign(static_cast<size_t>(size), std::vector<bool>(static_cast<size_t>(size)));
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const float value = SampleOf(out, 0, x, y);
            // A disc of radius 50 covers about 7850 pixels, so an evenly lit one still holds about
            // 1.3e-4, far above this threshold. Rounding residue falls below it and counts as
            // dark.
            spread.lit[static_cast<size_t>(y)][static_cast<size_t>(x)] = value > 1e-6f;
            spread.energy += value;
        }
    }
    return spread;
}

TEST(LensRender, APointLightSpreadsIntoADiscOfItsCircleKeepingItsLight) {
    // A radius of 1 lights five pixels, the centre and its four neighbours. A radius of 10 has
    // pixel centres exactly on the circle, such as (6, 8) with 36 + 64 = 100, and these must be
    // lit.
    for (const double radius : {1.0, 4.5, 10.0}) {
        const int size = 45;
        const Spread spread = SpreadOfPoint(size, radius, 0);
        EXPECT_NEAR(spread.energy, 1.0, 1e-4) << radius;
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                const double dx = x - size / 2;
                const double dy = y - size / 2;
                EXPECT_EQ(spread.lit[static_cast<size_t>(y)][static_cast<size_t>(x)], dx * dx + dy * dy <= radius * radius)
                    << "radius " << radius << " at " << dx << "," << dy;
            }
        }
    }
}

TEST(LensRender, AWideCircleDrawnAtACoarserScaleKeepsItsSizeAndLight) {
    const int size = 205;
    const double radius = 50.0;
    const Spread spread = SpreadOfPoint(size, radius, 0);
    EXPECT_NEAR(spread.energy, 1.0, 1e-3);
    // Lit to within a few pixels of the circle, dark a tenth of its radius
    // beyond it.
    for (const auto& [dx, dy, lit] : {std::tuple{0, 47, true}, std::tuple{47, 0, true}, std::tuple{-33, -33, true},
                                      std::tuple{0, 56, false}, std::tuple{-56, 0, false}, std::tuple{40, 40, false}}) {
        // The diagonal probes lie 46.7 and 56.6 pixels out, about as far from the circle as those
        // on the axes, so a shape that is right only along rows and columns fails. Nothing is
        // asked of the pixels in between, where the coarser scale may shift the rim.
        EXPECT_EQ(spread.lit[static_cast<size_t>(size / 2 + dy)][static_cast<size_t>(size / 2 + dx)], lit) << dx << "," << dy;
    }
}

// Whether pixel centre (x, y) lies in the regular polygon of `blades` corners
// on a circle of `radius`, the first straight up, turned anticlockwise.
bool InPolygon(double x, double y, double radius, int blades, double rotation) {
    const double start = std::numbers::pi / 2 + rotation * std::numbers::pi / 180;
    // The distance from the centre to the middle of a side. For a pentagon of radius 11 it is 11 ×
    // cos 36° = 8.9.
    const double apothem = radius * std::cos(std::numbers::pi / blades);
    for (int k = 0; k < blades; ++k) {
        // The outward normal of edge k points between corners k and k + 1.
        const double angle = start + (2 * k + 1) * std::numbers::pi / blades;
        // Rows count downwards while the angles turn anticlockwise with y up, hence the minus
        // before y. The small allowance keeps pixel centres that lie on an edge inside despite
        // rounding. The polygon is convex, so being beyond one edge is enough to be outside.
        if (x * std::cos(angle) - y * std::sin(angle) > apothem + 1e-9) {
            return false;
        }
    }
    return true;
}

TEST(LensRender, ABladedApertureSpreadsAPointLightIntoItsPolygon) {
    const int size = 45;
    // The turns include one larger than the angle between two blades: a triangle turned by 200
    // degrees is the same as one turned by 80.
    for (const auto& [blades, rotation] : {std::pair{5, 0.0}, std::pair{6, 15.0}, std::pair{3, 200.0}, std::pair{9, 0.0}}) {
        const double radius = 11.0;
        const Spread spread = SpreadOfPoint(size, radius, blades, rotation);
        EXPECT_NEAR(spread.energy, 1.0, 1e-4);
        // Mismatches are counted so that a wrong shape reports once, not once for each of its
        // pixels.
        int wrong = 0;
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                const bool inside = InPolygon(x - size / 2, y - size / 2, radius, blades, rotation);
                wrong += spread.lit[static_cast<size_t>(y)][static_cast<size_t>(x)] != inside ? 1 : 0;
            }
        }
        EXPECT_EQ(wrong, 0) << blades << " blades turned " << rotation;
    }
    // A pentagon stands on its flat side: its corner points up.
    const Spread pentagon = SpreadOfPoint(size, 11.0, 5);
    EXPECT_TRUE(pentagon.lit[size / 2 - 11][size / 2]);
    // The flat side lies 8.9 pixels below the centre, so 10 pixels down is dark although 11 pixels
    // up, at the corner, is lit.
    EXPECT_FALSE(pentagon.lit[size / 2 + 10][size / 2]);
}

TEST(LensRender, ASharpSubjectNeverBleedsIntoTheBlurredBackgroundBehindIt) {
    Scene scene(80, 60);
    scene.Fill(0, 0, 80, 60, {0.0f, 0.5f, 0.2f}, 0.0f);
    scene.Fill(30, 20, 50, 40, {1.0f, 0.0f, 0.0f}, 0.6f);
    // The background's circle is 0.6 × 30 = 18 pixels. The subject's 0.6f differs from the focus
    // 0.6 by about 2e-8, which leaves a circle far below half a pixel, so the subject counts as
    // sharp.
    const LinearPicture out = scene.Render(Settings(0.6, 30.0));
    for (int y = 0; y < 60; ++y) {
        for (int x = 0; x < 80; ++x) {
            const bool subject = x >= 30 && x < 50 && y >= 20 && y < 40;
            for (int plane = 0; plane < 3; ++plane) {
                // The background is one flat colour, so blurring it returns that colour, but only
                // if no subject pixel enters its mean. That is why the expected value is simply
                // the input.
                EXPECT_NEAR(SampleOf(out, plane, x, y), scene.Sample(plane, x, y), 1e-5) << x << "," << y << " plane " << plane;
            }
            if (subject) {
                // The subject must pass through untouched, so its red is compared without a
                // tolerance.
                EXPECT_EQ(SampleOf(out, 0, x, y), 1.0f);
            }
        }
    }
}

TEST(LensRender, ABlurredForegroundCoversTheSharpBackgroundWithASoftRim) {
    Scene scene(100, 60);
    scene.Fill(0, 0, 100, 60, {0.0f, 0.6f, 0.0f}, 0.5f);
    scene.Fill(50, 0, 100, 60, {0.8f, 0.0f, 0.0f}, 1.0f);  // r = 10 px
    const LinearPicture out = scene.Render(Settings(0.5, 20.0));
    // Row 30 is further from the top and bottom than the circle's 10 pixels, so only the vertical
    // edge at x = 50 shapes the result.
    const int y = 30;
    // Falling off over the circle's width on both sides of the edge.
    EXPECT_NEAR(SampleOf(out, 0, 50, y), 0.4f, 0.05f);
    // A circle centred beside the edge lies about half on either side. Pixel 50 therefore has near
    // half the foreground's 0.8 red, and pixel 49 near half the background's 0.6 green.
    EXPECT_NEAR(SampleOf(out, 1, 49, y), 0.3f, 0.05f);
    float previous = 0.0f;
    // The foreground starts at 50 and spreads 10 pixels, so the mix runs from 40 to 60. The two
    // end columns lie exactly on the circle's rim and are left out of the strict bounds.
    for (int x = 41; x < 60; ++x) {
        const float red = SampleOf(out, 0, x, y);
        EXPECT_GE(red, previous) << x;
        EXPECT_GT(red, 0.0f) << x;
        EXPECT_LT(red, 0.8f) << x;
        previous = red;
    }
    for (int x = 0; x < 100; ++x) {
        if (x < 40) {
            EXPECT_EQ(SampleOf(out, 0, x, y), 0.0f) << "beyond the circle the background is sharp, " << x;
            EXPECT_EQ(SampleOf(out, 1, x, y), 0.6f) << x;
        }
        if (x > 60) {
            EXPECT_NEAR(SampleOf(out, 0, x, y), 0.8f, 1e-5) << x;
        }
        // Red over 0.8 is the foreground's share and green over 0.6 the background's. At the edge
        // that is about 0.5 + 0.5; a sum off 1 would mean light lost or counted twice in the rim.
        EXPECT_NEAR(SampleOf(out, 0, x, y) / 0.8f + SampleOf(out, 1, x, y) / 0.6f, 1.0f, 1e-4)
            << "the foreground and the background behind it share each pixel, " << x;
    }
}

TEST(LensRender, APictureOfOneColourKeepsItWhateverItsDepth) {
    Scene scene = Clutter(150, 100);
    // Planes are stored one after another, so plane p starts at p × PixelCount(). They are filled
    // with 0.2, 0.5 and 0.8, and the depth from Clutter stays.
    for (size_t plane = 0; plane < 3; ++plane) {
        std::fill(scene.picture.planes.begin() + static_cast<std::ptrdiff_t>(plane * scene.picture.PixelCount()),
                  scene.picture.planes.begin() + static_cast<std::ptrdiff_t>((plane + 1) * scene.picture.PixelCount()),
                  0.2f + 0.3f * static_cast<float>(plane));
    }
    // Noise for a depth: every layer of a group spans the frame and fills
    // in it, more than the renderer holds layer by layer before it sums the
    // group whole.
    Scene noisy = scene;
    uint32_t state = 777;
    for (float& u : noisy.nearness) {
        state = state * 1664525u + 1013904223u;
        u = static_cast<float>(state >> 8) / 16777216.0f;
    }
    for (const Scene* depth : {&scene, &noisy}) {
        for (const int blades : {0, 7}) {
            // The three focuses put the scene in front of the focus, on both sides of it, and
            // behind it. Circles of up to 60 pixels on a 150 by 100 picture reach past the frame
            // widely, so the weights must still sum to one where part of a circle is cut off.
            for (const double focus : {0.0, 0.45, 1.0}) {
                const LinearPicture out = depth->Render(Settings(focus, 60.0, blades));
                for (size_t plane = 0; plane < 3; ++plane) {
                    for (size_t pixel = 0; pixel < scene.picture.PixelCount(); ++pixel) {
                        // The assertion ends the test at the first bad pixel, as a fault in the
                        // weights could otherwise print tens of thousands of failures.
                        ASSERT_NEAR(out.planes[plane * scene.picture.PixelCount() + pixel], 0.2f + 0.3f * static_cast<float>(plane),
                                    1e-5f)
                            << (depth == &noisy ? "noisy depth, " : "") << "focus " << focus << ", blades " << blades << ", pixel "
                            << pixel;
                    }
                }
            }
        }
    }
}

TEST(LensRender, GivesTheSameBytesOnAnyNumberOfThreads) {
    const Scene scene = Clutter(173, 91);
    LensSettings settings = Settings(0.4, 40.0, 6);
    settings.highlights.gain = 8.0;
    settings.threads = 1;
    const LinearPicture one = scene.Render(settings);
    for (const int threads : {2, 4, 7}) {
        settings.threads = threads;
        // Compared without a tolerance. Floating-point sums depend on the order of adding, so this
        // holds only if the split between threads does not change the order in which a pixel's
        // contributions are summed.
        EXPECT_EQ(scene.Render(settings).planes, one.planes) << threads << " threads";
    }
}

TEST(LensRender, GroupsSummedWholeOrBandByBandGiveTheSameBytes) {
    Scene scene = Clutter(173, 91);
    uint32_t state = 4321;
    for (float& u : scene.nearness) {
        state = state * 1664525u + 1013904223u;
        u = static_cast<float>(state >> 8) / 16777216.0f;  // every layer of a group spans the frame
    }
    for (const int blades : {0, 6}) {
        LensSettings settings = Settings(0.2, 45.0, blades);
        settings.highlights.gain = 8.0;
        settings.threads = 3;
        // The two extremes of this share push the same scene down one path and then the other,
        // while the remaining settings stay equal. Any difference in the samples then comes from
        // the way the groups are summed.
        settings.detail.readyShare = 1e9;  // band by band
        const LinearPicture bands = scene.Render(settings);
        settings.detail.readyShare = 0.0;  // into the group's whole sums
        EXPECT_EQ(scene.Render(settings).planes, bands.planes) << blades << " blades";
    }
}

TEST(LensRender, BothLoopsOfTheBlurGiveTheSameBytes) {
    // Calling the AVX2 loop on a processor without those instructions would crash the test
    // program, so the check has to come before any blur.
    if (!__builtin_cpu_supports("avx2")) {
        GTEST_SKIP() << "this processor lacks AVX2";
    }
    // The region starts off the frame's corner, and with a radius of 13.5 its circles cross the
    // 100 by 70 frame on all four sides. Both loops are therefore compared at the frame's edges as
    // well as inside.
    RegionPlanes region(Rect{7, 3, 90, 61}, 2);
    uint32_t state = 99;
    for (float& sample : region.samples) {
        state = state * 1664525u + 1013904223u;
        sample = static_cast<float>(state >> 8) / 1048576.0f;  // up to 16, as raised lights are
    }
    WorkerPool pool(3);
    for (const int blades : {0, 5}) {
        const std::vector<KernelSpan> spans = GatherSpans(13.5, Aperture{blades, 10.0});
        EXPECT_EQ(BlurRegion(region, spans, 100, 70, pool, SpanPath::Plain).samples,
                  BlurRegion(region, spans, 100, 70, pool, SpanPath::Avx2).samples)
            << blades << " blades";
    }
}

TEST(LensRender, TellsItsProgressFromNoneToAllNeverFalling) {
    const Scene scene = Clutter(120, 80);
    LensSettings settings = Settings(0.4, 30.0);
    std::vector<double> told;
    // The vector has no lock, so this callback relies on the renderer making its progress calls
    // one at a time.
    settings.progress = [&](double done) { told.push_back(done); };
    scene.Render(settings);
    // Three calls mean at least one report between the start and the end. The assertion also stops
    // the test before front() and back() could be called on an empty vector.
    ASSERT_GE(told.size(), 3u);
    EXPECT_EQ(told.front(), 0.0);
    EXPECT_EQ(told.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
}

TEST(LensRender, TinyAndBrokenPicturesGiveFiniteSamplesInRange) {
    for (const auto& [width, height] : {std::pair{1, 1}, std::pair{1, 9}, std::pair{9, 1}, std::pair{2, 2}, std::pair{0, 0},
                                        std::pair{0, 5}, std::pair{13, 3}}) {
        Scene scene = Clutter(width, height);
        // The 0 by 0 and 0 by 5 pictures have no samples, and indexing them or calling back()
        // would be undefined.
        if (scene.picture.PixelCount() > 0) {
            scene.picture.planes[0] = NAN;
            scene.picture.planes.back() = INFINITY;
            scene.nearness[0] = NAN;
            // On a 1 by 1 picture this is the same element as nearness[0], so there the -3
            // replaces the NaN. The larger pictures carry both.
            scene.nearness.back() = -3.0f;
        }
        for (const double blur : {0.0, 5.0, 1e6, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
            LensSettings settings = Settings(0.3, blur, 5);
            settings.highlights.gain = 16.0;
            // Far more threads than there are rows or pixels, so many have nothing to do.
            settings.threads = 1000;
            const LinearPicture out = scene.Render(settings);
            // Also holds for the empty pictures, which must come back empty rather than throw.
            ASSERT_EQ(out.planes.size(), scene.picture.planes.size());
            for (const float sample : out.planes) {
                // A comparison with NaN is false, so this one condition rejects NaN and infinities
                // along with samples out of range.
                ASSERT_TRUE(sample >= 0.0f && sample <= 1.0f) << width << "x" << height << " blur " << blur;
            }
        }
    }
}

// Odd settings on odd pictures, from a fixed generator: every render ends
// with samples in range, the same on one thread and on several.
TEST(LensRender, AnySettingsOnAnyPictureGiveSamplesInRange) {
    // One generator feeds all the rounds, so adding or removing a draw changes every picture and
    // setting after it. The round number in a failure leads back to the same case only while the
    // draws stay as they are.
    uint32_t state = 7;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(state >> 8) / 16777216.0;
    };
    const float odd[] = {NAN, INFINITY, -INFINITY, -1.0f, 2.0f, 0.0f, 1.0f};
    for (int round = 0; round < 120; ++round) {
        const int planes = 1 + static_cast<int>(next() * 4.0);
        // A single plane cannot be alpha, since the renderer refuses a picture without colour. The
        // short circuit also means that a one-plane round uses one draw fewer.
        const bool alpha = planes > 1 && next() < 0.5;
        Scene scene(1 + static_cast<int>(next() * 40.0), 1 + static_cast<int>(next() * 30.0), planes, alpha);
        for (float& sample : scene.picture.planes) {
            // next() stays below 1, so the index runs from 0 to 6 and fits the seven odd values.
            sample = next() < 0.05 ? odd[static_cast<size_t>(next() * 7.0)] : static_cast<float>(next());
        }
        for (float& u : scene.nearness) {
            // About half of the ordinary pixels share the depth 0.3, which mixes a common layer
            // with scattered depths.
            u = next() < 0.05 ? odd[static_cast<size_t>(next() * 7.0)] : static_cast<float>(next() < 0.5 ? next() : 0.3);
        }
        LensSettings settings;
        // The blur goes up to 300 pixels on pictures of at most 40 by 30, so many circles are
        // wider than the frame. Braced lists are evaluated from left to right, which fixes the
        // order of the draws.
        settings.band = {next(), next() < 0.3 ? next() : 0.0, next() * 300.0};
        // Either 0 blades or 3 to 16, because 3 is the fewest that make a polygon.
        settings.aperture = {next() < 0.5 ? 0 : 3 + static_cast<int>(next() * 14.0), next() * 720.0 - 360.0};
        settings.highlights = {next(), 1.0 + next() * 99.0, next() * 0.1, next(), next()};
        settings.detail = {next() * 0.5, next() * 3.0, next() * 20.0};
        settings.threads = 1;
        const LinearPicture one = scene.Render(settings);
        settings.threads = 2 + static_cast<int>(next() * 6.0);
        const LinearPicture many = scene.Render(settings);
        ASSERT_EQ(one.planes, many.planes) << "round " << round;
        // The two renders have just been found equal, so checking the range of one covers both.
        for (const float sample : one.planes) {
            ASSERT_TRUE(sample >= 0.0f && sample <= 1.0f) << "round " << round;
        }
    }
}

TEST(LensRender, AlphaBlursAsTheColourAndBoundsIt) {
    Scene scene(60, 60, 4, true);
    scene.Fill(20, 20, 40, 40, {0.25f, 0.5f, 0.0f, 0.5f}, 0.0f);  // colour (0.5, 1, 0) at half cover
    const LinearPicture out = scene.Render(Settings(1.0, 8.0));
    for (int y = 0; y < 60; ++y) {
        for (int x = 0; x < 60; ++x) {
            const float alpha = SampleOf(out, 3, x, y);
            // Where hardly any cover is left the ratio would magnify rounding, or divide by zero.
            // Elsewhere colour and alpha blurred with the same weights keep their ratio, 0.25 /
            // 0.5 and 0.5 / 0.5.
            if (alpha > 1e-3f) {
                EXPECT_NEAR(SampleOf(out, 0, x, y) / alpha, 0.5f, 1e-3f);
                EXPECT_NEAR(SampleOf(out, 1, x, y) / alpha, 1.0f, 1e-3f);
            }
        }
    }
    EXPECT_NEAR(SampleOf(out, 3, 30, 30), 0.5f, 1e-5f);
    // Column 20 is the square's first, so a circle of 8 pixels centred on it is a little over half
    // covered: about 107 of its 197 pixels, or 0.27 of alpha, within the tolerance of 0.25.
    EXPECT_NEAR(SampleOf(out, 3, 20, 30), 0.25f, 0.03f);
    EXPECT_EQ(SampleOf(out, 3, 5, 5), 0.0f);
}

TEST(LensRender, RaisesSmallClippedLightsButNotBrightSurfaces) {
    Scene scene(120, 80);
    scene.Fill(0, 0, 120, 80, {0.05f, 0.05f, 0.05f}, 0.0f);
    scene.Fill(30, 40, 32, 42, {1.0f, 1.0f, 1.0f}, 0.0f);  // a light
    scene.Fill(80, 0, 120, 80, {1.0f, 1.0f, 1.0f}, 0.0f);  // a white wall
    LensSettings plain = Settings(1.0, 10.0);
    // A copy, so the two renders differ in the gain alone.
    LensSettings raised = plain;
    raised.highlights.gain = 8.0;
    const LinearPicture flat = scene.Render(plain);
    const LinearPicture bright = scene.Render(raised);
    // Unraised, the four light pixels add about 4 × 0.95 / 317 = 0.012 to the 0.05 around them,
    // spread over a disc of radius 10.
    EXPECT_LT(SampleOf(flat, 0, 31, 41), 0.1f);
    EXPECT_GT(SampleOf(bright, 0, 31, 41), 0.15f);
    EXPECT_GT(SampleOf(bright, 0, 31, 48), 0.15f) << "the light's disc is bright out to its rim";
    // The light's disc ends near x = 41, so from 60 on only the wall, which blurs out to about x =
    // 70, can make a difference.
    for (int x = 60; x < 120; ++x) {
        EXPECT_EQ(SampleOf(bright, 0, x, 40), SampleOf(flat, 0, x, 40)) << "the wall blooms no more than it blurs, " << x;
    }
}

TEST(LensRender, ALightGlimpsedBesideASharpEdgeBlursAtItsOwnDepth) {
    Scene scene(80, 60);
    scene.Fill(0, 0, 80, 60, {0.05f, 0.05f, 0.05f}, 0.0f);
    scene.Fill(40, 0, 80, 60, {0.2f, 0.3f, 0.2f}, 0.8f);  // a sharp subject
    scene.Fill(39, 29, 41, 31, {1.0f, 1.0f, 1.0f}, 0.0f);  // a light behind its edge
    for (int y = 29; y < 31; ++y) {
        // This must follow the fills, which set the nearness too. It leaves column 40 white like
        // the light but at the depth of the sharp subject.
        scene.nearness[scene.At(40, y)] = 0.8f;  // the edge's pixels, mixed with the light, at the subject's depth
    }
    LensSettings settings = Settings(0.8, 20.0);
    settings.highlights.gain = 12.0;
    const LinearPicture out = scene.Render(settings);
    for (int y = 29; y < 31; ++y) {
        // Taken at their stated depth these pixels would be in focus and stay at 1.0, so a value
        // this low shows that they were blurred with the light.
        EXPECT_LT(SampleOf(out, 0, 40, y), 0.6f) << "the light's pixels at the edge blur with the light, row " << y;
    }
    // The light lies 9 pixels away and its circle is 0.8 × 20 = 16 pixels, so it reaches here and
    // lifts the surrounding 0.05.
    EXPECT_GT(SampleOf(out, 0, 30, 30), 0.06f) << "the light spreads into a disc behind the subject";
}

TEST(LensRender, RefusesPlanesOrNearnessOfTheWrongSize) {
    Scene scene(4, 4);
    scene.nearness.pop_back();
    EXPECT_THROW(scene.Render(LensSettings{}), std::invalid_argument);
    // A fresh scene, so that the planes are the only thing wrong and the nearness removed above
    // cannot cause the throw.
    Scene planes(4, 4);
    planes.picture.planes.pop_back();
    EXPECT_THROW(planes.Render(LensSettings{}), std::invalid_argument);
    // The only plane is the alpha, which leaves no colour to blur.
    Scene alphaOnly(4, 4, 1, true);
    EXPECT_THROW(alphaOnly.Render(LensSettings{}), std::invalid_argument);
}

}  // namespace
}  // namespace zevra::lens
