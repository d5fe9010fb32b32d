// The view of the delivered pixel buffers that every filter pass receives.
// Samples are interleaved by plane; rows are reached with the full signed row
// strides, computed at pointer width.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zevra {

// The image modes the filters dispatch on, as the host's imageMode codes them.
constexpr int16_t plugInModeGrayScale = 1;
constexpr int16_t plugInModeRGBColor = 3;
constexpr int16_t plugInModeGray16 = 10;
constexpr int16_t plugInModeRGB48 = 11;

struct ImageBuffers {
    const uint8_t* inData;
    int32_t inRowBytes;
    uint8_t* outData;
    int32_t outRowBytes;
    int16_t rows;
    int16_t columns;
    int16_t planes;
    int16_t imageMode;
    int32_t depth;
};

// 1 for 8-bit samples, 2 for 16-bit samples (and for any other depth, which no
// filter handles).
inline int BytesPerSample(const ImageBuffers& buffers) { return buffers.depth == 8 ? 1 : 2; }

inline const uint8_t* InputRow(const ImageBuffers& buffers, int row) {
    return buffers.inData + static_cast<ptrdiff_t>(row) * buffers.inRowBytes;
}

inline uint8_t* OutputRow(const ImageBuffers& buffers, int row) {
    return buffers.outData + static_cast<ptrdiff_t>(row) * buffers.outRowBytes;
}

// 16-bit samples are unsigned, in the host's (little-endian) byte order; they
// are read and written a byte at a time so that odd addresses are safe.
inline uint16_t LoadSample16(const uint8_t* sample) {
    return static_cast<uint16_t>(sample[0] | (sample[1] << 8));
}

inline void StoreSample16(uint8_t* sample, uint16_t value) {
    sample[0] = static_cast<uint8_t>(value);
    sample[1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace zevra
