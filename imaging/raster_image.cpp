#include "imaging/raster_image.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

namespace zevra::imaging {

void PreferHugePages(std::vector<uint8_t>& storage) {
    constexpr uintptr_t kPage = 4096;
    constexpr uintptr_t kHugePage = 2u << 20;
    const auto begin = reinterpret_cast<uintptr_t>(storage.data());
    const uintptr_t start = (begin + kPage - 1) / kPage * kPage;
    const uintptr_t end = (begin + storage.capacity()) / kPage * kPage;
    if (end >= start + kHugePage) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

std::vector<uint8_t> LargeStorage(size_t bytes) {
    std::vector<uint8_t> storage;
    storage.reserve(bytes);
    PreferHugePages(storage);
    storage.resize(bytes);
    return storage;
}

std::vector<uint8_t> LargeCopy(const std::vector<uint8_t>& from) {
    std::vector<uint8_t> storage;
    storage.reserve(from.size());
    PreferHugePages(storage);
    storage.assign(from.begin(), from.end());
    return storage;
}

RasterImage BlankImage(int width, int height, int colourChannels, bool hasAlpha, int bitDepth) {
    RasterImage image;
    image.width = width;
    image.height = height;
    image.colourChannels = colourChannels;
    image.hasAlpha = hasAlpha;
    image.bitDepth = bitDepth;
    image.samples = LargeStorage(image.SampleCount() * image.BytesPerSample());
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
            const uint32_t straight = std::min(full, (value * full + alpha / 2) / alpha);
            image.SetSample(pixel * channels + channel, static_cast<uint16_t>(straight));
        }
    }
}

}  // namespace zevra::imaging
