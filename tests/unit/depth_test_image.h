// Five-plane Depth images for the kernel tests: a tight image to set samples
// in and to hand to the reference, and the same samples laid out in host
// buffers with padded, negative or differing row strides.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "shell/image_buffers.h"

namespace zevra::test {

constexpr int kRed = 0, kGreen = 1, kBlue = 2, kTransparency = 3, kMask = 4;

struct DepthImage {
    int rows = 0;
    int columns = 0;
    int depth = 8;
    std::vector<uint8_t> samples;  // tight, 16-bit little-endian

    DepthImage(int rowCount, int columnCount, int sampleDepth, int fill = 0)
        : rows(rowCount), columns(columnCount), depth(sampleDepth),
          samples(static_cast<size_t>(rowCount * columnCount * 5 * (sampleDepth == 8 ? 1 : 2))) {
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < columns; ++x)
                for (int p = 0; p < 5; ++p) Set(y, x, p, fill);
    }

    size_t Index(int y, int x, int plane) const {
        return (static_cast<size_t>(y * columns + x) * 5 + static_cast<size_t>(plane)) * (depth == 8 ? 1u : 2u);
    }
    void Set(int y, int x, int plane, int value) {
        const size_t i = Index(y, x, plane);
        samples[i] = static_cast<uint8_t>(value & 0xFF);
        if (depth == 16) samples[i + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
    }
    int Get(int y, int x, int plane) const {
        const size_t i = Index(y, x, plane);
        return depth == 8 ? samples[i] : samples[i] | (samples[i + 1] << 8);
    }
    void SetPixel(int y, int x, int red, int green, int blue, int transparency, int mask) {
        Set(y, x, kRed, red);
        Set(y, x, kGreen, green);
        Set(y, x, kBlue, blue);
        Set(y, x, kTransparency, transparency);
        Set(y, x, kMask, mask);
    }
    void FillPlane(int plane, int value) {
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < columns; ++x) Set(y, x, plane, value);
    }
    size_t RowBytes() const { return samples.size() / static_cast<size_t>(rows); }
};

// How a host lays out one buffer: extra bytes after each row, and bottom-up
// (negative stride) or top-down.
struct RowLayout {
    int padding = 0;
    bool bottomUp = false;
};

constexpr uint8_t kPaddingFill = 0xEE;

// One delivered buffer holding a tight image's rows at a chosen stride.
struct HostBuffer {
    std::vector<uint8_t> storage;
    uint8_t* firstRow = nullptr;
    int32_t rowBytes = 0;
    size_t tightRowBytes = 0;
    int rows = 0;

    HostBuffer(const DepthImage& image, RowLayout layout)
        : tightRowBytes(image.RowBytes()), rows(image.rows) {
        const size_t stride = tightRowBytes + static_cast<size_t>(layout.padding);
        storage.assign(stride * static_cast<size_t>(rows), kPaddingFill);
        rowBytes = static_cast<int32_t>(stride);
        firstRow = storage.data();
        if (layout.bottomUp) {
            firstRow = storage.data() + stride * static_cast<size_t>(rows - 1);
            rowBytes = -rowBytes;
        }
        for (int r = 0; r < rows; ++r) {
            std::copy_n(image.samples.data() + static_cast<size_t>(r) * tightRowBytes, tightRowBytes, Row(r));
        }
    }
    uint8_t* Row(int r) { return firstRow + static_cast<ptrdiff_t>(r) * rowBytes; }
    std::vector<uint8_t> Tight() {
        std::vector<uint8_t> tight(tightRowBytes * static_cast<size_t>(rows));
        for (int r = 0; r < rows; ++r) std::copy_n(Row(r), tightRowBytes, tight.data() + static_cast<size_t>(r) * tightRowBytes);
        return tight;
    }
    bool PaddingUntouched() {
        std::vector<uint8_t> copy = storage;
        for (int r = 0; r < rows; ++r) {
            std::fill_n(copy.begin() + (Row(r) - storage.data()), tightRowBytes, kPaddingFill);
        }
        for (uint8_t byte : copy) {
            if (byte != kPaddingFill) return false;
        }
        return true;
    }
};

// The input and output buffers of one pass, as the host delivers them.
struct DeliveredImage {
    HostBuffer input;
    HostBuffer output;

    DeliveredImage(const DepthImage& in, const DepthImage& out, RowLayout inLayout = {}, RowLayout outLayout = {})
        : input(in, inLayout), output(out, outLayout) {}

    ImageBuffers Buffers(const DepthImage& shape, int16_t imageMode, int16_t planes = 5) {
        ImageBuffers buffers;
        buffers.inData = input.firstRow;
        buffers.inRowBytes = input.rowBytes;
        buffers.outData = output.firstRow;
        buffers.outRowBytes = output.rowBytes;
        buffers.rows = static_cast<int16_t>(shape.rows);
        buffers.columns = static_cast<int16_t>(shape.columns);
        buffers.planes = planes;
        buffers.imageMode = imageMode;
        buffers.depth = shape.depth;
        return buffers;
    }
};

// A small deterministic generator, the same in every build.
struct Lcg {
    uint32_t state;
    uint32_t Next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    int Below(int limit) { return static_cast<int>(Next() % static_cast<uint32_t>(limit)); }
};

}  // namespace zevra::test
