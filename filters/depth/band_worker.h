// The thread procedure of Depth's band workers: the one piece of the filter
// that reads the host record.
#pragma once

#include "platform/platform.h"

namespace zevra {

// Its argument points to the band index. It reads the rectangle, format,
// buffers and strides from the host record of the Start call in progress,
// takes its own key snapshot and runs its band (filters/depth/depth_band.h).
// It always ends through _endthreadex(0), never by returning.
unsigned ZEVRA_THREAD_PROC BandWorker(void* bandIndex);

}  // namespace zevra
