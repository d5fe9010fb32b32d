// The lens path's own steps: the transfer curve a profile names, samples to
// linear light and back without a code value lost, unknown depth filled from
// the farther side, and a small map's edges snapped to the picture's edges as
// steps, with its ramps kept smooth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "imaging/refocus/depth_stretch.h"
#include "imaging/refocus/linear_light.h"

namespace zevra::imaging {
namespace {

// ---- A minimal ICC profile: a header, a tag table, the tags ------------------

void PutBigEndian32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// A profile whose colour space is `space` ("RGB " or "GRAY") with the tags
// given, each under its name.
std::vector<uint8_t> Profile(const char* space, const std::vector<std::pair<std::string, std::vector<uint8_t>>>& tags) {
    std::vector<uint8_t> bytes(132 + 12 * tags.size(), 0);
    std::copy(space, space + 4, bytes.begin() + 16);
    PutBigEndian32(bytes, 128, static_cast<uint32_t>(tags.size()));
    for (size_t i = 0; i < tags.size(); ++i) {
        const size_t entry = 132 + 12 * i;
        std::copy(tags[i].first.begin(), tags[i].first.end(), bytes.begin() + static_cast<std::ptrdiff_t>(entry));
        PutBigEndian32(bytes, entry + 4, static_cast<uint32_t>(bytes.size()));
        PutBigEndian32(bytes, entry + 8, static_cast<uint32_t>(tags[i].second.size()));
        bytes.insert(bytes.end(), tags[i].second.begin(), tags[i].second.end());
    }
    return bytes;
}

std::vector<uint8_t> Curv(const std::vector<uint16_t>& entries) {
    std::vector<uint8_t> tag{'c', 'u', 'r', 'v', 0, 0, 0, 0, 0, 0, 0, 0};
    PutBigEndian32(tag, 8, static_cast<uint32_t>(entries.size()));
    for (uint16_t entry : entries) tag.insert(tag.end(), {static_cast<uint8_t>(entry >> 8), static_cast<uint8_t>(entry)});
    return tag;
}

std::vector<uint8_t> Para(uint16_t type, const std::vector<double>& parameters) {
    std::vector<uint8_t> tag{'p', 'a', 'r', 'a', 0, 0, 0, 0, static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type), 0, 0};
    for (double parameter : parameters) {
        tag.resize(tag.size() + 4);
        PutBigEndian32(tag, tag.size() - 4, static_cast<uint32_t>(static_cast<int32_t>(std::lround(parameter * 65536.0))));
    }
    return tag;
}

std::vector<uint8_t> RgbProfile(const std::vector<uint8_t>& curve) {
    return Profile("RGB ", {{"rTRC", curve}, {"gTRC", curve}, {"bTRC", curve}});
}

std::vector<uint16_t> SrgbTable() {
    std::vector<uint16_t> table(1024);
    for (size_t i = 0; i < table.size(); ++i) {
        table[i] = static_cast<uint16_t>(std::lround(SrgbCurve().Decode(static_cast<double>(i) / 1023.0) * 65535.0));
    }
    return table;
}

TEST(LinearLight, TheCurveTheProfileNames) {
    const std::vector<double> srgbParameters{2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    struct Case {
        const char* what;
        std::vector<uint8_t> profile;
        int colourChannels;
        const char* says;
        double halfDecodesTo;  // the light of the stored value 0.5
    };
    const Case cases[] = {
        {"no profile", {}, 3, "sRGB (the file names no colour profile)", 0.2140},
        {"a pure gamma, Adobe RGB's 563/256", RgbProfile(Curv({563})), 3, "the ICC profile's gamma 2.2", 0.2174},
        {"an identity curve", RgbProfile(Curv({})), 3, "the ICC profile's linear light", 0.5},
        {"sRGB as a parametric curve", RgbProfile(Para(3, srgbParameters)), 3, "the ICC profile's sRGB curve", 0.2140},
        {"sRGB as a table", RgbProfile(Curv(SrgbTable())), 3, "the ICC profile's sRGB curve", 0.2140},
        {"a gray profile's gamma", Profile("GRAY", {{"kTRC", Curv({461})}}), 1, "gamma 1.8", 0.2871},
        {"a gray profile for an RGB picture", Profile("GRAY", {{"kTRC", Curv({461})}}), 3, "sRGB (its colour", 0.2140},
        {"a table of two entries, 0 and full", RgbProfile(Curv({0, 65535})), 3, "the ICC profile's linear light", 0.5},
        // Curves no picture can go through and back: each would leave it white or black.
        {"a gamma of 0", RgbProfile(Curv({0})), 3, "sRGB (its colour profile's curves are not ones read here)", 0.2140},
        {"a gamma so steep that the darks are all black", RgbProfile(Para(0, {32767.0})), 3,
         "sRGB (its colour profile's curves are not ones read here)", 0.2140},
        {"a parametric curve that stays at 0", RgbProfile(Para(1, {2.2, -1.0, 1.0})), 3,
         "sRGB (its colour profile's curves are not ones read here)", 0.2140},
        {"a tag table beyond the file", [] {
             std::vector<uint8_t> profile = RgbProfile(Curv({563}));
             PutBigEndian32(profile, 128, 1000);
             return profile;
         }(), 3, "sRGB (its colour profile's curves are not ones read here)", 0.2140},
    };
    for (const Case& c : cases) {
        ImageMetadata metadata;
        metadata.iccProfile = c.profile;
        const TransferCurves curves = TransferCurvesOf(metadata, c.colourChannels);
        EXPECT_NE(curves.description.find(c.says), std::string::npos) << c.what << ": " << curves.description;
        EXPECT_NEAR(curves.channels[1].Decode(0.5), c.halfDecodesTo, 5e-4) << c.what;
    }
    ImageMetadata png;
    png.pngColour.gamma = 45455;
    EXPECT_NE(TransferCurvesOf(png, 3).description.find("gAMA chunk, gamma 2.2"), std::string::npos);
}

// Every code value of the depth, in each channel, with alpha neither 0 nor full.
RasterImage EveryCodeValue(int bitDepth, int colourChannels, bool hasAlpha) {
    const int values = bitDepth == 16 ? 65536 : 256;
    RasterImage image = BlankImage(256, values / 256, colourChannels, hasAlpha, bitDepth);
    const size_t channels = static_cast<size_t>(image.Channels());
    for (size_t pixel = 0; pixel < static_cast<size_t>(values); ++pixel) {
        for (size_t channel = 0; channel < static_cast<size_t>(colourChannels); ++channel) {
            image.SetSample(pixel * channels + channel, static_cast<uint16_t>((pixel * (2 * channel + 1)) % static_cast<size_t>(values)));
        }
        if (hasAlpha) image.SetSample(pixel * channels + channels - 1, static_cast<uint16_t>(static_cast<size_t>(values) - 1 - pixel % 7));
    }
    return image;
}

TEST(LinearLight, EveryCodeValueComesBackAsItWas) {
    ImageMetadata gamma;
    gamma.iccProfile = RgbProfile(Curv({563}));
    for (const ImageMetadata& metadata : {ImageMetadata{}, gamma}) {
        for (int bitDepth : {8, 16}) {
            for (const auto& [colours, alpha] : {std::pair{3, false}, {3, true}, {1, false}, {1, true}}) {
                const RasterImage image = EveryCodeValue(bitDepth, colours, alpha);
                const TransferCurves curves = TransferCurvesOf(metadata, colours);
                const lens::LinearPicture light = ToLinearLight(image, curves, 3);
                ASSERT_EQ(light.planeCount, image.Channels());
                const RasterImage back = FromLinearLight(light, curves, bitDepth, 3);
                EXPECT_EQ(back.samples, image.samples) << curves.description << ", " << bitDepth << " bits, "
                                                       << colours << " colours" << (alpha ? " and alpha" : "");
            }
        }
    }
}

TEST(LinearLight, LightIsPremultipliedAndRoundedToTheNearestValue) {
    RasterImage image = BlankImage(1, 1, 1, true, 8);
    image.SetSample(0, 255);
    image.SetSample(1, 51);  // alpha 0.2
    const TransferCurves linear{{GammaCurve(1.0), GammaCurve(1.0), GammaCurve(1.0)}, "linear"};
    lens::LinearPicture light = ToLinearLight(image, linear, 1);
    EXPECT_FLOAT_EQ(light.planes[0], 0.2f);
    EXPECT_FLOAT_EQ(light.planes[1], 0.2f);
    light.planes[0] = 0.2f * 100.6f / 255.0f;  // 100.6 rounds up, where truncation would give 100
    EXPECT_EQ(FromLinearLight(light, linear, 8, 1).Sample(0), 101);
}

// ---- The depth map ----------------------------------------------------------

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(DepthMap, UnknownDepthTakesTheFartherKnownNeighbour) {
    // Rows: an occlusion between a near and a far side; a run at the edge;
    // a row with nothing known, filled down its columns.
    NearnessMap map{4, 3, {0.8, kNaN, kNaN, 0.2,  //
                           kNaN, 0.5, 0.6, kNaN,  //
                           kNaN, kNaN, kNaN, kNaN}};
    ASSERT_TRUE(HasUnknownDepth(map));
    ASSERT_TRUE(FillUnknownDepth(map));
    const std::vector<double> expected{0.8, 0.2, 0.2, 0.2, 0.5, 0.5, 0.6, 0.6, 0.5, 0.5, 0.6, 0.6};
    EXPECT_EQ(map.u, expected);
    NearnessMap unknown{2, 1, {kNaN, kNaN}};
    EXPECT_FALSE(FillUnknownDepth(unknown));
}

TEST(DepthMap, TheUnknownValueIsMarkedOnTheMapsOwnScale) {
    RasterImage depth = BlankImage(3, 1, 1, false, 16);
    depth.SetSample(0, 0);
    depth.SetSample(1, 32768);
    depth.SetSample(2, 65535);
    const NearnessMap zero = NearnessFromImage(depth, {}, 0.0);
    EXPECT_TRUE(std::isnan(zero.u[0]));
    EXPECT_FALSE(std::isnan(zero.u[1]));
    const NearnessMap half = NearnessFromImage(depth, {DepthEncoding::FarIsBright}, 0.5);
    EXPECT_TRUE(std::isnan(half.u[1]));
    EXPECT_DOUBLE_EQ(half.u[2], 0.0);
    EXPECT_FALSE(HasUnknownDepth(NearnessFromImage(depth, {}, std::nullopt)));
}

TEST(DepthMap, GrayStoredInColourIsTold) {
    RasterImage map = BlankImage(2, 1, 3, false, 8);
    std::fill(map.samples.begin(), map.samples.end(), uint8_t{90});
    EXPECT_TRUE(IsGrayInColour(map));
    map.SetSample(4, 91);
    EXPECT_FALSE(IsGrayInColour(map));
}

TEST(DepthMap, AQuarterSizeMapsEdgeSnapsToThePicturesEdge) {
    // The picture: dark left of x = 37, bright from it; the map at a quarter
    // of its size: near over the first 9 samples (pixels 0..35), far from
    // the 10th, whose pixels 36..39 straddle the picture's edge.
    constexpr int kWidth = 64, kHeight = 16, kEdge = 37;
    RasterImage picture = BlankImage(kWidth, kHeight, 3, false, 8);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            for (int c = 0; c < 3; ++c) picture.SetSample(static_cast<size_t>((y * kWidth + x) * 3 + c), x < kEdge ? 30 : 220);
        }
    }
    NearnessMap map{kWidth / 4, kHeight / 4, {}};
    for (int y = 0; y < map.height; ++y)
        for (int x = 0; x < map.width; ++x) map.u.push_back(x < 9 ? 1.0 : 0.0);
    const std::vector<float> nearness = StretchAlongEdges(map, picture, 2);
    ASSERT_EQ(nearness.size(), static_cast<size_t>(kWidth * kHeight));
    const StretchedNearness bilinear(map, kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const float u = nearness[static_cast<size_t>(y * kWidth + x)];
            if (x < kEdge) {
                EXPECT_GT(u, 0.9f) << x << "," << y;
            } else {
                EXPECT_LT(u, 0.1f) << x << "," << y;
            }
        }
    }
    // The plain stretch smears the edge over the pixels either side of it.
    EXPECT_LT(bilinear.At(35, 8), 0.9);
    EXPECT_GT(bilinear.At(37, 8), 0.1);
}

