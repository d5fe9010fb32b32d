// The module's AVX2 kernel, from its own source, with the right half of each
// window row summed first.
#define ZEVRA_GATHER_RIGHT_HALF_FIRST
#define BlurBand8Avx2 ReorderedBlurBand8Avx2
#define BlurBand16Avx2 ReorderedBlurBand16Avx2
#include "tests/unit/depth_gather_variants.h"
#include "filters/depth/blur_band_avx2.cpp"
