/*
 * Derives a band's half-open row range from its index alone.
 */
#include "band_split.h"

namespace zevra {

BandRows BandRowsOf(int16_t rows, int32_t bandIndex) {
    const int16_t quarter = static_cast<int16_t>(rows >> 2);
    BandRows band;
    band.firstRow = static_cast<int16_t>(quarter * bandIndex);
    // With 10 rows, band 3 runs 6 to 10.
    band.endRow = bandIndex == kBandCount - 1 ? rows : static_cast<int16_t>(quarter * (bandIndex + 1));
    return band;
}

}  // namespace zevra
