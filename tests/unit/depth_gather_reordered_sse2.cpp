// The module's SSE2 kernel, from its own source, with the right half of each
// window row summed first.
#define ZEVRA_GATHER_RIGHT_HALF_FIRST
#define BlurBand8Sse2 ReorderedBlurBand8Sse2
#define BlurBand16Sse2 ReorderedBlurBand16Sse2
#include "tests/unit/depth_gather_variants.h"
#include "filters/depth/blur_band_sse2.cpp"
