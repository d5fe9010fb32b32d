// Shapes of delivered buffers that the pass tests run every case through:
// tight and padded rows, different input and output strides, bottom-up
// buffers (a negative stride), odd strides and rectangles with no pixel.
#pragma once

#include <cstdint>

namespace zevra::test {

struct Geometry {
    const char* name;
    int16_t rows;
    int16_t columns;
    int inPadding;  // bytes after each row's samples
    int outPadding;
    bool inBottomUp;  // row 0 at the highest address, a negative stride
    bool outBottomUp;
};

inline constexpr Geometry kGeometries[] = {
    {"one pixel, tight", 1, 1, 0, 0, false, false},
    {"padded rows, different strides", 3, 4, 6, 10, false, false},
    {"bottom-up input", 3, 2, 4, 2, true, false},
    {"bottom-up output", 2, 3, 0, 8, false, true},
    {"both bottom-up", 4, 2, 2, 6, true, true},
};

// Rows at 16 bits too are stepped by the byte stride, never by whole samples,
// which would move each row into the one before.
inline constexpr Geometry kOddStrides = {"odd strides", 3, 2, 3, 5, false, true};
inline constexpr Geometry kOddStridesBottomUpInput = {"odd strides, bottom-up input", 4, 3, 1, 7, true, false};

// A larger area, so that every row and column offset is met.
inline constexpr Geometry kLarge = {"large", 37, 53, 12, 6, true, false};

// Rectangles with no pixel: no rows, no columns, or a negative height or width.
inline constexpr Geometry kEmptyRectangles[] = {
    {"no rows", 0, 4, 2, 2, false, false},        {"no columns", 3, 0, 2, 2, false, true},
    {"negative rows", -1, 4, 2, 2, false, false}, {"negative columns", 3, -2, 2, 2, true, false},
    {"most negative rows", -32768, 3, 0, 0, false, false}, {"nothing at all", 0, 0, 0, 0, false, false},
};

// One sample into a buffer, its low byte first as the host lays 16-bit samples.
inline void PutSample(uint8_t* at, int64_t value, int sampleBytes) {
    at[0] = static_cast<uint8_t>(value);
    if (sampleBytes == 2) at[1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace zevra::test
