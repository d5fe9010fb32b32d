// Deliberately naive references for the White, Alpha and Black passes, written
// straight from the filters' rules one pixel at a time on the host's scale.
// The one reference every test of these filters holds them to: the passes
// themselves, the real modules of every build, the fuzz targets and the
// command-line tool.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace zevra::test {

// The host's image-mode codes, as the host interface defines them.
constexpr int16_t kModeGrayScale = 1;
constexpr int16_t kModeRGBColor = 3;
constexpr int16_t kModeGray16 = 10;
constexpr int16_t kModeRGB48 = 11;

struct Format {
    int16_t imageMode;
    int32_t depth;
    int16_t planes;
};

inline std::string Describe(const Format& format) {
    return "mode " + std::to_string(format.imageMode) + " depth " + std::to_string(format.depth) + " planes " +
           std::to_string(format.planes);
}

// Bytes a test lays out per sample: 2 at depth 16, else 1 (nothing is written
// at any other depth, so its size does not matter).
inline int SampleBytes(int32_t depth) { return depth == 16 ? 2 : 1; }

struct Keys {
    bool shift;
    bool control;
    bool space;
};

inline std::string Describe(const Keys& keys) {
    std::string text;
    if (keys.shift) text += "Shift ";
    if (keys.control) text += "Ctrl ";
    if (keys.space) text += "Space ";
    return text.empty() ? "no key" : text;
}

// One pixel's expected output, per plane; kUnwritten where the output sample
// must keep what the host delivered.
constexpr int64_t kUnwritten = -1;
using PixelSamples = std::vector<uint32_t>;
using ExpectedPixel = std::vector<int64_t>;

inline bool Is(const Format& format, int16_t mode, int32_t depth) {
    return format.imageMode == mode && format.depth == depth;
}

inline bool IsRgb(const Format& format) { return Is(format, kModeRGBColor, 8) || Is(format, kModeRGB48, 16); }

inline bool IsGray(const Format& format) { return Is(format, kModeGrayScale, 8) || Is(format, kModeGray16, 16); }

inline int64_t FullScale(int32_t depth) { return depth == 8 ? 255 : 32767; }

// The four formats with a transparency plane that White and Black turn, and the
// two three-plane RGB formats they turn into a gray image of the red plane.
inline bool HasTransparencyPlane(const Format& format) {
    return (IsRgb(format) && format.planes == 4) || (IsGray(format) && format.planes == 2);
}

inline bool IsRgbWithoutTransparency(const Format& format) { return IsRgb(format) && format.planes == 3; }

inline ExpectedPixel Untouched(const Format& format) {
    return ExpectedPixel(static_cast<size_t>(std::max<int>(format.planes, 0)), kUnwritten);
}

inline ExpectedPixel RedAsGray(const Format& format, const PixelSamples& in) {
    ExpectedPixel out = Untouched(format);
    out[0] = out[1] = out[2] = in[0];
    return out;
}

// White: the colour planes go to full scale and the transparency becomes the
// ceiling of T * v / F, a first plane above full scale counting as full scale.
inline ExpectedPixel WhiteReference(const Format& format, const PixelSamples& in) {
    if (IsRgbWithoutTransparency(format)) return RedAsGray(format, in);
    if (!HasTransparencyPlane(format)) return Untouched(format);
    ExpectedPixel out = Untouched(format);
    const size_t last = out.size() - 1;
    const int64_t full = FullScale(format.depth);
    for (size_t plane = 0; plane < last; ++plane) out[plane] = full;
    const int64_t v = std::min<int64_t>(in[0], full);
    out[last] = (static_cast<int64_t>(in[last]) * v + full - 1) / full;
    return out;
}

// Black: the colour planes go to 0 and the transparency becomes the ceiling of
// A * (F - L) / F; a 16-bit first plane above 32767 leaves A - floor(L * A /
// 32767), clamped at 0.
inline ExpectedPixel BlackReference(const Format& format, const PixelSamples& in) {
    if (IsRgbWithoutTransparency(format)) return RedAsGray(format, in);
    if (!HasTransparencyPlane(format)) return Untouched(format);
    ExpectedPixel out = Untouched(format);
    const size_t last = out.size() - 1;
    const int64_t full = FullScale(format.depth);
    for (size_t plane = 0; plane < last; ++plane) out[plane] = 0;
    const int64_t lightness = in[0];
    const int64_t transparency = in[last];
    if (lightness <= full) {
        out[last] = (transparency * (full - lightness) + full - 1) / full;
    } else {
        out[last] = std::max<int64_t>(0, transparency - lightness * transparency / full);
    }
    return out;
}

// Alpha: the dispatch table, row by row.
inline ExpectedPixel AlphaReference(const Format& format, const Keys& keys, const PixelSamples& in) {
    ExpectedPixel out = Untouched(format);
    const bool keyHeld = keys.shift || keys.control || keys.space;
    const int64_t full = FullScale(format.depth);
    auto keepChannels = [&] {
        out[0] = keys.shift ? in[0] : 0;
        out[1] = keys.control ? in[1] : 0;
        out[2] = keys.space ? in[2] : 0;
    };
    auto makeOpaque = [&](size_t plane) {
        if (in[plane] != 0) out[plane] = full;
    };
    if (Is(format, kModeRGBColor, 8)) {
        if (keyHeld && format.planes >= 3) keepChannels();
        if (format.planes == 4) makeOpaque(3);
    } else if (Is(format, kModeRGB48, 16) && format.planes == 4) {
        if (keyHeld) keepChannels();
        makeOpaque(3);
    } else if (IsGray(format) && format.planes == 2) {
        makeOpaque(1);
    }
    return out;
}

}  // namespace zevra::test
