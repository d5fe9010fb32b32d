#include "lens/light_discs.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <utility>
#include <vector>

#include "lens/aperture_kernel.h"
#include "lens/depth_layers.h"
#include "lens/render_scene.h"
#include "lens/span_blur.h"

namespace zevra::lens {
namespace {

constexpr int kRowsPerTask = 4;
// How far out from a spot the background it lies on is read.
constexpr int kBackgroundReach = 3;
// The least excess (linear light, summed over the rim) that tells a colour,
// and the least a rim pixel must show (summed over its planes) to have a say.
constexpr double kTellingExcess = 0.05;
constexpr double kTellingPixel = 0.02;
// A ray's steps towards its light: at most this many, whatever the circle.
constexpr int kMostSteps = 48;
// A spot wider or taller than this (a clipped line, a glint along an edge)
// spreads as tiles of this size, each a light of its own: its light comes
// from all along it, not from one centre, and no tile's disc spans more
// than its own neighbourhood.
constexpr int kLargestSpot = 32;
// A disc reaching fewer pixels than this is drawn on one thread.
constexpr double kSmallDisc = 16384.0;
// The depths the rays meet in 16-bit steps: 1 + nearness × kRayDepthSteps,
// and 0 for a light's own pixels, which hide nothing.
constexpr double kRayDepthSteps = 65534.0;
constexpr uint16_t kLightsOwn = 0;

int ColourPlanes(const LinearPicture& picture) { return picture.hasAlpha ? picture.planeCount - 1 : picture.planeCount; }

size_t At(int width, int x, int y) { return static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x); }

// The pixels of one spot (8-connected), found from `seed`; each is marked
// taken.
std::vector<size_t> GrowSpot(const Samples& factors, int width, int height, size_t seed, std::vector<bool>& taken) {
    std::vector<size_t> pixels{seed};
    taken[seed] = true;
    for (size_t next = 0; next < pixels.size(); ++next) {
        const int x = static_cast<int>(pixels[next] % static_cast<size_t>(width));
        const int y = static_cast<int>(pixels[next] / static_cast<size_t>(width));
        for (int ny = std::max(y - 1, 0); ny <= std::min(y + 1, height - 1); ++ny) {
            for (int nx = std::max(x - 1, 0); nx <= std::min(x + 1, width - 1); ++nx) {
                const size_t pixel = At(width, nx, ny);
                if (!taken[pixel] && factors[pixel] > 1.0f) {
                    taken[pixel] = true;
                    pixels.push_back(pixel);
                }
            }
        }
    }
    return pixels;
}

// Steps (4-connected) from every pixel of `window` to the nearest pixel of
// the spot, up to `reach` (reach + 1 beyond it).
std::vector<int> StepsFromSpot(std::span<const uint8_t> spot, const Rect& window, int reach) {
    const int width = window.Width();
    const int height = window.Height();
    std::vector<int> steps(spot.size(), reach + 1);
    for (size_t i = 0; i < spot.size(); ++i) {
        if (spot[i]) {
            steps[i] = 0;
        }
    }
    for (int step = 1; step <= reach; ++step) {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                size_t i = At(width, x, y);
                if (steps[i] <= step) {
                    continue;
                }
                const bool beside = (x > 0 && steps[i - 1] == step - 1) || (x + 1 < width && steps[i + 1] == step - 1) ||
                                    (y > 0 && steps[i - static_cast<size_t>(width)] == step - 1) ||
                                    (y + 1 < height && steps[i + static_cast<size_t>(width)] == step - 1);
                if (beside) {
                    steps[i] = step;
                }
            }
        }
    }
    return steps;
}

// A spot's pixels as they fall in tiles of kLargestSpot from its bounds'
// corner; a spot no larger, whole.
std::vector<std::vector<size_t>> Tiles(std::vector<size_t> pixels, int width) {
    const auto xOf = [width](size_t pixel) { return static_cast<int>(pixel % static_cast<size_t>(width)); };
    const auto yOf = [width](size_t pixel) { return static_cast<int>(pixel / static_cast<size_t>(width)); };
    int x0 = xOf(pixels.front());
    int x1 = x0;
    int y0 = yOf(pixels.front());
    int y1 = y0;
    for (const size_t pixel : pixels) {
        x0 = std::min(x0, xOf(pixel));
        x1 = std::max(x1, xOf(pixel));
        y0 = std::min(y0, yOf(pixel));
        y1 = std::max(y1, yOf(pixel));
    }
    if (x1 - x0 < kLargestSpot && y1 - y0 < kLargestSpot) {
        return {std::move(pixels)};
    }
    const int across = (x1 - x0) / kLargestSpot + 1;
    std::vector<std::vector<size_t>> tiles(static_cast<size_t>(across) * static_cast<size_t>((y1 - y0) / kLargestSpot + 1));
    for (const size_t pixel : pixels) {
        tiles[At(across, (xOf(pixel) - x0) / kLargestSpot, (yOf(pixel) - y0) / kLargestSpot)].push_back(pixel);
    }
    std::erase_if(tiles, [](const std::vector<size_t>& tile) { return tile.empty(); });
    return tiles;
}

