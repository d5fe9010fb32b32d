// The White, Alpha and Black modules of this build, loaded and started by the
// project's host as an editor would: the same cases as the passes' unit tests,
// through the real modules, so that every build (native, and both Windows
// bitnesses under wine) is held to the same bytes. The host lays out padded,
// separately strided and bottom-up buffers with guard bytes and checks them.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host/module_host.h"
#include "host/platform_calls.h"
#include "tests/support/buffer_geometries.h"
#include "tests/unit/pass_reference.h"

namespace zevra::test {
namespace {

using host::CallEvent;
using host::Delivery;
using host::KeyScript;
using host::LoadedModule;
using host::PlatformCall;
using host::StartOutcome;

constexpr uint8_t kOutputFills[] = {0xA7, 0x3C};

using Expectation = std::function<ExpectedPixel(const PixelSamples&)>;

int32_t Stride(size_t tightRowBytes, int padding, bool bottomUp) {
    const int32_t stride = static_cast<int32_t>(tightRowBytes) + padding;
    return bottomUp ? -stride : stride;
}

void PutSample(uint8_t* at, int64_t value, int sampleBytes) {
    at[0] = static_cast<uint8_t>(value);
    if (sampleBytes == 2) at[1] = static_cast<uint8_t>(value >> 8);
}

struct Filter {
    const char* name;
    bool readsKeys;
};

// One Start call of the module; checks the frame (one delivery, result 0,
// guard bytes and input untouched), the system calls made and every sample of
// the output.
void RunAndCheck(const LoadedModule& module, const Filter& filter, const Format& format, const Geometry& geometry,
                 const std::vector<PixelSamples>& pixels, const Expectation& expect, const std::string& context,
                 const KeyScript& keys = {}, uint8_t outputFill = kOutputFills[0]) {
    const int rows = std::max<int>(geometry.rows, 0);
    const int columns = std::max<int>(geometry.columns, 0);
    const int planes = std::max<int>(format.planes, 0);
    const int sampleBytes = SampleBytes(format.depth);
    const size_t pixelBytes = static_cast<size_t>(planes * sampleBytes);
    const size_t tightRowBytes = static_cast<size_t>(columns) * pixelBytes;
    const std::string where = context + " [" + Describe(format) + ", " + geometry.name + "]";

    Delivery delivery;
    delivery.imageMode = format.imageMode;
    delivery.depth = format.depth;
    delivery.planes = format.planes;
    delivery.filterRect = {7, -3, static_cast<int16_t>(7 + geometry.rows), static_cast<int16_t>(-3 + geometry.columns)};
    delivery.inRowBytes = Stride(tightRowBytes, geometry.inPadding, geometry.inBottomUp);
    delivery.outRowBytes = Stride(tightRowBytes, geometry.outPadding, geometry.outBottomUp);
    delivery.outputFill = outputFill;
    delivery.input.assign(static_cast<size_t>(rows) * tightRowBytes, 0);
    std::vector<uint8_t> expected(delivery.input.size(), outputFill);
    for (size_t pixel = 0; pixel < static_cast<size_t>(rows * columns); ++pixel) {
        const ExpectedPixel outPixel = expect(pixels.at(pixel));
        for (int plane = 0; plane < planes; ++plane) {
            const size_t offset = pixel * pixelBytes + static_cast<size_t>(plane * sampleBytes);
            PutSample(delivery.input.data() + offset, pixels[pixel].at(static_cast<size_t>(plane)), sampleBytes);
            const int64_t value = outPixel.at(static_cast<size_t>(plane));
            if (value != kUnwritten) PutSample(expected.data() + offset, value, sampleBytes);
        }
    }

    host::ResetPlatformCalls();
    host::ScriptKeys(keys);
    const StartOutcome outcome = host::RunStart(module, delivery);
    const std::vector<CallEvent> log = host::TakeCallLog();

    EXPECT_EQ(outcome.result, 0) << where;
    EXPECT_EQ(outcome.advanceStateCalls, 1) << where;
    EXPECT_TRUE(outcome.guardBytesUntouched) << where << ": bytes outside the pixels were written";
    EXPECT_TRUE(outcome.inputUntouched) << where << ": the input buffer was written";
    if (filter.readsKeys) {
        ASSERT_EQ(log.size(), 3u) << where << ": one snapshot, three key reads and no other call";
        const uint32_t order[] = {0x10, 0x11, 0x20};
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(log[i].call, PlatformCall::GetAsyncKeyState) << where;
            EXPECT_EQ(log[i].value, order[i]) << where << ": key read " << i;
        }
    } else {
        EXPECT_TRUE(log.empty()) << where << ": " << filter.name << " makes no system call";
    }
    ASSERT_EQ(outcome.output.size(), expected.size()) << where;
    int reported = 0;
    for (size_t i = 0; i < expected.size() && reported < 4; ++i) {
        if (outcome.output[i] == expected[i]) continue;
        const size_t pixel = i / pixelBytes;
        ADD_FAILURE() << where << ": row " << pixel / static_cast<size_t>(columns) << " column "
                      << pixel % static_cast<size_t>(columns) << " plane " << i % pixelBytes / static_cast<size_t>(sampleBytes)
                      << " byte " << i % static_cast<size_t>(sampleBytes) << " is " << int{outcome.output[i]}
                      << ", expected " << int{expected[i]};
        ++reported;
    }
}

std::vector<PixelSamples> Uniform(const Geometry& geometry, const PixelSamples& pixel) {
    return std::vector<PixelSamples>(
        static_cast<size_t>(std::max<int>(geometry.rows, 0) * std::max<int>(geometry.columns, 0)), pixel);
}

std::vector<PixelSamples> Varied(const Geometry& geometry, const Format& format, SampleSource& source) {
    std::vector<PixelSamples> pixels = Uniform(geometry, {});
    for (PixelSamples& pixel : pixels) {
        pixel.resize(static_cast<size_t>(std::max<int>(format.planes, 0)));
        for (uint32_t& sample : pixel) sample = source.Sample();
    }
    return pixels;
}

Expectation Fixed(const ExpectedPixel& expected) {
    return [expected](const PixelSamples&) { return expected; };
}

Expectation NothingWritten(const Format& format) {
    return [format](const PixelSamples&) { return Untouched(format); };
}

class ModuleTest : public ::testing::Test {
protected:
    static LoadedModule Load(const char* filter) {
        std::string error;
        auto loaded = host::LoadModule(host::ModulePath(filter), error);
        EXPECT_TRUE(loaded) << error;
        return loaded ? *loaded : LoadedModule{};
    }
    void TearDown() override { host::ResetPlatformCalls(); }
};

// ---- White and Black -------------------------------------------------------

struct TurningModule {
    Filter filter;
    ExpectedPixel (*reference)(const Format&, const PixelSamples&);
    std::vector<PixelCase> (*cases)();
};

void PrintTo(const TurningModule& module, std::ostream* os) { *os << module.filter.name; }

const TurningModule kTurningModules[] = {
    {{"White", false}, WhiteReference, WhiteCases},
    {{"Black", false}, BlackReference, BlackCases},
};

class TurningModuleTest : public ModuleTest, public ::testing::WithParamInterface<TurningModule> {
protected:
    void SetUp() override {
        module_ = Load(GetParam().filter.name);
        ASSERT_NE(module_.pluginMain, nullptr);
    }
    void Check(const Format& format, const Geometry& geometry, const std::vector<PixelSamples>& pixels,
               const Expectation& expect, const std::string& context, uint8_t fill = kOutputFills[0]) {
        RunAndCheck(module_, GetParam().filter, format, geometry, pixels, expect, context, {}, fill);
    }
    Expectation Reference(const Format& format) const {
        auto reference = GetParam().reference;
        return [reference, format](const PixelSamples& pixel) { return reference(format, pixel); };
    }

