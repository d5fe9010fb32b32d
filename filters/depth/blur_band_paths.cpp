// The one place where a path is chosen.
#include "filters/depth/blur_band_paths.h"

#include "filters/depth/blur_band.h"
#include "filters/depth/blur_band_kernels.h"
#include "filters/depth/cpu_features.h"

namespace zevra {

// Matches the blur kernels to what the processor reports and to the stack a thread has left.
// BlurBand8 and BlurBand16 ask BestBlurPath on every call, then hand over to the matching With
// function. The With functions run the path they are given without checking it, so a caller naming
// one must know that the processor supports it.
bool BlurPathAvailable(BlurPath path) {
    const CpuFeatures features = ReadCpuFeatures();
    switch (path) {
        case BlurPath::Plain: return true;
        case BlurPath::Sse2: return features.sse2;
        case BlurPath::Avx2: return features.avx2;
    }
    return false;
}

BlurPath BestBlurPath() {
    const CpuFeatures features = ReadCpuFeatures();
    // Widest first: processors with AVX2 also have SSE2, so testing sse2 earlier would keep Avx2
    // from being chosen.
    if (features.avx2) return BlurPath::Avx2;
    if (features.sse2) return BlurPath::Sse2;
    return BlurPath::Plain;
}

BlurPath PathForStack(BlurPath best, const ThreadStack& stack) {
    // A reserve of exactly kVectorPathStackBytes still keeps best; one byte less gives Plain.
    if (StackReserveLeft(stack) < static_cast<uintptr_t>(kVectorPathStackBytes)) return BlurPath::Plain;
    return best;
}

void BlurBand8With(BlurPath path, const ImageBuffers& buffers, int16_t firstRow, int16_t endRow,
                   const BlurStrength& strength, const FalloffCurve& curve, const DistanceTable& distances) {
    // A value outside the three enumerators matches no case, so no kernel runs and the caller gets
    // no sign of it.
    switch (path) {
        case BlurPath::Plain: BlurBand8Plain(buffers, firstRow, endRow, strength, curve, distances); return;
        case BlurPath::Sse2: BlurBand8Sse2(buffers, firstRow, endRow, strength, curve, distances); return;
        case BlurPath::Avx2: BlurBand8Avx2(buffers, firstRow, endRow, strength, curve, distances); return;
    }
}

void BlurBand16With(BlurPath path, const ImageBuffers& buffers, int16_t firstRow, int16_t endRow,
                    const BlurStrength& strength, const FalloffCurve& curve, const DistanceTable& distances) {
    switch (path) {
        case BlurPath::Plain: BlurBand16Plain(buffers, firstRow, endRow, strength, curve, distances); return;
        case BlurPath::Sse2: BlurBand16Sse2(buffers, firstRow, endRow, strength, curve, distances); return;
        case BlurPath::Avx2: BlurBand16Avx2(buffers, firstRow, endRow, strength, curve, distances); return;
    }
}

void BlurBand8(const ImageBuffers& buffers, int16_t firstRow, int16_t endRow, const BlurStrength& strength,
               const FalloffCurve& curve, const DistanceTable& distances) {
    BlurBand8With(BestBlurPath(), buffers, firstRow, endRow, strength, curve, distances);
}

void BlurBand16(const ImageBuffers& buffers, int16_t firstRow, int16_t endRow, const BlurStrength& strength,
                const FalloffCurve& curve, const DistanceTable& distances) {
    // The features are read again for each band; a caller with many bands can fetch the path once
    // and use BlurBand16With.
    BlurBand16With(BestBlurPath(), buffers, firstRow, endRow, strength, curve, distances);
}

}  // namespace zevra
