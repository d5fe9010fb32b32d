// The vector kernel on AVX2, for processors and systems that have it: each
// pixel's four sums take one register. The functions carry the instruction
// set themselves, so this file needs no compiler option of its own; FMA is
// not part of it, so no multiply and add are ever fused.
#define ZEVRA_GATHER_TARGET __attribute__((target("avx2")))
#define ZEVRA_GATHER_VECTOR_BYTES 32
#include "filters/depth/gather/band_driver.h"
#include "filters/depth/blur_band_kernels.h"

namespace zevra {

namespace {

#if defined(__x86_64__)
using Avx2Block = BlockShape<2, 4, true>;  // 8 of the 16 registers hold sums
#else
using Avx2Block = BlockShape<1, 6>;  // 6 of the 8 registers hold sums
// For bands whose masks spread wide: lane blocks of one register's pixels.
using Avx2LaneBlock = BlockShape<1, 4, false, true>;
#endif

}  // namespace

// The entry points carry no attribute: they are called from plain code, and
// only what they call runs AVX2 instructions.
void BlurBand8Avx2(const ImageBuffers& buffers, int16_t firstRow, int16_t endRow, const BlurStrength& strength,
                   const FalloffCurve& curve, const DistanceTable& distances) {
    GatherBand<1, Avx2Block>(buffers, firstRow, endRow, strength.radiusFactor8, curve, distances);
}

void BlurBand16Avx2(const ImageBuffers& buffers, int16_t firstRow, int16_t endRow, const BlurStrength& strength,
                    const FalloffCurve& curve, const DistanceTable& distances) {
#if !defined(__x86_64__)
    if (MasksMostlySpreadWide<2>(buffers, firstRow, endRow)) {
        GatherBand<2, Avx2LaneBlock>(buffers, firstRow, endRow, strength.radiusFactor16, curve, distances);
        return;
    }
#endif
    GatherBand<2, Avx2Block>(buffers, firstRow, endRow, strength.radiusFactor16, curve, distances);
}

}  // namespace zevra
