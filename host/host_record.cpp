/*
 * Builds the record block for a Start call: filled first, then the known fields set over the
 * filling.
 */
#include "host/host_record.h"

namespace zevra::host {

// RecordOf views the block as a FilterRecord, so the record must fit.
static_assert(sizeof(FilterRecord) <= kRecordAllocation);

std::vector<uint8_t> NewHostRecord(const RecordImage& image, uint8_t fill, AdvanceStateProc advanceState) {
    std::vector<uint8_t> bytes(kRecordAllocation, fill);
    FilterRecord& record = RecordOf(bytes);
    record.planes = image.planes;
    record.filterRect = image.filterRect;
    record.imageMode = image.imageMode;
    record.depth = image.depth;
    record.advanceState = advanceState;
    return bytes;
}

}  // namespace zevra::host
