// The shell's whole Start path in the real native modules: PluginMain with
// any selector, a record describing any view, and an advanceState that fails
// with any code or delivers buffers exactly as large as the view.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/call_log_checks.h"
#include "host/module_host.h"
#include "host/platform_calls.h"
#include "fuzz/pass_oracle.h"
#include "tests/reference/depth_reference.h"

namespace {

using namespace zevra::fuzz;
using zevra::host::CallEvent;
using zevra::host::PlatformCall;

// With 5 planes this allows 8192 / 5 = 1638 pixels. ChooseShape's fixed 1 x 32767 and 32767 x 1
// shapes ignore the limit.
constexpr size_t kMaxSamples = size_t{1} << 13;
// Differs from the neighbours' fill and from 0, so a result left unwritten by a successful Start
// call is noticed.
constexpr int16_t kResultFill = 0x2222;
constexpr int16_t kNeighbourFill = 0x1111;
constexpr intptr_t kDataSlotFill = 0x5EED;

// The order is shared with kModuleNames and so with gModules: a Module value is the index into
// both. Reordering one list alone would run one module and judge it by another's rules.
enum class Module { Depth, White, Alpha, Black };
const char* const kModuleNames[] = {"Depth", "White", "Alpha", "Black"};

// Filled once before the first input and reused by each run.
std::vector<zevra::host::LoadedModule> gModules;

// The Start call in progress: advanceState takes no argument, so it finds the
// call here, as a host finds its own state.
struct StartCall {
    Module module;
    ViewChoice view;
    std::span<const uint8_t> samples;
    // All 32 bits are returned to the module, but only the low 16 decide the outcome: 0x12340000
    // is a success.
    uint32_t advanceResult = 0;
    const HostRecord* record = nullptr;
    // Taken just before pluginMain, to show which fields the module changed when it made its
    // request.
    std::vector<uint8_t> recordBefore;
    // Taken as advanceState returns, whether it succeeded or failed, to show what the module
    // changed afterwards.
    std::vector<uint8_t> recordAtDelivery;
    // Stays null unless advanceState succeeds, so it may be used only after a result of 0.
    std::unique_ptr<Delivery> delivery;
    int advanceCalls = 0;
};

// Set only while pluginMain runs; HarnessAdvanceState dereferences it without a check.
StartCall* gCall = nullptr;

bool SameRect(const zevra::Rect16& a, const zevra::Rect16& b) {
    return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
}

// The last plane is computed in int and then cut to 16 bits, so odd plane counts have a defined
// expectation too: 5 gives 4, 0 gives -1, and -32768 gives 32767.
void RequireAllPlanesRequested(const zevra::FilterRecord& record, int16_t planes) {
    const int16_t lastPlane = static_cast<int16_t>(planes - 1);
    Require(record.inLoPlane == 0 && record.outLoPlane == 0, "planes are requested from 0");
    Require(record.inHiPlane == lastPlane && record.outHiPlane == lastPlane, "planes are requested up to planes - 1");
}

void RequireWholeImageRequested(const zevra::FilterRecord& record, const ViewChoice& view) {
    const zevra::Rect16 inRect = record.inRect;
    const zevra::Rect16 outRect = record.outRect;
    Require(SameRect(inRect, view.filterRect) && SameRect(outRect, view.filterRect), "the whole rectangle is requested");
    RequireAllPlanesRequested(record, view.planes);
}

// Declared with a 32-bit result, as a host's may leave garbage above the 16
// bits that count.
int32_t HarnessAdvanceState() {
    StartCall& call = *gCall;
    ++call.advanceCalls;
    Require(call.advanceCalls == 1, "advanceState is called once per Start call");
    zevra::FilterRecord* record = call.record->Get();
    // Must come before DeliverInto, which writes the buffer pointers and strides into the same
    // record and would make them look like the module's changes.
    Require(zevra::host::DiffersOnlyInRequestFields(call.recordBefore, call.record->Bytes()), "only the request fields are set");
    RequireWholeImageRequested(*record, call.view);
    if ((call.advanceResult & 0xFFFFu) == 0) {
        // The delivery belongs to the StartCall, so the buffers outlive pluginMain and can be
        // checked after it returns.
        call.delivery = std::make_unique<Delivery>(call.view, call.samples);
        DeliverInto(record, *call.delivery);
    }
    call.recordAtDelivery = call.record->Bytes();
    return static_cast<int32_t>(call.advanceResult);
}

// Needs a successful delivery. White, Black and Alpha are compared sample by sample, while Depth
// has rules of its own for unhandled views and for large ones.
void RequireOutput(const StartCall& call, const zevra::test::Keys& keys) {
    const Delivery& delivery = *call.delivery;
    switch (call.module) {
        case Module::White: RequireReferenceOutput(delivery, zevra::test::WhiteReference); break;
        case Module::Black: RequireReferenceOutput(delivery, zevra::test::BlackReference); break;
        case Module::Alpha:
            RequireReferenceOutput(delivery, [&keys](const zevra::test::Format& format, const zevra::test::PixelSamples& in) {
                return zevra::test::AlphaReference(format, keys, in);
            });
            break;
        case Module::Depth: {
            const ViewChoice& view = call.view;
            const bool rgb = (view.imageMode == zevra::plugInModeRGBColor && view.depth == 8) ||
                             (view.imageMode == zevra::plugInModeRGB48 && view.depth == 16);
            // Depth handles a view only with a matching mode and depth, exactly 5 planes and more
            // than 3 rows and columns. A 3 x 100 view must therefore come back unchanged.
            if (!(rgb && view.planes == 5 && view.rows > 3 && view.columns > 3)) {
                Require(delivery.OutputUnchanged(), "a format or size Depth does not handle is left as delivered");
            } else if (view.rows * view.columns <= 256) {
                const zevra::reference::DepthKeys held = {keys.shift, keys.control, keys.space};
                Require(delivery.output.Rows() == zevra::reference::ReferenceDepthPass(
                                                       delivery.input.Rows(), delivery.initialOutput, view.rows,
                                                       view.columns, view.planes, view.imageMode, view.depth, held),
                        "Depth's output is the naive reference's, byte for byte");
            }
            break;
        }
    }
}

void RequireStartOutcome(const StartCall& call, int16_t result, const std::vector<CallEvent>& log,
                         const std::vector<uint8_t>& recordAfter, const zevra::test::Keys& keys) {
    Require(call.advanceCalls == 1, "a Start call takes one delivery");
    // The low 16 bits are read as signed: 0xABCD0005 must give 5, and 0x0000FFFF must give -1.
    Require(result == static_cast<int16_t>(call.advanceResult & 0xFFFFu), "the result is 0 or the host's code, unchanged");
    const size_t boxes = CountCalls(log, PlatformCall::MessageBox);
    // Has to return here, as a failed advanceState made no delivery for the checks below to look
    // at.
    if (result != 0) {
        Require(recordAfter == call.recordAtDelivery, "a failed delivery leaves the request in place and the record alone");
        // One logged call for Depth and none for the others; together with the next check, that
        // one call must be a message box.
        Require(log.size() == (call.module == Module::Depth ? 1u : 0u), "a failed delivery makes no system call but Depth's notice");
        Require(boxes == log.size(), "Depth's notice is its only call on a failed delivery");
        return;
    }
    const zevra::FilterRecord* record = reinterpret_cast<const zevra::FilterRecord*>(recordAfter.data());
    const zevra::Rect16 inRect = record->inRect;
    const zevra::Rect16 outRect = record->outRect;
    Require(SameRect(inRect, {0, 0, 0, 0}) && SameRect(outRect, {0, 0, 0, 0}), "the request is withdrawn");
    // The baseline is the record at delivery, not the one before the call, because the buffer
    // fields were filled in between.
    Require(zevra::host::DiffersOnlyInRequestFields(call.recordAtDelivery, recordAfter), "only the rectangles are emptied");
    RequireAllPlanesRequested(*record, call.view.planes);
    Require(boxes == 0, "a delivered Start call shows no message");
    // Only the module and the size count. Depth is expected to start its four workers even for a
    // mode or depth whose pixels it then leaves alone.
    const bool workers = call.module == Module::Depth && call.view.rows > 3 && call.view.columns > 3;
    RequireWorkersJoinedAndClosed(log, workers ? 4 : 0);
    call.delivery->RequireInputAndPaddingUntouched();
    RequireOutput(call, keys);
}

// Three kinds in four give Start, the path with the most to check. Kind 4 or 12 gives About, and
// kind 0 or 8 takes a raw 16-bit value, which may happen to be either of those.
int16_t ChooseSelector(FuzzInput& input) {
    const uint8_t kind = input.Byte();
    if (kind % 4 != 0) return zevra::filterSelectorStart;
    if (kind % 8 == 4) return zevra::filterSelectorAbout;
    return input.Signed16();
}

// An even kind clears the low half, giving success with arbitrary high bits; an odd kind keeps the
// raw value, usually a failure. The four bytes are read in both cases, so the kind does not shift
// the choices that follow.
uint32_t ChooseAdvanceResult(FuzzInput& input) {
    const uint8_t kind = input.Byte();
    const uint32_t raw = input.Unsigned32();
    return kind % 2 == 0 ? raw & 0xFFFF0000u : raw;
}

}  // namespace

