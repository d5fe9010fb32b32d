/*
 * Builds pictures whose samples depend only on position, channel and bit depth, so a test can
 * compute the expected image again instead of storing it. Fixture and Mask fill blank images from
 * the sample functions, and Crop cuts the part a selection covers. All of them count samples row
 * by row with a pixel's channels side by side. The two comparisons check the shape first, because
 * they then read both images at the same positions.
 */
#include "tests/support/gimp_batch_images.h"

#include <cstdlib>

#include <algorithm>
#include <sstream>

namespace zevra::gimp_shared::batch {

// Past the first six pixels of row 0 the values come from a formula that differs between channels:
// at (1, 1) in 8 bits channel 0 gives 93 * 7 % 256 = 139 and channel 1 gives 190 * 7 % 256 = 50.
uint16_t ColourSample(int x, int y, int channel, int bitDepth) {
    if (bitDepth == 8) {
        static const uint16_t kFirstRow[] = {0, 255, 1, 254, 128, 127};
        if (y == 0 && x < 6) return kFirstRow[x];
        return static_cast<uint16_t>((x * 29 + y * 53 + channel * 97 + x * y * 11) * 7 % 256);
    }
    // 16-bit: the ends of the scale and both sides of the host's full scale.
    static const uint16_t kFirstRow[] = {0, 65535, 32767, 32768, 1, 65534};
    // The limit of 6 is the table's length; these pixels have the same value in each channel.
    if (y == 0 && x < 6) return kFirstRow[x];
    return static_cast<uint16_t>((x * 4099 + y * 8209 + channel * 12289 + x * y * 97) % 65536);
}

// Each row starts three places further into the table, so the fully transparent sample is at x = 0
// in row 0 and x = 5 in row 1. Twelve columns take every row through all eight values.
uint16_t AlphaSample(int x, int y, int bitDepth) {
    static const uint16_t k8[] = {0, 255, 1, 128, 254, 77, 200, 33};
    static const uint16_t k16[] = {0, 65535, 1, 32768, 65534, 20000, 50000, 2};
    const int index = (x + 3 * y) % 8;
    return bitDepth == 8 ? k8[index] : k16[index];
}

uint16_t MaskSample(int x, int y, int bitDepth) {
    const int full = bitDepth == 8 ? 255 : 65535;
    if (x < 4) return static_cast<uint16_t>(full);
    const int step = bitDepth == 8 ? 33 : 8437;
    // The clamp matters at the right edge: in 8 bits x = 11 gives 255 - 8 * 33 = -9, which the
    // cast would turn into 65527. Multiplying before dividing by 9 keeps the slope down the rows,
    // 3 levels at y = 1 and 25 at y = 7.
    return static_cast<uint16_t>(std::max(0, full - (x - 3) * step - y * step / 9));
}

RasterImage Fixture(int colourChannels, bool hasAlpha, int bitDepth) {
    RasterImage image = imaging::BlankImage(kWidth, kHeight, colourChannels, hasAlpha, bitDepth);
    const auto channels = static_cast<size_t>(image.Channels());
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const size_t pixel = static_cast<size_t>(y * kWidth + x) * channels;
            for (int c = 0; c < colourChannels; ++c) {
                image.SetSample(pixel + static_cast<size_t>(c), ColourSample(x, y, c, bitDepth));
            }
            // Alpha is the last sample of its pixel, after the colours.
            if (hasAlpha) image.SetSample(pixel + channels - 1, AlphaSample(x, y, bitDepth));
        }
    }
    return image;
}

RasterImage Mask(int bitDepth) {
    RasterImage mask = imaging::BlankImage(kWidth, kHeight, 1, false, bitDepth);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) mask.SetSample(static_cast<size_t>(y * kWidth + x), MaskSample(x, y, bitDepth));
    }
    return mask;
}

// The area must lie within the image, as its offsets are not clipped.
RasterImage Crop(const RasterImage& image, const Area& area) {
    RasterImage part = imaging::BlankImage(area.width, area.height, image.colourChannels, image.hasAlpha, image.bitDepth);
    const auto channels = static_cast<size_t>(image.Channels());
    for (int y = 0; y < area.height; ++y) {
        for (int x = 0; x < area.width; ++x) {
            for (size_t c = 0; c < channels; ++c) {
                // For kSelection in a 12-wide RGB image, the part's first pixel is pixel 2 * 12 +
                // 3 = 27, so its samples start at 81.
                const size_t from = static_cast<size_t>((area.y + y) * image.width + area.x + x) * channels + c;
                part.SetSample(static_cast<size_t>(y * area.width + x) * channels + c, image.Sample(from));
            }
        }
    }
    return part;
}

bool SameShape(const RasterImage& a, const RasterImage& b) {
    return a.width == b.width && a.height == b.height && a.colourChannels == b.colourChannels &&
           a.hasAlpha == b.hasAlpha && a.bitDepth == b.bitDepth;
}

// Gives, for example, "12x8 RGB+alpha 8-bit"; a colour channel count other than 3 reads as gray.
std::string Shape(const RasterImage& image) {
    std::ostringstream text;
    text << image.width << "x" << image.height << " " << (image.colourChannels == 3 ? "RGB" : "gray")
         << (image.hasAlpha ? "+alpha " : " ") << image.bitDepth << "-bit";
    return text.str();
}

std::vector<uint16_t> PixelAt(const RasterImage& image, int x, int y) {
    std::vector<uint16_t> pixel;
    const auto channels = static_cast<size_t>(image.Channels());
    for (size_t c = 0; c < channels; ++c) {
        pixel.push_back(image.Sample(static_cast<size_t>(y * image.width + x) * channels + c));
    }
    return pixel;
}

std::string Text(const std::vector<uint16_t>& pixel) {
    std::ostringstream text;
    text << "(";
    for (size_t i = 0; i < pixel.size(); ++i) text << (i ? ", " : "") << pixel[i];
    text << ")";
    return text.str();
}

::testing::AssertionResult SameImage(const RasterImage& actual, const RasterImage& expected) {
    if (!SameShape(actual, expected)) {
        return ::testing::AssertionFailure() << "GIMP has " << Shape(actual) << ", expected " << Shape(expected);
    }
    // The loop runs over the size of actual, so equal shapes keep the reads from expected in
    // range.
    return SamePixels(actual, [&](int x, int y) { return PixelAt(expected, x, y); });
}

::testing::AssertionResult NearImage(const RasterImage& actual, const RasterImage& expected, int tolerance) {
    if (!SameShape(actual, expected)) {
        return ::testing::AssertionFailure() << "GIMP has " << Shape(actual) << ", expected " << Shape(expected);
    }
    int beyond = 0;
    std::string first;
    // The sample count comes from the stored bytes: 12 x 8 RGB at 16 bits is 576 bytes, 288
    // samples.
    for (size_t at = 0; at < actual.samples.size() / actual.BytesPerSample(); ++at) {
        const int got = actual.Sample(at), want = expected.Sample(at);
        // A difference equal to the tolerance still passes.
        if (std::abs(got - want) <= tolerance) continue;
        if (beyond++ == 0) first = "sample " + std::to_string(at) + ": GIMP " + std::to_string(got) + ", expected " + std::to_string(want);
    }
    if (beyond == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << beyond << " samples differ by more than " << tolerance << ", first "
                                         << first;
}

}  // namespace zevra::gimp_shared::batch
