#include "lens/depth_layers.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "lens/distance_field.h"

namespace zevra::lens {
namespace {

constexpr int kRowsPerTask = 16;
// The nearest farther layer is found on a grid of about this many cells:
// pixels themselves up to a megapixel, cells of a few pixels beyond it, where
// circles are as many times wider. A quarter as many cells cost 0.1 dB on the
// path-traced scenes.
constexpr double kAssignmentCells = 1048576.0;

int AssignmentCell(int width, int height) {
    return std::max(1, static_cast<int>(std::ceil(std::sqrt(double(width) * double(height) / kAssignmentCells))));
}

// Lower edges of the radius bins from kSharpRadius up to `largest`; never
// so many that the layers of both sides outgrow their 16-bit numbers.
std::vector<double> BinEdges(double largest, double step) {
    constexpr size_t kMostBins = 4096;
    for (double stride = 1.0;; stride *= 2.0) {
        std::vector<double> edges{kSharpRadius};
        while (edges.back() <= largest && edges.size() <= kMostBins) {
            edges.push_back(edges.back() + std::max(stride, step * edges.back()));
        }
        if (edges.size() <= kMostBins) {
            return edges;
        }
    }
}

int BinOf(const std::vector<double>& edges, double radius) {
    const auto above = std::upper_bound(edges.begin(), edges.end(), radius);
    return static_cast<int>(above - edges.begin()) - 1;
}

float CleanNearness(float u, double focus) {
    if (std::isnan(u)) {
        return static_cast<float>(focus);
    }
    return std::clamp(u, 0.0f, 1.0f);
}

// Per row range: each layer's pixel count, radius sum and bounds.
struct LayerTally {
    std::vector<long long> counts;
    std::vector<double> radiusSums;
    std::vector<Rect> bounds;
};

// The cells a layer's pixels fall in, marked in `seeds`; each of its pixels
// takes the farther layer nearest to its cell so far.
void VisitLayerCells(DepthLayers& result, int k, int width, int cell, int gridWidth,
                     const std::vector<uint16_t>& nearestLayer, std::vector<uint8_t>& seeds, WorkerPool& pool) {
    const DepthLayer& layer = result.layers[static_cast<size_t>(k)];
    const int firstCellRow = layer.own.y0 / cell;
    const int endCellRow = (layer.own.y1 + cell - 1) / cell;
    pool.ForRanges(endCellRow - firstCellRow, 4, [&](int first, int end) {
        const int y0 = std::max(layer.own.y0, (firstCellRow + first) * cell);
        const int y1 = std::min(layer.own.y1, (firstCellRow + end) * cell);
        for (int y = y0; y < y1; ++y) {
            const size_t row = static_cast<size_t>(y) * static_cast<size_t>(width);
            const size_t gridRow = static_cast<size_t>(y / cell) * static_cast<size_t>(gridWidth);
            for (int x = layer.own.x0; x < layer.own.x1; ++x) {
                if (result.layerOf[row + static_cast<size_t>(x)] == k) {
                    const size_t at = gridRow + static_cast<size_t>(x / cell);
                    result.fillOf[row + static_cast<size_t>(x)] = nearestLayer[at];
                    seeds[at] = 1;
                }
            }
        }
    });
}

// Group by group, far to near: each pixel is filled behind by the layer of a
// farther group whose pixels lie nearest to it.
void AssignFills(DepthLayers& result, int width, int height, WorkerPool& pool) {
    const int cell = AssignmentCell(width, height);
    const int gridWidth = (width + cell - 1) / cell;
    const int gridHeight = (height + cell - 1) / cell;
    const size_t cells = static_cast<size_t>(gridWidth) * static_cast<size_t>(gridHeight);
    std::vector<float> nearest(cells, 1e30f);
    std::vector<uint16_t> nearestLayer(cells, kNoLayer);
    std::vector<uint8_t> seeds(cells);
    std::vector<float> distances(cells);
    result.fillOf.resize(result.layerOf.size());
    FillSideBySide(result.fillOf, kNoLayer, pool);

    const int layerCount = static_cast<int>(result.layers.size());
    int lastGroup = -1;
    for (const DepthLayer& layer : result.layers) {
        if (layer.pixelCount > 0) {
            lastGroup = layer.group;
        }
    }
    for (int first = 0; first < layerCount;) {
        const int group = result.layers[static_cast<size_t>(first)].group;
        int end = first;
        while (end < layerCount && result.layers[static_cast<size_t>(end)].group == group) {
            ++end;
        }
        // Each layer's pixels are visited once: they take the farther layer
        // nearest before this group, while the group's own layers go into a
        // copy that the next group reads.
        std::vector<uint16_t> nextNearestLayer = nearestLayer;
        for (int k = first; k < end; ++k) {
            if (result.layers[static_cast<size_t>(k)].pixelCount == 0) {
                continue;
            }
            if (group != lastGroup) {
                std::fill(seeds.begin(), seeds.end(), uint8_t{0});
            }
            VisitLayerCells(result, k, width, cell, gridWidth, nearestLayer, seeds, pool);
            if (group == lastGroup) {
                continue;
            }
            SquaredDistances(seeds, gridWidth, gridHeight, distances, pool);
            // On a tie the nearer layer fills: it lies closer in depth.
            pool.ForRanges(gridHeight, 16, [&](int firstRow, int endRow) {
                for (size_t at = static_cast<size_t>(firstRow) * static_cast<size_t>(gridWidth);
                     at < static_cast<size_t>(endRow) * static_cast<size_t>(gridWidth); ++at) {
                    if (distances[at] <= nearest[at]) {
                        nearest[at] = distances[at];
                        nextNearestLayer[at] = static_cast<uint16_t>(k);
                    }
                }
            });
        }
        nearestLayer = std::move(nextNearestLayer);
        first = end;
    }
}

void BoundFills(DepthLayers& result, int width, int height, WorkerPool& pool) {
    const int tasks = (height + kRowsPerTask - 1) / kRowsPerTask;
    std::vector<std::vector<Rect>> partial(static_cast<size_t>(tasks), std::vector<Rect>(result.layers.size()));
    pool.ForEach(tasks, [&](int task) {
        std::vector<Rect>& bounds = partial[static_cast<size_t>(task)];
        for (int y = task * kRowsPerTask; y < std::min(height, (task + 1) * kRowsPerTask); ++y) {
            for (int x = 0; x < width; ++x) {
                const uint16_t fill = result.fillOf[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
                if (fill != kNoLayer) {
                    bounds[fill] = bounds[fill].United(Rect{x, y, x + 1, y + 1});
                }
            }
        }
    });
    for (const std::vector<Rect>& bounds : partial) {
        for (size_t k = 0; k < bounds.size(); ++k) {
            result.layers[k].filled = result.layers[k].filled.United(bounds[k]);
        }
    }
}

// Each layer's pixel count, mean radius and bounds, from row ranges of a
// fixed size summed in order, whatever the threads.
template <typename RadiusOf>
void TallyLayers(DepthLayers& result, int width, int height, const RadiusOf& radiusOf, WorkerPool& pool) {
    const size_t layerCount = result.layers.size();
    const int tasks = (height + kRowsPerTask - 1) / kRowsPerTask;
    std::vector<LayerTally> tallies(static_cast<size_t>(tasks));
    pool.ForEach(tasks, [&](int task) {
        LayerTally& tally = tallies[static_cast<size_t>(task)];
        tally.counts.assign(layerCount, 0);
        tally.radiusSums.assign(layerCount, 0.0);
        tally.bounds.assign(layerCount, Rect{});
        for (int y = task * kRowsPerTask; y < std::min(height, (task + 1) * kRowsPerTask); ++y) {
            int runStart = 0;
            int runLayer = -1;
            for (int x = 0; x <= width; ++x) {
                int layer = -1;
                if (x < width) {
                    const size_t pixel = static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
                    layer = result.layerOf[pixel];
                    tally.counts[static_cast<size_t>(layer)] += 1;
                    tally.radiusSums[static_cast<size_t>(layer)] += radiusOf(pixel);
                }
                if (layer != runLayer) {
                    if (runLayer >= 0) {
                        Rect& bounds = tally.bounds[static_cast<size_t>(runLayer)];
                        bounds = bounds.United(Rect{runStart, y, x, y + 1});
                    }
                    runStart = x;
                    runLayer = layer;
                }
            }
        }
    });
    std::vector<double> radiusSums(layerCount, 0.0);
    for (DepthLayer& layer : result.layers) {
        layer.pixelCount = 0;
        layer.own = Rect{};
    }
    for (const LayerTally& tally : tallies) {
        for (size_t k = 0; k < layerCount; ++k) {
            result.layers[k].pixelCount += tally.counts[k];
            radiusSums[k] += tally.radiusSums[k];
            result.layers[k].own = result.layers[k].own.United(tally.bounds[k]);
        }
    }
    for (size_t k = 0; k < layerCount; ++k) {
        DepthLayer& layer = result.layers[k];
        layer.radius = layer.pixelCount > 0 ? radiusSums[k] / static_cast<double>(layer.pixelCount) : 0.0;
    }
}

// A layer whose few pixels are strewn over a wide box (as where a map was
// resampled across its depth edges, every depth between the two sides
// appears along every edge) costs as much as a full one. Its pixels join the
// nearest full layer on the same side of the focus, or the sharp layer.
constexpr double kSparseShare = 0.02;
constexpr size_t kSparseArea = 65536;

bool IsSparse(const DepthLayer& layer) {
    return layer.pixelCount > 0 && layer.own.Area() >= kSparseArea &&
           static_cast<double>(layer.pixelCount) < kSparseShare * static_cast<double>(layer.own.Area());
}

bool MergeSparseLayers(DepthLayers& result, int sharpLayer, WorkerPool& pool) {
    const int count = static_cast<int>(result.layers.size());
    std::vector<uint16_t> into(result.layers.size());
    bool merged = false;
    for (int k = 0; k < count; ++k) {
        into[static_cast<size_t>(k)] = static_cast<uint16_t>(k);
        if (k == sharpLayer || !IsSparse(result.layers[static_cast<size_t>(k)])) {
            continue;
        }
        const int towardFocus = k < sharpLayer ? 1 : -1;
        for (int step = 1; step < count; ++step) {
            // Nearer the focus first, then away from it, never across it.
            const int candidates[2] = {k + towardFocus * step, k - towardFocus * step};
            int found = -1;
            for (const int j : candidates) {
                const bool sameSide = (j < sharpLayer) == (k < sharpLayer) || j == sharpLayer;
                if (j >= 0 && j < count && sameSide && result.layers[static_cast<size_t>(j)].pixelCount > 0 &&
                    (j == sharpLayer || !IsSparse(result.layers[static_cast<size_t>(j)]))) {
                    found = j;
                    break;
                }
            }
            if (found >= 0) {
                into[static_cast<size_t>(k)] = static_cast<uint16_t>(found);
                merged = true;
                break;
            }
        }
    }
    if (merged) {
        pool.ForRanges(static_cast<int>((result.layerOf.size() + 65535) / 65536), 1, [&](int first, int end) {
            const size_t from = static_cast<size_t>(first) * 65536;
            const size_t to = std::min(result.layerOf.size(), static_cast<size_t>(end) * 65536);
            for (size_t pixel = from; pixel < to; ++pixel) {
                result.layerOf[pixel] = into[result.layerOf[pixel]];
            }
        });
    }
    return merged;
}

// Consecutive layers whose radii lie within one bin of `step` form a group;
// the layer kept sharp is a group of its own.
void GroupLayers(std::vector<DepthLayer>& layers, const std::vector<double>& edges, int sharpLayer, double step) {
    const std::vector<double> groupEdges = BinEdges(edges.back(), step);
    int group = -1;
    int previousKey = 0;
    for (int k = 0; k < static_cast<int>(layers.size()); ++k) {
        const int side = k < sharpLayer ? -1 : (k > sharpLayer ? 1 : 0);
        const int bin = side < 0 ? sharpLayer - 1 - k : k - sharpLayer - 1;
        const int key = side == 0 ? 0 : side * (1 + BinOf(groupEdges, edges[static_cast<size_t>(bin)]));
        if (k == 0 || key != previousKey) {
            ++group;
        }
        previousKey = key;
        layers[static_cast<size_t>(k)].group = group;
    }
}

}  // namespace

double UsefulRadius(double radius, int width, int height) {
    return std::min(radius, std::hypot(double(width), double(height)) + 2.0);
}

size_t DepthLayersBytesAtMost(int width, int height, const RenderDetail& detail) {
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    const int cell = AssignmentCell(width, height);
    const size_t cells = static_cast<size_t>((width + cell - 1) / cell) * static_cast<size_t>((height + cell - 1) / cell);
    // Per cell: the nearest distance and layer so far, the seeds, the
    // distances and the distance field's columns.
    const size_t perCell = sizeof(float) + sizeof(uint16_t) + sizeof(uint8_t) + sizeof(float) + sizeof(double);
    const size_t layers = 2 * BinEdges(UsefulRadius(INFINITY, width, height), std::max(detail.layerStep, 0.0)).size() + 1;
    const size_t tasks = static_cast<size_t>((height + kRowsPerTask - 1) / kRowsPerTask);
    const size_t tally = sizeof(long long) + sizeof(double) + sizeof(Rect);
    return pixels * 2 * sizeof(uint16_t) + cells * perCell + tasks * layers * tally;
}

DepthLayers BuildDepthLayers(int width, int height, std::span<const float> nearness, const LensSettings& settings,
                             WorkerPool& pool) {
    const LensBand& band = settings.band;
    const double farthest = UsefulRadius(CircleOfConfusion(0.0, band), width, height);
    const double nearest = UsefulRadius(CircleOfConfusion(1.0, band), width, height);
    const double largest = UsefulRadius(INFINITY, width, height);
    const std::vector<double> edges = BinEdges(std::max(farthest, nearest), std::max(settings.detail.layerStep, 0.0));
    const int farBins = BinOf(edges, farthest) + 1;
    const int nearBins = BinOf(edges, nearest) + 1;
    const int sharpLayer = farBins;
    const size_t layerCount = static_cast<size_t>(farBins + 1 + nearBins);

    DepthLayers result;
    result.layers.resize(layerCount);
    GroupLayers(result.layers, edges, sharpLayer, std::max(settings.detail.groupStep, 0.0));
    result.layerOf.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    pool.ForRanges(height, kRowsPerTask, [&](int first, int end) {
        for (size_t pixel = static_cast<size_t>(first) * static_cast<size_t>(width);
             pixel < static_cast<size_t>(end) * static_cast<size_t>(width); ++pixel) {
            const double u = CleanNearness(nearness[pixel], band.focus);
            const double radius = std::min(CircleOfConfusion(u, band), largest);
            int layer = sharpLayer;
            if (radius >= kSharpRadius) {
                const int bin = BinOf(edges, radius);
                layer = u < band.focus ? sharpLayer - 1 - bin : sharpLayer + 1 + bin;
            }
            result.layerOf[pixel] = static_cast<uint16_t>(layer);
        }
    });
    const auto radiusOf = [&](size_t pixel) {
        return std::min(CircleOfConfusion(CleanNearness(nearness[pixel], band.focus), band), largest);
    };
    TallyLayers(result, width, height, radiusOf, pool);
    if (MergeSparseLayers(result, sharpLayer, pool)) {
        TallyLayers(result, width, height, radiusOf, pool);
    }
    result.layers[static_cast<size_t>(sharpLayer)].radius = 0.0;
    AssignFills(result, width, height, pool);
    BoundFills(result, width, height, pool);
    return result;
}

}  // namespace zevra::lens
