// The White, Alpha and Black modules of this build, loaded and started by the
// project's host as an editor would, through the same pass scenarios as the
// passes' own tests, so that every build (native, and both Windows bitnesses
// under wine) is held to the same bytes. The host lays out padded, separately
// strided and bottom-up buffers with guard bytes and checks them; Alpha's key
// states are the host's answers to its key reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/module_host.h"
#include "host/platform_calls.h"
#include "tests/support/pass_scenarios.h"

namespace zevra::test {
namespace {

using host::CallEvent;
using host::Delivery;
using host::KeyScript;
using host::LoadedModule;
using host::PlatformCall;
using host::StartOutcome;

// Each scenario runs on both output fills, so that a sample left unwritten
// cannot match its expected value by chance.
constexpr uint8_t kOutputFills[] = {0xA7, 0x3C};

int32_t Stride(size_t tightRowBytes, int padding, bool bottomUp) {
    const int32_t stride = static_cast<int32_t>(tightRowBytes) + padding;
    return bottomUp ? -stride : stride;
}

// One Start call of the module; checks the frame (one delivery, result 0,
// guard bytes and input untouched), the system calls made and every sample of
// the output.
void RunAndCheck(const LoadedModule& module, PassFilter filter, const PassScenario& scenario, uint8_t outputFill) {
    const Format& format = scenario.format;
    const Geometry& geometry = scenario.geometry;
    const int rows = std::max<int>(geometry.rows, 0);
    const int columns = std::max<int>(geometry.columns, 0);
    const int planes = std::max<int>(format.planes, 0);
    const int sampleBytes = SampleBytes(format.depth);
    const size_t pixelBytes = static_cast<size_t>(planes * sampleBytes);
    const size_t tightRowBytes = static_cast<size_t>(columns) * pixelBytes;
    const std::string where = scenario.name + " [" + Describe(format) + ", " + geometry.name + "]";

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
        const ExpectedPixel& outPixel = scenario.expected.at(pixel);
        for (int plane = 0; plane < planes; ++plane) {
            const size_t offset = pixel * pixelBytes + static_cast<size_t>(plane * sampleBytes);
            PutSample(delivery.input.data() + offset, scenario.pixels[pixel].at(static_cast<size_t>(plane)), sampleBytes);
            const int64_t value = outPixel.at(static_cast<size_t>(plane));
            if (value != kUnwritten) PutSample(expected.data() + offset, value, sampleBytes);
        }
    }

    host::ResetPlatformCalls();
    host::ScriptKeys({scenario.keyStates.shift, scenario.keyStates.control, scenario.keyStates.space});
    const StartOutcome outcome = host::RunStart(module, delivery);
    const std::vector<CallEvent> log = host::TakeCallLog();

    EXPECT_EQ(outcome.result, 0) << where;
    EXPECT_EQ(outcome.advanceStateCalls, 1) << where;
    EXPECT_TRUE(outcome.guardBytesUntouched) << where << ": bytes outside the pixels were written";
    EXPECT_TRUE(outcome.inputUntouched) << where << ": the input buffer was written";
    if (filter == PassFilter::Alpha) {
        // Whatever the view holds: one snapshot, Shift, Ctrl, Space.
        ASSERT_EQ(log.size(), 3u) << where << ": one snapshot, three key reads and no other call";
        const uint32_t order[] = {0x10, 0x11, 0x20};
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(log[i].call, PlatformCall::GetAsyncKeyState) << where;
            EXPECT_EQ(log[i].value, order[i]) << where << ": key read " << i;
        }
    } else {
        EXPECT_TRUE(log.empty()) << where << ": " << NameOf(filter) << " makes no system call";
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

LoadedModule Load(PassFilter filter) {
    std::string error;
    auto loaded = host::LoadModule(host::ModulePath(NameOf(filter)), error);
    EXPECT_TRUE(loaded) << error;
    return loaded ? *loaded : LoadedModule{};
}

class ModuleTest : public ::testing::Test {
protected:
    void TearDown() override { host::ResetPlatformCalls(); }
};

// ---- The scenarios every runner goes through -------------------------------

class ModuleScenarioTest : public ModuleTest, public ::testing::WithParamInterface<ScenarioParam> {};

TEST_P(ModuleScenarioTest, OutputIsTheReferences) {
    const LoadedModule module = Load(GetParam().filter);
    ASSERT_NE(module.pluginMain, nullptr);
    for (const PassScenario& scenario : PassScenarios(GetParam().filter, GetParam().group)) {
        for (uint8_t fill : kOutputFills) RunAndCheck(module, GetParam().filter, scenario, fill);
    }
}

INSTANTIATE_TEST_SUITE_P(Modules, ModuleScenarioTest, ::testing::ValuesIn(EveryFilterAndGroup()),
                         [](const ::testing::TestParamInfo<ScenarioParam>& param) { return NameOf(param.param); });

// ---- What only a module's frame does ---------------------------------------

constexpr uint16_t kHeld = 0x8000;

class FrameTest : public ModuleTest, public ::testing::WithParamInterface<PassFilter> {};

// A Start call whose delivery fails never reaches the pass: no key is read
// and no other call is made.
TEST_P(FrameTest, FailedDeliveryMakesNoCall) {
    const LoadedModule module = Load(GetParam());
    ASSERT_NE(module.pluginMain, nullptr);
    for (uint32_t advanceResult : {0xFFFFu, 0x0001u, 0xABCD8000u}) {
        Delivery delivery;
        delivery.imageMode = kModeRGBColor;
        delivery.depth = 8;
        delivery.planes = 4;
        delivery.advanceResult = advanceResult;
        host::ResetPlatformCalls();
        host::ScriptKeys({kHeld, kHeld, kHeld});
        const StartOutcome outcome = host::RunStart(module, delivery);
        EXPECT_EQ(outcome.result, static_cast<int16_t>(advanceResult & 0xFFFFu));
        EXPECT_TRUE(host::TakeCallLog().empty()) << std::hex << advanceResult;
    }
}

INSTANTIATE_TEST_SUITE_P(Modules, FrameTest, ::testing::ValuesIn(kPassFilters),
                         [](const ::testing::TestParamInfo<PassFilter>& param) { return std::string(NameOf(param.param)); });

// Each Start call takes its own snapshot; nothing of an earlier call's keys
// carries over.
TEST_F(ModuleTest, EveryAlphaStartCallTakesItsOwnSnapshot) {
    const LoadedModule module = Load(PassFilter::Alpha);
    ASSERT_NE(module.pluginMain, nullptr);
    struct Call {
        const char* name;
        KeyStates states;
        ExpectedPixel expected;
    };
    const Call calls[] = {
        {"first call, Shift", {kHeld, 0, 0}, {10, 0, 0, 255}},
        {"second call, no key", {0, 0, 0}, {U, U, U, 255}},
        {"third call, Space", {0, 0, kHeld}, {0, 0, 30, 255}},
    };
    const Geometry& geometry = kGeometries[1];
    for (const Call& call : calls) {
        const size_t pixels = static_cast<size_t>(geometry.rows * geometry.columns);
        const PassScenario scenario{call.name, kRgb8Alpha, geometry, call.states, kNoKey,
                                    std::vector<PixelSamples>(pixels, {10, 20, 30, 40}),
                                    std::vector<ExpectedPixel>(pixels, call.expected)};
        RunAndCheck(module, PassFilter::Alpha, scenario, kOutputFills[0]);
    }
}

}  // namespace
}  // namespace zevra::test
