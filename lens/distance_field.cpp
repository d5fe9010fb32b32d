/*
 * Finds each cell's squared distance to its nearest seed by splitting the search into two
 * one-dimensional passes. The column pass stores each cell's squared distance to the nearest seed
 * in its own column, and the row pass takes the minimum of those values plus the squared sideways
 * step, using an envelope of parabolas. The row pass reads across all columns, so it starts only
 * once the column pass is complete.
 */
#include "lens/distance_field.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace zevra::lens {
namespace {

constexpr double kFar = 1e20;
constexpr int kLinesPerTask = 8;

// The squared distance along a column to its nearest seed.
void ColumnDistances(std::span<const uint8_t> seeds, int width, int height, int x, std::span<double> column) {
    // Rows above the first seed get a huge distance here and are settled by the upward sweep. With
    // seeds at rows 1 and 4, row 3 gets 2 going down and 1 going up, and keeps 1.
    double last = -kFar;
    for (int y = 0; y < height; ++y) {
        if (seeds[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] != 0) {
            last = y;
        }
        column[static_cast<size_t>(y)] = y - last;
    }
    last = kFar;
    for (int y = height - 1; y >= 0; --y) {
        if (seeds[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] != 0) {
            last = y;
        }
        const double distance = std::min(column[static_cast<size_t>(y)], last - y);
        // A column without seeds stays at exactly kFar, the value LowerEnvelope skips; its square,
        // 1e40, would not fit the float result.
        column[static_cast<size_t>(y)] = distance >= kFar / 2 ? kFar : distance * distance;
    }
}

// min over q of f(q) + (p - q)^2 for every p of one line.
void LowerEnvelope(std::span<const double> f, std::span<double> out, std::vector<int>& parabolas,
                   std::vector<double>& bounds) {
    const int n = static_cast<int>(f.size());
    int k = -1;
    for (int q = 0; q < n; ++q) {
        if (f[static_cast<size_t>(q)] >= kFar) {
            continue;
        }
        double s = -kFar;
        while (k >= 0) {
            const int v = parabolas[static_cast<size_t>(k)];
            // Where the parabolas of v and q cross, with q lower to the right. For v = 0, q = 4
            // and both f at 0 that is 16 / 8 = 2. If the crossing is not past the start of v's
            // stretch, v is lowest nowhere and is dropped.
            s = ((f[static_cast<size_t>(q)] + double(q) * q) - (f[static_cast<size_t>(v)] + double(v) * v)) / (2.0 * (q - v));
            if (s > bounds[static_cast<size_t>(k)]) {
                break;
            }
            --k;
        }
        ++k;
        parabolas[static_cast<size_t>(k)] = q;
        bounds[static_cast<size_t>(k)] = k == 0 ? -kFar : s;
    }
    if (k < 0) {
        std::fill(out.begin(), out.end(), kFar);
        return;
    }
    int j = 0;
    for (int p = 0; p < n; ++p) {
        // Both p and the bounds ascend, so j moves only forward and the line takes linear time.
        while (j < k && bounds[static_cast<size_t>(j + 1)] < p) {
            ++j;
        }
        const int v = parabolas[static_cast<size_t>(j)];
        out[static_cast<size_t>(p)] = double(p - v) * (p - v) + f[static_cast<size_t>(v)];
    }
}

}  // namespace

void SquaredDistances(std::span<const uint8_t> seeds, int width, int height, std::span<float> distances,
                      WorkerPool& pool) {
    std::vector<double> columns(static_cast<size_t>(width) * static_cast<size_t>(height));
    pool.ForRanges(width, kLinesPerTask, [&](int first, int end) {
        std::vector<double> column(static_cast<size_t>(height));
        for (int x = first; x < end; ++x) {
            ColumnDistances(seeds, width, height, x, column);
            for (int y = 0; y < height; ++y) {
                columns[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] = column[static_cast<size_t>(y)];
            }
        }
    });
    pool.ForRanges(height, kLinesPerTask, [&](int first, int end) {
        std::vector<double> row(static_cast<size_t>(width));
        std::vector<int> parabolas(static_cast<size_t>(width));
        std::vector<double> bounds(static_cast<size_t>(width));
        for (int y = first; y < end; ++y) {
            const auto line = std::span<const double>(columns).subspan(static_cast<size_t>(y) * static_cast<size_t>(width),
                                                                        static_cast<size_t>(width));
            LowerEnvelope(line, row, parabolas, bounds);
            for (int x = 0; x < width; ++x) {
                distances[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] =
                    static_cast<float>(std::min(row[static_cast<size_t>(x)], kFar));
            }
        }
    });
}

}  // namespace zevra::lens
