// One horizontal band of the Depth filter: the split of the rectangle into
// four bands of rows, one per worker thread, and a band's whole job on the
// view of the delivered buffers.
#pragma once

#include <cstdint>

#include "filters/depth/blur_band_paths.h"
#include "platform/modifier_keys.h"
#include "shell/image_buffers.h"

namespace zevra {

constexpr int32_t kBandCount = 4;

struct BandRows {
    int16_t firstRow;
    int16_t endRow;  // exclusive
};

// Four bands of rows / 4 rows each; the last also takes the 0 to 3 rows left
// over. For rectangles of more than 3 rows.
BandRows BandRowsOf(int16_t rows, int32_t bandIndex);

// A worker's band: its tables built on the calling thread's stack, the
// strength from the keys of its own snapshot, then, for RGB with a layer mask
// at 8 or 16 bits, the gather over the band's rows; any other format is left
// alone. A worker thread takes BestBlurPath() where its stack holds the
// vector scratch, and the plain path otherwise; the host's own thread, whose
// stack the module does not choose, the plain path.
void RunBand(const ImageBuffers& buffers, const BandRows& band, BlurPath path, const ModifierKeys& keys);

}  // namespace zevra
