// One Start call on buffers the caller owns: the host lends the caller's input
// and output rows to the module as they are, with no copies, guard bytes or
// record checks. For programs that filter whole photographs (the command-line
// tool), where RunStart's checked copies would multiply the memory a large
// image takes. The one-Start-call-at-a-time rule of module_host.h holds here
// too, across both kinds of call.
#pragma once

#include <cstdint>

#include "host/module_host.h"

namespace zevra::host {

struct InPlaceDelivery {
    int16_t imageMode = plugInModeRGBColor;
    int32_t depth = 8;
    int16_t planes = 4;
    Rect16 filterRect = {0, 0, 0, 0};
    // The filter rectangle's samples, planes interleaved, rows at the strides
    // given (16-bit samples little-endian). The module writes only the output.
    const uint8_t* input = nullptr;
    int32_t inRowBytes = 0;
    uint8_t* output = nullptr;
    int32_t outRowBytes = 0;
};

// advanceState's answer to any request but the whole filter rectangle with
// all planes, the only area this host has to lend.
constexpr int16_t kAreaNotOffered = -1;

struct InPlaceOutcome {
    int16_t result = 0;
    int advanceStateCalls = 0;
    bool delivered = false;  // advanceState lent the buffers at least once
};

InPlaceOutcome RunStartInPlace(const LoadedModule& module, const InPlaceDelivery& delivery);

}  // namespace zevra::host
