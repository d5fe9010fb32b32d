#include "imaging/refocus/depth_stretch.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "imaging/refocus/row_bands.h"
#include "imaging/thread_tasks.h"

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
// distance (a Gaussian of one map sample). `first` is the first sample before
// clamping at the map's border: pixels with the same first sample on both
// axes share their 4 x 4 samples.
constexpr int kTaps = 4;
constexpr size_t kWindow = kTaps * kTaps;
struct AxisTaps {
    int first;
    std::array<int, kTaps> index;
    std::array<float, kTaps> weight;
};

std::vector<AxisTaps> TapsAlong(int pictureSize, int mapSize) {
    std::vector<AxisTaps> taps(static_cast<size_t>(pictureSize));
    const double step = static_cast<double>(mapSize) / pictureSize;
    for (int i = 0; i < pictureSize; ++i) {
        const double position = (i + 0.5) * step - 0.5;
        AxisTaps& tap = taps[static_cast<size_t>(i)];
        tap.first = static_cast<int>(std::floor(position)) - 1;
        for (int k = 0; k < kTaps; ++k) {
            const int sample = tap.first + k;
            const double distance = position - sample;
            tap.index[static_cast<size_t>(k)] = std::clamp(sample, 0, mapSize - 1);
            tap.weight[static_cast<size_t>(k)] = static_cast<float>(std::exp(-0.5 * distance * distance));
        }
    }
    return taps;
}

// How much a sample counts by the brightness difference: a Gaussian of
// kBrightnessSpread, tabled at 1/1024 steps, above a floor, so that a pixel
// unlike every sample around it (a light, a thin line) weighs them by
// distance rather than following the one least unlike it, which along an
// edge is often a sample of both sides.
constexpr double kBrightnessSpread = 0.12;
constexpr double kUnlikeWeight = 0.05;
constexpr int kRangeSteps = 1024;

std::vector<float> RangeWeights() {
    std::vector<float> weights(kRangeSteps + 1);
    for (int i = 0; i <= kRangeSteps; ++i) {
        const double difference = static_cast<double>(i) / kRangeSteps / kBrightnessSpread;
        weights[static_cast<size_t>(i)] = static_cast<float>(kUnlikeWeight + std::exp(-0.5 * difference * difference));
    }
    return weights;
}

// Neighbouring samples whose nearness differs by at most this lie on one
// surface: a receding floor's steps are far smaller, a depth edge's larger,
// also where a sample between them holds some of both sides.
constexpr float kSameSurface = 0.05f;

// A sample whose nearness lies well between that of its two neighbours
// across or down, each more than kSameSurface away, most likely holds both
// sides of a depth edge: it counts this much of a sample on a surface. A
// line thinner than a sample is nearer or farther than both neighbours.
constexpr float kInBetweenWeight = 0.03f;

float TrustOf(const NearnessMap& map, int x, int y) {
    const auto at = [&](int column, int row) {
        return map.u[IndexOf(std::clamp(column, 0, map.width - 1), std::clamp(row, 0, map.height - 1), map.width)];
    };
    const double u = at(x, y);
    const auto between = [&](double a, double b) {
        return std::min(a, b) < u - kSameSurface && std::max(a, b) > u + kSameSurface;
    };
    return between(at(x - 1, y), at(x + 1, y)) || between(at(x, y - 1), at(x, y + 1)) ? kInBetweenWeight : 1.0f;
}

// The 4 x 4 map samples a block of pixels shares, and the surfaces they lie
// on: the groups of samples joined by steps of at most kSameSurface between
// neighbours across and down, so that a ramp is one surface however far its
// ends lie apart. surface[k] numbers sample k's, 0..surfaces-1.
struct Window {
    std::array<float, kWindow> u;
    std::array<float, kWindow> under;
    std::array<float, kWindow> trust;
    std::array<uint8_t, kWindow> surface;
    size_t surfaces;
};

size_t RootOf(std::array<uint8_t, kWindow>& parent, size_t k) {
    while (parent[k] != k) k = parent[k];
    return k;
}

void NumberSurfaces(Window& window) {
    std::array<uint8_t, kWindow> parent;
    for (size_t k = 0; k < kWindow; ++k) parent[k] = static_cast<uint8_t>(k);
    const auto join = [&](size_t a, size_t b) {
        if (std::fabs(window.u[a] - window.u[b]) > kSameSurface) return;
        const size_t rootA = RootOf(parent, a);
        const size_t rootB = RootOf(parent, b);
        parent[std::max(rootA, rootB)] = static_cast<uint8_t>(std::min(rootA, rootB));
    };
    for (size_t k = 0; k < kWindow; ++k) {
        if (k % kTaps + 1 < kTaps) join(k, k + 1);
        if (k + kTaps < kWindow) join(k, k + kTaps);
    }
    // A root is the lowest sample of its surface, so roots come in order of their first sample.
    std::array<uint8_t, kWindow> number{};
    window.surfaces = 0;
    for (size_t k = 0; k < kWindow; ++k) {
        const size_t root = RootOf(parent, k);
        if (root == k) number[k] = static_cast<uint8_t>(window.surfaces++);
        window.surface[k] = number[root];
    }
}

Window WindowAt(const NearnessMap& map, const std::vector<float>& under, const AxisTaps& column,
                const AxisTaps& row) {
    Window window{};
    for (size_t j = 0; j < kTaps; ++j) {
        for (size_t i = 0; i < kTaps; ++i) {
            const size_t sample = IndexOf(column.index[i], row.index[j], map.width);
            window.u[j * kTaps + i] = static_cast<float>(map.u[sample]);
            window.under[j * kTaps + i] = under[sample];
            window.trust[j * kTaps + i] = TrustOf(map, column.index[i], row.index[j]);
        }
    }
    const auto [lowest, highest] = std::minmax_element(window.u.begin(), window.u.end());
    if (*highest - *lowest <= kSameSurface) {
        window.surfaces = 1;  // surface[] is all 0
    } else {
        NumberSurfaces(window);
    }
    return window;
}

