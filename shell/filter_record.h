// The host's filter record, laid out byte for byte as hosts pass it to 32-bit
// and to x86-64 modules. Only the fields the modules use are named; the rest
// of the record is kept as opaque bytes so that every named field sits at the
// host's offset. The record is packed: never take the address of a member.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shell/image_buffers.h"  // the image-mode codes of imageMode

namespace zevra {

// Top, left, bottom, right; bottom and right are exclusive.
struct Rect16 {
    int16_t top;
    int16_t left;
    int16_t bottom;
    int16_t right;
};
static_assert(sizeof(Rect16) == 8);

// The host's advanceState: no arguments, a 16-bit result of which only the low
// 16 bits count (hosts may leave garbage above them in the return register).
using AdvanceStateProc = int16_t (*)();

constexpr bool kPointers64 = sizeof(void*) == 8;

// Host offsets of the named fields, for the pointer size being compiled.
struct FilterRecordOffsets {
    size_t planes, filterRect, inRect, inLoPlane, inHiPlane, outRect, outLoPlane, outHiPlane;
    size_t inData, inRowBytes, outData, outRowBytes, imageMode, advanceState, depth;
};

constexpr FilterRecordOffsets kOffsets32 = {20, 22, 52, 60, 62, 64, 72, 74, 76, 80, 84, 88, 128, 224, 380};
constexpr FilterRecordOffsets kOffsets64 = {32, 34, 64, 72, 74, 76, 84, 86, 88, 96, 100, 108, 156, 280, 480};
constexpr FilterRecordOffsets kHostOffsets = kPointers64 ? kOffsets64 : kOffsets32;

#pragma pack(push, 1)
struct FilterRecord {
    uint8_t hostFieldsBeforePlanes[kHostOffsets.planes];
    int16_t planes;
    Rect16 filterRect;
    uint8_t hostFieldsBeforeInRect[kHostOffsets.inRect - kHostOffsets.filterRect - sizeof(Rect16)];
    Rect16 inRect;
    int16_t inLoPlane;
    int16_t inHiPlane;
    Rect16 outRect;
    int16_t outLoPlane;
    int16_t outHiPlane;
    const void* inData;
    int32_t inRowBytes;
    void* outData;
    int32_t outRowBytes;
    uint8_t hostFieldsBeforeImageMode[kHostOffsets.imageMode - kHostOffsets.outRowBytes - sizeof(int32_t)];
    int16_t imageMode;
    uint8_t hostFieldsBeforeAdvanceState[kHostOffsets.advanceState - kHostOffsets.imageMode - sizeof(int16_t)];
    AdvanceStateProc advanceState;
    uint8_t hostFieldsBeforeDepth[kHostOffsets.depth - kHostOffsets.advanceState - sizeof(AdvanceStateProc)];
    int32_t depth;
};
#pragma pack(pop)

#define ZEVRA_CHECK_OFFSET(field)                                                        \
    static_assert(offsetof(FilterRecord, field) == (kPointers64 ? kOffsets64.field : kOffsets32.field), \
                  "FilterRecord." #field " is not at the host's offset")

ZEVRA_CHECK_OFFSET(planes);
ZEVRA_CHECK_OFFSET(filterRect);
ZEVRA_CHECK_OFFSET(inRect);
ZEVRA_CHECK_OFFSET(inLoPlane);
ZEVRA_CHECK_OFFSET(inHiPlane);
ZEVRA_CHECK_OFFSET(outRect);
ZEVRA_CHECK_OFFSET(outLoPlane);
ZEVRA_CHECK_OFFSET(outHiPlane);
ZEVRA_CHECK_OFFSET(inData);
ZEVRA_CHECK_OFFSET(inRowBytes);
ZEVRA_CHECK_OFFSET(outData);
ZEVRA_CHECK_OFFSET(outRowBytes);
ZEVRA_CHECK_OFFSET(imageMode);
ZEVRA_CHECK_OFFSET(advanceState);
ZEVRA_CHECK_OFFSET(depth);
#undef ZEVRA_CHECK_OFFSET

// The x86-64 layout is packed to 4 bytes at most: outData is not 8-aligned.
static_assert(kOffsets64.outData == 100);
static_assert(sizeof(FilterRecord) == kHostOffsets.depth + sizeof(int32_t));

// Host selectors the modules answer.
constexpr int16_t filterSelectorAbout = 0;
constexpr int16_t filterSelectorStart = 3;

constexpr int16_t noErr = 0;

}  // namespace zevra
