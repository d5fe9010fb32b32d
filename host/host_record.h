// The record this host hands to a module: a block far larger than the fields
// the modules use (as editors hand over), with the fields of what is to be
// filtered set and the host's advanceState in place. Both kinds of Start call
// (module_host.h, in_place_start.h) build it here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "shell/filter_record.h"

namespace zevra::host {

constexpr size_t kRecordAllocation = 1024;

// The largest side of a filter rectangle: rows and columns are signed 16-bit
// values.
constexpr int kLargestSide = 32767;

// What the host says of the image before a Start call.
struct RecordImage {
    int16_t imageMode = plugInModeRGBColor;
    int32_t depth = 8;
    int16_t planes = 4;
    Rect16 filterRect = {0, 0, 0, 0};
};

// Every byte but the named fields holds `fill`.
std::vector<uint8_t> NewHostRecord(const RecordImage& image, uint8_t fill, AdvanceStateProc advanceState);

inline FilterRecord& RecordOf(std::vector<uint8_t>& bytes) { return *reinterpret_cast<FilterRecord*>(bytes.data()); }

}  // namespace zevra::host