float Median(std::vector<float>& values) {
    if (values.empty()) {
        return 0.0f;
    }
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// The radius of a disc of the area of a spot's pixels at full scale.
double ClippedRadius(const LinearPicture& picture, const std::vector<size_t>& pixels) {
    size_t full = 0;
    for (const size_t pixel : pixels) {
        bool clipped = false;
        for (int plane = 0; plane < ColourPlanes(picture); ++plane) {
            clipped = clipped || picture.planes[static_cast<size_t>(plane) * picture.PixelCount() + pixel] >= 1.0f;
        }
        full += clipped ? 1 : 0;
    }
    return std::sqrt(static_cast<double>(full) / std::numbers::pi);
}

// The light of one spot: its pixels' excess over the photograph, in its
// rim's colour.
LightSpot SpotOf(const LinearPicture& picture, const Samples& factors, std::span<const float> lightNearness,
                 const std::vector<size_t>& pixels) {
    const int width = picture.width;
    Rect bounds{picture.width, picture.height, 0, 0};
    float nearness = INFINITY;
    for (const size_t pixel : pixels) {
        const int x = static_cast<int>(pixel % static_cast<size_t>(width));
        const int y = static_cast<int>(pixel / static_cast<size_t>(width));
        bounds = {std::min(bounds.x0, x), std::min(bounds.y0, y), std::max(bounds.x1, x + 1), std::max(bounds.y1, y + 1)};
        const float u = lightNearness[pixel];
        nearness = std::isnan(u) ? nearness : std::min(nearness, std::clamp(u, 0.0f, 1.0f));
    }
    const int margin = kBackgroundReach + 1;
    const Rect window = Rect{bounds.x0 - margin, bounds.y0 - margin, bounds.x1 + margin, bounds.y1 + margin}.Clipped(picture.width,
                                                                                                                     picture.height);
    // Every raised pixel, the spot's own and those of its other tiles or of
    // lights close by, is light, not rim.
    std::vector<uint8_t> spot(window.Area(), 0);
    for (int y = window.y0; y < window.y1; ++y) {
        for (int x = window.x0; x < window.x1; ++x) {
            spot[At(window.Width(), x - window.x0, y - window.y0)] = factors[At(width, x, y)] > 1.0f ? 1 : 0;
        }
    }
    const std::vector<float> colour = RimColour(picture, spot, window);

    const int planes = ColourPlanes(picture);
    LightSpot light;
    light.excess = RegionPlanes(bounds, planes);
    light.nearness = std::isfinite(nearness) ? double(nearness) : NAN;  // no depth known: in focus
    double total = 0.0;
    double sumX = 0.0;
    double sumY = 0.0;
    for (const size_t pixel : pixels) {
        const int x = static_cast<int>(pixel % static_cast<size_t>(width));
        const int y = static_cast<int>(pixel / static_cast<size_t>(width));
        double own = 0.0;
        for (int plane = 0; plane < planes; ++plane) {
            const double sample = CleanSample(picture.planes[static_cast<size_t>(plane) * picture.PixelCount() + pixel]);
            const double excess = (double(factors[pixel]) - 1.0) * sample * colour[static_cast<size_t>(plane)];
            light.excess.Plane(plane)[light.excess.Index(x, y)] = static_cast<float>(excess);
            own += excess;
        }
        total += own;
        sumX += own * (x + 0.5);
        sumY += own * (y + 0.5);
    }
    light.x = total > 0.0 ? sumX / total : (bounds.x0 + bounds.x1) / 2.0;
    light.y = total > 0.0 ? sumY / total : (bounds.y0 + bounds.y1) / 2.0;
    return light;
}

}  // namespace

