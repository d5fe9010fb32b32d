// The White, Alpha and Black passes on buffers laid out as hosts deliver them:
// separate input and output strides, padding after each row, bottom-up rows,
// and guard bytes around both buffers. Every output byte starts with a pattern,
// so a sample written where nothing may be written shows, and so does one that
// is not written where it must be. The modifier keys come from the host
// library's script.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "filters/alpha/alpha_pass.h"
#include "filters/black/black_pass.h"
#include "filters/white/white_pass.h"
#include "host/platform_calls.h"
#include "tests/support/buffer_geometries.h"
#include "tests/unit/pass_reference.h"

namespace zevra::test {
namespace {

const Geometry kOddStridesBottomUpInput = {"odd strides, bottom-up input", 4, 3, 1, 7, true, false};

constexpr size_t kGuardBytes = 32;

// One buffer: guard bytes, the rows at their stride, guard bytes. Every byte
// starts as a pattern that no filter writes by chance at every place.
struct TestBuffer {
    std::vector<uint8_t> storage;
    size_t firstRow = 0;
    int32_t rowBytes = 0;
    ptrdiff_t rowStep = 0;
    uint8_t* Row(int row) { return storage.data() + static_cast<ptrdiff_t>(firstRow) + row * rowStep; }
};

TestBuffer MakeBuffer(int rows, size_t tightRowBytes, int padding, bool bottomUp, uint8_t seed) {
    TestBuffer buffer;
    const size_t stride = tightRowBytes + static_cast<size_t>(padding);
    buffer.rowBytes = bottomUp ? -static_cast<int32_t>(stride) : static_cast<int32_t>(stride);
    buffer.rowStep = buffer.rowBytes;
    buffer.storage.resize(2 * kGuardBytes + stride * static_cast<size_t>(rows));
    for (size_t i = 0; i < buffer.storage.size(); ++i) {
        buffer.storage[i] = static_cast<uint8_t>(0x81 + (i * 7 + seed) % 61);
    }
    buffer.firstRow = kGuardBytes + (bottomUp && rows > 0 ? stride * static_cast<size_t>(rows - 1) : 0);
    return buffer;
}

void PutSample(uint8_t* at, int64_t value, int sampleBytes) {
    at[0] = static_cast<uint8_t>(value);
    if (sampleBytes == 2) at[1] = static_cast<uint8_t>(value >> 8);
}

using PassCall = std::function<void(const ImageBuffers&)>;
using Expectation = std::function<ExpectedPixel(const PixelSamples&)>;

struct Layout {
    int rows, columns, planes, sampleBytes;
    size_t pixelBytes() const { return static_cast<size_t>(planes) * static_cast<size_t>(sampleBytes); }
    size_t tightRowBytes() const { return static_cast<size_t>(columns) * pixelBytes(); }
};

std::string Locate(TestBuffer& buffer, const Layout& layout, size_t index) {
    for (int row = 0; row < layout.rows; ++row) {
        const size_t start = static_cast<size_t>(buffer.Row(row) - buffer.storage.data());
        if (index >= start && index < start + layout.tightRowBytes()) {
            const size_t offset = index - start;
            return "row " + std::to_string(row) + " column " + std::to_string(offset / layout.pixelBytes()) +
                   " plane " + std::to_string(offset % layout.pixelBytes() / static_cast<size_t>(layout.sampleBytes)) +
                   " byte " + std::to_string(offset % static_cast<size_t>(layout.sampleBytes));
        }
    }
    return "outside the pixels (padding or guard), storage byte " + std::to_string(index);
}

void ExpectSameBytes(TestBuffer& actual, const std::vector<uint8_t>& expected, const Layout& layout,
                     const std::string& context) {
    int reported = 0;
    for (size_t i = 0; i < expected.size() && reported < 4; ++i) {
        if (actual.storage[i] == expected[i]) continue;
        ADD_FAILURE() << context << ": " << Locate(actual, layout, i) << " is " << int{actual.storage[i]}
                      << ", expected " << int{expected[i]};
        ++reported;
    }
}

// Lays the pixels (row by row) out as the host would, runs the pass and checks
// every byte of both buffers: the input unchanged, the output as expected and
// everything around the pixels untouched.
void RunAndCheck(const PassCall& pass, const Format& format, const Geometry& geometry,
                 const std::vector<PixelSamples>& pixels, const Expectation& expect, const std::string& context) {
    const Layout layout = {std::max<int>(geometry.rows, 0), std::max<int>(geometry.columns, 0),
                           std::max<int>(format.planes, 0), SampleBytes(format.depth)};
    TestBuffer in = MakeBuffer(layout.rows, layout.tightRowBytes(), geometry.inPadding, geometry.inBottomUp, 0x11);
    TestBuffer out = MakeBuffer(layout.rows, layout.tightRowBytes(), geometry.outPadding, geometry.outBottomUp, 0x2B);
    std::vector<uint8_t> expected = out.storage;
    const std::string where = context + " [" + Describe(format) + ", " + geometry.name + "]";
    for (int row = 0; row < layout.rows; ++row) {
        for (int column = 0; column < layout.columns; ++column) {
            const PixelSamples& pixel = pixels.at(static_cast<size_t>(row * layout.columns + column));
            const ExpectedPixel outPixel = expect(pixel);
            const size_t pixelOffset = static_cast<size_t>(column) * layout.pixelBytes();
            const size_t outIndex = static_cast<size_t>(out.Row(row) - out.storage.data()) + pixelOffset;
            for (int plane = 0; plane < layout.planes; ++plane) {
                const size_t sampleOffset = static_cast<size_t>(plane * layout.sampleBytes);
                PutSample(in.Row(row) + pixelOffset + sampleOffset, pixel.at(static_cast<size_t>(plane)),
                          layout.sampleBytes);
                const int64_t value = outPixel.at(static_cast<size_t>(plane));
                if (value == kUnwritten) continue;
                ASSERT_GE(value, 0) << where;
                ASSERT_LT(value, int64_t{1} << (8 * layout.sampleBytes)) << where;
                PutSample(expected.data() + outIndex + sampleOffset, value, layout.sampleBytes);
            }
        }
    }
    const std::vector<uint8_t> inputBefore = in.storage;
    ImageBuffers buffers;
    buffers.inData = in.Row(0);
    buffers.inRowBytes = in.rowBytes;
    buffers.outData = out.Row(0);
    buffers.outRowBytes = out.rowBytes;
    buffers.rows = static_cast<int16_t>(geometry.rows);
    buffers.columns = static_cast<int16_t>(geometry.columns);
    buffers.planes = format.planes;
    buffers.imageMode = format.imageMode;
    buffers.depth = format.depth;
    pass(buffers);
    EXPECT_TRUE(in.storage == inputBefore) << where << ": the input buffer was written";
    ExpectSameBytes(out, expected, layout, where);
}

std::vector<PixelSamples> Uniform(const Geometry& geometry, const PixelSamples& pixel) {
    return std::vector<PixelSamples>(static_cast<size_t>(std::max<int>(geometry.rows, 0) * std::max<int>(geometry.columns, 0)),
                                     pixel);
}

std::vector<PixelSamples> Varied(const Geometry& geometry, const Format& format, SampleSource& source) {
    std::vector<PixelSamples> pixels = Uniform(geometry, {});
    for (PixelSamples& pixel : pixels) {
        pixel.resize(static_cast<size_t>(std::max<int>(format.planes, 0)));
        for (uint32_t& sample : pixel) sample = source.Sample();
    }
    return pixels;
}

// Every (first plane, transparency) pair of the list, in a grayscale image
// with transparency, a few rows of up to 16384 pixels.
void CheckPairs(const PassCall& pass, const Format& format, const std::vector<PixelSamples>& pairs,
                const Expectation& expect, const std::string& context) {
    const int columns = static_cast<int>(std::min<size_t>(pairs.size(), 16384));
    const int rows = static_cast<int>((pairs.size() + static_cast<size_t>(columns) - 1) / static_cast<size_t>(columns));
    std::vector<PixelSamples> pixels = pairs;
    pixels.resize(static_cast<size_t>(rows * columns), PixelSamples{0, 0});
    const Geometry geometry = {"pair sweep", static_cast<int16_t>(rows), static_cast<int16_t>(columns), 2, 4, false, true};
    RunAndCheck(pass, format, geometry, pixels, expect, context);
}


// ---- White and Black share their dispatch table ----------------------------

struct TurningPass {
    const char* name;
    void (*pass)(const ImageBuffers&);
    ExpectedPixel (*reference)(const Format&, const PixelSamples&);
    std::vector<PixelCase> (*cases)();
};

const TurningPass kTurningPasses[] = {
    {"White", WhitePass, WhiteReference, WhiteCases},
    {"Black", BlackPass, BlackReference, BlackCases},
};

void PrintTo(const TurningPass& pass, std::ostream* os) { *os << pass.name; }

class TurningPassTest : public ::testing::TestWithParam<TurningPass> {
protected:
    PassCall Pass() const { return GetParam().pass; }
    Expectation Reference(const Format& format) const {
        auto reference = GetParam().reference;
        return [reference, format](const PixelSamples& pixel) { return reference(format, pixel); };
    }
};

TEST_P(TurningPassTest, ReferenceMeetsTheFiltersNumbers) {
    for (const PixelCase& c : GetParam().cases()) {
        EXPECT_EQ(GetParam().reference(c.format, c.input), c.expected) << c.name << " " << Describe(c.format);
    }
}

TEST_P(TurningPassTest, EdgeValuesInEveryLayout) {
    for (const PixelCase& c : GetParam().cases()) {
        const ExpectedPixel expected = c.expected;
        for (const Geometry& geometry : kGeometries) {
            RunAndCheck(Pass(), c.format, geometry, Uniform(geometry, c.input),
                        [expected](const PixelSamples&) { return expected; }, c.name);
        }
    }
}

TEST_P(TurningPassTest, EveryHandledFormatMatchesTheReference) {
    for (const Format& format : FormatsWhiteAndBlackHandle()) {
        SampleSource source(format.depth);
        for (const Geometry& geometry : kGeometries) {
            RunAndCheck(Pass(), format, geometry, Varied(geometry, format, source), Reference(format), "varied");
        }
    }
}

TEST_P(TurningPassTest, OddStridesAtEitherDepth) {
    for (const Format& format : FormatsWhiteAndBlackHandle()) {
        SampleSource source(format.depth);
        for (const Geometry& geometry : {kOddStrides, kOddStridesBottomUpInput}) {
            RunAndCheck(Pass(), format, geometry, Varied(geometry, format, source), Reference(format), "odd strides");
        }
    }
}

TEST_P(TurningPassTest, OtherFormatsAreLeftAlone) {
    for (const Format& format : FormatsWhiteAndBlackLeaveAlone()) {
        SampleSource source(format.depth);
        for (const Geometry& geometry : {kGeometries[1], kGeometries[4]}) {
            RunAndCheck(Pass(), format, geometry, Varied(geometry, format, source),
                        [format](const PixelSamples&) { return Untouched(format); }, "left alone");
        }
    }
}

TEST_P(TurningPassTest, EmptyRectanglesWriteNothing) {
    for (const Format& format : FormatsWhiteAndBlackHandle()) {
        for (const Geometry& geometry : kEmptyRectangles) {
            RunAndCheck(Pass(), format, geometry, {}, [format](const PixelSamples&) { return Untouched(format); },
                        "empty");
        }
    }
}

TEST_P(TurningPassTest, EveryEightBitPair) {
    std::vector<PixelSamples> pairs;
    for (uint32_t transparency = 0; transparency < 256; ++transparency) {
        for (uint32_t first = 0; first < 256; ++first) pairs.push_back({first, transparency});
    }
    CheckPairs(Pass(), kGray8Alpha, pairs, Reference(kGray8Alpha), "every 8-bit pair");
}

// Every 16-bit first plane against the transparencies at the ends of the
// range, and every transparency against the first planes at the ends.
TEST_P(TurningPassTest, SixteenBitSweeps) {
    const uint32_t ends[] = {0, 1, 2, 16384, 32766, 32767, 32768, 32769, 65535};
    std::vector<PixelSamples> pairs;
    for (uint32_t end : ends) {
        for (uint32_t value = 0; value < 65536; ++value) {
            pairs.push_back({value, end});
            pairs.push_back({end, value});
        }
    }
    CheckPairs(Pass(), kGray16Alpha, pairs, Reference(kGray16Alpha), "16-bit sweep");
}

INSTANTIATE_TEST_SUITE_P(WhiteAndBlack, TurningPassTest, ::testing::ValuesIn(kTurningPasses),
                         [](const ::testing::TestParamInfo<TurningPass>& param) { return std::string(param.param.name); });

// ---- Alpha -----------------------------------------------------------------

constexpr uint16_t kHeld = 0x8000;

host::KeyScript Script(const Keys& keys) {
    return {keys.shift ? kHeld : uint16_t{0}, keys.control ? kHeld : uint16_t{0}, keys.space ? kHeld : uint16_t{0}};
}

// Runs AlphaPass with the keys scripted and checks the one snapshot it takes:
// Shift, Ctrl, Space, in that order, once per call.
PassCall AlphaWithKeys(const host::KeyScript& script) {
    return [script](const ImageBuffers& buffers) {
        host::ResetPlatformCalls();
        host::ScriptKeys(script);
        AlphaPass(buffers);
        const std::vector<host::CallEvent> log = host::TakeCallLog();
        ASSERT_EQ(log.size(), 3u) << "one snapshot: three key reads and no other call";
        const uint32_t order[] = {0x10, 0x11, 0x20};
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(log[i].call, host::PlatformCall::GetAsyncKeyState);
            EXPECT_EQ(log[i].value, order[i]) << "key read " << i;
        }
    };
}

class AlphaPassTest : public ::testing::Test {
protected:
    void TearDown() override { host::ResetPlatformCalls(); }
};

TEST_F(AlphaPassTest, ReferenceMeetsTheFiltersNumbers) {
    for (const PixelCase& c : AlphaCases()) {
        EXPECT_EQ(AlphaReference(c.format, c.keys, c.input), c.expected) << c.name;
    }
}

TEST_F(AlphaPassTest, EdgeValuesInEveryLayout) {
    for (const PixelCase& c : AlphaCases()) {
        const ExpectedPixel expected = c.expected;
        for (const Geometry& geometry : kGeometries) {
            RunAndCheck(AlphaWithKeys(Script(c.keys)), c.format, geometry, Uniform(geometry, c.input),
                        [expected](const PixelSamples&) { return expected; }, c.name + (" with " + Describe(c.keys)));
        }
    }
}

TEST_F(AlphaPassTest, EveryKeyCombinationOnEveryLayerKind) {
    for (const Format& format : FormatsAlphaHandles()) {
        for (const Keys& keys : AllKeyCombinations()) {
            SampleSource source(format.depth);
            for (const Geometry& geometry : kGeometries) {
                RunAndCheck(AlphaWithKeys(Script(keys)), format, geometry, Varied(geometry, format, source),
                            [format, keys](const PixelSamples& pixel) { return AlphaReference(format, keys, pixel); },
                            Describe(keys));
            }
            for (const Geometry& geometry : {kOddStrides, kOddStridesBottomUpInput}) {
                RunAndCheck(AlphaWithKeys(Script(keys)), format, geometry, Varied(geometry, format, source),
                            [format, keys](const PixelSamples& pixel) { return AlphaReference(format, keys, pixel); },
                            Describe(keys));
            }
        }
    }
}

TEST_F(AlphaPassTest, OtherFormatsAreLeftAloneButTheKeysAreRead) {
    for (const AlphaLeftAlone& c : FormatsAlphaLeavesAlone()) {
        const std::vector<Keys> keySets = c.withKeys ? AllKeyCombinations() : std::vector<Keys>{kNoKey};
        for (const Keys& keys : keySets) {
            SampleSource source(c.format.depth);
            const Format format = c.format;
            RunAndCheck(AlphaWithKeys(Script(keys)), format, kGeometries[1], Varied(kGeometries[1], format, source),
                        [format](const PixelSamples&) { return Untouched(format); }, "left alone, " + Describe(keys));
        }
    }
}

TEST_F(AlphaPassTest, EmptyRectanglesWriteNothingButTheKeysAreRead) {
    for (const Format& format : FormatsAlphaHandles()) {
        for (const Keys& keys : {kNoKey, Keys{true, true, true}}) {
            for (const Geometry& geometry : kEmptyRectangles) {
                RunAndCheck(AlphaWithKeys(Script(keys)), format, geometry, {},
                            [format](const PixelSamples&) { return Untouched(format); }, "empty, " + Describe(keys));
            }
        }
    }
}

// Only bit 15 of a key's state says "held"; bit 0 (pressed since the last
// call) and the other bits do not.
TEST_F(AlphaPassTest, OnlyBit15OfTheKeyStateCounts) {
    struct RawKeys {
        host::KeyScript script;
        ExpectedPixel expected;  // for the pixel (10, 20, 30, 40)
    };
    const RawKeys cases[] = {
        {{0x8000, 0x7FFF, 0x0001}, {10, 0, 0, 255}},
        {{0x0001, 0xFFFF, 0x8001}, {0, 20, 30, 255}},
        {{0x4000, 0x0001, 0x7FFE}, {U, U, U, 255}},
        {{0xC000, 0x8000, 0x0000}, {10, 20, 0, 255}},
    };
    for (const RawKeys& c : cases) {
        const ExpectedPixel expected = c.expected;
        RunAndCheck(AlphaWithKeys(c.script), kRgb8Alpha, kGeometries[1], Uniform(kGeometries[1], {10, 20, 30, 40}),
                    [expected](const PixelSamples&) { return expected; }, "raw key state");
    }
    // No key held: an 8-bit RGB layer without transparency is not written.
    RunAndCheck(AlphaWithKeys({0x0001, 0x7FFF, 0x4000}), kRgb8, kGeometries[2], Uniform(kGeometries[2], {10, 20, 30}),
                [](const PixelSamples&) { return ExpectedPixel{U, U, U}; }, "raw key state, no key held");
}

// The two steps on their own: KeepChannels writes only planes 0 to 2 and
// nothing for a view of fewer than three planes, MakeOpaque only its plane.
TEST_F(AlphaPassTest, StepsWriteOnlyTheirPlanes) {
    const ModifierKeys shiftSpace = {true, false, true};
    const PassCall keep = [shiftSpace](const ImageBuffers& buffers) { KeepChannels(buffers, shiftSpace); };
    RunAndCheck(keep, {kModeRGBColor, 8, 5}, kGeometries[1], Uniform(kGeometries[1], {1, 2, 3, 4, 5}),
                [](const PixelSamples&) { return ExpectedPixel{1, 0, 3, U, U}; }, "KeepChannels, 5 planes");
    RunAndCheck(keep, kRgb16Alpha, kGeometries[4], Uniform(kGeometries[4], {40000, 2, 65535, 0}),
                [](const PixelSamples&) { return ExpectedPixel{40000, 0, 65535, U}; }, "KeepChannels, 16-bit");
    for (int16_t planes : {int16_t{2}, int16_t{1}}) {
        const Format format = {kModeRGBColor, 8, planes};
        RunAndCheck(keep, format, kGeometries[1], Uniform(kGeometries[1], PixelSamples(static_cast<size_t>(planes), 9)),
                    [format](const PixelSamples&) { return Untouched(format); }, "KeepChannels, too few planes");
    }
    const PassCall opaque = [](const ImageBuffers& buffers) { MakeOpaque(buffers, 1); };
    RunAndCheck(opaque, kRgb8Alpha, kGeometries[3], Uniform(kGeometries[3], {5, 6, 7, 8}),
                [](const PixelSamples&) { return ExpectedPixel{U, 255, U, U}; }, "MakeOpaque on plane 1");
    EXPECT_TRUE(host::TakeCallLog().empty()) << "the steps read no keys";
}

}  // namespace
}  // namespace zevra::test