// ---- Stretching a map shrunk from the picture's own depth -------------------

// A picture and its nearness at full size, and the map a sensor of a quarter
// the resolution would give: each sample the mean nearness of 4 x 4 pixels.
struct ShrunkScene {
    RasterImage picture;
    std::vector<double> nearness;
    NearnessMap map;
};

template <typename PixelAt>
ShrunkScene SceneOf(int width, int height, const PixelAt& pixelAt) {
    ShrunkScene scene{BlankImage(width, height, 3, false, 8), {}, {width / 4, height / 4, {}}};
    scene.map.u.assign(static_cast<size_t>(scene.map.width * scene.map.height), 0.0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const auto [brightness, u] = pixelAt(x, y);
            for (int c = 0; c < 3; ++c) scene.picture.SetSample(static_cast<size_t>((y * width + x) * 3 + c), brightness);
            scene.nearness.push_back(u);
            scene.map.u[static_cast<size_t>(y / 4 * scene.map.width + x / 4)] += u / 16.0;
        }
    }
    return scene;
}

TEST(DepthMap, ASampleHoldingBothSidesOfAnEdgeGivesNoInBetweenDepth) {
    // Near (0.9) left of x = 37, far (0.1) from it: the map's 10th column of
    // samples (pixels 36..39) holds both, 0.3. Each pixel must take one side's
    // depth, its own, also where its brightness is like neither side's.
    struct Case {
        const char* what;
        uint16_t nearBrightness, farBrightness;
        int lightX;         // a 2 x 2 light of full brightness at (lightX, 6), or -1
        bool blendedColumn; // pixel column 37 half of each side's brightness, as a lens gives an edge
    };
    const Case cases[] = {
        {"a dark near side", 30, 220, -1, false},
        {"a bright near side", 220, 30, -1, false},
        {"an edge blended over a pixel", 30, 220, -1, true},
        {"a light on the far side by the edge", 120, 20, 38, false},
        {"a light on the near side by the edge", 20, 120, 35, false},
    };
    constexpr int kWidth = 64, kHeight = 16, kEdge = 37;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto isLight = [&](int x, int y) { return c.lightX >= 0 && x >= c.lightX && x < c.lightX + 2 && y >= 6 && y < 8; };
        const ShrunkScene scene = SceneOf(kWidth, kHeight, [&](int x, int y) {
            uint16_t brightness = x < kEdge ? c.nearBrightness : c.farBrightness;
            if (c.blendedColumn && x == kEdge) brightness = static_cast<uint16_t>((c.nearBrightness + c.farBrightness) / 2);
            if (isLight(x, y)) brightness = 255;
            return std::pair<uint16_t, double>{brightness, x < kEdge ? 0.9 : 0.1};
        });
        ASSERT_NEAR(scene.map.u[9], 0.3, 1e-12);
        const std::vector<float> nearness = StretchAlongEdges(scene.map, scene.picture, 2);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const float u = nearness[static_cast<size_t>(y * kWidth + x)];
                if (c.blendedColumn && x == kEdge) {
                    EXPECT_TRUE(std::fabs(u - 0.9f) < 0.02f || std::fabs(u - 0.1f) < 0.02f) << x << "," << y << ": " << u;
                } else {
                    EXPECT_NEAR(u, scene.nearness[static_cast<size_t>(y * kWidth + x)], 0.02) << x << "," << y;
                }
            }
        }
    }
}

