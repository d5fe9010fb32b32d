// The pass scenarios every runner of the White, Alpha and Black filters goes
// through: the literal edge values, every handled format on varied samples,
// the formats each filter leaves alone, rectangles with no pixel and the keys
// (every combination, and raw key states of which only bit 15 counts). Run
// once on the passes directly and once through the real modules of every
// build, each scenario with the output its reference gives.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "tests/reference/pass_reference.h"
#include "tests/support/buffer_geometries.h"

namespace zevra::test {

inline std::vector<Keys> AllKeyCombinations() {
    std::vector<Keys> combinations;
    for (int bits = 0; bits < 8; ++bits) combinations.push_back({(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0});
    return combinations;
}

// One pixel with the output the filter's own numbers give for it.
struct PixelCase {
    const char* name;
    Format format;
    Keys keys;  // Alpha only
    PixelSamples input;
    ExpectedPixel expected;
};

constexpr Format kRgb8Alpha = {kModeRGBColor, 8, 4};
constexpr Format kRgb8 = {kModeRGBColor, 8, 3};
constexpr Format kRgb16Alpha = {kModeRGB48, 16, 4};
constexpr Format kRgb16 = {kModeRGB48, 16, 3};
constexpr Format kGray8Alpha = {kModeGrayScale, 8, 2};
constexpr Format kGray16Alpha = {kModeGray16, 16, 2};
constexpr Format kGray8 = {kModeGrayScale, 8, 1};
constexpr Format kGray16 = {kModeGray16, 16, 1};

constexpr Keys kNoKey = {false, false, false};
constexpr int64_t U = kUnwritten;

inline std::vector<PixelCase> WhiteCases() {
    return {
        {"8-bit full scale keeps T", kRgb8Alpha, kNoKey, {255, 3, 4, 200}, {255, 255, 255, 200}},
        {"8-bit v 0 clears T", kRgb8Alpha, kNoKey, {0, 3, 4, 200}, {255, 255, 255, 0}},
        {"8-bit T 0 stays 0", kRgb8Alpha, kNoKey, {128, 3, 4, 0}, {255, 255, 255, 0}},
        {"8-bit T 255 v 128", kRgb8Alpha, kNoKey, {128, 0, 0, 255}, {255, 255, 255, 128}},
        {"8-bit T 100 v 1", kRgb8Alpha, kNoKey, {1, 90, 80, 100}, {255, 255, 255, 1}},
        {"8-bit T 255 v 254", kRgb8Alpha, kNoKey, {254, 1, 2, 255}, {255, 255, 255, 254}},
        {"8-bit T 255 v 255", kRgb8Alpha, kNoKey, {255, 0, 0, 255}, {255, 255, 255, 255}},
        {"8-bit T 1 v 1", kRgb8Alpha, kNoKey, {1, 0, 0, 1}, {255, 255, 255, 1}},
        {"gray 8-bit T 255 v 128", kGray8Alpha, kNoKey, {128, 255}, {255, 128}},
        {"gray 8-bit T 100 v 1", kGray8Alpha, kNoKey, {1, 100}, {255, 1}},
        {"gray 8-bit v 0", kGray8Alpha, kNoKey, {0, 77}, {255, 0}},
        {"16-bit T 32767 v 16384", kRgb16Alpha, kNoKey, {16384, 5, 6, 32767}, {32767, 32767, 32767, 16384}},
        {"16-bit T 32767 v 1", kRgb16Alpha, kNoKey, {1, 5, 6, 32767}, {32767, 32767, 32767, 1}},
        {"16-bit full scale keeps T", kRgb16Alpha, kNoKey, {32767, 0, 0, 20000}, {32767, 32767, 32767, 20000}},
        {"16-bit v 0 clears T", kRgb16Alpha, kNoKey, {0, 9, 9, 32768}, {32767, 32767, 32767, 0}},
        {"16-bit T 0 stays 0", kRgb16Alpha, kNoKey, {16384, 9, 9, 0}, {32767, 32767, 32767, 0}},
        // The host's 32768 is above full scale: it counts as 32767, keeping T.
        {"16-bit v 32768 T 32767", kRgb16Alpha, kNoKey, {32768, 0, 0, 32767}, {32767, 32767, 32767, 32767}},
        {"16-bit v 32768 T 32768", kRgb16Alpha, kNoKey, {32768, 0, 0, 32768}, {32767, 32767, 32767, 32768}},
        {"16-bit v 32768 T 1000", kRgb16Alpha, kNoKey, {32768, 0, 0, 1000}, {32767, 32767, 32767, 1000}},
        {"16-bit v 65535 T 65535", kRgb16Alpha, kNoKey, {65535, 0, 0, 65535}, {32767, 32767, 32767, 65535}},
        {"16-bit T 65535 v 32767", kRgb16Alpha, kNoKey, {32767, 0, 0, 65535}, {32767, 32767, 32767, 65535}},
        {"gray 16-bit T 32767 v 16384", kGray16Alpha, kNoKey, {16384, 32767}, {32767, 16384}},
        {"gray 16-bit v 32768 T 32768", kGray16Alpha, kNoKey, {32768, 32768}, {32767, 32768}},
        {"8-bit RGB without transparency", kRgb8, kNoKey, {128, 7, 9}, {128, 128, 128}},
        {"8-bit RGB without transparency, v 0", kRgb8, kNoKey, {0, 255, 255}, {0, 0, 0}},
        {"16-bit RGB without transparency", kRgb16, kNoKey, {12345, 1, 65535}, {12345, 12345, 12345}},
        {"16-bit RGB without transparency, v 32768", kRgb16, kNoKey, {32768, 1, 2}, {32768, 32768, 32768}},
    };
}

inline std::vector<PixelCase> BlackCases() {
    std::vector<PixelCase> cases = {
        {"8-bit RGB without transparency", kRgb8, kNoKey, {128, 7, 9}, {128, 128, 128}},
        {"16-bit RGB without transparency", kRgb16, kNoKey, {32768, 1, 2}, {32768, 32768, 32768}},
        {"16-bit RGB without transparency, 65535", kRgb16, kNoKey, {65535, 0, 0}, {65535, 65535, 65535}},
    };
    struct Pair {
        uint32_t lightness, transparency, expected;
    };
    const Pair pairs8[] = {{0, 255, 255},   {1, 255, 254},   {128, 255, 127}, {254, 255, 1}, {255, 255, 0},
                           {128, 128, 64},  {100, 200, 122}, {254, 1, 1},     {255, 1, 0},   {255, 0, 0}};
    const Pair pairs16[] = {{0, 32768, 32768},     {1, 32768, 32767},     {16384, 32768, 16384},
                            {32767, 32768, 0},     {32768, 32768, 0},     {16384, 32767, 16383},
                            {32767, 32767, 0},     {32768, 32767, 0},     {32768, 32766, 0},
                            {0, 0, 0},             {65535, 65535, 0},     {0, 65535, 65535}};
    for (const Pair& p : pairs8) {
        cases.push_back({"8-bit (L, A)", kRgb8Alpha, kNoKey, {p.lightness, 33, 44, p.transparency}, {0, 0, 0, p.expected}});
        cases.push_back({"gray 8-bit (L, A)", kGray8Alpha, kNoKey, {p.lightness, p.transparency}, {0, p.expected}});
    }
    for (const Pair& p : pairs16) {
        cases.push_back(
            {"16-bit (L, A)", kRgb16Alpha, kNoKey, {p.lightness, 3333, 4444, p.transparency}, {0, 0, 0, p.expected}});
        cases.push_back({"gray 16-bit (L, A)", kGray16Alpha, kNoKey, {p.lightness, p.transparency}, {0, p.expected}});
    }
    return cases;
}

inline std::vector<PixelCase> AlphaCases() {
    const Keys shift = {true, false, false};
    const Keys control = {false, true, false};
    const Keys space = {false, false, true};
    const Keys controlSpace = {false, true, true};
    const Keys all = {true, true, true};
    return {
        {"8-bit T 0 not written", kRgb8Alpha, kNoKey, {1, 2, 3, 0}, {U, U, U, U}},
        {"8-bit T 1", kRgb8Alpha, kNoKey, {1, 2, 3, 1}, {U, U, U, 255}},
        {"8-bit T 128", kRgb8Alpha, kNoKey, {1, 2, 3, 128}, {U, U, U, 255}},
        {"8-bit T 254", kRgb8Alpha, kNoKey, {1, 2, 3, 254}, {U, U, U, 255}},
        {"8-bit T 255", kRgb8Alpha, kNoKey, {1, 2, 3, 255}, {U, U, U, 255}},
        {"16-bit T 0 not written", kRgb16Alpha, kNoKey, {1, 2, 3, 0}, {U, U, U, U}},
        {"16-bit T 1", kRgb16Alpha, kNoKey, {1, 2, 3, 1}, {U, U, U, 32767}},
        {"16-bit T 32767", kRgb16Alpha, kNoKey, {1, 2, 3, 32767}, {U, U, U, 32767}},
        {"16-bit T 32768", kRgb16Alpha, kNoKey, {1, 2, 3, 32768}, {U, U, U, 32767}},
        {"16-bit T 65535", kRgb16Alpha, kNoKey, {1, 2, 3, 65535}, {U, U, U, 32767}},
        {"16-bit T 256 (low byte 0)", kRgb16Alpha, kNoKey, {1, 2, 3, 256}, {U, U, U, 32767}},
        {"Shift, T 0", kRgb8Alpha, shift, {200, 100, 50, 0}, {200, 0, 0, U}},
        {"Shift, T 1", kRgb8Alpha, shift, {200, 100, 50, 1}, {200, 0, 0, 255}},
        {"Ctrl and Space", kRgb8Alpha, controlSpace, {10, 20, 30, 40}, {0, 20, 30, 255}},
        {"all keys", kRgb8Alpha, all, {10, 20, 30, 40}, {10, 20, 30, 255}},
        {"all keys, T 0", kRgb8Alpha, all, {10, 20, 30, 0}, {10, 20, 30, U}},
        {"16-bit Ctrl", kRgb16Alpha, control, {900, 600, 300, 200}, {0, 600, 0, 32767}},
        {"16-bit Ctrl keeps 32768", kRgb16Alpha, control, {900, 32768, 300, 200}, {0, 32768, 0, 32767}},
        {"16-bit all keys keep samples above 32767", kRgb16Alpha, all, {32768, 40000, 65535, 0}, {32768, 40000, 65535, U}},
        {"8-bit RGB without transparency, Space", kRgb8, space, {10, 20, 30}, {0, 0, 30}},
        {"8-bit RGB without transparency, no key", kRgb8, kNoKey, {10, 20, 30}, {U, U, U}},
        {"16-bit RGB without transparency, Shift", kRgb16, shift, {10, 20, 30}, {U, U, U}},
        {"16-bit RGB without transparency, no key", kRgb16, kNoKey, {10, 20, 30}, {U, U, U}},
        {"gray 8-bit, Shift, T 0", kGray8Alpha, shift, {99, 0}, {U, U}},
        {"gray 8-bit, Shift, T 7", kGray8Alpha, shift, {99, 7}, {U, 255}},
        {"gray 16-bit, Shift, T 0", kGray16Alpha, shift, {99, 0}, {U, U}},
        {"gray 16-bit, Shift, T 7", kGray16Alpha, shift, {99, 7}, {U, 32767}},
        {"gray 8-bit without transparency, Shift", kGray8, shift, {99}, {U}},
        {"gray 16-bit without transparency", kGray16, kNoKey, {99}, {U}},
    };
}

// Formats White and Black leave exactly as delivered.
inline std::vector<Format> FormatsWhiteAndBlackLeaveAlone() {
    return {
        {kModeGrayScale, 8, 1},   {kModeGrayScale, 8, 3},   {kModeGrayScale, 8, 0},    {kModeGray16, 16, 1},
        {kModeGray16, 16, 3},     {kModeRGBColor, 8, 2},    {kModeRGBColor, 8, 5},     {kModeRGBColor, 8, 0},
        {kModeRGB48, 16, 2},      {kModeRGB48, 16, 5},      {kModeRGBColor, 16, 3},    {kModeRGBColor, 16, 4},
        {kModeRGB48, 8, 3},       {kModeRGB48, 8, 4},       {kModeGrayScale, 16, 2},   {kModeGray16, 8, 2},
        {kModeRGBColor, 32, 4},   {kModeRGB48, 32, 4},      {kModeRGBColor, 0, 4},     {kModeRGBColor, -8, 4},
        // depth is a 32-bit value: these agree with 8 and 16 in their low 16 bits.
        {kModeRGBColor, 0x10008, 4}, {kModeRGB48, 0x10010, 4}, {kModeGrayScale, 0x10008, 2}, {kModeGray16, -65520, 2},
        {4, 8, 4},  {4, 16, 4},  {4, 16, 5},  {12, 16, 4},  // CMYK
        {9, 8, 3},  {9, 16, 3},  {9, 16, 4},  {13, 16, 3},  // Lab
        {0, 8, 1},  {2, 8, 1},   {7, 8, 3},   {8, 8, 1},    {-1, 8, 4}, {0x0103, 8, 4},
    };
}

// Formats Alpha leaves exactly as delivered, with the keys it is run with.
struct AlphaLeftAlone {
    Format format;
    bool withKeys;  // true: with every key combination; false: with no key held only
};

inline std::vector<AlphaLeftAlone> FormatsAlphaLeavesAlone() {
    // Without transparency the keys alone make Alpha write an 8-bit RGB view.
    std::vector<AlphaLeftAlone> cases = {
        {{kModeRGBColor, 8, 3}, false}, {{kModeRGBColor, 8, 5}, false}, {{kModeRGBColor, 8, 1}, true},
        {{kModeRGB48, 16, 3}, true},    {{kModeGrayScale, 8, 4}, true},
    };
    for (const Format& format : FormatsWhiteAndBlackLeaveAlone()) {
        const bool handledByAlpha = Is(format, kModeRGBColor, 8) && format.planes >= 3;
        if (!handledByAlpha) cases.push_back({format, true});
    }
    return cases;
}

// The formats each pass turns, in its dispatch table's order.
inline std::vector<Format> FormatsWhiteAndBlackHandle() {
    return {kRgb8, kRgb8Alpha, kRgb16, kRgb16Alpha, kGray8Alpha, kGray16Alpha};
}

// Every key combination is run on these; with no key held the 8-bit RGB views
// without transparency are left alone.
inline std::vector<Format> FormatsAlphaHandles() {
    return {kRgb8Alpha, kRgb16Alpha, kGray8Alpha, kGray16Alpha, kRgb8, {kModeRGBColor, 8, 5}};
}

// Sample values worth meeting at each depth: the ends, full scale and its
// neighbours, the host's 32768 and values whose low byte is 0.
inline std::vector<uint32_t> InterestingSamples(int32_t depth) {
    if (depth == 16) return {0, 1, 2, 255, 256, 16383, 16384, 32766, 32767, 32768, 32769, 40000, 65280, 65534, 65535};
    return {0, 1, 2, 127, 128, 254, 255};
}

// A small deterministic generator: the same samples in every build. Half the
// samples come from the interesting values, half uniformly from the depth's
// whole 8-bit or 16-bit range.
struct SampleSource {
    explicit SampleSource(int32_t depth) : interesting(InterestingSamples(depth)), mask(depth == 16 ? 0xFFFFu : 0xFFu) {}
    uint32_t Next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    uint32_t Sample() {
        const uint32_t pick = Next();
        if ((pick & 1u) != 0) return interesting[(pick >> 1) % interesting.size()];
        return (pick >> 8) & mask;
    }

    std::vector<uint32_t> interesting;
    uint32_t mask;
    uint32_t state = 0x9E3779B9u;
};


enum class PassFilter { White, Black, Alpha };

enum class ScenarioGroup { EdgeValues, HandledFormats, OtherFormats, EmptyRectangles, RawKeyStates };

const char* NameOf(PassFilter filter);
const char* NameOf(ScenarioGroup group);

// The raw 16-bit states of Shift, Ctrl and Space a host answers the key reads
// with; held says what the filter must make of them.
struct KeyStates {
    uint16_t shift;
    uint16_t control;
    uint16_t space;
};

struct PassScenario {
    std::string name;
    Format format;
    Geometry geometry;
    KeyStates keyStates;
    Keys held;
    // Row by row, geometry's rows times columns of them (none for an empty
    // rectangle).
    std::vector<PixelSamples> pixels;
    std::vector<ExpectedPixel> expected;
};

// Every scenario of the group for the filter; none where a group has nothing
// for it (White and Black read no keys).
std::vector<PassScenario> PassScenarios(PassFilter filter, ScenarioGroup group);

inline constexpr PassFilter kPassFilters[] = {PassFilter::White, PassFilter::Black, PassFilter::Alpha};
inline constexpr ScenarioGroup kScenarioGroups[] = {ScenarioGroup::EdgeValues, ScenarioGroup::HandledFormats,
                                                    ScenarioGroup::OtherFormats, ScenarioGroup::EmptyRectangles,
                                                    ScenarioGroup::RawKeyStates};

// One test of a runner: the filter's scenarios of one group.
struct ScenarioParam {
    PassFilter filter;
    ScenarioGroup group;
};

// "White_EdgeValues", a name GoogleTest takes for a test.
std::string NameOf(const ScenarioParam& param);
void PrintTo(const ScenarioParam& param, std::ostream* os);

// Every filter and group that has a scenario.
std::vector<ScenarioParam> EveryFilterAndGroup();

}  // namespace zevra::test
