/*
 * Cuts the rows into bands and blurs one band per call. Each call builds its own tables on its
 * stack, so concurrent bands share none. The pixel format then selects the gather.
 */
#include "filters/depth/depth_band.h"

#include "filters/depth/blur_band.h"
#include "filters/depth/blur_strength.h"
#include "filters/depth/depth_tables.h"

namespace zevra {

namespace {

// The gather steps by kDepthPlanes samples per pixel, so the plane count must match exactly.
bool IsRgbWithMask8(const ImageBuffers& buffers) {
    return buffers.imageMode == plugInModeRGBColor && buffers.depth == 8 && buffers.planes == kDepthPlanes;
}

bool IsRgbWithMask16(const ImageBuffers& buffers) {
    return buffers.imageMode == plugInModeRGB48 && buffers.depth == 16 && buffers.planes == kDepthPlanes;
}

}  // namespace

BandRows BandRowsOf(int16_t rows, int32_t bandIndex) {
    const int16_t quarter = static_cast<int16_t>(rows >> 2);
    BandRows band;
    band.firstRow = static_cast<int16_t>(quarter * bandIndex);
    // With 10 rows the quarter is 2: bands 0-2, 2-4, 4-6 and 6-10.
    band.endRow = bandIndex == kBandCount - 1 ? rows : static_cast<int16_t>(quarter * (bandIndex + 1));
    return band;
}

void RunBand(const ImageBuffers& buffers, const BandRows& band, BlurPath path, const ModifierKeys& keys) {
    // The tables come first, whatever the format.
    FalloffCurve curve;
    BuildFalloffCurve(curve);
    const BlurStrength strength = SelectBlurStrength(keys);
    DistanceTable distances;
    // Needs the strength first: entries at or beyond its tableExtent stay uninitialised, so the
    // gather must use the same strength.
    BuildDistanceTable(distances, strength.tableExtent);

    if (IsRgbWithMask8(buffers)) {
        BlurBand8With(path, buffers, band.firstRow, band.endRow, strength, curve, distances);
    } else if (IsRgbWithMask16(buffers)) {
        BlurBand16With(path, buffers, band.firstRow, band.endRow, strength, curve, distances);
    }
}

}  // namespace zevra
