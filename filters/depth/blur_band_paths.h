// The ways BlurBand can run, all writing the same bytes: the plain kernel,
// which follows the gather step by step, and the vector kernels. BlurBand8 and
// BlurBand16 take the best path the processor offers; the tests reach each
// path here.
#pragma once

#include <cstdint>

#include "shell/image_buffers.h"
#include "filters/depth/blur_strength.h"
#include "filters/depth/depth_tables.h"
#include "platform/thread_stack.h"

namespace zevra {

enum class BlurPath : int32_t {
    Plain,  // one neighbour at a time; a small stack frame
    Sse2,   // vector kernel on SSE2
    Avx2,   // vector kernel on AVX2
};

// The vector kernels keep their weight tables and converted samples on the
// stack of the thread that runs them: at most this much, with the tables and
// frames of the band worker around them (a band measures about 480 KiB).
constexpr int32_t kVectorPathStackBytes = 512 * 1024;

bool BlurPathAvailable(BlurPath path);

// The fastest path this processor offers; chosen from CPUID on each call.
BlurPath BestBlurPath();

// The path for a thread whose stack stands as given: best where the stack's
// reserve holds kVectorPathStackBytes, the plain path (same bytes) where it
// is shorter.
BlurPath PathForStack(BlurPath best, const ThreadStack& stack);

// The path must be available.
void BlurBand8With(BlurPath path, const ImageBuffers& buffers, int16_t firstRow, int16_t endRow,
                   const BlurStrength& strength, const FalloffCurve& curve, const DistanceTable& distances);
void BlurBand16With(BlurPath path, const ImageBuffers& buffers, int16_t firstRow, int16_t endRow,
                    const BlurStrength& strength, const FalloffCurve& curve, const DistanceTable& distances);

}  // namespace zevra
