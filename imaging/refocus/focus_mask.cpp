/*
 * Turns depth samples into nearness, from 0 at the far distance to 1 at the near one, and nearness
 * into a mask that shows what is in focus. An image becomes a NearnessMap at its own size, and
 * StretchedNearness reads that map at the picture's size, computing each pixel when asked.
 * FocusAtPoint picks a focus from that view, and FocusMask grades each pixel by how far its
 * nearness lies from the focus band.
 */
#include "imaging/refocus/focus_mask.h"

#include <algorithm>
#include <cmath>

#include "imaging/host_scale.h"

namespace zevra::imaging {

// Linear in 1/z, as defocus is. With near 1 and far 4, z = 2 gives (0.5 - 0.25) / (1 - 0.25),
// about 0.333. The two distances must differ and none of the three may be zero; a z outside them
// is clamped to an end.
double NearnessOfDistance(double z, double near, double far) {
    const double u = (1.0 / z - 1.0 / far) / (1.0 / near - 1.0 / far);
    return std::clamp(u, 0.0, 1.0);
}

double NearnessOfSample(double sample, const DepthDecoding& decoding) {
    const double s = std::clamp(sample, 0.0, 1.0);
    switch (decoding.encoding) {
        case DepthEncoding::BrightIsNear:
            return s;
        case DepthEncoding::FarIsBright:
        case DepthEncoding::RangeInverse:
            return 1.0 - s;
        case DepthEncoding::RangeLinear:
        case DepthEncoding::UniformZ:
            // The sample is linear in distance, so it becomes a distance first: with near 1 and
            // far 4, a sample of 1/3 is z = 2 and nearness 0.333, not 2/3.
            return NearnessOfDistance(decoding.near + s * (decoding.far - decoding.near), decoding.near, decoding.far);
    }
    return s;
}

NearnessMap NearnessFromImage(const RasterImage& depthImage, const DepthDecoding& decoding) {
    NearnessMap map;
    map.width = depthImage.width;
    map.height = depthImage.height;
    const size_t pixels = static_cast<size_t>(map.width) * static_cast<size_t>(map.height);
    map.u.resize(pixels);
    const size_t channels = static_cast<size_t>(depthImage.Channels());
    const double fullScale = depthImage.FullScale();
    for (size_t pixel = 0; pixel < pixels; ++pixel) {
        // Steps by whole pixels and reads the first channel of each.
        map.u[pixel] = NearnessOfSample(depthImage.Sample(pixel * channels) / fullScale, decoding);
    }
    return map;
}

std::vector<StretchedNearness::Tap> StretchedNearness::Taps(int source, int target) {
    std::vector<Tap> taps(static_cast<size_t>(target));
    const double step = static_cast<double>(source) / static_cast<double>(target);
    for (int i = 0; i < target; ++i) {
        // Lines up pixel centres, not corners, and holds the ends. From 2 samples to 4 pixels the
        // positions are -0.25, 0.25, 0.75 and 1.25, clamped to 0, 0.25, 0.75 and 1.
        const double position = std::clamp((i + 0.5) * step - 0.5, 0.0, static_cast<double>(source - 1));
        const int low = static_cast<int>(position);
        taps[static_cast<size_t>(i)] = {low, std::min(low + 1, source - 1), position - low};
    }
    return taps;
}

// Keeps a pointer to `map`, which must outlive this object. The taps are worked out once per
// column and row, so At has just the blending left to do.
StretchedNearness::StretchedNearness(const NearnessMap& map, int width, int height)
    : map_(&map), width_(width), height_(height), columns_(Taps(map.width, width)), rows_(Taps(map.height, height)) {}

double StretchedNearness::At(int x, int y) const {
    const Tap& column = columns_[static_cast<size_t>(x)];
    const Tap& row = rows_[static_cast<size_t>(y)];
    const NearnessMap& map = *map_;
    const double top = map.At(column.low, row.low) * (1.0 - column.fraction) + map.At(column.high, row.low) * column.fraction;
    const double bottom =
        map.At(column.low, row.high) * (1.0 - column.fraction) + map.At(column.high, row.high) * column.fraction;
    return top * (1.0 - row.fraction) + bottom * row.fraction;
}

double FocusAtPoint(const StretchedNearness& nearness, int x, int y) {
    return FocusAtPoint({nearness.Width(), nearness.Height(), [&](int column, int row) { return nearness.At(column, row); }},
                        x, y);
}

double FocusAtPoint(const NearnessField& nearness, int x, int y) {
    constexpr int kReach = 4;  // 9 × 9 pixels
    std::vector<double> values;
    for (int row = std::max(0, y - kReach); row <= std::min(nearness.height - 1, y + kReach); ++row) {
        for (int column = std::max(0, x - kReach); column <= std::min(nearness.width - 1, x + kReach); ++column) {
            values.push_back(nearness.at(column, row));
        }
    }
    // The median, so a few stray samples don't shift the focus. The full window has 81 values and
    // takes index 40; a picture's corner has 25 and takes index 12. An even count takes the lower
    // middle one. The point must lie within the picture.
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>((values.size() - 1) / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

int MaskValue(double u, const FocusBand& band, int hostFullScale) {
    // Inside the band this is negative and clamps to full sharpness. With focus 0.5, inFocus 0.1
    // and fullBlurAt 0.2, u = 0.6 gives 0.25, so sharpness 0.75 and, of 255, the value 191.
    const double beyond = (std::fabs(u - band.focus) - band.inFocus / 2.0) / band.fullBlurAt;
    const double sharpness = 1.0 - std::clamp(beyond, 0.0, 1.0);
    return static_cast<int>(std::floor(hostFullScale * sharpness + 0.5));
}

RasterImage FocusMask(const StretchedNearness& nearness, const FocusBand& band, int bitDepth) {
    RasterImage mask = BlankImage(nearness.Width(), nearness.Height(), 1, false, bitDepth);
    const int hostFullScale = bitDepth == 16 ? kHostFullScale16 : 255;
    size_t index = 0;
    for (int y = 0; y < nearness.Height(); ++y) {
        for (int x = 0; x < nearness.Width(); ++x, ++index) {
            const int value = MaskValue(nearness.At(x, y), band, hostFullScale);
            // A 16-bit mask is rounded on the host's scale and then converted to the file's; an
            // 8-bit value is stored as it is.
            mask.SetSample(index, bitDepth == 16 ? HostToFile16(static_cast<uint16_t>(value))
                                                 : static_cast<uint16_t>(value));
        }
    }
    return mask;
}

}  // namespace zevra::imaging
