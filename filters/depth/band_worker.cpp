#include "band_worker.h"

#include "shell/filter_pass.h"
#include "blur_band.h"
#include "blur_band_paths.h"
#include "blur_strength.h"
#include "depth_tables.h"
#include "platform/modifier_keys.h"
#include "platform/thread_stack.h"

namespace zevra {

namespace {

bool IsRgbWithMask8(const ImageBuffers& buffers) {
    return buffers.imageMode == plugInModeRGBColor && buffers.depth == 8 && buffers.planes == kDepthPlanes;
}

bool IsRgbWithMask16(const ImageBuffers& buffers) {
    return buffers.imageMode == plugInModeRGB48 && buffers.depth == 16 && buffers.planes == kDepthPlanes;
}

}  // namespace

void RunBand(int32_t bandIndex, BlurPath path) {
    const FilterRecord* record = gFilterRecord;
    const Rect16 filterRect = record->filterRect;
    const ImageBuffers buffers = DeliveredBuffers(record, filterRect, record->planes);
    const BandRows band = BandRowsOf(buffers.rows, bandIndex);

    // The tables and the key snapshot come first, whatever the format.
    FalloffCurve curve;
    BuildFalloffCurve(curve);
    const BlurStrength strength = SelectBlurStrength(ReadModifierKeys());
    DistanceTable distances;
    BuildDistanceTable(distances, strength.tableExtent);

    if (IsRgbWithMask8(buffers)) {
        BlurBand8With(path, buffers, band.firstRow, band.endRow, strength, curve, distances);
    } else if (IsRgbWithMask16(buffers)) {
        BlurBand16With(path, buffers, band.firstRow, band.endRow, strength, curve, distances);
    }
}

unsigned ZEVRA_THREAD_PROC BandWorker(void* bandIndex) {
    // DepthPixelPass starts workers only for rectangles of more than 3 rows.
    // The host chose the worker's stack: the vector scratch only where it fits.
    RunBand(*static_cast<const int32_t*>(bandIndex), PathForStack(BestBlurPath(), CurrentThreadStack()));
    _endthreadex(0);
    return 0;  // not reached: _endthreadex ends the thread
}

}  // namespace zevra
