/*
 * Spreads known colours into unknown cells in two passes over a pyramid of levels. Pushed halves
 * the cells down to a single one, with Coarser keeping weighted means and how far they are known.
 * Pull then walks back from coarse to fine, and a level must be finished before the next finer one
 * reads it. PushPullFill does this for the full planes; PushPullQuarter stops two levels above the
 * cells, and QuarterFill::Pulled makes the next step for a single cell when asked.
 */
#include "lens/push_pull.h"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace zevra::lens {
namespace {

// One level of the pyramid: colours (planes) and how much of each is known.
struct Level {
    int width = 0;
    int height = 0;
    Samples colours;
    Samples weights;

    size_t Cells() const { return static_cast<size_t>(width) * static_cast<size_t>(height); }
    float* Plane(int plane) { return colours.data() + static_cast<size_t>(plane) * Cells(); }
    const float* Plane(int plane) const { return colours.data() + static_cast<size_t>(plane) * Cells(); }
};

constexpr int kRowsPerTask = 4;

// Each coarse cell: the weighted mean of its (up to) four finer cells, known
// as much as their weights add up to, at most fully.
Level Coarser(const Level& fine, int planeCount, WorkerPool& pool) {
    Level coarse;
    // Odd sizes round up so that the last column or row is not lost: 5 columns give 3, the third
    // drawn from fine column 4 alone.
    coarse.width = (fine.width + 1) / 2;
    coarse.height = (fine.height + 1) / 2;
    // Every cell is written below, by the threads side by side.
    coarse.colours.resize(coarse.Cells() * static_cast<size_t>(planeCount));
    coarse.weights.resize(coarse.Cells());
    pool.ForRanges(coarse.height, kRowsPerTask, [&](int first, int end) {
        for (int y = first; y < end; ++y) {
            for (int x = 0; x < coarse.width; ++x) {
                const size_t cell = static_cast<size_t>(y) * static_cast<size_t>(coarse.width) + static_cast<size_t>(x);
                float total = 0.0f;
                for (int dy = 0; dy < 2; ++dy) {
                    for (int dx = 0; dx < 2; ++dx) {
                        const int fx = 2 * x + dx;
                        const int fy = 2 * y + dy;
                        if (fx < fine.width && fy < fine.height) {
                            total += fine.weights[static_cast<size_t>(fy) * static_cast<size_t>(fine.width) + static_cast<size_t>(fx)];
                        }
                    }
                }
                // The stored weight is capped, but the colours are divided by the uncapped total
                // to stay a true mean: weights 1 and 0.5 with colours 0.8 and 0.2 give 0.9 / 1.5 =
                // 0.6, fully known.
                coarse.weights[cell] = std::min(total, 1.0f);
                // Nothing is known here: the mean would be 0 / 0, and the samples are unset after
                // the resize, so zeros have to be written.
                if (total <= 0.0f) {
                    for (int plane = 0; plane < planeCount; ++plane) {
                        coarse.Plane(plane)[cell] = 0.0f;
                    }
                    continue;
                }
                for (int plane = 0; plane < planeCount; ++plane) {
                    const float* colours = fine.Plane(plane);
                    float sum = 0.0f;
                    for (int dy = 0; dy < 2; ++dy) {
                        for (int dx = 0; dx < 2; ++dx) {
                            const int fx = 2 * x + dx;
                            const int fy = 2 * y + dy;
                            if (fx < fine.width && fy < fine.height) {
                                const size_t index = static_cast<size_t>(fy) * static_cast<size_t>(fine.width) + static_cast<size_t>(fx);
                                sum += fine.weights[index] * colours[index];
                            }
                        }
                    }
                    coarse.Plane(plane)[cell] = sum / total;
                }
            }
        }
    });
    return coarse;
}

// Fine cells take what they do not know from the coarse level, interpolated.
void Pull(Level& fine, const Level& coarse, int planeCount, const float* wanted, WorkerPool& pool) {
    pool.ForRanges(fine.height, kRowsPerTask, [&](int first, int end) {
        for (int y = first; y < end; ++y) {
            for (int x = 0; x < fine.width; ++x) {
                const size_t cell = static_cast<size_t>(y) * static_cast<size_t>(fine.width) + static_cast<size_t>(x);
                const float weight = std::min(fine.weights[cell], 1.0f);
                // Known cells keep their colour and unwanted ones whatever they hold; the negated
                // comparison also counts a NaN in wanted as unwanted.
                if (weight >= 1.0f || (wanted != nullptr && !(wanted[cell] > 0.0f))) {
                    continue;
                }
                const auto at = [&](int cx, int cy) {
                    return static_cast<size_t>(cy) * static_cast<size_t>(coarse.width) + static_cast<size_t>(cx);
                };
                for (int plane = 0; plane < planeCount; ++plane) {
                    const float* c = coarse.Plane(plane);
                    const float spread = TentFrom(x, y, coarse.width, coarse.height, [&](int cx, int cy) { return c[at(cx, cy)]; });
                    float& own = fine.Plane(plane)[cell];
                    // With weight 0.25, own 0.8 and spread 0.4 the cell becomes 0.2 + 0.3 = 0.5.
                    // Writing in place works because the tent reads the coarse level, not this
                    // one.
                    own = weight * own + (1.0f - weight) * spread;
                }
            }
        }
    });
}

// The pyramid pushed up from the colours and their weights (the colours'
// samples taken into its first level), each level half the last, to one cell.
std::vector<Level> Pushed(RegionPlanes& colours, RegionPlanes weights, WorkerPool& pool) {
    std::vector<Level> levels(1);
    levels[0].width = colours.rect.Width();
    levels[0].height = colours.rect.Height();
    // The samples move out, leaving colours with its rect and planeCount but no planes until
    // PushPullFill moves them back.
    levels[0].colours = std::move(colours.samples);
    levels[0].weights = std::move(weights.samples);
    while (levels.back().width > 1 || levels.back().height > 1) {
        levels.push_back(Coarser(levels.back(), colours.planeCount, pool));
    }
    return levels;
}

}  // namespace

