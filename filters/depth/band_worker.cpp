#include "filters/depth/band_worker.h"

#include "filters/depth/depth_band.h"
#include "platform/modifier_keys.h"
#include "platform/thread_stack.h"
#include "shell/filter_pass.h"

namespace zevra {

unsigned ZEVRA_THREAD_PROC BandWorker(void* bandIndex) {
    // DepthPixelPass starts workers only for rectangles of more than 3 rows.
    const FilterRecord* record = gFilterRecord;
    const ImageBuffers buffers = DeliveredBuffers(record, record->filterRect, record->planes);
    const BandRows band = BandRowsOf(buffers.rows, *static_cast<const int32_t*>(bandIndex));
    // The host chose the worker's stack: the vector scratch only where it fits.
    const BlurPath path = PathForStack(BestBlurPath(), CurrentThreadStack());
    RunBand(buffers, band, path, ReadModifierKeys());
    _endthreadex(0);
    return 0;  // not reached: _endthreadex ends the thread
}

}  // namespace zevra
