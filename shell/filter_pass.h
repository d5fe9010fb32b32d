// The whole-image pass every module runs for the host's Start call: one
// request for the whole filter rectangle with all planes, one delivery, one
// pixel pass, then the request is withdrawn.
#pragma once

#include <cstdint>

#include "shell/filter_record.h"
#include "shell/image_buffers.h"

namespace zevra {

// The record of the call in progress. PluginMain sets it on every call; the
// Start handling and Depth's band workers read the record through it.
extern FilterRecord* gFilterRecord;

int16_t RunFilterPass();
void RequestWholeImage(FilterRecord* record, const Rect16& filterRect, int16_t planes);
void ReleaseRequest(FilterRecord* record);

// rows and columns are the signed 16-bit differences of the rectangle.
int16_t RectRows(const Rect16& rect);
int16_t RectColumns(const Rect16& rect);

// The view of the buffers the host has just delivered for filterRect.
ImageBuffers DeliveredBuffers(const FilterRecord* record, const Rect16& filterRect, int16_t planes);

}  // namespace zevra
