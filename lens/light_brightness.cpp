#include "lens/light_brightness.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace zevra::lens {
namespace {

// A step is read over this many differences each side of its steepest one.
constexpr int kStepReach = 5;
// The least step (linear light) worth reading: a smaller one is as much
// texture and noise as edge.
constexpr double kLeastStep = 0.08;
// Flat on both sides: the outermost differences within this share of the
// step (and this much light), and none against the step by more than
// kBackward of it.
constexpr double kFlatShare = 0.03;
constexpr double kFlatLight = 0.002;
constexpr double kBackward = 0.01;
// A step with a sample this bright may be clipped: its shape is not the
// camera's.
constexpr float kNearFull = 0.98f;
// A Gaussian rises from 10 % to 90 % over 2.563 deviations.
constexpr double kRiseOverDeviation = 2.563;
// The sharpest quarter of the steps: the camera's own spread, where the
// rest are softer textures and shading.
constexpr double kSharpShare = 0.25;
constexpr size_t kLeastSteps = 50;
// About this many pixels read each way (along rows, along columns), in
// bands of kLinesPerTask adjacent lines spread evenly over the picture: a
// large picture shows more than enough steps in a part of its lines.
constexpr double kPixelsRead = 1 << 18;
constexpr int kLinesPerTask = 16;
// Lights whose clipped radii lie within this ratio count as of one size.
constexpr double kSizeRatio = 1.25;
// No light is taken more than this many times brighter or dimmer than the
// gain: a spot's size tells its brightness only so far.
constexpr double kMostFactor = 3.0;

int ColourPlanes(const LinearPicture& picture) { return picture.hasAlpha ? picture.planeCount - 1 : picture.planeCount; }

// A sample near full scale, in a line's light: no step through it counts.
constexpr float kClipped = -1.0f;

// The light of a pixel for reading steps: the mean of its colours, or
// kClipped.
float LightOf(const LinearPicture& picture, size_t pixel) {
    const int planes = ColourPlanes(picture);
    float sum = 0.0f;
    for (int plane = 0; plane < planes; ++plane) {
        // A sample that is not a number makes the light not a number too,
        // which no step passes through.
        const float sample = picture.planes[static_cast<size_t>(plane) * picture.PixelCount() + pixel];
        if (sample >= kNearFull) {
            return kClipped;
        }
        sum += sample;
    }
    return sum / static_cast<float>(planes);
}

// Where the step's share of `cumulative` (rising from 0 to 1) first
// reaches `level`, between the points it is known at.
double Crossing(const double* cumulative, int points, double level) {
    int i = 1;
    while (i + 1 < points && cumulative[i] < level) {
        ++i;
    }
    const double below = cumulative[i - 1];
    const double span = std::max(cumulative[i] - below, 1e-9);
    return double(i - 1) + (level - below) / span;
}

// The 10-90 % rises of the clean steps along one line of light.
void StepRises(std::span<const float> line, std::vector<float>& rises) {
    constexpr int kWidth = 2 * kStepReach + 1;  // differences a step is read over
    const int length = static_cast<int>(line.size());
    const auto difference = [&](int i) { return double(line[static_cast<size_t>(i) + 1]) - double(line[static_cast<size_t>(i)]); };
    double cumulative[kWidth + 1];
    for (int k = kStepReach + 1; k + kStepReach + 2 < length; ++k) {
        const double steepest = std::abs(difference(k));
        if (!(steepest >= std::abs(difference(k - 1)) && steepest > std::abs(difference(k + 1)))) {
            continue;
        }
        const double step = double(line[static_cast<size_t>(k + kStepReach + 1)]) - double(line[static_cast<size_t>(k - kStepReach)]);
        const double size = std::abs(step);
        const double flat = kFlatShare * size + kFlatLight;
        if (!(size > kLeastStep) || std::abs(difference(k - kStepReach)) >= flat || std::abs(difference(k + kStepReach)) >= flat) {
            continue;
        }
        bool clipped = false;
        for (int i = k - kStepReach; i <= k + kStepReach + 1; ++i) {
            clipped = clipped || line[static_cast<size_t>(i)] == kClipped;
        }
        if (clipped) {
            continue;
        }
        bool clean = true;
        cumulative[0] = 0.0;
        for (int j = 0; j < kWidth && clean; ++j) {
            const double part = difference(k - kStepReach + j) / step;
            clean = part > -kBackward;
            cumulative[j + 1] = cumulative[j] + part;
        }
        if (clean) {
            rises.push_back(static_cast<float>(Crossing(cumulative, kWidth + 1, 0.9) - Crossing(cumulative, kWidth + 1, 0.1)));
        }
    }
}

// Which bands of kLinesPerTask lines are read of `bands` across a picture
// whose lines are `length` long: spread evenly, about kPixelsRead pixels in
// all.
std::vector<int> BandsRead(int bands, int length) {
    const double wanted = std::ceil(kPixelsRead / (double(kLinesPerTask) * double(length)));
    const int count = static_cast<int>(std::min(double(bands), std::max(wanted, 1.0)));
    std::vector<int> chosen(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        chosen[static_cast<size_t>(i)] = static_cast<int>(static_cast<long long>(i) * bands / count);
    }
    return chosen;
}

}  // namespace