std::vector<float> RimColour(const LinearPicture& picture, std::span<const uint8_t> spot, const Rect& window) {
    const int planes = ColourPlanes(picture);
    std::vector<float> colour(static_cast<size_t>(std::max(planes, 0)), 1.0f);
    if (planes < 2) {
        return colour;
    }
    const std::vector<int> steps = StepsFromSpot(spot, window, kBackgroundReach);
    const auto sample = [&](int plane, size_t i) {
        const int x = window.x0 + static_cast<int>(i % static_cast<size_t>(window.Width()));
        const int y = window.y0 + static_cast<int>(i / static_cast<size_t>(window.Width()));
        return CleanSample(picture.planes[static_cast<size_t>(plane) * picture.PixelCount() + At(picture.width, x, y)]);
    };
    // Each rim pixel against the background just beyond it, which may
    // differ from one side of the light to the other.
    const int windowWidth = window.Width();
    const int windowHeight = window.Height();
    std::vector<std::vector<double>> excesses;  // of each rim pixel that tells, plane by plane
    std::vector<double> total(static_cast<size_t>(planes), 0.0);
    std::vector<float> background;
    for (size_t i = 0; i < steps.size(); ++i) {
        if (steps[i] != 1) {
            continue;
        }
        // A rim pixel at full scale in any plane says nothing of the colour.
        bool clipped = false;
        for (int plane = 0; plane < planes; ++plane) {
            clipped = clipped || sample(plane, i) >= 0.99f;
        }
        if (clipped) {
            continue;
        }
        const int x = static_cast<int>(i % static_cast<size_t>(windowWidth));
        const int y = static_cast<int>(i / static_cast<size_t>(windowWidth));
        std::vector<double> excess(static_cast<size_t>(planes), 0.0);
        for (int plane = 0; plane < planes; ++plane) {
            background.clear();
            for (int by = std::max(y - kBackgroundReach + 1, 0); by <= std::min(y + kBackgroundReach - 1, windowHeight - 1); ++by) {
                for (int bx = std::max(x - kBackgroundReach + 1, 0); bx <= std::min(x + kBackgroundReach - 1, windowWidth - 1); ++bx) {
                    const size_t b = At(windowWidth, bx, by);
                    if (steps[b] == kBackgroundReach) {
                        background.push_back(sample(plane, b));
                    }
                }
            }
            if (background.empty()) {
                break;
            }
            excess[static_cast<size_t>(plane)] = std::max(0.0f, sample(plane, i) - Median(background));
            total[static_cast<size_t>(plane)] += excess[static_cast<size_t>(plane)];
        }
        excesses.push_back(std::move(excess));
    }
    if (!(*std::max_element(total.begin(), total.end()) > kTellingExcess)) {
        return colour;
    }
    // Each telling pixel's colour, weighed by how much light it shows: their
    // median leaves out a pixel whose background was not what lay under it
    // (the edge of a nearer leaf, a line of mortar).
    struct Vote {
        double ratio;
        double weight;
    };
    double mean = 0.0;
    for (int plane = 0; plane < planes; ++plane) {
        std::vector<Vote> votes;
        double weights = 0.0;
        for (const std::vector<double>& excess : excesses) {
            double sum = 0.0;
            for (const double value : excess) {
                sum += value;
            }
            if (sum > kTellingPixel) {
                votes.push_back({excess[static_cast<size_t>(plane)] * planes / sum, sum});
                weights += sum;
            }
        }
        if (votes.empty()) {
            return std::vector<float>(colour.size(), 1.0f);
        }
        std::sort(votes.begin(), votes.end(), [](const Vote& a, const Vote& b) { return a.ratio < b.ratio; });
        double below = 0.0;
        size_t middle = 0;
        while (middle + 1 < votes.size() && (below += votes[middle].weight) < weights / 2.0) {
            ++middle;
        }
        colour[static_cast<size_t>(plane)] = static_cast<float>(votes[middle].ratio);
        mean += votes[middle].ratio / planes;
    }
    if (!(mean > 0.0)) {
        return std::vector<float>(colour.size(), 1.0f);
    }
    for (float& value : colour) {
        value = static_cast<float>(value / mean);
    }
    return colour;
}

std::vector<LightSpot> FindLightSpots(const LinearPicture& picture, const Samples& factors, std::span<const float> lightNearness) {
    std::vector<LightSpot> lights;
    if (ColourPlanes(picture) < 1 || factors.empty()) {
        return lights;
    }
    std::vector<bool> taken(factors.size(), false);  // a bit a pixel: the picture may be large
    for (size_t pixel = 0; pixel < factors.size(); ++pixel) {
        if (!taken[pixel] && factors[pixel] > 1.0f) {
            const std::vector<std::vector<size_t>> tiles = Tiles(GrowSpot(factors, picture.width, picture.height, pixel, taken), picture.width);
            for (const std::vector<size_t>& tile : tiles) {
                lights.push_back(SpotOf(picture, factors, lightNearness, tile));
                lights.back().clippedRadius = tiles.size() == 1 ? ClippedRadius(picture, tile) : NAN;
            }
        }
    }
    return lights;
}

