/*
 * Carries one Start call from the host's record to the bound module and back. RunFilterPass
 * requests the filter rectangle, lets advanceState deliver the buffers, passes a view of them to
 * pixelPass and empties the request. gFilterRecord must already point at the call's record; a host
 * error ends the pass before any pixel work.
 */
#include "shell/filter_pass.h"

#include "shell/module_binding.h"

namespace zevra {

FilterRecord* gFilterRecord = nullptr;

int16_t RectRows(const Rect16& rect) { return static_cast<int16_t>(rect.bottom - rect.top); }

int16_t RectColumns(const Rect16& rect) { return static_cast<int16_t>(rect.right - rect.left); }

void RequestWholeImage(FilterRecord* record, const Rect16& filterRect, int16_t planes) {
    // Plane bounds are inclusive: five planes are requested as 0 to 4.
    const int16_t lastPlane = static_cast<int16_t>(planes - 1);
    record->inRect = filterRect;
    record->outRect = filterRect;
    record->inLoPlane = 0;
    record->outLoPlane = 0;
    record->inHiPlane = lastPlane;
    record->outHiPlane = lastPlane;
}

void ReleaseRequest(FilterRecord* record) {
    const Rect16 empty = {0, 0, 0, 0};
    record->inRect = empty;
    record->outRect = empty;
}

ImageBuffers DeliveredBuffers(const FilterRecord* record, const Rect16& filterRect, int16_t planes) {
    ImageBuffers buffers;
    buffers.inData = static_cast<const uint8_t*>(record->inData);
    buffers.inRowBytes = record->inRowBytes;
    buffers.outData = static_cast<uint8_t*>(record->outData);
    buffers.outRowBytes = record->outRowBytes;
    buffers.rows = RectRows(filterRect);
    buffers.columns = RectColumns(filterRect);
    buffers.planes = planes;
    buffers.imageMode = record->imageMode;
    buffers.depth = record->depth;
    return buffers;
}

int16_t RunFilterPass() {
    FilterRecord* record = gFilterRecord;
    const int16_t planes = record->planes;
    // Copied before the host runs, so the request and the view use the same rectangle.
    const Rect16 filterRect = record->filterRect;
    RequestWholeImage(record, filterRect, planes);
    const int16_t result = record->advanceState();
    if (result != noErr) {
        // The request stays in place; the host's code goes back unchanged.
        if (kModuleBinding.deliveryFailureNotice != nullptr) kModuleBinding.deliveryFailureNotice();
        return result;
    }
    // The view is built after advanceState has succeeded, because that call is what delivers the
    // data pointers and row strides.
    kModuleBinding.pixelPass(DeliveredBuffers(record, filterRect, planes));
    ReleaseRequest(record);
    return noErr;
}

}  // namespace zevra
