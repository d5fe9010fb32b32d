// What the batch tests of both GIMP plug-ins share: the small fixtures they
// hand GIMP (12 x 8 pixels whose samples reach the ends of each scale and
// both sides of the host's 16-bit full scale), the selection they filter
// within, and comparisons that name the first pixel that differs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/raster_image.h"

namespace zevra::gimp_shared::batch {

using imaging::RasterImage;

constexpr int kWidth = 12;
constexpr int kHeight = 8;

struct Area {
    int x, y, width, height;
    bool Contains(int column, int row) const {
        return column >= x && column < x + width && row >= y && row < y + height;
    }
};
constexpr Area kSelection = {3, 2, 6, 4};

// The fixture's samples, on the file's scale.
uint16_t ColourSample(int x, int y, int channel, int bitDepth);
uint16_t AlphaSample(int x, int y, int bitDepth);
// Sharp (white) on the left, darker to the right and downwards.
uint16_t MaskSample(int x, int y, int bitDepth);

RasterImage Fixture(int colourChannels, bool hasAlpha, int bitDepth);
RasterImage Mask(int bitDepth);
RasterImage Crop(const RasterImage& image, const Area& area);

bool SameShape(const RasterImage& a, const RasterImage& b);
std::string Shape(const RasterImage& image);
std::vector<uint16_t> PixelAt(const RasterImage& image, int x, int y);
std::string Text(const std::vector<uint16_t>& pixel);

// Every pixel of `actual` against the pixel `expected` gives for it.
template <typename ExpectedPixel>
::testing::AssertionResult SamePixels(const RasterImage& actual, ExpectedPixel expected) {
    int mismatches = 0;
    std::string first;
    for (int y = 0; y < actual.height; ++y) {
        for (int x = 0; x < actual.width; ++x) {
            const std::vector<uint16_t> want = expected(x, y), got = PixelAt(actual, x, y);
            if (want == got) continue;
            if (mismatches++ == 0) {
                first = "at (" + std::to_string(x) + ", " + std::to_string(y) + ") GIMP " + Text(got) +
                        ", expected " + Text(want);
            }
        }
    }
    if (mismatches == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << mismatches << " pixels differ, first " << first;
}

::testing::AssertionResult SameImage(const RasterImage& actual, const RasterImage& expected);

// The same shape, and every sample within `tolerance` of the expected one.
::testing::AssertionResult NearImage(const RasterImage& actual, const RasterImage& expected, int tolerance);

}  // namespace zevra::gimp_shared::batch
