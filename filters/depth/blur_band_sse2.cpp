// The vector kernel on SSE2, which every processor the modules run on has:
// each pixel's four sums take two registers.
#define ZEVRA_GATHER_TARGET
#define ZEVRA_GATHER_VECTOR_BYTES 16
#include "filters/depth/gather/band_driver.h"
#include "filters/depth/blur_band_kernels.h"

namespace zevra {

namespace {

#if defined(__x86_64__)
using Sse2Block = BlockShape<1, 6, true>;  // 12 of the 16 registers hold sums
#else
using Sse2Block = BlockShape<1, 3>;  // 6 of the 8 registers hold sums
// For bands whose masks spread wide: lane blocks of one register's pixels.
using Sse2LaneBlock = BlockShape<1, 2, false, true>;
#endif

}  // namespace

void BlurBand8Sse2(const ImageBuffers& buffers, int16_t firstRow, int16_t endRow, const BlurStrength& strength,
                   const FalloffCurve& curve, const DistanceTable& distances) {
    GatherBand<1, Sse2Block>(buffers, firstRow, endRow, strength.radiusFactor8, curve, distances);
}

void BlurBand16Sse2(const ImageBuffers& buffers, int16_t firstRow, int16_t endRow, const BlurStrength& strength,
                    const FalloffCurve& curve, const DistanceTable& distances) {
#if !defined(__x86_64__)
    if (MasksMostlySpreadWide<2>(buffers, firstRow, endRow)) {
        GatherBand<2, Sse2LaneBlock>(buffers, firstRow, endRow, strength.radiusFactor16, curve, distances);
        return;
    }
#endif
    GatherBand<2, Sse2Block>(buffers, firstRow, endRow, strength.radiusFactor16, curve, distances);
}

}  // namespace zevra
