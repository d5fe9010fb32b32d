/*
 * Calls a loaded module's PluginMain with a prepared record and reports which memory the call
 * changed. RunStart publishes a StartCall through gStartCall, so that HostAdvanceState finds it
 * when the module calls back; if the low half of the chosen result is zero, Deliver builds guarded
 * buffers and puts their addresses into the record. After the return, FinishStart compares
 * snapshots and copies the samples out. This state is global, so calls must not overlap.
 * RunSelector and RunAboutWithNoAccessRecord reuse the slot checks without a delivery.
 */
#include "host/module_host.h"

#include <cstring>

#include "host/host_platform.h"
#include "host/host_record.h"

namespace zevra::host {

namespace {

// Every byte of the record is checked after a call.
constexpr uint8_t kRecordFill = 0x5A;
constexpr uint8_t kGuardFill = 0xC3;
constexpr size_t kGuardBytes = 64;
// A nonzero start value tells a module that stores 0 as its result from one that stores nothing.
constexpr int16_t kResultFill = 0x2222;
constexpr int16_t kResultNeighbourFill = 0x1111;
constexpr intptr_t kDataSlotFill = 0x5EED;

struct RequestField {
    size_t offset;
    size_t size;
};

// The six fields a Start call requests with (and withdraws).
const RequestField kRequestFields[] = {
    {offsetof(FilterRecord, inRect), sizeof(Rect16)},      {offsetof(FilterRecord, inLoPlane), 2},
    {offsetof(FilterRecord, inHiPlane), 2},                {offsetof(FilterRecord, outRect), sizeof(Rect16)},
    {offsetof(FilterRecord, outLoPlane), 2},               {offsetof(FilterRecord, outHiPlane), 2},
};

// A field covers a half-open range: a 2-byte field at offset 30 claims bytes 30 and 31 but not 32.
bool IsRequestByte(size_t offset) {
    for (const RequestField& field : kRequestFields) {
        if (offset >= field.offset && offset < field.offset + field.size) return true;
    }
    return false;
}

// One delivered buffer: guard bytes, then the rows at the row stride (bottom-up
// for a negative stride), then guard bytes.
struct DeliveredBuffer {
    std::vector<uint8_t> storage;
    // Points into storage. Moving the buffer keeps it valid, as the vector's heap block moves
    // along, but a copied buffer would still point into the source's block.
    uint8_t* firstRow = nullptr;
    int32_t rowBytes = 0;
};

// Four rows at a requested stride of -20 take 64 + 80 + 64 = 208 bytes; row 0 starts at 64 + 60 =
// 124 and row 3 at 64.
DeliveredBuffer MakeBuffer(int rows, int32_t tightRowBytes, int32_t requestedRowBytes) {
    DeliveredBuffer buffer;
    buffer.rowBytes = requestedRowBytes != 0 ? requestedRowBytes : tightRowBytes;
    const size_t stride = static_cast<size_t>(buffer.rowBytes < 0 ? -static_cast<int64_t>(buffer.rowBytes)
                                                                  : buffer.rowBytes);
    buffer.storage.assign(2 * kGuardBytes + stride * static_cast<size_t>(rows), kGuardFill);
    uint8_t* area = buffer.storage.data() + kGuardBytes;
    buffer.firstRow = buffer.rowBytes < 0 ? area + stride * static_cast<size_t>(rows - 1) : area;
    // A bottom-up buffer without rows has no last row to start from, so it starts at the area like
    // a top-down one.
    if (rows == 0) buffer.firstRow = area;
    return buffer;
}

uint8_t* RowOf(const DeliveredBuffer& buffer, int row) {
    return buffer.firstRow + static_cast<ptrdiff_t>(row) * buffer.rowBytes;
}

void CopyIn(const DeliveredBuffer& buffer, int rows, size_t tightRowBytes, const uint8_t* tight) {
    if (tightRowBytes == 0) return;  // memcpy takes no null pointer, even for no bytes
    for (int r = 0; r < rows; ++r) std::memcpy(RowOf(buffer, r), tight + static_cast<size_t>(r) * tightRowBytes, tightRowBytes);
}

std::vector<uint8_t> CopyOut(const DeliveredBuffer& buffer, int rows, size_t tightRowBytes) {
    std::vector<uint8_t> tight(static_cast<size_t>(rows) * tightRowBytes);
    if (tightRowBytes == 0) return tight;
    for (int r = 0; r < rows; ++r) std::memcpy(tight.data() + static_cast<size_t>(r) * tightRowBytes, RowOf(buffer, r), tightRowBytes);
    return tight;
}

bool GuardsIntact(const DeliveredBuffer& buffer, int rows, size_t tightRowBytes) {
    // Works on a copy in which the sample bytes of each row are set to the guard value; one test
    // of all bytes then covers the guards and the padding between rows. With 16 sample bytes at a
    // stride of 20, that includes 4 padding bytes per row.
    std::vector<uint8_t> copy = buffer.storage;
    for (int r = 0; r < rows; ++r) {
        const size_t start = static_cast<size_t>(RowOf(buffer, r) - buffer.storage.data());
        std::memset(copy.data() + start, kGuardFill, tightRowBytes);
    }
    for (uint8_t byte : copy) {
        if (byte != kGuardFill) return false;
    }
    return true;
}

std::vector<uint8_t> HostPattern(size_t count) {
    std::vector<uint8_t> pattern(count);
    // A fixed seed makes each run deliver the same samples. The top byte is used because the low
    // bits of such a generator repeat after a short period.
    uint32_t state = 0x12345678u;
    for (uint8_t& byte : pattern) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(state >> 24);
    }
    return pattern;
}

// The Start call in progress; advanceState takes no argument, so it finds the
// call here, as a host finds its own state.
struct StartCall {
    const Delivery* delivery = nullptr;
    std::vector<uint8_t>* record = nullptr;
    StartOutcome* outcome = nullptr;
    std::vector<uint8_t> recordBeforeCall;
    // Stays empty until advanceState is called, which is how FinishStart chooses its comparison.
    std::vector<uint8_t> recordAfterDelivery;
    DeliveredBuffer input;
    DeliveredBuffer output;
    std::vector<uint8_t> inputStorageAtDelivery;
    int rows = 0;
    int columns = 0;
    size_t tightRowBytes = 0;
    bool delivered = false;
};

// Null except while RunStart is inside the module. It points at a local of RunStart, so it must be
// cleared before that returns.
StartCall* gStartCall = nullptr;
int gAdvanceCalls = 0;

// Sizes both buffers from inRect and the input planes as the module left them in the record; the
// output request is not consulted.
void Deliver(StartCall& call) {
    FilterRecord& record = RecordOf(*call.record);
    const Rect16 area = record.inRect;
    // Both ends count: planes 0 to 3 give 4, and a range of 0 to -1 gives 0.
    const int planes = record.inHiPlane - record.inLoPlane + 1;
    call.rows = std::max(0, static_cast<int>(static_cast<int16_t>(area.bottom - area.top)));
    call.columns = std::max(0, static_cast<int>(static_cast<int16_t>(area.right - area.left)));
    call.tightRowBytes = static_cast<size_t>(call.columns) * static_cast<size_t>(std::max(planes, 0)) *
                         BytesPerSample(call.delivery->depth);
    const int32_t tight = static_cast<int32_t>(call.tightRowBytes);
    call.input = MakeBuffer(call.rows, tight, call.delivery->inRowBytes);
    call.output = MakeBuffer(call.rows, tight, call.delivery->outRowBytes);
    std::vector<uint8_t> samples = call.delivery->input;
    // Input that is too short is filled up with zeros and a surplus is cut off, so CopyIn can read
    // the full area.
    samples.resize(static_cast<size_t>(call.rows) * call.tightRowBytes, 0);
    if (call.delivery->input.empty()) samples = HostPattern(static_cast<size_t>(call.rows) * call.tightRowBytes);
    CopyIn(call.input, call.rows, call.tightRowBytes, samples.data());
    if (call.delivery->outputFill) {
        for (int r = 0; r < call.rows; ++r) std::memset(RowOf(call.output, r), *call.delivery->outputFill, call.tightRowBytes);
    } else {
        CopyIn(call.output, call.rows, call.tightRowBytes, samples.data());
    }
    record.inData = call.input.firstRow;
    record.inRowBytes = call.input.rowBytes;
    record.outData = call.output.firstRow;
    record.outRowBytes = call.output.rowBytes;
    // Taken after the samples are copied in, so the later comparison shows only what was written
    // after delivery.
    call.inputStorageAtDelivery = call.input.storage;
    call.delivered = true;
}

// Declared with a 32-bit result: the modules must look at its low 16 bits only.
int32_t HostAdvanceState() {
    // Counted even when no Start call is in progress, so RunSelector can report the call. The
    // module then gets -1, whose low 16 bits are not zero.
    ++gAdvanceCalls;
    StartCall* call = gStartCall;
    if (call == nullptr) return -1;
    std::memcpy(&call->outcome->recordAtAdvance, call->record->data(), sizeof(FilterRecord));
    // Checked before Deliver runs, because the host's own writes to the data pointers and strides
    // would count as differences.
    call->outcome->recordOutsideFieldsUntouched = DiffersOnlyInRequestFields(call->recordBeforeCall, *call->record);
    const uint32_t result = call->delivery->advanceResult;
    // Only the low half decides: 0x00010000 delivers, 0x00000001 does not.
    if ((result & 0xFFFFu) == 0) Deliver(*call);
    call->recordAfterDelivery = *call->record;
    return static_cast<int32_t>(result);
}

AdvanceStateProc HostAdvanceStateProc() {
    return reinterpret_cast<AdvanceStateProc>(reinterpret_cast<void*>(HostAdvanceState));
}

std::vector<uint8_t> NewRecord(const Delivery& delivery) {
    const RecordImage image{delivery.imageMode, delivery.depth, delivery.planes, delivery.filterRect};
    return NewHostRecord(image, kRecordFill, HostAdvanceStateProc());
}

struct CallSlots {
    // The module gets the address of the middle element, so a store wider than 16 bits spills into
    // a neighbour.
    int16_t result[3] = {kResultNeighbourFill, kResultFill, kResultNeighbourFill};
    intptr_t data = kDataSlotFill;
};

void RecordSlotChecks(const CallSlots& slots, bool& resultNeighboursUntouched, bool& dataSlotUntouched) {
    resultNeighboursUntouched = slots.result[0] == kResultNeighbourFill && slots.result[2] == kResultNeighbourFill;
    dataSlotUntouched = slots.data == kDataSlotFill;
}

// Compares in two stretches, up to the advanceState call and from delivery to the return, which
// leaves out the host's own changes in between. Without an advanceState call, one comparison
// covers the whole run.
void FinishStart(StartCall& call, StartOutcome& outcome, const std::vector<uint8_t>& record) {
    std::memcpy(&outcome.recordAfter, record.data(), sizeof(FilterRecord));
    if (!call.recordAfterDelivery.empty()) {
        outcome.recordOutsideFieldsUntouched =
            outcome.recordOutsideFieldsUntouched && DiffersOnlyInRequestFields(call.recordAfterDelivery, record);
    } else {
        outcome.recordOutsideFieldsUntouched = DiffersOnlyInRequestFields(call.recordBeforeCall, record);
    }
    if (!call.delivered) return;
    outcome.rows = call.rows;
    outcome.columns = call.columns;
    outcome.output = CopyOut(call.output, call.rows, call.tightRowBytes);
    outcome.input = CopyOut(call.input, call.rows, call.tightRowBytes);
    outcome.inputUntouched = call.input.storage == call.inputStorageAtDelivery;
    outcome.guardBytesUntouched = GuardsIntact(call.output, call.rows, call.tightRowBytes) &&
                                  GuardsIntact(call.input, call.rows, call.tightRowBytes);
}

}  // namespace

