#include "imaging/refocus/depth_stretch.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "imaging/refocus/row_bands.h"

namespace zevra::imaging {

namespace {

constexpr double kUnknown = std::numeric_limits<double>::quiet_NaN();

size_t IndexOf(int x, int y, int width) {
    return static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
}

// The farther (smaller) of the nearness values that are known.
double Farther(double a, double b) {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return std::min(a, b);
}

// Fills the unknown runs of one line of `count` values `stride` apart; false
// when the line holds nothing known.
bool FillLine(double* first, int count, size_t stride) {
    auto at = [&](int i) -> double& { return first[static_cast<size_t>(i) * stride]; };
    bool anyKnown = false;
    int i = 0;
    while (i < count) {
        if (!std::isnan(at(i))) {
            anyKnown = true;
            ++i;
            continue;
        }
        const int start = i;
        while (i < count && std::isnan(at(i))) ++i;
        const double before = start > 0 ? at(start - 1) : kUnknown;
        const double after = i < count ? at(i) : kUnknown;
        const double fill = Farther(before, after);
        for (int j = start; j < i; ++j) at(j) = fill;
    }
    return anyKnown;
}

// ---- The stretch along the picture's edges ----------------------------------

// The brightness a pixel shows, 0..1 on the file's own (perceptual) scale,
// where edges look as the eye sees them.
float Brightness(const RasterImage& picture, size_t pixel) {
    const size_t channels = static_cast<size_t>(picture.Channels());
    const float scale = 1.0f / picture.FullScale();
    if (picture.colourChannels == 1) return picture.Sample(pixel * channels) * scale;
    return (0.2126f * picture.Sample(pixel * channels) + 0.7152f * picture.Sample(pixel * channels + 1) +
            0.0722f * picture.Sample(pixel * channels + 2)) *
           scale;
}

// Which map sample a picture pixel's centre falls in, along one axis.
int CoveringSample(int pixel, int pictureSize, int mapSize) {
    const long long covering = (2LL * pixel + 1) * mapSize / (2LL * pictureSize);
    return static_cast<int>(std::min<long long>(covering, mapSize - 1));
}

// The picture's mean brightness over each map sample's footprint, a band of
// map rows to each thread: the picture rows a map row covers follow each other.
std::vector<float> BrightnessUnderSamples(const NearnessMap& map, const RasterImage& picture, int threads) {
    std::vector<int> firstRow(static_cast<size_t>(map.height) + 1, picture.height);
    for (int y = picture.height - 1; y >= 0; --y) firstRow[static_cast<size_t>(CoveringSample(y, picture.height, map.height))] = y;
    for (int row = map.height - 1; row >= 0; --row) {
        firstRow[static_cast<size_t>(row)] = std::min(firstRow[static_cast<size_t>(row)], firstRow[static_cast<size_t>(row) + 1]);
    }
    std::vector<int> columnOf(static_cast<size_t>(picture.width));
    for (int x = 0; x < picture.width; ++x) columnOf[static_cast<size_t>(x)] = CoveringSample(x, picture.width, map.width);
    std::vector<float> means(map.u.size(), 0.0f);
    ForEachRow(map.height, threads, [&](int row) {
        std::vector<double> sums(static_cast<size_t>(map.width), 0.0);
        std::vector<int> counts(static_cast<size_t>(map.width), 0);
        for (int y = firstRow[static_cast<size_t>(row)]; y < firstRow[static_cast<size_t>(row) + 1]; ++y) {
            for (int x = 0; x < picture.width; ++x) {
                const auto column = static_cast<size_t>(columnOf[static_cast<size_t>(x)]);
                sums[column] += Brightness(picture, IndexOf(x, y, picture.width));
                ++counts[column];
            }
        }
        for (size_t column = 0; column < sums.size(); ++column) {
            means[IndexOf(static_cast<int>(column), row, map.width)] =
                counts[column] > 0 ? static_cast<float>(sums[column] / counts[column]) : 0.0f;
        }
    });
    return means;
}

// The 4 map samples around a pixel along one axis, with their weights by
// distance (a Gaussian of one map sample).
constexpr int kTaps = 4;
struct AxisTaps {
    std::array<int, kTaps> index;
    std::array<float, kTaps> weight;
};

std::vector<AxisTaps> TapsAlong(int pictureSize, int mapSize) {
    std::vector<AxisTaps> taps(static_cast<size_t>(pictureSize));
    const double step = static_cast<double>(mapSize) / pictureSize;
    for (int i = 0; i < pictureSize; ++i) {
        const double position = (i + 0.5) * step - 0.5;
        const int low = static_cast<int>(std::floor(position));
        AxisTaps& tap = taps[static_cast<size_t>(i)];
        for (int k = 0; k < kTaps; ++k) {
            const int sample = low - 1 + k;
            const double distance = position - sample;
            tap.index[static_cast<size_t>(k)] = std::clamp(sample, 0, mapSize - 1);
            tap.weight[static_cast<size_t>(k)] = static_cast<float>(std::exp(-0.5 * distance * distance));
        }
    }
    return taps;
}

// How much a sample counts by the brightness difference: a Gaussian of
// kBrightnessSpread, tabled at 1/1024 steps.
constexpr double kBrightnessSpread = 0.08;
constexpr int kRangeSteps = 1024;

std::vector<float> RangeWeights() {
    std::vector<float> weights(kRangeSteps + 1);
    for (int i = 0; i <= kRangeSteps; ++i) {
        const double difference = static_cast<double>(i) / kRangeSteps / kBrightnessSpread;
        weights[static_cast<size_t>(i)] = static_cast<float>(std::exp(-0.5 * difference * difference));
    }
    return weights;
}

std::vector<float> StretchBilinear(const NearnessMap& map, int width, int height, int threads) {
    std::vector<float> nearness(static_cast<size_t>(width) * static_cast<size_t>(height));
    const StretchedNearness stretched(map, width, height);
    ForEachRow(height, threads, [&](int y) {
        for (int x = 0; x < width; ++x) nearness[IndexOf(x, y, width)] = static_cast<float>(stretched.At(x, y));
    });
    return nearness;
}

}  // namespace

bool IsGrayInColour(const RasterImage& image) {
    if (image.colourChannels != 3) return false;
    const size_t pixels = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
    const auto channels = static_cast<size_t>(image.Channels());
    for (size_t pixel = 0; pixel < pixels; ++pixel) {
        const uint16_t red = image.Sample(pixel * channels);
        if (image.Sample(pixel * channels + 1) != red || image.Sample(pixel * channels + 2) != red) return false;
    }
    return true;
}

NearnessMap NearnessFromImage(const RasterImage& depthImage, const DepthDecoding& decoding,
                              std::optional<double> unknown) {
    NearnessMap map = NearnessFromImage(depthImage, decoding);
    if (!unknown) return map;
    const long marked = std::lround(*unknown * depthImage.FullScale());
    const auto channels = static_cast<size_t>(depthImage.Channels());
    for (size_t pixel = 0; pixel < map.u.size(); ++pixel) {
        if (depthImage.Sample(pixel * channels) == marked) map.u[pixel] = kUnknown;
    }
    return map;
}

bool HasUnknownDepth(const NearnessMap& map) {
    return std::any_of(map.u.begin(), map.u.end(), [](double u) { return std::isnan(u); });
}

bool FillUnknownDepth(NearnessMap& map) {
    std::vector<bool> rowKnown(static_cast<size_t>(map.height));
    bool anyKnown = false;
    for (int y = 0; y < map.height; ++y) {
        rowKnown[static_cast<size_t>(y)] = FillLine(&map.u[IndexOf(0, y, map.width)], map.width, 1);
        anyKnown = anyKnown || rowKnown[static_cast<size_t>(y)];
    }
    if (!anyKnown) return false;
    // Rows with nothing known are whole runs down each column, between rows now filled.
    for (int x = 0; x < map.width; ++x) FillLine(&map.u[IndexOf(x, 0, map.width)], map.height, static_cast<size_t>(map.width));
    return true;
}

const NearnessMap* WithKnownDepth(const NearnessMap& map, NearnessMap& filled) {
    if (!HasUnknownDepth(map)) return &map;
    filled = map;
    return FillUnknownDepth(filled) ? &filled : nullptr;
}

std::vector<float> StretchAlongEdges(const NearnessMap& map, const RasterImage& picture, int threads) {
    const int width = picture.width;
    const int height = picture.height;
    if (map.width >= width && map.height >= height) return StretchBilinear(map, width, height, threads);
    const std::vector<float> under = BrightnessUnderSamples(map, picture, threads);
    const std::vector<AxisTaps> columns = TapsAlong(width, map.width);
    const std::vector<AxisTaps> rows = TapsAlong(height, map.height);
    const std::vector<float> range = RangeWeights();
    std::vector<float> nearness(static_cast<size_t>(width) * static_cast<size_t>(height));
    ForEachRow(height, threads, [&](int y) {
        const AxisTaps& row = rows[static_cast<size_t>(y)];
        for (int x = 0; x < width; ++x) {
            const AxisTaps& column = columns[static_cast<size_t>(x)];
            const float own = Brightness(picture, IndexOf(x, y, width));
            double weighted = 0.0;
            double total = 0.0;
            double spatialWeighted = 0.0;
            double spatialTotal = 0.0;
            for (size_t j = 0; j < kTaps; ++j) {
                for (size_t i = 0; i < kTaps; ++i) {
                    const size_t sample = IndexOf(column.index[i], row.index[j], map.width);
                    const double spatial = column.weight[i] * row.weight[j];
                    const auto step = static_cast<int>(std::fabs(under[sample] - own) * kRangeSteps + 0.5f);
                    const double weight = spatial * range[static_cast<size_t>(std::min(step, kRangeSteps))];
                    weighted += weight * map.u[sample];
                    total += weight;
                    spatialWeighted += spatial * map.u[sample];
                    spatialTotal += spatial;
                }
            }
            // A pixel unlike every sample around it keeps the plain spatial blend.
            const double u = total > 1e-6 ? weighted / total : spatialWeighted / spatialTotal;
            nearness[IndexOf(x, y, width)] = static_cast<float>(u);
        }
    });
    return nearness;
}

}  // namespace zevra::imaging
