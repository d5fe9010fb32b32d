// The lens path's own steps: the transfer curve a profile names, samples to
// linear light and back without a code value lost, unknown depth filled from
// the farther side, and a small map's edge snapped to the picture's edge.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace zevra::imaging
