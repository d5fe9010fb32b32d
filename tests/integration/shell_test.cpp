// The shell of every module of this build, driven through the project's host:
// the about box, the selectors it ignores and the frame of a Start call.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/host_platform.h"
#include "host/module_host.h"
#include "host/platform_calls.h"

namespace zevra::host {
namespace {

// One module and what sets it apart here: its about text, and whether it reports a failed delivery
// in a message box.
struct ModuleCase {
    const char* filter;
    const char* aboutText;
    bool showsDeliveryFailure;
};

const ModuleCase kModuleCases[] = {
    {"Depth", "   Depth\n  2026", true},
    {"White", "   White or Zevra\n  2026", false},
    {"Alpha", "   Alpha or Zevra\n  2026", false},
    {"Black", "   Black or Zevra\n  2026", false},
};

// Lab at 8 bits: a format no filter handles, so the frame alone is seen.
Delivery UnhandledDelivery() {
    Delivery delivery;
    delivery.imageMode = 9;
    delivery.depth = 8;
    delivery.planes = 3;
    // Top, left, bottom, right: 12 rows by 9 columns, away from the origin and with a negative
    // top, so a request rebuilt from zero would not match.
    delivery.filterRect = {-7, 300, 5, 309};
    return delivery;
}

// Alpha's Start call also logs key reads, so the tests that care about boxes filter the log
// instead of expecting it to be empty.
std::vector<CallEvent> MessageBoxes(const std::vector<CallEvent>& log) {
    std::vector<CallEvent> boxes;
    for (const CallEvent& event : log) {
        if (event.call == PlatformCall::MessageBox) boxes.push_back(event);
    }
    return boxes;
}

bool SameRect(const Rect16& a, const Rect16& b) {
    return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
}

class ShellTest : public ::testing::TestWithParam<ModuleCase> {
protected:
    void SetUp() override {
        ResetPlatformCalls();
        std::string error;
        auto loaded = LoadModule(ModulePath(GetParam().filter), error);
        // A fatal failure in SetUp makes the test framework skip the test body, so no test runs
        // with an unloaded module_.
        ASSERT_TRUE(loaded) << error;
        module_ = *loaded;
    }
    void TearDown() override { ResetPlatformCalls(); }

    LoadedModule module_;
};

TEST_P(ShellTest, AboutShowsOneBoxAndReadsNothing) {
    // About runs twice: first without an access record, then with an ordinary one to show that the
    // module leaves it alone.
    const SelectorOutcome outcome = RunAboutWithNoAccessRecord(module_);
    EXPECT_TRUE(outcome.resultUntouched);
    EXPECT_TRUE(outcome.dataSlotUntouched);
    // Taken before the second About call, whose own box would otherwise break the count of one.
    const std::vector<CallEvent> boxes = MessageBoxes(TakeCallLog());
    // Has to be fatal, because the lines below index boxes[0].
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, GetParam().aboutText);
    EXPECT_EQ(boxes[0].caption, "Zevra Filter");
    EXPECT_EQ(boxes[0].value, 0u) << "style MB_OK";
    EXPECT_EQ(boxes[0].owner, 0u);

    const SelectorOutcome withRecord = RunSelector(module_, filterSelectorAbout);
    EXPECT_TRUE(withRecord.recordUntouched);
    EXPECT_TRUE(withRecord.resultUntouched);
    EXPECT_EQ(withRecord.advanceStateCalls, 0);
}

TEST_P(ShellTest, OtherSelectorsDoNothing) {
    // Selector 3 is missing because it is Start. The values include both ends of the 16-bit range
    // and negatives, so a module that treats a range of selectors as known fails here.
    for (int16_t selector : {int16_t{1}, int16_t{2}, int16_t{4}, int16_t{5}, int16_t{6}, int16_t{100}, int16_t{32767},
                             int16_t{-1}, int16_t{-3}, int16_t{-32768}}) {
        const SelectorOutcome outcome = RunSelector(module_, selector);
        EXPECT_TRUE(outcome.recordUntouched) << "selector " << selector;
        EXPECT_TRUE(outcome.resultUntouched) << "selector " << selector;
        EXPECT_TRUE(outcome.dataSlotUntouched) << "selector " << selector;
        EXPECT_EQ(outcome.advanceStateCalls, 0) << "selector " << selector;
    }
    // The log is read once after the loop, so this one check covers all ten selectors.
    EXPECT_TRUE(TakeCallLog().empty()) << "no system call for an ignored selector";
}

TEST_P(ShellTest, StartRequestsTheWholeImageThenWithdraws) {
    const Delivery delivery = UnhandledDelivery();
    const StartOutcome outcome = RunStart(module_, delivery);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.advanceStateCalls, 1);
    // The record as it stood when the module called advanceState, which is the only moment the
    // request can be seen: by the time Start returns, the rectangles are cleared.
    const FilterRecord& atAdvance = outcome.recordAtAdvance;
    EXPECT_TRUE(SameRect(atAdvance.inRect, delivery.filterRect));
    EXPECT_TRUE(SameRect(atAdvance.outRect, delivery.filterRect));
    EXPECT_EQ(atAdvance.inLoPlane, 0);
    EXPECT_EQ(atAdvance.outLoPlane, 0);
    // Plane numbers start at 0, so the 3 planes of the delivery are requested as 0 to 2.
    EXPECT_EQ(atAdvance.inHiPlane, 2);
    EXPECT_EQ(atAdvance.outHiPlane, 2);