// A pixel's nearness from its window: the surface its samples weigh most
// for, their weighted mean. Choosing one surface rather than blending all
// samples keeps a depth edge a step: a sample that holds both sides of an
// edge (an in-between depth) is a surface of its own, and counting little,
// wins only where its window holds little else.
float NearnessFrom(const Window& window, const std::array<float, kWindow>& weights) {
    if (window.surfaces == 1) {
        float total = 0.0f;
        float weighted = 0.0f;
        for (size_t k = 0; k < kWindow; ++k) {
            total += weights[k];
            weighted += weights[k] * window.u[k];
        }
        return weighted / total;
    }
    std::array<float, kWindow> weight{};
    std::array<float, kWindow> nearness{};
    for (size_t k = 0; k < kWindow; ++k) {
        weight[window.surface[k]] += weights[k];
        nearness[window.surface[k]] += weights[k] * window.u[k];
    }
    size_t best = 0;
    for (size_t s = 1; s < window.surfaces; ++s) {
        if (weight[s] > weight[best]) best = s;
    }
    return nearness[best] / weight[best];
}

std::vector<float> StretchBilinear(const NearnessMap& map, int width, int height, int threads) {
    std::vector<float> nearness(static_cast<size_t>(width) * static_cast<size_t>(height));
    const StretchedNearness stretched(map, width, height);
    ForEachRow(height, threads, [&](int y) {
        for (int x = 0; x < width; ++x) nearness[IndexOf(x, y, width)] = static_cast<float>(stretched.At(x, y));
    });
    return nearness;
}

// What every row of the stretch along the edges reads.
struct EdgeStretch {
    const NearnessMap& map;
    const RasterImage& picture;
    std::vector<float> under;
    std::vector<AxisTaps> columns;
    std::vector<AxisTaps> rows;
    std::vector<float> range;
    // Runs of picture columns with the same samples left and right: the windows along a row.
    std::vector<int> windowColumns;
    std::vector<size_t> windowOf;
};

EdgeStretch EdgeStretchOf(const NearnessMap& map, const RasterImage& picture, int threads) {
    EdgeStretch stretch{map,
                        picture,
                        BrightnessUnderSamples(map, picture, threads),
                        TapsAlong(picture.width, map.width),
                        TapsAlong(picture.height, map.height),
                        RangeWeights(),
                        {},
                        {}};
    stretch.windowOf.resize(static_cast<size_t>(picture.width));
    for (size_t x = 0; x < stretch.columns.size(); ++x) {
        if (x == 0 || stretch.columns[x].first != stretch.columns[x - 1].first) stretch.windowColumns.push_back(static_cast<int>(x));
        stretch.windowOf[x] = stretch.windowColumns.size() - 1;
    }
    return stretch;
}

void WindowsAlong(const EdgeStretch& stretch, const AxisTaps& row, std::vector<Window>& windows) {
    windows.clear();
    for (const int x : stretch.windowColumns) {
        windows.push_back(WindowAt(stretch.map, stretch.under, stretch.columns[static_cast<size_t>(x)], row));
    }
}

void StretchRow(const EdgeStretch& stretch, const std::vector<Window>& windows, int y, float* nearness) {
    const AxisTaps& row = stretch.rows[static_cast<size_t>(y)];
    const int width = stretch.picture.width;
    for (int x = 0; x < width; ++x) {
        const AxisTaps& column = stretch.columns[static_cast<size_t>(x)];
        const Window& window = windows[stretch.windowOf[static_cast<size_t>(x)]];
        const float own = Brightness(stretch.picture, IndexOf(x, y, width));
        std::array<float, kWindow> weights;
        for (size_t j = 0; j < kTaps; ++j) {
            for (size_t i = 0; i < kTaps; ++i) {
                const size_t k = j * kTaps + i;
                const auto step = static_cast<size_t>(std::fabs(window.under[k] - own) * kRangeSteps + 0.5f);
                weights[k] = column.weight[i] * row.weight[j] * window.trust[k] *
                             stretch.range[std::min<size_t>(step, kRangeSteps)];
            }
        }
        nearness[x] = NearnessFrom(window, weights);
    }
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
    const EdgeStretch stretch = EdgeStretchOf(map, picture, threads);
    std::vector<float> nearness(static_cast<size_t>(width) * static_cast<size_t>(height));
    // Bands of rows side by side; a band makes a row's windows again only
    // where the map rows above and below change, every few picture rows.
    const unsigned bands = static_cast<unsigned>(std::clamp(threads, 1, height));
    RunSideBySide(bands, [&](unsigned band) {
        const int first = static_cast<int>(static_cast<long long>(height) * band / bands);
        const int last = static_cast<int>(static_cast<long long>(height) * (band + 1) / bands);
        std::vector<Window> windows;
        windows.reserve(stretch.windowColumns.size());
        for (int y = first; y < last; ++y) {
            const AxisTaps& row = stretch.rows[static_cast<size_t>(y)];
            if (y == first || row.first != stretch.rows[static_cast<size_t>(y) - 1].first) WindowsAlong(stretch, row, windows);
            StretchRow(stretch, windows, y, &nearness[IndexOf(0, y, width)]);
        }
    });
    return nearness;
}

}  // namespace zevra::imaging