double EdgeSpread(const LinearPicture& picture, WorkerPool& pool) {
    const int width = picture.width;
    const int height = picture.height;
    if (ColourPlanes(picture) < 1 || width < 2 * kStepReach + 4 || height < 2 * kStepReach + 4) {
        return NAN;
    }
    const auto at = [width](int x, int y) { return static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x); };
    // Bands of adjacent rows, and bands of adjacent columns read row by row,
    // so that every row of a band of columns is read from one stretch of
    // memory.
    const std::vector<int> rowBands = BandsRead((height + kLinesPerTask - 1) / kLinesPerTask, width);
    const std::vector<int> columnBands = BandsRead((width + kLinesPerTask - 1) / kLinesPerTask, height);
    const int tasks = static_cast<int>(rowBands.size() + columnBands.size());
    std::vector<std::vector<float>> found(static_cast<size_t>(tasks));
    pool.ForEach(tasks, [&](int task) {
        std::vector<float>& rises = found[static_cast<size_t>(task)];
        const bool alongRows = task < static_cast<int>(rowBands.size());
        if (alongRows) {
            const int first = rowBands[static_cast<size_t>(task)] * kLinesPerTask;
            std::vector<float> line(static_cast<size_t>(width));
            for (int y = first; y < std::min(first + kLinesPerTask, height); ++y) {
                for (int x = 0; x < width; ++x) {
                    line[static_cast<size_t>(x)] = LightOf(picture, at(x, y));
                }
                StepRises(line, rises);
            }
            return;
        }
        const int first = columnBands[static_cast<size_t>(task) - rowBands.size()] * kLinesPerTask;
        const int columns = std::min(kLinesPerTask, width - first);
        std::vector<float> lines(static_cast<size_t>(columns) * static_cast<size_t>(height));
        for (int y = 0; y < height; ++y) {
            for (int c = 0; c < columns; ++c) {
                lines[static_cast<size_t>(c) * static_cast<size_t>(height) + static_cast<size_t>(y)] = LightOf(picture, at(first + c, y));
            }
        }
        for (int c = 0; c < columns; ++c) {
            StepRises(std::span<const float>(lines).subspan(static_cast<size_t>(c) * static_cast<size_t>(height), static_cast<size_t>(height)),
                      rises);
        }
    });
    std::vector<float> rises;
    for (const std::vector<float>& some : found) {
        rises.insert(rises.end(), some.begin(), some.end());
    }
    if (rises.size() < kLeastSteps) {
        return NAN;
    }
    const auto sharp = rises.begin() + static_cast<std::ptrdiff_t>(static_cast<double>(rises.size()) * kSharpShare);
    std::nth_element(rises.begin(), sharp, rises.end());
    return double(*sharp) / kRiseOverDeviation;
}

bool SomeShareASize(std::span<const LightSpot> lights) {
    std::vector<double> radii;
    for (const LightSpot& light : lights) {
        if (light.clippedRadius > 0.0) {
            radii.push_back(light.clippedRadius);
        }
    }
    std::sort(radii.begin(), radii.end());
    return std::adjacent_find(radii.begin(), radii.end(), [](double a, double b) { return b <= a * kSizeRatio; }) != radii.end();
}

void ScaleBySize(std::span<LightSpot> lights, double edgeSpread, double widening) {
    const double perFold = edgeSpread * widening;
    if (!(perFold > 0.0) || !std::isfinite(perFold)) {
        return;
    }
    std::vector<double> radii;
    for (const LightSpot& light : lights) {
        if (light.clippedRadius > 0.0) {
            radii.push_back(light.clippedRadius);
        }
    }
    std::sort(radii.begin(), radii.end());
    for (LightSpot& light : lights) {
        const double radius = light.clippedRadius;
        if (!(radius > 0.0)) {
            continue;
        }
        const auto low = std::lower_bound(radii.begin(), radii.end(), radius / kSizeRatio);
        const auto high = std::upper_bound(radii.begin(), radii.end(), radius * kSizeRatio);
        const auto count = high - low;
        if (count < 2) {
            continue;
        }
        const double middle = count % 2 == 1 ? low[count / 2] : (low[count / 2 - 1] + low[count / 2]) / 2.0;
        // The middle of a few radii is itself uncertain, and the less so
        // the more there are: (n - 1) / n of the difference is taken.
        const double taken = double(count - 1) / double(count);
        const float factor = static_cast<float>(std::clamp(std::exp(taken * (radius - middle) / perFold), 1.0 / kMostFactor, kMostFactor));
        for (float& sample : light.excess.samples) {
            sample *= factor;
        }
    }
}

}  // namespace zevra::lens