// Loads in the order of kModuleNames, which the indexing by Module relies on. A module that cannot
// be loaded ends the process with code 2, since no input could be judged without it.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    for (const char* name : kModuleNames) {
        std::string error;
        auto module = zevra::host::LoadModule(zevra::host::ModulePath(name), error);
        if (!module) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::exit(2);
        }
        gModules.push_back(*module);
    }
    return 0;
}

// The order of the reads is the format of the saved inputs: moving, adding or dropping one changes
// what the later bytes of each input mean.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    StartCall call;
    call.module = static_cast<Module>(input.Byte() % 4);
    const int16_t selector = ChooseSelector(input);
    call.advanceResult = ChooseAdvanceResult(input);
    const RawKeys keys = ChooseKeys(input);
    const uint8_t failing = input.Byte();
    call.view = ChooseView(input, kMaxSamples);
    call.samples = input.Rest();

    const HostRecord record;
    DescribeView(record.Get(), call.view);
    record.Get()->advanceState = reinterpret_cast<zevra::AdvanceStateProc>(reinterpret_cast<void*>(HarnessAdvanceState));
    call.record = &record;
    // Must follow the last write to the record by the harness, or that write would be taken for
    // the module's.
    call.recordBefore = record.Bytes();
    zevra::host::ResetPlatformCalls();
    zevra::host::ScriptKeys({keys.shift, keys.control, keys.space});
    std::vector<int> failingStarts;
    for (int start = 1; start <= 4; ++start) {
        // The low four bits name the starts that fail, counted from 1: 0b0101 fails the first and
        // the third. The high four bits are ignored.
        if ((failing & (1u << (start - 1))) != 0) failingStarts.push_back(start);
    }
    zevra::host::FailThreadStarts(failingStarts);

    // The module gets the address of the middle element, so a write wider than 16 bits changes a
    // neighbour.
    int16_t result[3] = {kNeighbourFill, kResultFill, kNeighbourFill};
    intptr_t dataSlot = kDataSlotFill;
    gCall = &call;
    gModules[static_cast<size_t>(call.module)].pluginMain(selector, record.Get(), &dataSlot, &result[1]);
    gCall = nullptr;
    const std::vector<CallEvent> log = zevra::host::TakeCallLog();

    Require(dataSlot == kDataSlotFill, "the data slot is never used");
    Require(result[0] == kNeighbourFill && result[2] == kNeighbourFill, "only the result's two bytes are written");
    if (selector != zevra::filterSelectorStart) {
        Require(call.advanceCalls == 0, "only a Start call asks for pixels");
        Require(result[1] == kResultFill, "the result is written only for a Start call");
        Require(record.Bytes() == call.recordBefore, "a selector other than Start leaves the record alone");
        const size_t expectedCalls = selector == zevra::filterSelectorAbout ? 1 : 0;
        Require(log.size() == expectedCalls && CountCalls(log, PlatformCall::MessageBox) == expectedCalls,
                "the about selector shows one box, every other selector makes no call");
        return 0;
    }
    // Only the top bit means held: 0x8000 and 0xFFFF count, 0x0001 does not.
    const zevra::test::Keys heldKeys = {(keys.shift & 0x8000u) != 0, (keys.control & 0x8000u) != 0,
                                        (keys.space & 0x8000u) != 0};
    RequireStartOutcome(call, result[1], log, record.Bytes(), heldKeys);
    return 0;
}