    const FilterRecord& after = outcome.recordAfter;
    EXPECT_TRUE(SameRect(after.inRect, Rect16{0, 0, 0, 0}));
    EXPECT_TRUE(SameRect(after.outRect, Rect16{0, 0, 0, 0}));
    EXPECT_EQ(after.inLoPlane, 0);
    EXPECT_EQ(after.outLoPlane, 0);
    // Withdrawing clears the rectangles only; the plane range keeps the values of the request.
    EXPECT_EQ(after.inHiPlane, 2);
    EXPECT_EQ(after.outHiPlane, 2);

    EXPECT_TRUE(outcome.recordOutsideFieldsUntouched) << "only the six request fields may change";
    EXPECT_TRUE(outcome.resultNeighboursUntouched) << "only the two bytes of *result may change";
    EXPECT_TRUE(outcome.dataSlotUntouched);
    EXPECT_TRUE(outcome.guardBytesUntouched);
    EXPECT_TRUE(outcome.inputUntouched);
    EXPECT_EQ(outcome.output, outcome.input) << "a format the filter leaves alone is not written";
    EXPECT_TRUE(MessageBoxes(TakeCallLog()).empty());
}

TEST_P(ShellTest, EmptyAndInvertedRectanglesStillRequestOnce) {
    const Rect16 rects[] = {
        {5, 5, 5, 9},          // no rows
        {5, 5, 9, 5},          // no columns
        {9, 5, 5, 9},          // inverted
        {-20000, 0, 20000, 4}, // 40000 rows wrap to a negative 16-bit height
        {0, -20000, 4, 20000}, // likewise for the width
    };
    // The frame must pass each rectangle on as it is, without testing or normalising it, and still
    // succeed. For the fourth, 20000 - (-20000) = 40000, which is -25536 in 16 bits, so a size
    // check in the frame would take it for empty.
    for (const Rect16& rect : rects) {
        Delivery delivery = UnhandledDelivery();
        delivery.filterRect = rect;
        const StartOutcome outcome = RunStart(module_, delivery);
        EXPECT_EQ(outcome.result, 0);
        EXPECT_EQ(outcome.advanceStateCalls, 1);
        EXPECT_TRUE(SameRect(outcome.recordAtAdvance.inRect, rect));
        EXPECT_TRUE(SameRect(outcome.recordAtAdvance.outRect, rect));
        EXPECT_TRUE(SameRect(outcome.recordAfter.inRect, Rect16{0, 0, 0, 0}));
        EXPECT_TRUE(SameRect(outcome.recordAfter.outRect, Rect16{0, 0, 0, 0}));
        EXPECT_TRUE(outcome.recordOutsideFieldsUntouched);
        EXPECT_TRUE(outcome.guardBytesUntouched);
    }
}

TEST_P(ShellTest, PlaneRangeIsPlanesMinusOneIn16Bits) {
    // The frame does not validate the count: 0 planes ask for a high plane of -1, and -3 planes
    // for -4.
    for (int16_t planes : {int16_t{1}, int16_t{5}, int16_t{0}, int16_t{-3}}) {
        Delivery delivery = UnhandledDelivery();
        delivery.planes = planes;
        delivery.filterRect = {0, 0, 2, 2};
        const StartOutcome outcome = RunStart(module_, delivery);
        EXPECT_EQ(outcome.recordAtAdvance.inHiPlane, static_cast<int16_t>(planes - 1));
        EXPECT_EQ(outcome.recordAtAdvance.outHiPlane, static_cast<int16_t>(planes - 1));
        EXPECT_EQ(outcome.result, 0);
    }
}