namespace {

// What a ray towards a light may meet: the picture's surfaces.
struct Surfaces {
    const RayDepths& depths;
    int width = 0;
    int height = 0;
    double focus = 0.0;
    double nearest = 0.0;  // the nearest surface's nearness
    double stride = 1.0;   // the most pixels a ray moves from step to step
};

// Whether the ray from the pixel centre (px, py) to the point (lx, ly) of a
// light of nearness u reaches it past the surfaces: only a surface nearer
// than the light, where the ray meets its depth, stands in the way.
bool LightReaches(double px, double py, double lx, double ly, double u, const Surfaces& surfaces) {
    const double focus = surfaces.focus;
    if (!(surfaces.nearest > u) || u == focus) {
        return true;
    }
    // A ray through the aperture meets the depth of nearness v where the
    // pinhole picture shows P + t (L - P), t = (v - focus) / (u - focus):
    // at the light for t = 1, at the pixel itself in the plane of focus.
    const double from = (surfaces.nearest - focus) / (u - focus);
    if (!std::isfinite(from)) {
        return true;
    }
    const double dx = lx - px;
    const double dy = ly - py;
    const double length = std::abs(1.0 - from) * std::hypot(dx, dy);
    const int steps = std::clamp(static_cast<int>(std::ceil(length / surfaces.stride)), 1, kMostSteps);
    const double tolerance = std::max(kSurfaceDepth, 0.5 * std::abs((1.0 - from) * (u - focus)) / steps);
    for (int step = 0; step < steps; ++step) {
        const double t = from + double(step) / steps * (1.0 - from);
        const double qx = std::floor(px + t * dx);
        const double qy = std::floor(py + t * dy);
        if (qx < 0.0 || qy < 0.0 || qx >= surfaces.width || qy >= surfaces.height) {
            continue;
        }
        const uint16_t code = surfaces.depths[At(surfaces.width, static_cast<int>(qx), static_cast<int>(qy))];
        if (code == kLightsOwn) {
            continue;
        }
        const double v = (code - 1) / kRayDepthSteps;
        if (v > u + kSurfaceDepth && std::abs(v - (focus + t * (u - focus))) <= tolerance) {
            return false;
        }
    }
    return true;
}

// How much of a light a pixel sees: the share of nine rays that reach it,
// to its centre and to points around it halfway to its rim, so that a disc
// cut by a nearer edge fades across the cut as the light's own width gives.
float ShareSeen(double px, double py, const LightSpot& light, const Surfaces& surfaces) {
    const double stepX = light.excess.rect.Width() / 4.0;
    const double stepY = light.excess.rect.Height() / 4.0;
    int reached = 0;
    for (int row = -1; row <= 1; ++row) {
        for (int column = -1; column <= 1; ++column) {
            reached += LightReaches(px, py, light.x + column * stepX, light.y + row * stepY, light.nearness, surfaces) ? 1 : 0;
        }
    }
    return static_cast<float>(reached) / 9.0f;
}

// Marks every node within `reach` of a marked one along each of `lines`
// lines of `length` nodes, `at(line, i)` the place of a line's node i.
template <typename At>
std::vector<uint8_t> WidenedAlong(const std::vector<uint8_t>& marks, int lines, int length, int reach, At at) {
    std::vector<uint8_t> widened(marks.size(), 0);
    for (int line = 0; line < lines; ++line) {
        for (int i = 0, last = -reach - 1; i < length + reach; ++i) {
            if (i < length && marks[at(line, i)]) {
                last = i;
            }
            const int target = i - reach;
            if (target >= 0 && target < length && i - last <= 2 * reach) {
                widened[at(line, target)] = 1;
            }
        }
    }
    return widened;
}

// Marks every node within `reach` nodes (across and down) of a marked one.
std::vector<uint8_t> Widened(const std::vector<uint8_t>& marks, int columns, int rows, int reach) {
    const std::vector<uint8_t> across =
        WidenedAlong(marks, rows, columns, reach, [columns](int row, int column) { return At(columns, column, row); });
    return WidenedAlong(across, columns, rows, reach, [columns](int column, int row) { return At(columns, column, row); });
}

// The share of its light every pixel of `rect` sees, found on a grid of
// `step` pixels (a wide disc's shares change over many pixels, cuts and all)
// and drawn up between its points. Most of a disc sees all of its light or
// none: one ray to the light's centre tells, and the nine rays are sent
// only near where that changes.
std::vector<float> SharesSeen(const Rect& rect, int step, double radius, const LightSpot& light, const Surfaces& surfaces,
                              WorkerPool& pool) {
    const int columns = (rect.Width() - 1) / step + 2;
    const int rows = (rect.Height() - 1) / step + 2;
    // A point farther from the light's pixels than the circle and four steps
    // lies where the disc is dark, and no pixel of it draws on the point.
    const Rect& spot = light.excess.rect;
    const double reach = radius + 4.0 * step + 2.0;
    const auto outside = [&](double x, double y) {
        const double dx = std::max({spot.x0 - x, 0.0, x - spot.x1});
        const double dy = std::max({spot.y0 - y, 0.0, y - spot.y1});
        return dx * dx + dy * dy > reach * reach;
    };
    constexpr uint8_t kDark = 2;
    std::vector<uint8_t> seen(static_cast<size_t>(columns) * static_cast<size_t>(rows));
    pool.ForRanges(rows, 1, [&](int first, int end) {
        for (int row = first; row < end; ++row) {
            for (int column = 0; column < columns; ++column) {
                const double x = rect.x0 + column * step + 0.5;
                const double y = rect.y0 + row * step + 0.5;
                seen[At(columns, column, row)] =
                    outside(x, y) ? kDark : LightReaches(x, y, light.x, light.y, light.nearness, surfaces) ? 1 : 0;
            }
        }
    });
    const auto differ = [](uint8_t a, uint8_t b) { return a != kDark && b != kDark && a != b; };
    std::vector<uint8_t> changes(seen.size(), 0);
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            const uint8_t here = seen[At(columns, column, row)];
            changes[At(columns, column, row)] = (column + 1 < columns && differ(seen[At(columns, column + 1, row)], here)) ||
                                                (row + 1 < rows && differ(seen[At(columns, column, row + 1)], here));
        }
    }
    const int extent = std::max(light.excess.rect.Width(), light.excess.rect.Height());
    const std::vector<uint8_t> near = Widened(changes, columns, rows, 2 + (extent + 4 * step - 1) / (4 * step));
    std::vector<float> grid(seen.size());
    pool.ForRanges(rows, 1, [&](int first, int end) {
        for (int row = first; row < end; ++row) {
            for (int column = 0; column < columns; ++column) {
                const size_t node = At(columns, column, row);
                grid[node] = seen[node] == kDark ? 1.0f
                             : near[node]        ? ShareSeen(rect.x0 + column * step + 0.5, rect.y0 + row * step + 0.5, light, surfaces)
                                                 : float(seen[node]);
            }
        }
    });
    std::vector<float> shares(rect.Area());
    pool.ForRanges(rect.Height(), kRowsPerTask, [&](int first, int end) {
        for (int y = first; y < end; ++y) {
            const int row = y / step;
            const float down = static_cast<float>(y - row * step) / static_cast<float>(step);
            for (int x = 0; x < rect.Width(); ++x) {
                const int column = x / step;
                const float across = static_cast<float>(x - column * step) / static_cast<float>(step);
                const float top = grid[At(columns, column, row)] * (1.0f - across) + grid[At(columns, column + 1, row)] * across;
                const float bottom = grid[At(columns, column, row + 1)] * (1.0f - across) + grid[At(columns, column + 1, row + 1)] * across;
                shares[At(rect.Width(), x, y)] = top * (1.0f - down) + bottom * down;
            }
        }
    });
    return shares;
}

