#include "filters/depth/depth_pixel_pass.h"

#include "filters/depth/band_worker.h"
#include "filters/depth/depth_band.h"
#include "platform/modifier_keys.h"
#include "platform/platform.h"

namespace zevra {

void DepthPixelPass(const ImageBuffers& buffers) {
    if (!(buffers.columns > 3 && buffers.rows > 3)) return;

    // Each worker gets a pointer to its own element, which outlives it.
    int32_t bandIndex[kBandCount];
    uintptr_t workers[kBandCount];
    for (int32_t i = 0; i < kBandCount; ++i) {
        bandIndex[i] = i;
        workers[i] = _beginthreadex(nullptr, 0, BandWorker, &bandIndex[i], 0, nullptr);
    }

    // A band whose thread could not start is blurred here on the host's
    // thread, so that a run reported as a success always writes every band.
    // Never through BandWorker: its _endthreadex would end the host's thread.
    // The plain path keeps the host's stack as the module found it: the
    // vector paths' scratch is for the workers' own stacks.
    for (int32_t i = 0; i < kBandCount; ++i) {
        if (workers[i] == 0) RunBand(buffers, BandRowsOf(buffers.rows, i), BlurPath::Plain, ReadModifierKeys());
    }

    for (int32_t i = 0; i < kBandCount; ++i) {
        if (workers[i] != 0) WaitForSingleObject(reinterpret_cast<HANDLE>(workers[i]), INFINITE);
    }
    for (int32_t i = 0; i < kBandCount; ++i) {
        if (workers[i] != 0) CloseHandle(reinterpret_cast<HANDLE>(workers[i]));
    }
}

}  // namespace zevra
