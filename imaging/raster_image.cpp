#include "imaging/raster_image.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

#include "imaging/thread_tasks.h"

namespace zevra::imaging {

namespace {

constexpr uintptr_t kPage = 4096;
constexpr uintptr_t kHugePage = 2u << 20;

// The whole pages of storage's capacity, [begin, end).
struct PageSpan {
    uintptr_t begin = 0;
    uintptr_t end = 0;
};

PageSpan WholePagesOf(const std::vector<uint8_t>& storage) {
    const auto first = reinterpret_cast<uintptr_t>(storage.data());
    const uintptr_t begin = (first + kPage - 1) / kPage * kPage;
    const uintptr_t end = (first + storage.capacity()) / kPage * kPage;
    return {begin, std::max(begin, end)};
}

// Storage reserved but not yet touched, faulted in writable by several
// threads at once, each its own run of huge pages: the kernel (and a virtual
// machine's host beneath it) clears fresh pages on their first touch, which on
// one thread takes longer than the copy or the decoding that fills them.
void FaultInSideBySide(const std::vector<uint8_t>& storage) {
    constexpr uintptr_t kWorthAThread = 8 * kHugePage;
    const PageSpan pages = WholePagesOf(storage);
    const uintptr_t bytes = pages.end - pages.begin;
    const unsigned threads = ThreadsFor(static_cast<unsigned>(std::min<uintptr_t>(bytes / kWorthAThread, kMostThreads)));
    if (threads < 2) return;
    const uintptr_t share = (bytes / threads + kHugePage - 1) / kHugePage * kHugePage;
    RunSideBySide(threads, [&](unsigned thread) {
        const uintptr_t begin = std::min(pages.end, pages.begin + thread * share);
        const uintptr_t end = std::min(pages.end, begin + share);
        // Kernels before 5.14 know no MADV_POPULATE_WRITE: the first write
        // then faults the pages in as before.
        if (begin < end) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
    });
}

}  // namespace

void PreferHugePages(std::vector<uint8_t>& storage) {
    const PageSpan pages = WholePagesOf(storage);
    if (pages.end >= pages.begin + kHugePage) {
        madvise(reinterpret_cast<void*>(pages.begin), pages.end - pages.begin, MADV_HUGEPAGE);
    }
}

std::vector<uint8_t> LargeStorage(size_t bytes) {
    std::vector<uint8_t> storage;
    storage.reserve(bytes);
    PreferHugePages(storage);
    FaultInSideBySide(storage);
    storage.resize(bytes);
    return storage;
}

std::vector<uint8_t> LargeCopy(const std::vector<uint8_t>& from) {
    std::vector<uint8_t> storage;
    storage.reserve(from.size());
    PreferHugePages(storage);
    FaultInSideBySide(storage);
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