// A light's disc, at full resolution or, when wide, on cells of `scale`
// pixels drawn up between their centres, so that its cost does not grow
// with the circle.
struct Disc {
    RegionPlanes cells;
    int scale = 1;
    Rect pixels;  // where it reaches, at full resolution
    int gridWidth = 0;
    int gridHeight = 0;

    float At(int plane, int x, int y) const {
        if (scale == 1) {
            return cells.Plane(plane)[cells.Index(x, y)];
        }
        const auto tap = [this](int i, int count, int& cell, float& weight) {
            const double position = std::clamp((i + 0.5) / scale - 0.5, 0.0, double(count - 1));
            cell = static_cast<int>(position);
            weight = static_cast<float>(position - cell);
        };
        int cx = 0;
        int cy = 0;
        float wx = 0.0f;
        float wy = 0.0f;
        tap(x, gridWidth, cx, wx);
        tap(y, gridHeight, cy, wy);
        const Rect& rect = cells.rect;
        const auto cell = [&](int px, int py) {
            return px >= rect.x0 && px < rect.x1 && py >= rect.y0 && py < rect.y1 ? cells.Plane(plane)[cells.Index(px, py)] : 0.0f;
        };
        const float top = cell(cx, cy) * (1.0f - wx) + cell(cx + 1, cy) * wx;
        const float bottom = cell(cx, cy + 1) * (1.0f - wx) + cell(cx + 1, cy + 1) * wx;
        return top * (1.0f - wy) + bottom * wy;
    }
};

Disc DiscOf(const LightSpot& light, double radius, int scale, const Aperture& aperture, int width, int height, WorkerPool& pool) {
    Disc disc;
    disc.scale = scale;
    disc.gridWidth = (width + scale - 1) / scale;
    disc.gridHeight = (height + scale - 1) / scale;
    if (scale == 1) {
        disc.cells = BlurRegion(light.excess, GatherSpans(radius, aperture), width, height, pool);
        disc.pixels = disc.cells.rect;
        return disc;
    }
    const Rect& bounds = light.excess.rect;
    const Rect cellRect{bounds.x0 / scale, bounds.y0 / scale, (bounds.x1 + scale - 1) / scale, (bounds.y1 + scale - 1) / scale};
    RegionPlanes cells(cellRect, light.excess.planeCount);
    const float share = 1.0f / static_cast<float>(scale * scale);
    for (int plane = 0; plane < cells.planeCount; ++plane) {
        for (int y = bounds.y0; y < bounds.y1; ++y) {
            for (int x = bounds.x0; x < bounds.x1; ++x) {
                cells.Plane(plane)[cells.Index(x / scale, y / scale)] += light.excess.Plane(plane)[light.excess.Index(x, y)] * share;
            }
        }
    }
    disc.cells = BlurRegion(cells, GatherSpans(radius / scale, aperture), disc.gridWidth, disc.gridHeight, pool);
    const Rect& reach = disc.cells.rect;
    disc.pixels = Rect{(reach.x0 - 1) * scale, (reach.y0 - 1) * scale, (reach.x1 + 1) * scale, (reach.y1 + 1) * scale}.Clipped(width, height);
    return disc;
}

