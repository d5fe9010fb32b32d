// The module's AVX2 kernel, from its own source, built with FMA and
// -ffp-contract=fast (tests/unit/CMakeLists.txt): an FMA build. Its sums come
// out the same as without FMA, since every product of a whole sample and a
// single-precision weight is exact in double precision, and the shipped
// source keeps the radius's product apart (it is compared too). What an FMA
// build can change is a radius rounded once, so here it is.
#if !defined(__FMA__)
#error "This variant is built with -mfma."
#endif
#define ZEVRA_GATHER_FUSED_RADIUS
#define BlurBand8Avx2 FusedBlurBand8Avx2
#define BlurBand16Avx2 FusedBlurBand16Avx2
#include "tests/unit/depth_gather_variants.h"
#include "filters/depth/blur_band_avx2.cpp"
