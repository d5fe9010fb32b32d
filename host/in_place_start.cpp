/*
 * Runs one Start call on the caller's own buffers. RunStartInPlace builds the record, publishes
 * the call through gInPlaceCall and enters the module; when the module calls advanceState,
 * InPlaceAdvanceState finds the call there and puts the buffer pointers and strides into the
 * record.
 */
#include "host/in_place_start.h"

#include <vector>

#include "host/host_platform.h"
#include "host/host_record.h"

namespace zevra::host {

namespace {

struct InPlaceCall {
    const InPlaceDelivery* delivery = nullptr;
    FilterRecord* record = nullptr;
    InPlaceOutcome* outcome = nullptr;
};

// advanceState takes no argument, so it finds the call in progress here.
InPlaceCall* gInPlaceCall = nullptr;

bool SameRect(const Rect16& a, const Rect16& b) {
    return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
}

bool AsksForWholeImage(const FilterRecord& record, const InPlaceDelivery& delivery) {
    const Rect16 inRect = record.inRect;
    const Rect16 outRect = record.outRect;
    // Plane numbers start at 0 and the high plane is included, so 4 planes are asked for as 0 to
    // 3.
    const int16_t lastPlane = static_cast<int16_t>(delivery.planes - 1);
    return SameRect(inRect, delivery.filterRect) && SameRect(outRect, delivery.filterRect) &&
           record.inLoPlane == 0 && record.outLoPlane == 0 && record.inHiPlane == lastPlane &&
           record.outHiPlane == lastPlane;
}

int16_t InPlaceAdvanceState() {
    InPlaceCall* call = gInPlaceCall;
    if (call == nullptr) return kAreaNotOffered;
    // Counted before the request is judged, so refused requests are included. A later refusal does
    // not take back delivered.
    ++call->outcome->advanceStateCalls;
    if (!AsksForWholeImage(*call->record, *call->delivery)) return kAreaNotOffered;
    call->record->inData = call->delivery->input;
    call->record->inRowBytes = call->delivery->inRowBytes;
    call->record->outData = call->delivery->output;
    call->record->outRowBytes = call->delivery->outRowBytes;
    call->outcome->delivered = true;
    return noErr;
}

}  // namespace

InPlaceOutcome RunStartInPlace(const LoadedModule& module, const InPlaceDelivery& delivery) {
    InPlaceOutcome outcome;
    const RecordImage image{delivery.imageMode, delivery.depth, delivery.planes, delivery.filterRect};
    std::vector<uint8_t> bytes = NewHostRecord(image, 0, InPlaceAdvanceState);
    FilterRecord* record = &RecordOf(bytes);
    InPlaceCall call{&delivery, record, &outcome};
    // The pointer leads to locals of this function, so it is cleared once the module returns; an
    // advanceState call after that is answered with kAreaNotOffered. A second call begun meanwhile
    // would replace it.
    gInPlaceCall = &call;
    intptr_t data = 0;
    int16_t result = 0;
    CallPluginMain(module.pluginMain, filterSelectorStart, bytes.data(), &data, &result);
    gInPlaceCall = nullptr;
    outcome.result = result;
    return outcome;
}

}  // namespace zevra::host