    LoadedModule module_;
};

TEST_P(TurningModuleTest, EdgeValuesInEveryLayout) {
    for (const PixelCase& c : GetParam().cases()) {
        for (const Geometry& geometry : kGeometries) {
            for (uint8_t fill : kOutputFills) Check(c.format, geometry, Uniform(geometry, c.input), Fixed(c.expected), c.name, fill);
        }
    }
}

TEST_P(TurningModuleTest, EveryHandledFormatMatchesTheReference) {
    for (const Format& format : FormatsWhiteAndBlackHandle()) {
        SampleSource source(format.depth);
        for (const Geometry& geometry : kGeometries) {
            Check(format, geometry, Varied(geometry, format, source), Reference(format), "varied");
        }
        // A larger area, so that every row and column offset is met.
        const Geometry large = {"large", 37, 53, 12, 6, true, false};
        Check(format, large, Varied(large, format, source), Reference(format), "varied");
    }
}

// White and Black step every row by its byte stride, at 16 bits too: whole
// samples would move each row of an odd stride into the one before.
TEST_P(TurningModuleTest, OddStrides) {
    for (const Format& format : FormatsWhiteAndBlackHandle()) {
        SampleSource source(format.depth);
        Check(format, kOddStrides, Varied(kOddStrides, format, source), Reference(format), "odd strides");
    }
}

TEST_P(TurningModuleTest, OtherFormatsAreLeftAlone) {
    for (const Format& format : FormatsWhiteAndBlackLeaveAlone()) {
        SampleSource source(format.depth);
        for (const Geometry& geometry : {kGeometries[1], kGeometries[4]}) {
            Check(format, geometry, Varied(geometry, format, source), NothingWritten(format), "left alone");
        }
    }
}

TEST_P(TurningModuleTest, EmptyRectanglesWriteNothing) {
    for (const Format& format : FormatsWhiteAndBlackHandle()) {
        for (const Geometry& geometry : kEmptyRectangles) Check(format, geometry, {}, NothingWritten(format), "empty");
    }
}

TEST_P(TurningModuleTest, FailedDeliveryMakesNoCall) {
    Delivery delivery;
    delivery.imageMode = kModeRGBColor;
    delivery.depth = 8;
    delivery.planes = 4;
    delivery.advanceResult = 0xFFFF;  // -1
    host::ResetPlatformCalls();
    const StartOutcome outcome = host::RunStart(module_, delivery);
    EXPECT_EQ(outcome.result, -1);
    EXPECT_TRUE(host::TakeCallLog().empty());
}

INSTANTIATE_TEST_SUITE_P(WhiteAndBlack, TurningModuleTest, ::testing::ValuesIn(kTurningModules),
                         [](const ::testing::TestParamInfo<TurningModule>& param) {
                             return std::string(param.param.filter.name);
                         });

// ---- Alpha -----------------------------------------------------------------

constexpr Filter kAlpha = {"Alpha", true};
constexpr uint16_t kHeld = 0x8000;

KeyScript Script(const Keys& keys) {
    return {keys.shift ? kHeld : uint16_t{0}, keys.control ? kHeld : uint16_t{0}, keys.space ? kHeld : uint16_t{0}};
}

class AlphaModuleTest : public ModuleTest {
protected:
    void SetUp() override {
        module_ = Load("Alpha");
        ASSERT_NE(module_.pluginMain, nullptr);
    }
    void Check(const Format& format, const Geometry& geometry, const std::vector<PixelSamples>& pixels,
               const Expectation& expect, const std::string& context, const KeyScript& keys,
               uint8_t fill = kOutputFills[0]) {
        RunAndCheck(module_, kAlpha, format, geometry, pixels, expect, context, keys, fill);
    }