QuarterFill PushPullQuarter(const Rect& cells, RegionPlanes colours, RegionPlanes weights, WorkerPool& pool) {
    QuarterFill fill;
    fill.cells = cells;
    fill.planeCount = colours.planeCount;
    // With no cell, one cell, or a single cell on the level above, there is no coarser level to
    // take from; colours then stays empty, which tells Pulled to return a cell's own colour.
    if (cells.Empty() || (cells.Width() == 1 && cells.Height() == 1)) {
        return fill;
    }
    fill.halfWidth = (cells.Width() + 1) / 2;
    fill.halfHeight = (cells.Height() + 1) / 2;
    if (fill.halfWidth == 1 && fill.halfHeight == 1) {
        return fill;
    }
    // Level 0 here is already two above the cells, so its size must be theirs halved twice,
    // rounding up: 9 x 5 cells give 5 x 3, then 3 x 2.
    std::vector<Level> levels = Pushed(colours, std::move(weights), pool);
    for (size_t level = levels.size() - 1; level > 0; --level) {
        Pull(levels[level - 1], levels[level], fill.planeCount, nullptr, pool);
        levels.pop_back();
    }
    fill.quarterWidth = levels[0].width;
    fill.quarterHeight = levels[0].height;
    fill.colours = std::move(levels[0].colours);
    return fill;
}

float QuarterFill::Pulled(int plane, int hx, int hy, float own, float weight) const {
    const float known = std::min(weight, 1.0f);
    if (colours.empty() || known >= 1.0f) {
        return own;
    }
    const float* c = colours.data() + static_cast<size_t>(plane) * static_cast<size_t>(quarterWidth) * static_cast<size_t>(quarterHeight);
    // For hx = 5 and quarterWidth 3, near is column 2 and far would be 3 but is clamped to 2, so
    // the border column gets the full weight.
    const float spread = TentFrom(hx, hy, quarterWidth, quarterHeight, [&](int cx, int cy) {
        return c[static_cast<size_t>(cy) * static_cast<size_t>(quarterWidth) + static_cast<size_t>(cx)];
    });
    return known * own + (1.0f - known) * spread;
}

void PushPullFill(RegionPlanes& colours, RegionPlanes weights, const RegionPlanes& wanted, WorkerPool& pool) {
    if (colours.rect.Empty()) {
        return;
    }
    std::vector<Level> levels = Pushed(colours, std::move(weights), pool);
    for (size_t level = levels.size() - 1; level > 0; --level) {
        // Unwanted cells can be skipped on the finest level alone, since a coarser cell feeds the
        // tents of several finer ones, wanted ones among them.
        Pull(levels[level - 1], levels[level], colours.planeCount, level == 1 ? wanted.Plane(0) : nullptr, pool);
    }
    colours.samples = std::move(levels[0].colours);
}

}  // namespace zevra::lens
