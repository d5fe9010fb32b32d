// The plain path: the gather step by step, one neighbour at a time, with a
// small stack frame. It is the shape every other path must match byte for
// byte, and the path of a band run on the host's own thread.
#include "filters/depth/blur_band.h"
#include "filters/depth/blur_band_kernels.h"

namespace zevra {

namespace {

// The two depths differ only in sample size and full scale. 16-bit samples are
// unsigned: the host delivers values up to 65535, and a mask above 32767 keeps
// the pixel sharp.
template <int32_t kBytesPerSample>
constexpr int32_t kFullScale = kBytesPerSample == 1 ? 255 : 32767;

template <int32_t kBytesPerSample>
int32_t LoadSample(const uint8_t* row, int32_t index) {
    if constexpr (kBytesPerSample == 1) {
        return row[index];
    } else {
        return LoadSample16(row + 2 * index);
    }
}

template <int32_t kBytesPerSample>
void StoreSample(uint8_t* row, int32_t index, int32_t value) {
    if constexpr (kBytesPerSample == 1) {
        row[index] = static_cast<uint8_t>(value);
    } else {
        StoreSample16(row + 2 * index, static_cast<uint16_t>(value));
    }
}

struct Accumulators {
    double weight;
    double sums[3];
};

int32_t Magnitude(int32_t offset) { return offset < 0 ? -offset : offset; }

// Every neighbour of (y, x) inside the rectangle and strictly within the
// radius, with its weight from the falloff curve. The order of the loops and
// of the additions is fixed: every build must produce the same sums.
template <int32_t kBytesPerSample>
Accumulators Gather(const ImageBuffers& buffers, int32_t y, int32_t x, double radius, int32_t halfSize,
                    const FalloffCurve& curve, const DistanceTable& distances) {
    Accumulators acc = {0.0, {0.0, 0.0, 0.0}};
    for (int32_t dy = -halfSize; dy <= halfSize; ++dy) {
        const int32_t ny = y + dy;
        for (int32_t dx = -halfSize; dx <= halfSize; ++dx) {
            const int32_t nx = x + dx;
            if (ny < 0 || ny >= buffers.rows || nx < 0 || nx >= buffers.columns) continue;
            const double distance = distances.entries[Magnitude(dy) * kDistanceTableSize + Magnitude(dx)];
            if (!(radius > distance)) continue;
            // distance < radius, so the step lies in 0 to 1023.
            const int32_t step = static_cast<int32_t>(distance / radius * 1024.0);
            const double weight = curve.entries[step];
            const uint8_t* neighbourRow = InputRow(buffers, ny);
            acc.weight = acc.weight + weight;
            for (int32_t c = 0; c < 3; ++c) {
                const double sample = static_cast<double>(LoadSample<kBytesPerSample>(neighbourRow, nx * kDepthPlanes + c));
                acc.sums[c] = acc.sums[c] + sample * weight;
            }
        }
    }
    return acc;
}

template <int32_t kBytesPerSample>
void BlurPixel(const ImageBuffers& buffers, int32_t y, int32_t x, double radiusFactor, const FalloffCurve& curve,
               const DistanceTable& distances) {
    const int32_t mask = LoadSample<kBytesPerSample>(InputRow(buffers, y), x * kDepthPlanes + 4);
    const double spread = static_cast<double>(kFullScale<kBytesPerSample> - mask) * radiusFactor;
    if (!(spread > 0.0)) return;  // sharp: the host's output pixel stays as it is
    const double radius = spread + 1.0;
    const int32_t halfSize = static_cast<int32_t>(radius + 0.5);
    const Accumulators acc = Gather<kBytesPerSample>(buffers, y, x, radius, halfSize, curve, distances);
    uint8_t* outRow = OutputRow(buffers, y);
    if (acc.weight > 0.0) {
        for (int32_t c = 0; c < 3; ++c) {
            StoreSample<kBytesPerSample>(outRow, x * kDepthPlanes + c, static_cast<int32_t>(acc.sums[c] / acc.weight));
        }
    }
    StoreSample<kBytesPerSample>(outRow, x * kDepthPlanes + 3, kFullScale<kBytesPerSample>);
}

template <int32_t kBytesPerSample>
void BlurRows(const ImageBuffers& buffers, int16_t firstRow, int16_t endRow, double radiusFactor,
              const FalloffCurve& curve, const DistanceTable& distances) {
    for (int32_t y = firstRow; y < endRow; ++y) {
        for (int32_t x = 0; x < buffers.columns; ++x) BlurPixel<kBytesPerSample>(buffers, y, x, radiusFactor, curve, distances);
    }
}

}  // namespace

void BlurBand8Plain(const ImageBuffers& buffers, int16_t firstRow, int16_t endRow, const BlurStrength& strength,
                    const FalloffCurve& curve, const DistanceTable& distances) {
    BlurRows<1>(buffers, firstRow, endRow, strength.radiusFactor8, curve, distances);
}

void BlurBand16Plain(const ImageBuffers& buffers, int16_t firstRow, int16_t endRow, const BlurStrength& strength,
                     const FalloffCurve& curve, const DistanceTable& distances) {
    BlurRows<2>(buffers, firstRow, endRow, strength.radiusFactor16, curve, distances);
}

}  // namespace zevra
