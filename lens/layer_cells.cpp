#include "lens/layer_cells.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace zevra::lens {
namespace {

constexpr int kRowsPerTask = 2;

// The sums of one row of cells.
struct CellRowSums {
    std::vector<double> sums;    // plane by plane
    std::vector<double> raised;  // plane by plane
    std::vector<int> own;
    std::vector<int> filled;
    std::vector<int> inFrame;

    CellRowSums(int cells, int planes)
        : sums(static_cast<size_t>(cells) * static_cast<size_t>(planes)),
          raised(static_cast<size_t>(cells) * static_cast<size_t>(planes)),
          own(static_cast<size_t>(cells)),
          filled(static_cast<size_t>(cells)),
          inFrame(static_cast<size_t>(cells)) {}
    void Clear() {
        std::fill(sums.begin(), sums.end(), 0.0);
        std::fill(raised.begin(), raised.end(), 0.0);
        std::fill(own.begin(), own.end(), 0);
        std::fill(filled.begin(), filled.end(), 0);
        std::fill(inFrame.begin(), inFrame.end(), 0);
    }
};

void SumCellRow(const Scene& scene, uint16_t index, const Rect& cellRect, int scale, int cy, bool raise, CellRowSums& row) {
    const int planes = scene.picture.planeCount;
    const int width = scene.picture.width;
    const size_t pixels = scene.picture.PixelCount();
    const int cells = cellRect.Width();
    const int x0 = cellRect.x0 * scale;
    const int x1 = std::min(width, cellRect.x1 * scale);
    row.Clear();
    for (int y = cy * scale; y < std::min(scene.picture.height, (cy + 1) * scale); ++y) {
        const size_t line = static_cast<size_t>(y) * static_cast<size_t>(width);
        for (int x = x0, cell = 0, within = 0; x < x1; ++x) {
            const size_t pixel = line + static_cast<size_t>(x);
            const size_t c = static_cast<size_t>(cell);
            ++row.inFrame[c];
            if (scene.depth.layerOf[pixel] == index) {
                ++row.own[c];
                const double factor = raise ? scene.highlightFactors[pixel] : 1.0;
                for (int plane = 0; plane < planes; ++plane) {
                    const double sample = CleanSample(scene.picture.planes[static_cast<size_t>(plane) * pixels + pixel]);
                    const size_t at = static_cast<size_t>(plane) * static_cast<size_t>(cells) + c;
                    row.sums[at] += sample;
                    row.raised[at] += plane < scene.colourPlanes ? sample * factor : sample;
                }
            } else if (scene.depth.fillOf[pixel] == index) {
                ++row.filled[c];
            }
            if (++within == scale) {
                within = 0;
                ++cell;
            }
        }
    }
}

// At full resolution a cell is a pixel: the same numbers as the sums give,
// without summing.
void GatherPixels(const Scene& scene, uint16_t index, const Rect& rect, bool blurred, bool fills, LayerCells& cells,
                  WorkerPool& pool) {
    const int planes = scene.picture.planeCount;
    const int width = scene.picture.width;
    const size_t pixels = scene.picture.PixelCount();
    pool.ForRanges(rect.Height(), kRowsPerTask, [&](int first, int end) {
        for (int y = rect.y0 + first; y < rect.y0 + end; ++y) {
            const size_t line = static_cast<size_t>(y - rect.y0) * static_cast<size_t>(rect.Width());
            for (int x = rect.x0; x < rect.x1; ++x) {
                const size_t pixel = static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
                const size_t at = line + static_cast<size_t>(x - rect.x0);
                const bool own = scene.depth.layerOf[pixel] == index;
                const bool filled = !own && scene.depth.fillOf[pixel] == index;
                const double factor = blurred ? scene.highlightFactors[pixel] : 1.0;
                for (int plane = 0; plane < planes; ++plane) {
                    const float sample = own ? CleanSample(scene.picture.planes[static_cast<size_t>(plane) * pixels + pixel]) : 0.0f;
                    if (fills) {
                        cells.colours.Plane(plane)[at] = sample;
                    }
                    if (blurred) {
                        cells.spread.Plane(plane)[at] =
                            plane < scene.colourPlanes ? static_cast<float>(double(sample) * factor) : sample;
                    }
                }
                if (fills) {
                    cells.ownShare.Plane(0)[at] = own ? 1.0f : 0.0f;
                    cells.fillShare.Plane(0)[at] = filled ? 1.0f : 0.0f;
                }
                if (blurred) {
                    cells.spread.Plane(planes)[at] = own || filled ? 1.0f : 0.0f;
                }
            }
        }
    });
}

}  // namespace