TEST(DepthMap, ARampStretchedAlongEdgesStaysSmooth) {
    // A receding floor, gentle or steep, and a slope across and down: no steps
    // where the map has none, the stretch close to the plain one.
    struct Case {
        double perSampleAcross, perSampleDown;
    };
    for (const Case c : {Case{0.01, 0.0}, Case{0.045, 0.0}, Case{0.03, 0.03}, Case{-0.04, 0.01}}) {
        SCOPED_TRACE(testing::Message() << c.perSampleAcross << " across, " << c.perSampleDown << " down");
        constexpr int kWidth = 64, kHeight = 48;
        RasterImage picture = BlankImage(kWidth, kHeight, 3, false, 8);
        for (size_t i = 0; i < picture.samples.size(); ++i) picture.samples[i] = static_cast<uint8_t>(100 + (i / 3) % 7);
        NearnessMap map{kWidth / 4, kHeight / 4, {}};
        for (int y = 0; y < map.height; ++y)
            for (int x = 0; x < map.width; ++x) map.u.push_back(0.5 + c.perSampleAcross * (x - 8) + c.perSampleDown * (y - 6));
        const std::vector<float> nearness = StretchAlongEdges(map, picture, 3);
        const StretchedNearness bilinear(map, kWidth, kHeight);
        // Away from the border, where the plain stretch clamps and the Gaussian weights do not.
        for (int y = 8; y < kHeight - 8; ++y) {
            for (int x = 8; x < kWidth - 8; ++x) {
                const float u = nearness[static_cast<size_t>(y * kWidth + x)];
                EXPECT_NEAR(u, bilinear.At(x, y), 0.006) << x << "," << y;
                const float before = nearness[static_cast<size_t>(y * kWidth + x - 1)];
                EXPECT_GE((u - before) * c.perSampleAcross, 0.0) << x << "," << y;
            }
        }
    }
}

