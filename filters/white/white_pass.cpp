/*
 * Turns a picture white, or grey when it has no transparency plane to carry the result. WhitePass
 * picks one of two row loops from image mode, depth and plane count, and hands it the sample
 * format. With transparency, the first plane's brightness moves into the transparency and the
 * colour planes go to full scale; without it, the first plane is copied over all three. Each pixel
 * depends only on its own input, so rows and pixels could be taken in any order.
 */
#include "filters/white/white_pass.h"

#include "shell/image_buffers.h"

namespace zevra {

namespace {

constexpr int32_t kFullScale8 = 255;
constexpr int32_t kFullScale16 = 32767;

struct SampleFormat {
    int bytesPerSample;
    int32_t fullScale;
};

constexpr SampleFormat kSamples8 = {1, kFullScale8};
constexpr SampleFormat kSamples16 = {2, kFullScale16};

// Any size other than 1 is read as a 16-bit sample, so a format must say 1 or 2.
int32_t LoadSample(const uint8_t* sample, const SampleFormat& format) {
    return format.bytesPerSample == 1 ? sample[0] : LoadSample16(sample);
}

// Only the low 8 or 16 bits of the value are stored.
void StoreSample(uint8_t* sample, int32_t value, const SampleFormat& format) {
    if (format.bytesPerSample == 1) {
        sample[0] = static_cast<uint8_t>(value);
    } else {
        StoreSample16(sample, static_cast<uint16_t>(value));
    }
}

// T - T * (F - v) / F, truncating: the ceiling of T * v / F. The host delivers
// 16-bit samples up to 32768, one above the full scale; such a first plane
// counts as full scale, which keeps T, so that the result never exceeds T.
int32_t ScaledTransparency(int32_t transparency, int32_t firstPlane, int32_t fullScale) {
    const int32_t v = firstPlane > fullScale ? fullScale : firstPlane;
    // With T = 200, v = 100 and F = 255, 200 * 155 / 255 truncates to 121 and leaves 79, where T *
    // v / F is 78.4. A first plane of 0 gives 0. The product fits 32 bits even for 16-bit samples.
    return transparency - (transparency * (fullScale - v)) / fullScale;
}

void CopyFirstPlane(const ImageBuffers& buffers, const SampleFormat& format) {
    const ptrdiff_t pixelBytes = static_cast<ptrdiff_t>(buffers.planes) * format.bytesPerSample;
    for (int row = 0; row < buffers.rows; ++row) {
        const uint8_t* in = InputRow(buffers, row);
        uint8_t* out = OutputRow(buffers, row);
        for (int column = 0; column < buffers.columns; ++column, in += pixelBytes, out += pixelBytes) {
            const int32_t v = LoadSample(in, format);
            // Writes exactly three planes, so the caller must have checked that the pixel has
            // three.
            for (int plane = 0; plane < 3; ++plane) StoreSample(out + plane * format.bytesPerSample, v, format);
        }
    }
}

// The transparency is the last plane; all planes before it are colour.
void WhitenWithTransparency(const ImageBuffers& buffers, const SampleFormat& format) {
    const int transparencyPlane = buffers.planes - 1;
    const ptrdiff_t pixelBytes = static_cast<ptrdiff_t>(buffers.planes) * format.bytesPerSample;
    const ptrdiff_t transparencyOffset = static_cast<ptrdiff_t>(transparencyPlane) * format.bytesPerSample;
    for (int row = 0; row < buffers.rows; ++row) {
        const uint8_t* in = InputRow(buffers, row);
        uint8_t* out = OutputRow(buffers, row);
        for (int column = 0; column < buffers.columns; ++column, in += pixelBytes, out += pixelBytes) {
            const int32_t v = LoadSample(in, format);
            // Both samples are loaded before the pixel is written, so the result would hold even
            // if input and output shared memory.
            const int32_t transparency = LoadSample(in + transparencyOffset, format);
            for (int plane = 0; plane < transparencyPlane; ++plane) {
                StoreSample(out + plane * format.bytesPerSample, format.fullScale, format);
            }
            StoreSample(out + transparencyOffset, ScaledTransparency(transparency, v, format.fullScale), format);
        }
    }
}

}  // namespace

// A combination not listed here returns without writing any output.
void WhitePass(const ImageBuffers& buffers) {
    const int16_t mode = buffers.imageMode;
    const int32_t depth = buffers.depth;
    const int16_t planes = buffers.planes;
    if (mode == plugInModeRGBColor && depth == 8 && planes == 3) {
        CopyFirstPlane(buffers, kSamples8);
    } else if (mode == plugInModeRGBColor && depth == 8 && planes == 4) {
        WhitenWithTransparency(buffers, kSamples8);
    } else if (mode == plugInModeRGB48 && depth == 16 && planes == 3) {
        CopyFirstPlane(buffers, kSamples16);
    } else if (mode == plugInModeRGB48 && depth == 16 && planes == 4) {
        WhitenWithTransparency(buffers, kSamples16);
    } else if (mode == plugInModeGrayScale && depth == 8 && planes == 2) {
        // With two planes the colour loop runs once, for the single grey plane, and plane 1 is the
        // transparency.
        WhitenWithTransparency(buffers, kSamples8);
    } else if (mode == plugInModeGray16 && depth == 16 && planes == 2) {
        WhitenWithTransparency(buffers, kSamples16);
    }
}

}  // namespace zevra
