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
// Lines read: every line up to this many pixels, every second one up to
// four times as many, and so on.
constexpr double kPixelsRead = 1 << 20;
constexpr int kLinesPerTask = 16;
// Lights whose clipped radii lie within this ratio count as of one size.
constexpr double kSizeRatio = 1.25;
// No light is taken more than this many times brighter or dimmer than the
// gain: a spot's size tells its brightness only so far.
constexpr double kMostFactor = 3.0;

int ColourPlanes(const LinearPicture& picture) { return picture.hasAlpha ? picture.planeCount - 1 : picture.planeCount; }

// One line of the picture: the mean of its colours at each pixel, and
// whether any of them is near full scale.
struct Line {
    std::vector<double> light;
    std::vector<bool> nearFull;
};

Line ReadLine(const LinearPicture& picture, size_t first, size_t stride, int length) {
    Line line{std::vector<double>(static_cast<size_t>(length), 0.0), std::vector<bool>(static_cast<size_t>(length), false)};
    const int planes = ColourPlanes(picture);
    for (int i = 0; i < length; ++i) {
        const size_t pixel = first + static_cast<size_t>(i) * stride;
        for (int plane = 0; plane < planes; ++plane) {
            const float sample = picture.planes[static_cast<size_t>(plane) * picture.PixelCount() + pixel];
            const float clean = std::isnan(sample) ? 0.0f : sample;
            line.light[static_cast<size_t>(i)] += double(clean) / planes;
            line.nearFull[static_cast<size_t>(i)] = line.nearFull[static_cast<size_t>(i)] || clean >= kNearFull;
        }
    }
    return line;
}

// Where the step's share of `cumulative` (rising from 0 to 1) first
// reaches `level`, between the points it is known at.
double Crossing(const std::vector<double>& cumulative, double level) {
    size_t i = 1;
    while (i + 1 < cumulative.size() && cumulative[i] < level) {
        ++i;
    }
    const double below = cumulative[i - 1];
    const double span = std::max(cumulative[i] - below, 1e-9);
    return double(i - 1) + (level - below) / span;
}

// The 10-90 % rises of the clean steps along one line.
void StepRises(const Line& line, std::vector<float>& rises) {
    const int length = static_cast<int>(line.light.size());
    std::vector<double> steps(static_cast<size_t>(std::max(length - 1, 0)));
    for (int i = 0; i + 1 < length; ++i) {
        steps[static_cast<size_t>(i)] = line.light[static_cast<size_t>(i) + 1] - line.light[static_cast<size_t>(i)];
    }
    std::vector<double> cumulative(2 * kStepReach + 2);
    const auto at = [&](int i) { return steps[static_cast<size_t>(i)]; };
    for (int k = kStepReach; k + kStepReach < static_cast<int>(steps.size()); ++k) {
        if (!(std::abs(at(k)) >= std::abs(at(k - 1)) && std::abs(at(k)) > std::abs(at(k + 1)))) {
            continue;
        }
        double step = 0.0;
        for (int j = k - kStepReach; j <= k + kStepReach; ++j) {
            step += at(j);
        }
        const double size = std::abs(step);
        if (!(size > kLeastStep) || std::abs(at(k - kStepReach)) >= kFlatShare * size + kFlatLight ||
            std::abs(at(k + kStepReach)) >= kFlatShare * size + kFlatLight) {
            continue;
        }
        bool clean = true;
        for (int j = k - kStepReach; j <= k + kStepReach + 1 && clean; ++j) {
            clean = !line.nearFull[static_cast<size_t>(j)] && (j > k + kStepReach || at(j) * step > -kBackward * size * size);
        }
        if (!clean) {
            continue;
        }
        cumulative[0] = 0.0;
        for (int j = 0; j <= 2 * kStepReach; ++j) {
            cumulative[static_cast<size_t>(j) + 1] = cumulative[static_cast<size_t>(j)] + at(k - kStepReach + j) / step;
        }
        rises.push_back(static_cast<float>(Crossing(cumulative, 0.9) - Crossing(cumulative, 0.1)));
    }
}

}  // namespace

double EdgeSpread(const LinearPicture& picture, WorkerPool& pool) {
    const int width = picture.width;
    const int height = picture.height;
    if (ColourPlanes(picture) < 1 || width < 2 * kStepReach + 3 || height < 2 * kStepReach + 3) {
        return NAN;
    }
    const double pixels = static_cast<double>(picture.PixelCount());
    const int every = std::max(1, static_cast<int>(std::sqrt(pixels / kPixelsRead)));
    const int rows = (height + every - 1) / every;
    const int columns = (width + every - 1) / every;
    const int tasks = (rows + kLinesPerTask - 1) / kLinesPerTask + (columns + kLinesPerTask - 1) / kLinesPerTask;
    const int rowTasks = (rows + kLinesPerTask - 1) / kLinesPerTask;
    std::vector<std::vector<float>> found(static_cast<size_t>(tasks));
    pool.ForEach(tasks, [&](int task) {
        const bool alongRows = task < rowTasks;
        const int first = (alongRows ? task : task - rowTasks) * kLinesPerTask;
        const int lines = alongRows ? rows : columns;
        for (int line = first; line < std::min(first + kLinesPerTask, lines); ++line) {
            const size_t at = alongRows ? static_cast<size_t>(line) * static_cast<size_t>(every) * static_cast<size_t>(width)
                                        : static_cast<size_t>(line) * static_cast<size_t>(every);
            StepRises(alongRows ? ReadLine(picture, at, 1, width) : ReadLine(picture, at, static_cast<size_t>(width), height),
                      found[static_cast<size_t>(task)]);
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