TEST(DepthMap, ALineThinnerThanASampleKeepsItsNearness) {
    // A near line 2 pixels wide over a far wall: the map holds it only as
    // samples of both (0.5). The line keeps that rather than the wall's depth,
    // and the wall beside it stays far; any number of threads gives the same.
    const ShrunkScene scene = SceneOf(48, 24, [](int x, int) {
        const bool line = x == 17 || x == 18;
        return std::pair<uint16_t, double>{line ? uint16_t{30} : uint16_t{220}, line ? 0.9 : 0.1};
    });
    const std::vector<float> nearness = StretchAlongEdges(scene.map, scene.picture, 1);
    for (int y = 0; y < 24; ++y) {
        for (int x = 0; x < 48; ++x) {
            const float u = nearness[static_cast<size_t>(y * 48 + x)];
            if (x == 17 || x == 18) {
                EXPECT_GT(u, 0.45f) << x << "," << y;
            } else {
                EXPECT_LT(u, 0.15f) << x << "," << y;
            }
        }
    }
    for (const int threads : {2, 5, 24}) EXPECT_EQ(StretchAlongEdges(scene.map, scene.picture, threads), nearness) << threads;
}

TEST(DepthMap, MapsOfAnyShapeStretchWithinTheirOwnNearness) {
    // Smaller than the picture on one side only, a single sample, a single
    // row or column: every pixel gets a finite nearness the map holds between.
    struct Case {
        int pictureWidth, pictureHeight, mapWidth, mapHeight;
    };
    for (const Case c : {Case{7, 5, 1, 1}, Case{9, 9, 20, 3}, Case{3, 40, 1, 7}, Case{40, 3, 13, 1}, Case{2, 2, 1, 2}}) {
        SCOPED_TRACE(testing::Message() << c.pictureWidth << "x" << c.pictureHeight << " from " << c.mapWidth << "x"
                                        << c.mapHeight);
        RasterImage picture = BlankImage(c.pictureWidth, c.pictureHeight, 1, false, 16);
        for (size_t i = 0; i < picture.samples.size(); ++i) picture.samples[i] = static_cast<uint8_t>(i * 37);
        NearnessMap map{c.mapWidth, c.mapHeight, {}};
        for (int i = 0; i < c.mapWidth * c.mapHeight; ++i) map.u.push_back(i % 3 == 0 ? 0.9 : 0.2 + 0.01 * i);
        const auto [lowest, highest] = std::minmax_element(map.u.begin(), map.u.end());
        const std::vector<float> nearness = StretchAlongEdges(map, picture, 3);
        ASSERT_EQ(nearness.size(), static_cast<size_t>(c.pictureWidth * c.pictureHeight));
        for (const float u : nearness) {
            EXPECT_TRUE(std::isfinite(u));
            EXPECT_GE(u, *lowest - 1e-6);
            EXPECT_LE(u, *highest + 1e-6);
        }
    }
}

}  // namespace
}  // namespace zevra::imaging
