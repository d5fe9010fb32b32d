/*
 * Replaces each pixel's three colour samples with a weighted mean of its neighbourhood, over a
 * radius that grows as the pixel's mask falls below full scale. ReferenceDepthPass checks format
 * and size, then hands all rows to ReferenceBlurRows, which takes weights from the falloff curve
 * and the radius from the held keys. Pixels are read from the input and written to the output
 * alone, so no blurred value feeds a later pixel.
 */
#include "tests/reference/depth_reference.h"

#include <cmath>
#include <cstdlib>

namespace zevra::reference {

namespace {

constexpr int kPlanes = 5;

int FullScale(int depth) { return depth == 8 ? 255 : 32767; }

// Counts samples, not bytes; ReadSample and WriteSample double it at 16 bits. With 10 columns, y
// 2, x 3, plane 4 gives (20 + 3) * 5 + 4 = 119, bytes 238 and 239.
size_t SampleIndex(int columns, int y, int x, int plane) {
    return (static_cast<size_t>(y) * static_cast<size_t>(columns) + static_cast<size_t>(x)) * kPlanes +
           static_cast<size_t>(plane);
}

int ReadSample(const std::vector<uint8_t>& image, int depth, size_t index) {
    if (depth == 8) return image[index];
    return image[2 * index] | (image[2 * index + 1] << 8);
}

void WriteSample(std::vector<uint8_t>& image, int depth, size_t index, int value) {
    if (depth == 8) {
        image[index] = static_cast<uint8_t>(value);
    } else {
        image[2 * index] = static_cast<uint8_t>(value & 0xFF);
        image[2 * index + 1] = static_cast<uint8_t>(value >> 8);
    }
}

}  // namespace

// Each weight is 1 - h * h, where h climbs from 0 to almost 1 along a half cosine. Entry 512 has g
// near 0, so h is 0.5 and the weight 0.75.
std::vector<float> ReferenceFalloffCurve() {
    std::vector<float> curve(1024);
    for (int n = 0; n < 1024; ++n) {
        double g;
        if (n == 0) {
            g = 1.0;
        } else {
            double argument = n * 0.0009765625;
            argument = argument * 3.14159265358979;
            argument = argument + 1.57079632679489;
            g = std::sin(argument);
        }
        const double h = 1 - (g + 1) * 0.5;
        curve[static_cast<size_t>(n)] = static_cast<float>(1 - h * h);
    }
    return curve;
}

float ReferenceDistance(int j, int k) { return static_cast<float>(std::sqrt(static_cast<double>(j * j + k * k))); }

// Space wins over Control, and Control over Shift. The 16-bit factors are the 8-bit ones divided
// by 128.
double ReferenceRadiusFactor(DepthKeys keys, int depth) {
    if (keys.space) return depth == 8 ? 0.02 : 0.00015625;
    if (keys.control) return depth == 8 ? 0.05 : 0.000390625;
    if (keys.shift) return depth == 8 ? 0.2 : 0.0015625;
    return depth == 8 ? 0.1 : 0.00078125;
}

void ReferenceBlurRows(const std::vector<uint8_t>& input, std::vector<uint8_t>& output, int rows, int columns,
                       int depth, int firstRow, int endRow, DepthKeys keys) {
    const std::vector<float> curve = ReferenceFalloffCurve();
    const int full = FullScale(depth);
    const double factor = ReferenceRadiusFactor(keys, depth);
    for (int y = firstRow; y < endRow; ++y) {
        for (int x = 0; x < columns; ++x) {
            const int mask = ReadSample(input, depth, SampleIndex(columns, y, x, 4));
            const double v = static_cast<double>(full - mask) * factor;
            // A mask at or above full scale leaves all the pixel's output samples as delivered,
            // plane 3 included.
            if (!(v > 0)) continue;
            const double r = v + 1;
            const int e = static_cast<int>(r + 0.5);
            double weightSum = 0;
            double sums[3] = {0, 0, 0};
            for (int dy = -e; dy <= e; ++dy) {
                for (int dx = -e; dx <= e; ++dx) {
                    // Neighbours off the image are skipped, not clamped, and add nothing to
                    // weightSum, so edge pixels still get a true mean.
                    if (y + dy < 0 || y + dy >= rows || x + dx < 0 || x + dx >= columns) continue;
                    const double d = ReferenceDistance(std::abs(dy), std::abs(dx));
                    // Keeps d / r below 1 and the index within 0 to 1023: r 4 and d 1 give 256.
                    if (!(r > d)) continue;
                    const int i = static_cast<int>((d / r) * 1024.0);
                    const double w = curve.at(static_cast<size_t>(i));
                    weightSum = weightSum + w;
                    for (int c = 0; c < 3; ++c) {
                        const double p = ReadSample(input, depth, SampleIndex(columns, y + dy, x + dx, c));
                        const double product = p * w;
                        sums[c] = sums[c] + product;
                    }
                }
            }
            if (weightSum > 0) {
                for (int c = 0; c < 3; ++c) {
                    // The cast drops the fraction, so a mean of 99.9 is stored as 99.
                    WriteSample(output, depth, SampleIndex(columns, y, x, c), static_cast<int>(sums[c] / weightSum));
                }
            }
            WriteSample(output, depth, SampleIndex(columns, y, x, 3), full);
        }
    }
}

// The output is taken by value, so a rejected format or an image under 4 pixels either way returns
// it unchanged.
std::vector<uint8_t> ReferenceDepthPass(const std::vector<uint8_t>& input, std::vector<uint8_t> deliveredOutput,
                                        int rows, int columns, int planes, int imageMode, int depth, DepthKeys keys) {
    if (!(columns > 3 && rows > 3)) return deliveredOutput;
    const bool rgb8 = imageMode == 3 && depth == 8 && planes == 5;
    const bool rgb16 = imageMode == 11 && depth == 16 && planes == 5;
    if (!rgb8 && !rgb16) return deliveredOutput;
    ReferenceBlurRows(input, deliveredOutput, rows, columns, depth, 0, rows, keys);
    return deliveredOutput;
}

}  // namespace zevra::reference