// A layer that fills nothing needs only what it spreads.
LayerCells GatherCells(const Scene& scene, uint16_t index, const Rect& cellRect, int scale, bool blurred, bool fills,
                       WorkerPool& pool) {
    const int planes = scene.picture.planeCount;
    // Every cell is written below, by the threads that will read it.
    const Rect fillRect = fills ? cellRect : Rect{};
    LayerCells cells{RegionPlanes::Unset(fillRect, planes), RegionPlanes::Unset(fillRect, 1), RegionPlanes::Unset(fillRect, 1),
                     RegionPlanes::Unset(blurred ? cellRect : Rect{}, planes + 1)};
    const int width = cellRect.Width();
    const auto index2 = [&](int cx, int cy) {
        return static_cast<size_t>(cy - cellRect.y0) * static_cast<size_t>(width) + static_cast<size_t>(cx - cellRect.x0);
    };
    if (scale == 1) {
        GatherPixels(scene, index, cellRect, blurred, fills, cells, pool);
        return cells;
    }
    pool.ForRanges(cellRect.Height(), kRowsPerTask, [&](int first, int end) {
        CellRowSums row(width, planes);
        for (int cy = cellRect.y0 + first; cy < cellRect.y0 + end; ++cy) {
            SumCellRow(scene, index, cellRect, scale, cy, blurred, row);
            const size_t line = index2(cellRect.x0, cy);
            for (int cx = 0; cx < width; ++cx) {
                const size_t c = static_cast<size_t>(cx);
                const size_t at = line + c;
                const int inFrame = row.inFrame[c];
                const int own = row.own[c];
                for (int plane = 0; fills && plane < planes; ++plane) {
                    const size_t sum = static_cast<size_t>(plane) * static_cast<size_t>(width) + c;
                    cells.colours.Plane(plane)[at] = own > 0 ? static_cast<float>(row.sums[sum] / own) : 0.0f;
                }
                if (fills) {
                    cells.ownShare.Plane(0)[at] = static_cast<float>(own) / static_cast<float>(inFrame);
                    cells.fillShare.Plane(0)[at] = static_cast<float>(row.filled[c]) / static_cast<float>(inFrame);
                }
                for (int plane = 0; plane < planes; ++plane) {
                    const size_t sum = static_cast<size_t>(plane) * static_cast<size_t>(width) + c;
                    if (blurred) {
                        cells.spread.Plane(plane)[at] = static_cast<float>(row.raised[sum] / inFrame);
                    }
                }
                if (blurred) {
                    cells.spread.Plane(planes)[at] = static_cast<float>(own + row.filled[c]) / static_cast<float>(inFrame);
                }
            }
        }
    });
    return cells;
}

HalfFill FillOfPixels(const Scene& scene, uint16_t index, const Rect& rect, WorkerPool& pool) {
    const int planes = scene.picture.planeCount;
    const int width = scene.picture.width;
    const size_t pixels = scene.picture.PixelCount();
    const Rect half{0, 0, (rect.Width() + 1) / 2, (rect.Height() + 1) / 2};
    RegionPlanes colours = RegionPlanes::Unset(half, planes);
    RegionPlanes weights = RegionPlanes::Unset(half, 1);
    // The sums PushPullFill's first level makes of cells known 0 or 1, in
    // the same order, without the cells.
    pool.ForRanges(half.Height(), kRowsPerTask, [&](int first, int end) {
        for (int cy = first; cy < end; ++cy) {
            for (int cx = 0; cx < half.x1; ++cx) {
                const size_t cell = colours.Index(cx, cy);
                bool own[4] = {};
                size_t at[4] = {};
                float total = 0.0f;
                for (int k = 0; k < 4; ++k) {
                    const int x = rect.x0 + 2 * cx + k % 2;
                    const int y = rect.y0 + 2 * cy + k / 2;
                    if (x < rect.x1 && y < rect.y1) {
                        at[k] = static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
                        own[k] = scene.depth.layerOf[at[k]] == index;
                        total += own[k] ? 1.0f : 0.0f;
                    }
                }
                weights.Plane(0)[cell] = std::min(total, 1.0f);
                for (int plane = 0; plane < planes; ++plane) {
                    float sum = 0.0f;
                    for (int k = 0; k < 4 && total > 0.0f; ++k) {
                        if (own[k]) {
                            sum += CleanSample(scene.picture.planes[static_cast<size_t>(plane) * pixels + at[k]]);
                        }
                    }
                    colours.Plane(plane)[cell] = total > 0.0f ? sum / total : 0.0f;
                }
            }
        }
    });
    return PushPullHalf(rect, std::move(colours), std::move(weights), pool);
}