// The nearest depth in each block of kBlock × kBlock pixels, so that what
// lies in a light's way is told without reading every pixel.
class NearestBlocks {
public:
    static constexpr int kBlock = 16;

    NearestBlocks(const RayDepths& depths, int width, int height, WorkerPool& pool)
        : columns_((width + kBlock - 1) / kBlock), rows_((height + kBlock - 1) / kBlock),
          most_(static_cast<size_t>(columns_) * static_cast<size_t>(rows_), kLightsOwn) {
        pool.ForRanges(rows_, 1, [&](int first, int end) {
            for (int row = first; row < end; ++row) {
                for (int y = row * kBlock; y < std::min(height, (row + 1) * kBlock); ++y) {
                    for (int x = 0; x < width; ++x) {
                        uint16_t& most = most_[At(columns_, x / kBlock, row)];
                        most = std::max(most, depths[At(width, x, y)]);
                    }
                }
            }
        });
    }

    // The nearest depth's code within `area` (in pixels), or kLightsOwn.
    uint16_t Most(const Rect& area) const {
        uint16_t most = kLightsOwn;
        const Rect cells{std::max(area.x0, 0) / kBlock, std::max(area.y0, 0) / kBlock,
                         std::min((area.x1 + kBlock - 1) / kBlock, columns_), std::min((area.y1 + kBlock - 1) / kBlock, rows_)};
        for (int row = cells.y0; row < cells.y1; ++row) {
            for (int column = cells.x0; column < cells.x1; ++column) {
                most = std::max(most, most_[At(columns_, column, row)]);
            }
        }
        return most;
    }

private:
    int columns_;
    int rows_;
    std::vector<uint16_t> most_;
};

// Whether no surface nearer than the light lies where any ray from `rect`
// to the light passes: P + t (L − P) for t from the nearest depth's to 1
// spans the box between the light and the rectangle drawn about it.
bool NothingNearerOnTheWay(const LightSpot& light, const Rect& rect, const Surfaces& surfaces, const NearestBlocks& blocks) {
    const double u = light.nearness;
    const double focus = surfaces.focus;
    if (!(surfaces.nearest > u + kSurfaceDepth) || u == focus) {
        return true;
    }
    const double from = (surfaces.nearest - focus) / (u - focus);
    const double reachX = light.excess.rect.Width() / 4.0 + 1.0;
    const double reachY = light.excess.rect.Height() / 4.0 + 1.0;
    double x0 = light.x - reachX;
    double x1 = light.x + reachX;
    double y0 = light.y - reachY;
    double y1 = light.y + reachY;
    for (const double px : {double(rect.x0), double(rect.x1)}) {
        for (const double lx : {light.x - reachX, light.x + reachX}) {
            const double x = px + from * (lx - px);
            x0 = std::min(x0, x);
            x1 = std::max(x1, x);
        }
    }
    for (const double py : {double(rect.y0), double(rect.y1)}) {
        for (const double ly : {light.y - reachY, light.y + reachY}) {
            const double y = py + from * (ly - py);
            y0 = std::min(y0, y);
            y1 = std::max(y1, y);
        }
    }
    const auto whole = [](double value) { return static_cast<int>(std::clamp(value, -1e9, 1e9)); };
    const Rect box = Rect{whole(std::floor(x0)) - 1, whole(std::floor(y0)) - 1, whole(std::ceil(x1)) + 1, whole(std::ceil(y1)) + 1}
                         .Clipped(surfaces.width, surfaces.height);
    if (box.Empty()) {
        return true;
    }
    const uint16_t most = blocks.Most(box);
    return most == kLightsOwn || (most - 1) / kRayDepthSteps <= u + kSurfaceDepth;
}

}  // namespace

