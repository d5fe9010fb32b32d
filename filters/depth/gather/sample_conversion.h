// Samples in and out: the input's rows converted to doubles once per strip,
// pixel by pixel (four lanes: red, green, blue, inside) or in planes of
// adjacent pixels, and the results stored at the sample size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "filters/depth/blur_band.h"
#include "filters/depth/gather/band_state.h"
#include "filters/depth/gather/lanes.h"
#include "shell/image_buffers.h"

namespace zevra {
namespace {

template <int32_t kBytesPerSample>
ZEVRA_GATHER_INLINE int32_t SampleAt(const uint8_t* row, int32_t index) {
    if constexpr (kBytesPerSample == 1) {
        return row[index];
    } else {
        return LoadSample16(row + 2 * index);
    }
}

template <int32_t kBytesPerSample>
ZEVRA_GATHER_INLINE void StoreAt(uint8_t* row, int32_t index, int32_t value) {
    if constexpr (kBytesPerSample == 1) {
        row[index] = static_cast<uint8_t>(value);
    } else {
        StoreSample16(row + 2 * index, static_cast<uint16_t>(value));
    }
}

// One pixel's red, green and blue as doubles, and 1.0 in the weight lane.
template <int32_t kBytesPerSample>
ZEVRA_GATHER_INLINE void ConvertPixel(const uint8_t* pixel, Lane* converted) {
#if ZEVRA_GATHER_VECTOR_BYTES == 32
    __m128i samples;
    if constexpr (kBytesPerSample == 1) {
        uint32_t bytes;
        std::memcpy(&bytes, pixel, sizeof bytes);  // red, green, blue, transparency
        samples = _mm_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int32_t>(bytes)));
    } else {
        samples = _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pixel)));
    }
    const __m256d lanes = _mm256_blend_pd(_mm256_cvtepi32_pd(samples), _mm256_set1_pd(1.0), 0x8);
    converted[0] = (Lane)lanes;  // the same doubles, as the generic vector type
#else
    const __m128i zero = _mm_setzero_si128();
    __m128i samples;
    if constexpr (kBytesPerSample == 1) {
        uint32_t bytes;
        std::memcpy(&bytes, pixel, sizeof bytes);
        samples = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int32_t>(bytes)), zero), zero);
    } else {
        samples = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pixel)), zero);
    }
    const __m128d redGreen = _mm_cvtepi32_pd(samples);
    const __m128d blueWeight = _mm_move_sd(_mm_set1_pd(1.0), _mm_cvtepi32_pd(_mm_shuffle_epi32(samples, 0xEE)));
    converted[0] = (Lane)redGreen;
    converted[1] = (Lane)blueWeight;
#endif
}

// Rows [top, end) of the input, columns [left, left + rowPixels): samples as
// doubles with 1.0 in the weight lane, all 0.0 outside the rectangle.
template <int32_t kBytesPerSample>
ZEVRA_GATHER_TARGET void ConvertRows(const ImageBuffers& buffers, Lane* chunk, int32_t top, int32_t end,
                                     int32_t left, int32_t rowPixels) {
    const int32_t insideFrom = left < 0 ? -left : 0;
    const int32_t insideEnd = buffers.columns - left < rowPixels ? buffers.columns - left : rowPixels;
    const Lane outside = {};
    for (int32_t y = top; y < end; ++y) {
        const uint8_t* input = InputRow(buffers, y);
        Lane* converted = chunk + static_cast<ptrdiff_t>(y - top) * rowPixels * kParts;
        for (int32_t p = 0; p < insideFrom * kParts; ++p) converted[p] = outside;
        for (int32_t p = insideFrom; p < insideEnd; ++p) {
            ConvertPixel<kBytesPerSample>(input + (left + p) * kDepthPlanes * kBytesPerSample, converted + p * kParts);
        }
        for (int32_t p = insideEnd * kParts; p < rowPixels * kParts; ++p) converted[p] = outside;
    }
}

// The same rows in planes: per row, every red sample, then every green, every
// blue, and the inside lanes, each a run of rowPixels doubles, so that one
// register takes one plane of adjacent pixels.
template <int32_t kBytesPerSample>
ZEVRA_GATHER_TARGET void ConvertPlanarRows(const ImageBuffers& buffers, AliasedDouble* chunk, int32_t top, int32_t end,
                                           int32_t left, int32_t rowPixels) {
    for (int32_t y = top; y < end; ++y) {
        const uint8_t* input = InputRow(buffers, y);
        AliasedDouble* planes = chunk + static_cast<ptrdiff_t>(y - top) * kPlanarPlanes * rowPixels;
        for (int32_t p = 0; p < rowPixels; ++p) {
            const int32_t x = left + p;
            const bool inside = x >= 0 && x < buffers.columns;
            for (int32_t c = 0; c < 3; ++c) {
                planes[c * rowPixels + p] =
                    inside ? static_cast<double>(SampleAt<kBytesPerSample>(input, x * kDepthPlanes + c)) : 0.0;
            }
            planes[3 * rowPixels + p] = inside ? 1.0 : 0.0;
        }
    }
}

template <int32_t kBytesPerSample>
ZEVRA_GATHER_TARGET void ConvertChunk(const ImageBuffers& buffers, Lane* chunk, bool planar, int32_t top, int32_t end,
                                      int32_t left, int32_t rowPixels) {
    if (planar) {
        ConvertPlanarRows<kBytesPerSample>(buffers, reinterpret_cast<AliasedDouble*>(chunk), top, end, left, rowPixels);
    } else {
        ConvertRows<kBytesPerSample>(buffers, chunk, top, end, left, rowPixels);
    }
}

}  // namespace
}  // namespace zevra
