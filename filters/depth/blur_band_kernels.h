// The kernels behind each BlurPath, all with BlurBand's own signature. Only
// the dispatch in blur_band_paths.cpp calls them.
#pragma once

#include <cstdint>

#include "shell/image_buffers.h"
#include "filters/depth/blur_strength.h"
#include "filters/depth/depth_tables.h"

namespace zevra {

// Declares six band kernels, an 8 and a 16 variant for each of the three paths. Their parameter
// lists are identical, so the dispatch can forward its arguments unchanged and only the function
// name differs. None takes a path or returns a status, so the choice must be settled before the
// call.
void BlurBand8Plain(const ImageBuffers& buffers, int16_t firstRow, int16_t endRow, const BlurStrength& strength,
                    const FalloffCurve& curve, const DistanceTable& distances);
void BlurBand16Plain(const ImageBuffers& buffers, int16_t firstRow, int16_t endRow, const BlurStrength& strength,
                     const FalloffCurve& curve, const DistanceTable& distances);
void BlurBand8Sse2(const ImageBuffers& buffers, int16_t firstRow, int16_t endRow, const BlurStrength& strength,
                   const FalloffCurve& curve, const DistanceTable& distances);
void BlurBand16Sse2(const ImageBuffers& buffers, int16_t firstRow, int16_t endRow, const BlurStrength& strength,
                    const FalloffCurve& curve, const DistanceTable& distances);
// The processor must support AVX2 before this is called; BlurPathAvailable(BlurPath::Avx2) answers
// that.
void BlurBand8Avx2(const ImageBuffers& buffers, int16_t firstRow, int16_t endRow, const BlurStrength& strength,
                   const FalloffCurve& curve, const DistanceTable& distances);
void BlurBand16Avx2(const ImageBuffers& buffers, int16_t firstRow, int16_t endRow, const BlurStrength& strength,
                    const FalloffCurve& curve, const DistanceTable& distances);

}  // namespace zevra