RayDepths MapRayDepths(std::span<const float> nearness, int width, int height, std::span<const LightSpot> lights, double focus,
                        WorkerPool& pool) {
    RayDepths depths(nearness.size());
    const double sharp = std::clamp(std::isnan(focus) ? 0.0 : focus, 0.0, 1.0);
    pool.ForRanges(height, kRowsPerTask, [&](int first, int end) {
        for (size_t i = At(width, 0, first); i < At(width, 0, end); ++i) {
            const double u = std::isnan(nearness[i]) ? sharp : std::clamp(double(nearness[i]), 0.0, 1.0);
            depths[i] = static_cast<uint16_t>(1 + std::lround(u * kRayDepthSteps));
        }
    });
    for (const LightSpot& light : lights) {
        const RegionPlanes& excess = light.excess;
        for (int y = excess.rect.y0; y < excess.rect.y1; ++y) {
            for (int x = excess.rect.x0; x < excess.rect.x1; ++x) {
                float own = 0.0f;
                for (int plane = 0; plane < excess.planeCount; ++plane) {
                    own += excess.Plane(plane)[excess.Index(x, y)];
                }
                if (own > 0.0f) {
                    depths[At(width, x, y)] = kLightsOwn;
                }
            }
        }
    }
    return depths;
}

namespace {

double LightRadius(const LightSpot& light, const LensSettings& settings, int width, int height) {
    return std::isnan(light.nearness) ? 0.0 : UsefulRadius(CircleOfConfusion(light.nearness, settings.band), width, height);
}

// Cells half as coarse as a layer's: a disc cut by a nearer edge shows the
// cut sharply, where a layer's own blur is soft.
int DiscScale(double radius, const LensSettings& settings) {
    const double reduced = settings.detail.reducedRadius;
    return reduced >= 1.0 ? std::max(1, static_cast<int>(radius / (2.0 * reduced))) : 1;
}

double ExcessOf(const LightSpot& light) {
    double sum = 0.0;
    for (const float value : light.excess.samples) {
        sum += value;
    }
    return sum;
}

// A light's disc and the share of the light each of its pixels sees.
struct DrawnLight {
    Disc disc;
    std::vector<float> shares;  // over disc.pixels
};

struct LightDrawing {
    const RayDepths& rayDepths;
    const NearestBlocks& blocks;
    const LensSettings& settings;
    int width = 0;
    int height = 0;
    double nearest = 0.0;

    double RadiusOf(const LightSpot& light) const { return LightRadius(light, settings, width, height); }

    // What the rays of a disc drawn on cells of `scale` pixels meet.
    Surfaces SurfacesFor(int scale) const { return {rayDepths, width, height, settings.band.focus, nearest, double(scale)}; }

    // The most a light's disc may cost: every pixel it reaches and, unless
    // nothing nearer lies in its rays' way, nine rays of the most steps from
    // every point of its grid. A sharp light costs nothing.
    double WorkOf(const LightSpot& light) const {
        const double radius = RadiusOf(light);
        if (radius < kSharpRadius) {
            return 0.0;
        }
        const int scale = DiscScale(radius, settings);
        const int reach = static_cast<int>(std::ceil(radius)) + 2 * scale + 2;
        const Rect& spot = light.excess.rect;
        const Rect nodes = Rect{spot.x0 - reach, spot.y0 - reach, spot.x1 + reach, spot.y1 + reach}.Clipped(width, height);
        const double pixels = static_cast<double>(nodes.Area());
        const Surfaces surfaces = SurfacesFor(scale);
        if (NothingNearerOnTheWay(light, nodes, surfaces, blocks)) {
            return pixels;
        }
        return pixels * (1.0 + 9.0 * kMostSteps / (double(scale) * double(scale)));
    }

    // Whether the disc is small enough to draw on one thread: handing it out
    // costs more.
    bool Small(const LightSpot& light) const {
        const double reach = 2.0 * std::ceil(RadiusOf(light)) + 2.0;
        return (light.excess.rect.Width() + reach) * (light.excess.rect.Height() + reach) < kSmallDisc;
    }

