// The shipped vector kernels, compiled a second time into the tests with a
// fault built in on purpose: their outputs must differ from the oracle's, or
// the identity tests could not tell a faulty kernel from a right one.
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
// rounded once, as a fused multiply-add.
void FusedBlurBand8Avx2(const ImageBuffers& buffers, int16_t firstRow, int16_t endRow, const BlurStrength& strength,
                        const FalloffCurve& curve, const DistanceTable& distances);
void FusedBlurBand16Avx2(const ImageBuffers& buffers, int16_t firstRow, int16_t endRow,
                         const BlurStrength& strength, const FalloffCurve& curve, const DistanceTable& distances);

}  // namespace zevra
