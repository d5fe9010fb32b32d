// For the tests alone (zevra_depth_kernel_faults): the shipped vector kernels,
// compiled a second time from their own sources with a fault built in on
// purpose. Their outputs must differ from the oracle's, or the identity tests
// could not tell a faulty kernel from a right one.
#pragma once

#include <cstdint>

#include "filters/depth/blur_strength.h"
#include "filters/depth/depth_tables.h"
#include "shell/image_buffers.h"

namespace zevra {

// The right half of every window row summed before the left.
void ReorderedBlurBand8Sse2(const ImageBuffers& buffers, int16_t firstRow, int16_t endRow,
                            const BlurStrength& strength, const FalloffCurve& curve, const DistanceTable& distances);
void ReorderedBlurBand16Sse2(const ImageBuffers& buffers, int16_t firstRow, int16_t endRow,
                             const BlurStrength& strength, const FalloffCurve& curve, const DistanceTable& distances);
void ReorderedBlurBand8Avx2(const ImageBuffers& buffers, int16_t firstRow, int16_t endRow,
                            const BlurStrength& strength, const FalloffCurve& curve, const DistanceTable& distances);
void ReorderedBlurBand16Avx2(const ImageBuffers& buffers, int16_t firstRow, int16_t endRow,
                             const BlurStrength& strength, const FalloffCurve& curve, const DistanceTable& distances);

// Built with FMA and -ffp-contract=fast, and the radius (F - m) * f + 1
// rounded once, as a fused multiply-add. Its sums come out the same as without
// FMA, since every product of a whole sample and a single-precision weight is
// exact in double precision, and the shipped source keeps the radius's
// product apart: what an FMA build can change is a radius rounded once.
void FusedBlurBand8Avx2(const ImageBuffers& buffers, int16_t firstRow, int16_t endRow, const BlurStrength& strength,
                        const FalloffCurve& curve, const DistanceTable& distances);
void FusedBlurBand16Avx2(const ImageBuffers& buffers, int16_t firstRow, int16_t endRow,
                         const BlurStrength& strength, const FalloffCurve& curve, const DistanceTable& distances);

}  // namespace zevra
