// One horizontal band of the Depth filter: the worker that builds its own
// tables, reads the keys and blurs the band.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "band_split.h"
#include "blur_band_paths.h"

namespace zevra {

// A worker's whole job for one band, reading the rectangle, format, buffers
// and strides from the host record of the Start call in progress. A worker
// thread takes BestBlurPath() where its stack holds the vector scratch, and
// the plain path otherwise; the host's own thread, whose stack the module
// does not choose, the plain path.
void RunBand(int32_t bandIndex, BlurPath path);

// The thread procedure: its argument points to the band index. It always ends
// through _endthreadex(0), never by returning.
unsigned ZEVRA_THREAD_PROC BandWorker(void* bandIndex);

}  // namespace zevra
