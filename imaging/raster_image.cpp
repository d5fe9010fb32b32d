/*
 * Makes and grows large sample buffers so that their fresh pages arrive quickly, fingerprints
 * bytes, and turns premultiplied colour straight. Buffers follow one order: reserve, ask for huge
 * pages, fault in, and only then resize or assign, since the page steps help only while the memory
 * is untouched. The madvise calls work on whole pages computed by the same rounding, and their
 * results are ignored because they change speed, not contents, except in HandBack, which discards
 * what the pages held.
 */
#include "imaging/raster_image.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "imaging/thread_tasks.h"

namespace zevra::imaging {

namespace {

constexpr uintptr_t kPage = 4096;
constexpr uintptr_t kHugePage = 2u << 20;

// The whole pages of bytes [from, to) of storage's capacity, [begin, end).
struct PageSpan {
    uintptr_t begin = 0;
    uintptr_t end = 0;
};

// Rounds inwards, so bytes sharing a page with either end stay outside the span. From 4097 to 8000
// no whole page fits: begin becomes 8192, the end rounds down to 4096, and the max lifts it to
// 8192. The span is then empty, and end - begin cannot wrap.
PageSpan WholePagesWithin(uintptr_t from, uintptr_t to) {
    const uintptr_t begin = (from + kPage - 1) / kPage * kPage;
    return {begin, std::max(begin, to / kPage * kPage)};
}

PageSpan WholePagesOf(const std::vector<uint8_t>& storage, size_t from, size_t to) {
    const auto first = reinterpret_cast<uintptr_t>(storage.data());
    return WholePagesWithin(first + from, first + std::min(to, storage.capacity()));
}

// Fingerprint's mixing: the rounds and avalanche of a well-known 64-bit
// hash, over four lanes of words so that its multiplications overlap.
constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
constexpr uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
constexpr uint64_t kPrime3 = 0x165667B19E3779F9ull;

uint64_t Round(uint64_t lane, uint64_t word) { return std::rotl(lane + word * kPrime2, 31) * kPrime1; }

uint64_t Avalanche(uint64_t value) {
    value ^= value >> 33;
    value *= kPrime2;
    value ^= value >> 29;
    value *= kPrime3;
    return value ^ (value >> 32);
}

uint64_t BlockFingerprint(std::span<const uint8_t> block, uint64_t seed) {
    std::array<uint64_t, 4> lanes{seed + kPrime1, seed + kPrime2, seed, seed - kPrime1};
    size_t at = 0;
    for (; at + 32 <= block.size(); at += 32) {
        for (size_t lane = 0; lane < 4; ++lane) {
            uint64_t word;
            std::memcpy(&word, block.data() + at + 8 * lane, 8);
            lanes[lane] = Round(lanes[lane], word);
        }
    }
    uint64_t value = std::rotl(lanes[0], 1) + std::rotl(lanes[1], 7) + std::rotl(lanes[2], 12) + std::rotl(lanes[3], 18);
    // Takes the bytes left after the last full 32, one at a time. A 1 MiB block leaves none, so
    // this runs only for a shorter last block.
    for (; at < block.size(); ++at) value = std::rotl(value ^ (block[at] * kPrime3), 11) * kPrime1;
    return Avalanche(value + block.size());
}

}  // namespace

uint64_t Fingerprint(std::span<const uint8_t> bytes) {
    constexpr size_t kBlock = size_t{1} << 20;
    const size_t blocks = (bytes.size() + kBlock - 1) / kBlock;
    std::vector<uint64_t> each(blocks);
    const unsigned threads = ThreadsFor(static_cast<unsigned>(std::min<size_t>(blocks, kMostThreads)));
    RunSideBySide(threads, [&](unsigned thread) {
        // Blocks are dealt out in turn: with two threads and 2.5 MiB, one takes blocks 0 and 2,
        // the other block 1. Each result has its own slot, so no lock is needed. The block number
        // as seed keeps equal blocks at different places apart.
        for (size_t block = thread; block < blocks; block += threads) {
            each[block] = BlockFingerprint(bytes.subspan(block * kBlock, std::min(kBlock, bytes.size() - block * kBlock)),
                                           block);
        }
    });
    uint64_t value = Avalanche(bytes.size() + kPrime3);
    // Folding in block order, after all threads are done, keeps the result independent of the
    // thread count.
    for (const uint64_t block : each) value = Avalanche(Round(value, block));
    return value;
}

void PreferHugePages(std::vector<uint8_t>& storage) {
    const PageSpan pages = WholePagesOf(storage, 0, storage.capacity());
    if (pages.end >= pages.begin + kHugePage) {
        madvise(reinterpret_cast<void*>(pages.begin), pages.end - pages.begin, MADV_HUGEPAGE);
    }
}

void FaultIn(const std::vector<uint8_t>& storage, size_t from, size_t to) {
    constexpr uintptr_t kWorthAThread = 2 * kHugePage;
    const PageSpan pages = WholePagesOf(storage, from, to);
    const uintptr_t bytes = pages.end - pages.begin;
    // At most one thread for each 4 MiB, so spans below 8 MiB return early.
    const unsigned threads = ThreadsFor(static_cast<unsigned>(std::min<uintptr_t>(bytes / kWorthAThread, kMostThreads)));
    if (threads < 2) return;
    // Shares are rounded up to 2 MiB, so the last threads may get less or nothing: 17 MiB over
    // four threads gives 6, 6, 5 and 0. The min calls below keep those within the span.
    const uintptr_t share = (bytes / threads + kHugePage - 1) / kHugePage * kHugePage;
    RunSideBySide(threads, [&](unsigned thread) {
        const uintptr_t begin = std::min(pages.end, pages.begin + thread * share);
        const uintptr_t end = std::min(pages.end, begin + share);
        // Kernels before 5.14 know no MADV_POPULATE_WRITE: the first write
        // then faults the pages in as before.
        if (begin < end) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
    });
}

// Partial pages at the ends are kept, as they may hold a neighbour's data.
void HandBack(const uint8_t* begin, const uint8_t* end) {
    const PageSpan pages = WholePagesWithin(reinterpret_cast<uintptr_t>(begin), reinterpret_cast<uintptr_t>(end));
    if (pages.begin < pages.end) madvise(reinterpret_cast<void*>(pages.begin), pages.end - pages.begin, MADV_DONTNEED);
}

std::vector<uint8_t> LargeStorage(size_t bytes) {
    std::vector<uint8_t> storage;
    storage.reserve(bytes);
    PreferHugePages(storage);
    FaultIn(storage, 0, storage.capacity());
    storage.resize(bytes);
    return storage;
}

std::vector<uint8_t> LargeCopy(const std::vector<uint8_t>& from) {
    std::vector<uint8_t> storage;
    storage.reserve(from.size());
    PreferHugePages(storage);
    FaultIn(storage, 0, storage.capacity());
    // Assigning into the reserved capacity keeps the prepared pages; copy construction would
    // allocate afresh.
    storage.assign(from.begin(), from.end());
    return storage;
}

RasterImage BlankImage(int width, int height, int colourChannels, bool hasAlpha, int bitDepth) {
    RasterImage image = ReservedImage(width, height, colourChannels, hasAlpha, bitDepth);
    GrowTo(image, image.SampleCount() * image.BytesPerSample());
    return image;
}

RasterImage ReservedImage(int width, int height, int colourChannels, bool hasAlpha, int bitDepth) {
    RasterImage image;
    image.width = width;
    image.height = height;
    image.colourChannels = colourChannels;
    image.hasAlpha = hasAlpha;
    image.bitDepth = bitDepth;
    // SampleCount and BytesPerSample read the shape, so the fields above must be set first.
    image.samples.reserve(image.SampleCount() * image.BytesPerSample());
    PreferHugePages(image.samples);
    return image;
}

void GrowTo(RasterImage& image, size_t bytes) {
    // Must precede the resize, which writes the zeros and would touch the pages on one thread.
    // Growing past the reserve would move the samples to new storage.
    FaultIn(image.samples, image.samples.size(), bytes);
    image.samples.resize(bytes);
}

// Expects an image with alpha, as the last channel is read as such.
void DividePremultipliedAlpha(RasterImage& image) {
    const size_t pixels = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
    const auto channels = static_cast<size_t>(image.Channels());
    const uint32_t full = image.FullScale();
    for (size_t pixel = 0; pixel < pixels; ++pixel) {
        const uint32_t alpha = image.Sample(pixel * channels + channels - 1);
        // Nothing can be recovered at alpha 0, and the division would fail, so the colour stays as
        // stored.
        if (alpha == 0) continue;
        for (size_t channel = 0; channel + 1 < channels; ++channel) {
            const uint32_t value = image.Sample(pixel * channels + channel);
            // Rounds to nearest: 64 at alpha 128 in 8 bits gives (16320 + 64) / 128 = 128. Colour
            // above its alpha is capped at full scale. Even 65535 * 65535 + 32767 fits in 32 bits.
            const uint32_t straight = std::min(full, (value * full + alpha / 2) / alpha);
            image.SetSample(pixel * channels + channel, static_cast<uint16_t>(straight));
        }
    }
}

}  // namespace zevra::imaging