bool DiffersOnlyInRequestFields(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after) {
    if (before.size() != after.size()) return false;
    for (size_t i = 0; i < before.size(); ++i) {
        if (before[i] != after[i] && !IsRequestByte(i)) return false;
    }
    return true;
}

size_t BytesPerSample(int32_t depth) { return depth == 16 ? 2 : 1; }

// Counts samples, not bytes: the default 4 by 4 rectangle with 4 planes gives 64, which take 128
// bytes at depth 16.
size_t SampleCount(const Delivery& delivery) {
    const int rows = std::max(0, static_cast<int>(static_cast<int16_t>(delivery.filterRect.bottom - delivery.filterRect.top)));
    const int columns = std::max(0, static_cast<int>(static_cast<int16_t>(delivery.filterRect.right - delivery.filterRect.left)));
    return static_cast<size_t>(rows) * static_cast<size_t>(columns) * static_cast<size_t>(std::max<int>(delivery.planes, 0));
}

StartOutcome RunStart(const LoadedModule& module, const Delivery& delivery) {
    StartOutcome outcome;
    std::vector<uint8_t> record = NewRecord(delivery);
    StartCall call;
    call.delivery = &delivery;
    call.record = &record;
    call.outcome = &outcome;
    call.recordBeforeCall = record;
    gStartCall = &call;
    gAdvanceCalls = 0;
    CallSlots slots;
    CallPluginMain(module.pluginMain, filterSelectorStart, record.data(), &slots.data, &slots.result[1]);
    gStartCall = nullptr;
    outcome.result = slots.result[1];
    outcome.advanceStateCalls = gAdvanceCalls;
    RecordSlotChecks(slots, outcome.resultNeighboursUntouched, outcome.dataSlotUntouched);
    FinishStart(call, outcome, record);
    return outcome;
}

