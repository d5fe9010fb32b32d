// Faults injected through the host into the real modules: advanceState
// failing with the host's codes, and Depth's thread starts failing one by one
// and all together.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/module_host.h"
#include "host/platform_calls.h"

namespace zevra::host {
namespace {

constexpr uint16_t kHeld = 0x8000;

struct Format {
    int16_t imageMode;
    int32_t depth;
    int16_t planes;
};

struct ModuleFormat {
    const char* filter;
    Format format;  // one the filter works on, so a pass that ran would show
};

const ModuleFormat kModules[] = {
    {"Depth", {plugInModeRGB48, 16, 5}},
    {"White", {plugInModeRGBColor, 8, 4}},
    {"Alpha", {plugInModeRGBColor, 8, 4}},
    {"Black", {plugInModeGray16, 16, 2}},
};

bool SameRect(const Rect16& a, const Rect16& b) {
    return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
}

LoadedModule Load(const char* filter) {
    std::string error;
    auto module = LoadModule(ModulePath(filter), error);
    EXPECT_TRUE(module) << error;
    return module ? *module : LoadedModule{};
}

Delivery DeliveryOf(const Format& format, Rect16 filterRect, uint32_t seed) {
    Delivery delivery;
    delivery.imageMode = format.imageMode;
    delivery.depth = format.depth;
    delivery.planes = format.planes;
    delivery.filterRect = filterRect;
    delivery.input.resize(SampleCount(delivery) * BytesPerSample(format.depth));
    uint32_t state = seed;
    for (uint8_t& byte : delivery.input) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(state >> 24);
    }
    return delivery;
}

// advanceState's whole 32-bit return; the module sees its low 16 bits.
struct HostError {
    uint32_t returned;
    int16_t code;
};

const HostError kHostErrors[] = {
    {0x0000FFFFu, -1},     {0x0000FF94u, -108},   {0x00000001u, 1},    {0x00007FFFu, 32767},
    {0x00008000u, -32768}, {0xFFFF0080u, 128},    {0x5A5AFFFEu, -2},   {0x00010009u, 9},
};

// A failed delivery hands over no buffer: the record's buffer fields still
// hold the host's fill, so a module that touched a pixel would crash. It
// passes the code back, leaves the request in place, reads no key, starts no
// thread, and only Depth says anything.
TEST(FaultInjection, FailedDeliveriesPassTheHostCodeBackAndTouchNothing) {
    for (const ModuleFormat& module : kModules) {
        const LoadedModule loaded = Load(module.filter);
        ASSERT_NE(loaded.pluginMain, nullptr);
        for (const HostError& error : kHostErrors) {
            SCOPED_TRACE(testing::Message() << module.filter << ", advanceState returns 0x" << std::hex << error.returned);
            ResetPlatformCalls();
            ScriptKeys({kHeld, kHeld, kHeld});
            Delivery delivery = DeliveryOf(module.format, {3, -4, 11, 5}, error.returned);
            delivery.advanceResult = error.returned;
            const StartOutcome outcome = RunStart(loaded, delivery);
            EXPECT_EQ(outcome.result, error.code);
            EXPECT_EQ(outcome.advanceStateCalls, 1);
            EXPECT_TRUE(outcome.recordOutsideFieldsUntouched);
            EXPECT_TRUE(outcome.resultNeighboursUntouched);
            EXPECT_TRUE(outcome.dataSlotUntouched);
            const FilterRecord& after = outcome.recordAfter;
            EXPECT_TRUE(SameRect(after.inRect, delivery.filterRect));
            EXPECT_TRUE(SameRect(after.outRect, delivery.filterRect));
            EXPECT_EQ(after.inLoPlane, 0);
            EXPECT_EQ(after.outLoPlane, 0);
            EXPECT_EQ(after.inHiPlane, module.format.planes - 1);
            EXPECT_EQ(after.outHiPlane, module.format.planes - 1);

            const std::vector<CallEvent> log = TakeCallLog();
            const bool depth = std::string(module.filter) == "Depth";
            ASSERT_EQ(log.size(), depth ? 1u : 0u) << "no key read, no thread started";
            if (depth) {
                EXPECT_EQ(log[0].call, PlatformCall::MessageBox);
                EXPECT_EQ(log[0].text, "   De");
            }
        }
    }
}

std::vector<uint64_t> HandlesOf(const std::vector<CallEvent>& log, PlatformCall call) {
    std::vector<uint64_t> handles;
    for (const CallEvent& event : log) {
        if (event.call == call) handles.push_back(event.handle);
    }
    return handles;
}

size_t Count(const std::vector<CallEvent>& log, PlatformCall call) { return HandlesOf(log, call).size(); }

// Each of the four starts failing in turn, and all four: the output is the
// same as when every worker runs, the result stays 0, and exactly the handles
// of the threads that did start are waited for and closed.
TEST(FaultInjection, FailedThreadStartsStillGiveTheWholeOutput) {
    const LoadedModule depth = Load("Depth");
    ASSERT_NE(depth.pluginMain, nullptr);
    const std::vector<std::vector<int>> kFailing = {{1}, {2}, {3}, {4}, {1, 2, 3, 4}};
    const Format kFormats[] = {{plugInModeRGBColor, 8, 5}, {plugInModeRGB48, 16, 5}};
    for (const Format& format : kFormats) {
        // 13 rows: bands of 3, 3, 3 and 4 rows; masks of every depth, sharp too.
        const Delivery delivery = DeliveryOf(format, {-2, 7, 11, 16}, 0xC0FFEEu + static_cast<uint32_t>(format.depth));
        ResetPlatformCalls();
        ScriptKeys({0, kHeld, 0});
        const StartOutcome whole = RunStart(depth, delivery);
        ASSERT_EQ(whole.result, 0);
        ASSERT_EQ(Count(TakeCallLog(), PlatformCall::CloseHandle), 4u);
        ASSERT_NE(whole.output, whole.input) << "the image is blurred at all";

        for (const std::vector<int>& failing : kFailing) {
            SCOPED_TRACE(testing::Message() << format.depth << "-bit, " << failing.size()
                                            << " failing, the first of them start " << failing[0]);
            ResetPlatformCalls();
            ScriptKeys({0, kHeld, 0});
            FailThreadStarts(failing);
            const StartOutcome outcome = RunStart(depth, delivery);
            EXPECT_EQ(outcome.result, 0);
            EXPECT_EQ(outcome.output, whole.output);
            EXPECT_TRUE(outcome.guardBytesUntouched);
            EXPECT_TRUE(outcome.inputUntouched);

            const std::vector<CallEvent> log = TakeCallLog();
            std::vector<uint64_t> started;
            for (uint64_t handle : HandlesOf(log, PlatformCall::BeginThread)) {
                if (handle != 0) started.push_back(handle);
            }
            EXPECT_EQ(started.size(), 4 - failing.size());
            EXPECT_EQ(HandlesOf(log, PlatformCall::WaitForSingleObject), started);
            EXPECT_EQ(HandlesOf(log, PlatformCall::CloseHandle), started);
            EXPECT_EQ(Count(log, PlatformCall::ThreadExit), started.size());
            EXPECT_EQ(Count(log, PlatformCall::MessageBox), 0u);
        }
    }
}

}  // namespace
}  // namespace zevra::host