    DrawnLight Draw(const LightSpot& light, WorkerPool& pool) const {
        const double radius = RadiusOf(light);
        const int scale = DiscScale(radius, settings);
        DrawnLight drawn{DiscOf(light, radius, scale, settings.aperture, width, height, pool), {}};
        const Rect& rect = drawn.disc.pixels;
        const Surfaces surfaces = SurfacesFor(scale);
        // The grid's last points lie up to a step beyond the disc's rectangle.
        const Rect nodes{rect.x0, rect.y0, rect.x1 + scale + 1, rect.y1 + scale + 1};
        drawn.shares = NothingNearerOnTheWay(light, nodes, surfaces, blocks) ? std::vector<float>(rect.Area(), 1.0f)
                                                                             : SharesSeen(rect, scale, radius, light, surfaces, pool);
        return drawn;
    }
};

// Row y of a light's disc added to the picture, clipped to 1 and to the alpha.
void AddDrawnRow(LinearPicture& result, const DrawnLight& drawn, int y) {
    const Disc& disc = drawn.disc;
    const Rect& rect = disc.pixels;
    const int width = result.width;
    const size_t pixels = result.PixelCount();
    const int planes = ColourPlanes(result);
    const float* shares = drawn.shares.data() + At(rect.Width(), 0, y - rect.y0);
    for (int x = rect.x0; x < rect.x1; ++x) {
        const float share = shares[x - rect.x0];
        if (!(share > 0.0f)) {
            continue;
        }
        const size_t pixel = At(width, x, y);
        const float alpha = result.hasAlpha ? result.planes[static_cast<size_t>(planes) * pixels + pixel] : 1.0f;
        for (int plane = 0; plane < planes; ++plane) {
            const float light = disc.At(plane, x, y);
            if (light > 0.0f) {
                float& value = result.planes[static_cast<size_t>(plane) * pixels + pixel];
                value = std::min(value + share * light, alpha);
            }
        }
    }
}

// Discs added in their order, rows side by side: every pixel's sum is made
// in the same order on any number of threads.
void AddDrawn(LinearPicture& result, std::span<const DrawnLight> drawn, WorkerPool& pool) {
    Rect all;
    for (const DrawnLight& light : drawn) {
        all = all.United(light.disc.pixels);
    }
    pool.ForRanges(all.Height(), kRowsPerTask, [&](int first, int end) {
        for (int y = all.y0 + first; y < all.y0 + end; ++y) {
            for (const DrawnLight& light : drawn) {
                if (y >= light.disc.pixels.y0 && y < light.disc.pixels.y1) {
                    AddDrawnRow(result, light, y);
                }
            }
        }
    });
}

// Which lights spread into discs, in the lights' order: all of them, unless
// their discs would together cost more than the detail's bound, when the
// brightest (their excess summed) are taken until it is reached.
std::vector<bool> LightsToSpread(std::span<const LightSpot> lights, const LightDrawing& drawing) {
    std::vector<bool> spread(lights.size(), true);
    const RenderDetail& detail = drawing.settings.detail;
    const double budget =
        std::max(detail.leastLightWork, detail.lightWorkPerPixel * static_cast<double>(drawing.width) * static_cast<double>(drawing.height));
    std::vector<double> work(lights.size());
    double total = 0.0;
    for (size_t index = 0; index < lights.size(); ++index) {
        work[index] = drawing.WorkOf(lights[index]);
        total += work[index];
    }
    if (total <= budget) {
        return spread;
    }
    std::vector<double> excess(lights.size());
    std::vector<size_t> order(lights.size());
    for (size_t index = 0; index < lights.size(); ++index) {
        excess[index] = ExcessOf(lights[index]);
        order[index] = index;
    }
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return excess[a] > excess[b]; });
    double taken = 0.0;
    for (const size_t index : order) {
        taken += work[index];
        spread[index] = taken <= budget;
    }
    return spread;
}

}  // namespace

void AddLightDiscs(LinearPicture& result, std::span<const LightSpot> lights, const RayDepths& rayDepths, const LensSettings& settings,
                   WorkerPool& pool) {
    if (lights.empty()) {
        return;
    }
    const NearestBlocks blocks(rayDepths, result.width, result.height, pool);
    const uint16_t nearestCode = blocks.Most(Rect{0, 0, result.width, result.height});
    const LightDrawing drawing{rayDepths, blocks, settings, result.width, result.height,
                               nearestCode == kLightsOwn ? -INFINITY : (nearestCode - 1) / kRayDepthSteps};
    // Small discs are drawn a batch at a time, one a thread, and every disc
    // is added in the lights' order, so that the sums are the same on any
    // number of threads.
    const size_t batch = static_cast<size_t>(4 * pool.ThreadCount());
    const std::vector<bool> spread = LightsToSpread(lights, drawing);
    const auto spreads = [&](size_t index) { return spread[index] && drawing.RadiusOf(lights[index]) >= kSharpRadius; };
    for (size_t first = 0; first < lights.size();) {
        if (!spreads(first)) {
            ++first;  // a sharp light, or one past the work the lights may take, stays as the photograph shows it
            continue;
        }
        if (!drawing.Small(lights[first])) {
            const DrawnLight drawn = drawing.Draw(lights[first], pool);
            AddDrawn(result, std::span<const DrawnLight>(&drawn, 1), pool);
            ++first;
            continue;
        }
        size_t end = first;
        while (end < lights.size() && end - first < batch && drawing.Small(lights[end]) && spreads(end)) {
            ++end;
        }
        std::vector<DrawnLight> drawn(end - first);
        pool.ForEach(static_cast<int>(end - first), [&](int index) {
            WorkerPool own(1);
            drawn[static_cast<size_t>(index)] = drawing.Draw(lights[first + static_cast<size_t>(index)], own);
        });
        AddDrawn(result, drawn, pool);
        first = end;
    }
}

}  // namespace zevra::lens
