// A deliberately naive Depth filter, written straight from the filter's
// description with no optimisation and sharing no code with the module: the
// oracle that the module's kernel, and any faster kernel, must match byte for
// byte. Images are tightly packed, five interleaved planes per pixel (red,
// green, blue, transparency, mask), 16-bit samples little-endian.
#pragma once

#include <cstdint>
#include <vector>

namespace zevra::reference {

struct DepthKeys {
    bool shift = false;
    bool control = false;
    bool space = false;
};

// The weight curve: 1024 single-precision entries.
std::vector<float> ReferenceFalloffCurve();

// The distance to a pixel j rows and k columns away, in single precision.
float ReferenceDistance(int j, int k);

// The radius factor per mask level for the keys and the depth (8 or 16).
double ReferenceRadiusFactor(DepthKeys keys, int depth);

// Blurs rows firstRow to endRow - 1 of a tightly packed five-plane image of
// rows x columns pixels: output is written where the filter writes and keeps
// its bytes everywhere else.
void ReferenceBlurRows(const std::vector<uint8_t>& input, std::vector<uint8_t>& output, int rows, int columns,
                       int depth, int firstRow, int endRow, DepthKeys keys);

// The whole pass as the host sees it, given what it delivered: the format
// check, the size test and the blur of every row.
std::vector<uint8_t> ReferenceDepthPass(const std::vector<uint8_t>& input, std::vector<uint8_t> deliveredOutput,
                                        int rows, int columns, int planes, int imageMode, int depth, DepthKeys keys);

}  // namespace zevra::reference