SelectorOutcome RunSelector(const LoadedModule& module, int16_t selector) {
    SelectorOutcome outcome;
    Delivery delivery;
    std::vector<uint8_t> record = NewRecord(delivery);
    const std::vector<uint8_t> before = record;
    gAdvanceCalls = 0;
    CallSlots slots;
    // gStartCall is null here, so advanceState delivers nothing and leaves the record alone; the
    // whole record can be compared byte for byte.
    CallPluginMain(module.pluginMain, selector, record.data(), &slots.data, &slots.result[1]);
    outcome.recordUntouched = record == before;
    outcome.resultUntouched = slots.result[1] == kResultFill;
    bool neighbours = true;
    RecordSlotChecks(slots, neighbours, outcome.dataSlotUntouched);
    outcome.resultUntouched = outcome.resultUntouched && neighbours;
    outcome.advanceStateCalls = gAdvanceCalls;
    return outcome;
}

SelectorOutcome RunAboutWithNoAccessRecord(const LoadedModule& module) {
    SelectorOutcome outcome;
    void* page = AllocateNoAccessPage();
    CallSlots slots;
    // An access to the record faults, so coming back at all shows that the module left it alone;
    // recordUntouched just keeps its initial true.
    CallPluginMain(module.pluginMain, filterSelectorAbout, page, &slots.data, &slots.result[1]);
    FreeNoAccessPage(page);
    bool neighbours = true;
    RecordSlotChecks(slots, neighbours, outcome.dataSlotUntouched);
    outcome.resultUntouched = slots.result[1] == kResultFill && neighbours;
    return outcome;
}

}  // namespace zevra::host
