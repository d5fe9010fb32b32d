// The register type of the gather and its few operations. The file that
// includes the gather defines ZEVRA_GATHER_TARGET, the function attribute that
// picks the instruction set, and ZEVRA_GATHER_VECTOR_BYTES, the width of its
// registers (16 or 32). Everything in gather/ has internal linkage, so the
// copies built for different instruction sets never mix.
#pragma once

#include <immintrin.h>

#include <cstdint>

#if !defined(ZEVRA_GATHER_TARGET) || !defined(ZEVRA_GATHER_VECTOR_BYTES)
#error "Define ZEVRA_GATHER_TARGET and ZEVRA_GATHER_VECTOR_BYTES for the instruction set before including the gather."
#endif

// Inlined into its caller so that the accumulators stay in registers.
#define ZEVRA_GATHER_INLINE ZEVRA_GATHER_TARGET inline __attribute__((always_inline))
// The same for a lambda, which takes no instruction set from the function it
// stands in.
#define ZEVRA_GATHER_LAMBDA ZEVRA_GATHER_TARGET __attribute__((always_inline))

namespace zevra {
namespace {

// A register's worth of doubles. A pixel's four sums (or a neighbour's three
// samples and its inside lane) take kParts of them, in the order red, green,
// blue, weight. Vectors are never passed or returned by value, which would
// cross an ABI that differs between instruction sets.
typedef double Lane __attribute__((vector_size(ZEVRA_GATHER_VECTOR_BYTES)));
constexpr int32_t kLaneDoubles = ZEVRA_GATHER_VECTOR_BYTES / 8;
constexpr int32_t kParts = 4 / kLaneDoubles;

constexpr int32_t kWeightLane = 3;

// Planar rows share the chunk's storage with the vectors of the other layout:
// written as doubles that may alias them, read with unaligned vector loads.
typedef double AliasedDouble __attribute__((may_alias));
// Lane tables keep their weights as floats, the curve's own values, in the
// storage of the mask values' tables.
typedef float AliasedFloat __attribute__((may_alias));

ZEVRA_GATHER_INLINE Lane Broadcast(double value) {
#if ZEVRA_GATHER_VECTOR_BYTES == 32
    return Lane{value, value, value, value};
#else
    return Lane{value, value};
#endif
}

ZEVRA_GATHER_INLINE int32_t Magnitude(int32_t offset) { return offset < 0 ? -offset : offset; }

ZEVRA_GATHER_INLINE Lane LoadLane(const AliasedDouble* doubles) {
#if ZEVRA_GATHER_VECTOR_BYTES == 32
    return (Lane)_mm256_loadu_pd(const_cast<const double*>(doubles));
#else
    return (Lane)_mm_loadu_pd(const_cast<const double*>(doubles));
#endif
}

// kLaneDoubles floats widened to doubles: exact.
ZEVRA_GATHER_INLINE Lane LoadFloatLane(const AliasedFloat* floats) {
#if ZEVRA_GATHER_VECTOR_BYTES == 32
    return (Lane)_mm256_cvtps_pd(_mm_loadu_ps(const_cast<const float*>(floats)));
#else
    const __m128i two = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(const_cast<const float*>(floats)));
    return (Lane)_mm_cvtps_pd(_mm_castsi128_ps(two));
#endif
}

}  // namespace
}  // namespace zevra