    LoadedModule module_;
};

TEST_F(AlphaModuleTest, EdgeValuesInEveryLayout) {
    for (const PixelCase& c : AlphaCases()) {
        for (const Geometry& geometry : kGeometries) {
            for (uint8_t fill : kOutputFills) {
                Check(c.format, geometry, Uniform(geometry, c.input), Fixed(c.expected),
                      c.name + (" with " + Describe(c.keys)), Script(c.keys), fill);
            }
        }
    }
}

TEST_F(AlphaModuleTest, EveryKeyCombinationOnEveryLayerKind) {
    for (const Format& format : FormatsAlphaHandles()) {
        for (const Keys& keys : AllKeyCombinations()) {
            SampleSource source(format.depth);
            const Expectation reference = [format, keys](const PixelSamples& pixel) {
                return AlphaReference(format, keys, pixel);
            };
            for (const Geometry& geometry : kGeometries) {
                Check(format, geometry, Varied(geometry, format, source), reference, Describe(keys), Script(keys));
            }
            Check(format, kOddStrides, Varied(kOddStrides, format, source), reference, Describe(keys), Script(keys));
        }
    }
}

TEST_F(AlphaModuleTest, OtherFormatsAreLeftAloneButTheKeysAreRead) {
    for (const AlphaLeftAlone& c : FormatsAlphaLeavesAlone()) {
        const std::vector<Keys> keySets = c.withKeys ? AllKeyCombinations() : std::vector<Keys>{kNoKey};
        for (const Keys& keys : keySets) {
            SampleSource source(c.format.depth);
            Check(c.format, kGeometries[1], Varied(kGeometries[1], c.format, source), NothingWritten(c.format),
                  "left alone, " + Describe(keys), Script(keys));
        }
    }
}

TEST_F(AlphaModuleTest, EmptyRectanglesWriteNothingButTheKeysAreRead) {
    for (const Format& format : FormatsAlphaHandles()) {
        for (const Keys& keys : {kNoKey, Keys{true, true, true}}) {
            for (const Geometry& geometry : kEmptyRectangles) {
                Check(format, geometry, {}, NothingWritten(format), "empty, " + Describe(keys), Script(keys));
            }
        }
    }
}

TEST_F(AlphaModuleTest, OnlyBit15OfTheKeyStateCounts) {
    struct RawKeys {
        KeyScript script;
        ExpectedPixel expected;  // for the pixel (10, 20, 30, 40)
    };
    const RawKeys cases[] = {
        {{0x8000, 0x7FFF, 0x0001}, {10, 0, 0, 255}},
        {{0x0001, 0xFFFF, 0x8001}, {0, 20, 30, 255}},
        {{0x4000, 0x0001, 0x7FFE}, {U, U, U, 255}},
        {{0xC000, 0x8000, 0x0000}, {10, 20, 0, 255}},
    };
    for (const RawKeys& c : cases) {
        Check(kRgb8Alpha, kGeometries[1], Uniform(kGeometries[1], {10, 20, 30, 40}), Fixed(c.expected), "raw key state",
              c.script);
    }
}

// A Start call whose delivery fails never reaches the pass: no key is read.
TEST_F(AlphaModuleTest, FailedDeliveryReadsNoKeys) {
    for (uint32_t advanceResult : {0xFFFFu, 0x0001u, 0xABCD8000u}) {
        Delivery delivery;
        delivery.imageMode = kModeRGBColor;
        delivery.depth = 8;
        delivery.planes = 4;
        delivery.advanceResult = advanceResult;
        host::ResetPlatformCalls();
        host::ScriptKeys({kHeld, kHeld, kHeld});
        const StartOutcome outcome = host::RunStart(module_, delivery);
        EXPECT_EQ(outcome.result, static_cast<int16_t>(advanceResult & 0xFFFFu));
        EXPECT_TRUE(host::TakeCallLog().empty()) << std::hex << advanceResult;
    }
}

// Each Start call takes its own snapshot; nothing of an earlier call's keys
// carries over.
TEST_F(AlphaModuleTest, EveryStartCallTakesItsOwnSnapshot) {
    const PixelSamples pixel = {10, 20, 30, 40};
    Check(kRgb8Alpha, kGeometries[1], Uniform(kGeometries[1], pixel), Fixed({10, 0, 0, 255}), "first call, Shift",
          {kHeld, 0, 0});
    Check(kRgb8Alpha, kGeometries[1], Uniform(kGeometries[1], pixel), Fixed({U, U, U, 255}), "second call, no key", {});
    Check(kRgb8Alpha, kGeometries[1], Uniform(kGeometries[1], pixel), Fixed({0, 0, 30, 255}), "third call, Space",
          {0, 0, kHeld});
}

}  // namespace
}  // namespace zevra::test
