// One horizontal band of the Depth filter: its rows, and the worker that
// builds its own tables, reads the keys and blurs the band.
#pragma once

#include <cstdint>

#include "shell/platform.h"
#include "blur_band_paths.h"

namespace zevra {

constexpr int32_t kBandCount = 4;

struct BandRows {
    int16_t firstRow;
    int16_t endRow;  // exclusive
};

// Four bands of rows / 4 rows each; the last also takes the 0 to 3 rows left
// over. For rectangles of more than 3 rows.
BandRows BandRowsOf(int16_t rows, int32_t bandIndex);

// A worker's whole job for one band, reading the rectangle, format, buffers
// and strides from the host record of the Start call in progress. A worker
// thread takes BestBlurPath(); the host's own thread, whose stack the module
// does not choose, the plain path.
void RunBand(int32_t bandIndex, BlurPath path);

// The thread procedure: its argument points to the band index. It always ends
// through _endthreadex(0), never by returning.
unsigned ZEVRA_THREAD_PROC BandWorker(void* bandIndex);

}  // namespace zevra
