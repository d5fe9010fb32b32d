// An image as it is stored in a file: gray or RGB, with or without alpha, 8 or
// 16 bits per sample, samples interleaved by channel, rows top to bottom.
// 16-bit samples run 0 to 65535, the file's own scale, and sit in memory as
// native (little-endian) 16-bit values.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace zevra::imaging {

static_assert(std::endian::native == std::endian::little, "16-bit samples are kept in the host's byte order");

struct RasterImage {
    int width = 0;
    int height = 0;
    int colourChannels = 3;  // 1 gray, 3 RGB
    bool hasAlpha = false;
    int bitDepth = 8;        // 8 or 16
    std::vector<uint8_t> samples;

    int Channels() const { return colourChannels + (hasAlpha ? 1 : 0); }
    size_t BytesPerSample() const { return bitDepth == 16 ? 2 : 1; }
    size_t SampleCount() const {
        return static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(Channels());
    }
    size_t RowBytes() const { return static_cast<size_t>(width) * static_cast<size_t>(Channels()) * BytesPerSample(); }

    uint16_t Sample(size_t index) const {
        if (bitDepth != 16) return samples[index];
        uint16_t value;
        std::memcpy(&value, samples.data() + 2 * index, 2);
        return value;
    }
    void SetSample(size_t index, uint16_t value) {
        if (bitDepth != 16) {
            samples[index] = static_cast<uint8_t>(value);
            return;
        }
        std::memcpy(samples.data() + 2 * index, &value, 2);
    }
    uint16_t FullScale() const { return bitDepth == 16 ? 65535 : 255; }
};

// Fresh memory costs most on its first touch, page by page: storage reserved
// but not yet touched comes in faster in huge pages, where the system gives
// them on request (transparent huge pages in madvise mode).
void PreferHugePages(std::vector<uint8_t>& storage);

// Bytes [from, to) of storage's capacity, reserved but not yet touched,
// faulted in writable by several threads at once: the kernel (and a virtual
// machine's host beneath it) clears fresh pages on their first touch, which
// on one thread can take longer than the copy or the decoding that fills
// them. Small spans are left to their first touch.
void FaultIn(const std::vector<uint8_t>& storage, size_t from, size_t to);

// The whole pages of bytes [begin, end) handed back to the system, which
// gives them again as zeros if they are touched: for memory a library still
// owns but will only free, once it is no longer read.
void HandBack(const uint8_t* begin, const uint8_t* end);

// `bytes` of zeros, or a copy of `from`, in storage that prefers huge pages,
// faulted in side by side.
std::vector<uint8_t> LargeStorage(size_t bytes);
std::vector<uint8_t> LargeCopy(const std::vector<uint8_t>& from);

// A 64-bit fingerprint of the bytes, read by several threads at once: the
// same for the same bytes (whatever the threads or the storage's address),
// and a change of any byte changes it but for a chance of one in 2^64. For
// telling whether a buffer lent to be written was written, without a copy.
uint64_t Fingerprint(std::span<const uint8_t> bytes);

// Storage for an image of this shape, every sample 0.
RasterImage BlankImage(int width, int height, int colourChannels, bool hasAlpha, int bitDepth);

// Storage for an image of this shape reserved but not yet touched, with no
// samples: a picture made band by band grows into it (GrowTo), so that its
// memory is touched only as the bands are made.
RasterImage ReservedImage(int width, int height, int colourChannels, bool hasAlpha, int bitDepth);

// The image's samples grown to `bytes`, at most the size reserved for it, the
// new ones 0 and faulted in side by side.
void GrowTo(RasterImage& image, size_t bytes);

// Colour stored multiplied by its alpha made straight again, as the filters
// take colour as it is seen.
void DividePremultipliedAlpha(RasterImage& image);

}  // namespace zevra::imaging