// advanceState's result travels in a 32-bit register: only the low 16 bits count.
TEST_P(ShellTest, AdvanceStateResultIsItsLow16Bits) {
    struct ResultCase {
        uint32_t returned;
        int16_t expected;
    };
    // 0xFFFF0000 is nonzero as 32 bits but counts as success, since its low half is 0. 0xFF80 is
    // 65408, which reads as -128 in 16 signed bits, whatever the upper half holds.
    const ResultCase cases[] = {
        {0x00010000u, 0}, {0xFFFF0000u, 0}, {0xFFFF0000u | 0xFF80u, -128},
        {0x0000FF80u, -128}, {0xABCD0001u, 1}, {0x00007FFFu, 32767}, {0x00008000u, -32768},
    };
    for (const ResultCase& c : cases) {
        // Clears the log for each case, so that the box count below belongs to this Start call
        // alone.
        ResetPlatformCalls();
        Delivery delivery = UnhandledDelivery();
        delivery.advanceResult = c.returned;
        const StartOutcome outcome = RunStart(module_, delivery);
        EXPECT_EQ(outcome.result, c.expected) << std::hex << c.returned;
        EXPECT_EQ(outcome.advanceStateCalls, 1);
        EXPECT_TRUE(outcome.resultNeighboursUntouched);
        const bool failed = c.expected != 0;
        // The request is withdrawn only after a successful delivery; on failure the module returns
        // at once and the rectangles still hold what was asked for.
        const Rect16 expectedRect = failed ? delivery.filterRect : Rect16{0, 0, 0, 0};
        EXPECT_TRUE(SameRect(outcome.recordAfter.inRect, expectedRect)) << std::hex << c.returned;
        EXPECT_TRUE(SameRect(outcome.recordAfter.outRect, expectedRect)) << std::hex << c.returned;
        EXPECT_EQ(outcome.recordAfter.inHiPlane, 2);
        EXPECT_EQ(outcome.recordAfter.outHiPlane, 2);
        EXPECT_TRUE(outcome.recordOutsideFieldsUntouched);
        const std::vector<CallEvent> boxes = MessageBoxes(TakeCallLog());
        if (failed && GetParam().showsDeliveryFailure) {
            ASSERT_EQ(boxes.size(), 1u);
            // The expected text is exactly the first five characters of Depth's about text, three
            // spaces included.
            EXPECT_EQ(boxes[0].text, "   De");
            EXPECT_EQ(boxes[0].caption, "Zevra Filter");
            EXPECT_EQ(boxes[0].value, 0u);
            EXPECT_EQ(boxes[0].owner, 0u);
        } else {
            EXPECT_TRUE(boxes.empty()) << std::hex << c.returned;
        }
    }
}

#if defined(_WIN32) && defined(__i386__)
// Where the stack pointer stood at the call instruction: above the probe's
// saved frame pointer and its return address.
uintptr_t gCallerStack = 0;

// noinline keeps a real call with a return address, and the kept frame pointer makes frame address
// 0 the slot of the saved one. The 8 is 4 bytes for that slot plus 4 for the return address.
__attribute__((noinline, optimize("no-omit-frame-pointer"))) void StackProbe(int16_t, void*, intptr_t*, int16_t*) {
    gCallerStack = reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) + 8;
}

// Some 32-bit hosts call with the stack aligned to 4 bytes only; this host
// always does, so every test of the 32-bit modules runs them that way.
TEST(HostCall, CallsWithAStackAlignedToFourBytesOnly) {
    // The probe ignores its arguments, so null pointers will do.
    CallPluginMain(StackProbe, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(gCallerStack % 4, 0u);
    // Together the two checks admit only addresses whose last hex digit is 4, 8 or C. Without this
    // one, a host that aligned the stack to 16 bytes would pass too, and the module tests would no
    // longer cover the weaker alignment.
    EXPECT_NE(gCallerStack % 16, 0u);
}
#endif

// The filter name becomes the test's suffix, so it must be unique among the cases and made of
// characters valid in a test name.
INSTANTIATE_TEST_SUITE_P(AllModules, ShellTest, ::testing::ValuesIn(kModuleCases),
                         [](const ::testing::TestParamInfo<ModuleCase>& param) { return std::string(param.param.filter); });

}  // namespace
}  // namespace zevra::host