std::vector<RowExtent> RowExtentsOfPixels(const Scene& scene, uint16_t index, const Rect& rect, WorkerPool& pool) {
    std::vector<RowExtent> extents(static_cast<size_t>(std::max(rect.Height(), 0)));
    pool.ForRanges(rect.Height(), 16, [&](int first, int end) {
        for (int y = rect.y0 + first; y < rect.y0 + end; ++y) {
            const size_t line = static_cast<size_t>(y) * static_cast<size_t>(scene.picture.width);
            RowExtent extent{rect.x1, rect.x0};
            for (int x = rect.x0; x < rect.x1; ++x) {
                const size_t pixel = line + static_cast<size_t>(x);
                if (scene.depth.layerOf[pixel] == index || scene.depth.fillOf[pixel] == index) {
                    extent.x0 = std::min(extent.x0, x);
                    extent.x1 = x + 1;
                }
            }
            extents[static_cast<size_t>(y - rect.y0)] = extent;
        }
    });
    return extents;
}

void GatherSpreadRows(const Scene& scene, uint16_t index, const Rect& rect, const HalfFill* fill, RegionPlanes& spread,
                      std::vector<ColumnRun>& held) {
    const int planes = scene.picture.planeCount;
    const size_t pixels = scene.picture.PixelCount();
    spread.rect = rect;
    spread.planeCount = planes + 1;
    spread.samples.resize(rect.Area() * static_cast<size_t>(planes + 1));
    held.clear();
    std::vector<uint8_t> columns(static_cast<size_t>(rect.Width()), 0);
    for (int y = rect.y0; y < rect.y1; ++y) {
        const size_t line = static_cast<size_t>(y) * static_cast<size_t>(scene.picture.width);
        const size_t row = spread.Index(rect.x0, y);
        for (int x = rect.x0; x < rect.x1; ++x) {
            const size_t pixel = line + static_cast<size_t>(x);
            const size_t at = row + static_cast<size_t>(x - rect.x0);
            const bool own = scene.depth.layerOf[pixel] == index;
            const bool filled = !own && fill != nullptr && scene.depth.fillOf[pixel] == index;
            const double factor = scene.highlightFactors[pixel];
            for (int plane = 0; plane < planes; ++plane) {
                float value = 0.0f;
                if (own) {
                    const float sample = CleanSample(scene.picture.planes[static_cast<size_t>(plane) * pixels + pixel]);
                    value = plane < scene.colourPlanes ? static_cast<float>(double(sample) * factor) : sample;
                } else if (filled) {
                    value = fill->At(plane, x, y);
                }
                spread.Plane(plane)[at] = value;
            }
            spread.Plane(planes)[at] = own || filled ? 1.0f : 0.0f;
            columns[static_cast<size_t>(x - rect.x0)] |= static_cast<uint8_t>(own || filled);
        }
    }
    for (int x = rect.x0; x < rect.x1; ++x) {
        if (columns[static_cast<size_t>(x - rect.x0)] == 0) {
            continue;
        }
        if (!held.empty() && held.back().x1 == x) {
            held.back().x1 = x + 1;
        } else {
            held.push_back({x, x + 1});
        }
    }
}

// What the layer fills behind nearer pixels joins what it spreads.
void AddFills(LayerCells& cells, WorkerPool& pool) {
    const Rect& rect = cells.colours.rect;
    const int planes = cells.colours.planeCount;
    pool.ForRanges(rect.Height(), kRowsPerTask, [&](int first, int end) {
        const size_t firstCell = static_cast<size_t>(first) * static_cast<size_t>(rect.Width());
        const size_t endCell = static_cast<size_t>(end) * static_cast<size_t>(rect.Width());
        for (int plane = 0; plane < planes; ++plane) {
            float* spread = cells.spread.Plane(plane);
            const float* colours = cells.colours.Plane(plane);
            const float* filled = cells.fillShare.Plane(0);
            for (size_t at = firstCell; at < endCell; ++at) {
                spread[at] += filled[at] * colours[at];
            }
        }
    });
}

}  // namespace zevra::lens
