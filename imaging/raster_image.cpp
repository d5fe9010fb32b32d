/*
 * Makes blank images and turns premultiplied colour back into straight colour in place, reading
 * and writing samples at either depth through RasterImage.
 */
#include "imaging/raster_image.h"

#include <algorithm>

namespace zevra::imaging {

RasterImage BlankImage(int width, int height, int colourChannels, bool hasAlpha, int bitDepth) {
    RasterImage image;
    image.width = width;
    image.height = height;
    image.colourChannels = colourChannels;
    image.hasAlpha = hasAlpha;
    image.bitDepth = bitDepth;
    // The sizes come from the fields set above, so this stays last.
    image.samples.assign(image.SampleCount() * image.BytesPerSample(), 0);
    return image;
}

void DividePremultipliedAlpha(RasterImage& image) {
    const size_t pixels = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
    const auto channels = static_cast<size_t>(image.Channels());
    const uint32_t full = image.FullScale();
    for (size_t pixel = 0; pixel < pixels; ++pixel) {
        const uint32_t alpha = image.Sample(pixel * channels + channels - 1);
        if (alpha == 0) continue;
        for (size_t channel = 0; channel + 1 < channels; ++channel) {
            const uint32_t value = image.Sample(pixel * channels + channel);
            // Adding half of alpha rounds to nearest: 64 at alpha 128 gives (16320 + 64) / 128 =
            // 128. At 16 bits the largest sum, 4294868992, still fits 32 bits.
            const uint32_t straight = std::min(full, (value * full + alpha / 2) / alpha);
            image.SetSample(pixel * channels + channel, static_cast<uint16_t>(straight));
        }
    }
}

}  // namespace zevra::imaging
