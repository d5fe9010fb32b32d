/*
 * Collects what one depth layer contributes to the blur: the colours of its own pixels, and the
 * places where it fills in behind nearer ones. GatherCells does this for a whole rectangle on a
 * grid of cells, and AddFills later adds the fill colours to the result. GatherSpreadRows does it
 * for a band of pixels at full resolution, taking fill colours from a QuarterFill that
 * FillOfPixels has made beforehand and that HalfRows refines to the band. Both routes read the
 * same layerOf and fillOf maps and end with colours multiplied by coverage, followed by a coverage
 * plane.
 */
#include "lens/layer_cells.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace zevra::lens {
namespace {

constexpr int kRowsPerTask = 2;

// The sums of one row of cells.
struct CellRowSums {
    // The sum for plane p of cell c lies at p * cells + c.
    std::vector<double> sums;  // plane by plane
    std::vector<int> own;
    std::vector<int> filled;
    // Pixels of the cell that lie in the picture, the divisor of its shares. Where the picture
    // ends inside a cell this is less than scale * scale.
    std::vector<int> inFrame;

    CellRowSums(int cells, int planes)
        : sums(static_cast<size_t>(cells) * static_cast<size_t>(planes)),
          own(static_cast<size_t>(cells)),
          filled(static_cast<size_t>(cells)),
          inFrame(static_cast<size_t>(cells)) {}
    void Clear() {
        std::fill(sums.begin(), sums.end(), 0.0);
        std::fill(own.begin(), own.end(), 0);
        std::fill(filled.begin(), filled.end(), 0);
        std::fill(inFrame.begin(), inFrame.end(), 0);
    }
};

// Expects `cellRect` and `cy` in cells, not pixels. The row's buffers are cleared first, so one
// CellRowSums can serve many rows of cells.
void SumCellRow(const Scene& scene, uint16_t index, const Rect& cellRect, int scale, int cy, CellRowSums& row) {
    const int planes = scene.picture.planeCount;
    const int width = scene.picture.width;
    const size_t pixels = scene.picture.PixelCount();
    const int cells = cellRect.Width();
    const int x0 = cellRect.x0 * scale;
    const int x1 = std::min(width, cellRect.x1 * scale);
    row.Clear();
    for (int y = cy * scale; y < std::min(scene.picture.height, (cy + 1) * scale); ++y) {
        const size_t line = static_cast<size_t>(y) * static_cast<size_t>(width);
        // x0 is a multiple of scale, so `within` starts at a cell's edge on each line. For a width
        // of 10 and a scale of 4, the third cell gets only pixels 8 and 9.
        for (int x = x0, cell = 0, within = 0; x < x1; ++x) {
            const size_t pixel = line + static_cast<size_t>(x);
            const size_t c = static_cast<size_t>(cell);
            ++row.inFrame[c];
            if (scene.depth.layerOf[pixel] == index) {
                ++row.own[c];
                for (int plane = 0; plane < planes; ++plane) {
                    row.sums[static_cast<size_t>(plane) * static_cast<size_t>(cells) + c] +=
                        CleanSample(scene.picture.planes[static_cast<size_t>(plane) * pixels + pixel]);
                }
            } else if (scene.depth.fillOf[pixel] == index) {
                // Filled pixels are only counted. The sample stored there belongs to the nearer
                // layer that hides this one, so it must stay out of the sums.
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
    // Pixels are read without clipping, so `rect` has to lie within the picture. Planes that were
    // not asked for are empty and must not be written.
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
                for (int plane = 0; plane < planes; ++plane) {
                    // A filled pixel gets colour 0 here but full coverage below; AddFills supplies
                    // its colour later.
                    const float sample = own ? CleanSample(scene.picture.planes[static_cast<size_t>(plane) * pixels + pixel]) : 0.0f;
                    if (fills) {
                        cells.colours.Plane(plane)[at] = sample;
                    }
                    if (blurred) {
                        cells.spread.Plane(plane)[at] = sample;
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
    // `colours` holds the mean over the layer's own pixels, while `spread` holds sums divided by
    // all pixels of the cell, plus a last plane for coverage. For a 2 by 2 cell with own samples
    // 0.4 and 0.6 and one filled pixel, the colour is 0.5, the own share 0.5, the fill share 0.25,
    // the spread 0.25 and the coverage 0.75.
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
        // One buffer per range of rows, so threads share no sums.
        CellRowSums row(width, planes);
        for (int cy = cellRect.y0 + first; cy < cellRect.y0 + end; ++cy) {
            SumCellRow(scene, index, cellRect, scale, cy, row);
            const size_t line = index2(cellRect.x0, cy);
            for (int cx = 0; cx < width; ++cx) {
                const size_t c = static_cast<size_t>(cx);
                const size_t at = line + c;
                // Used as a divisor below, so each cell of `cellRect` must hold at least one pixel
                // of the picture.
                const int inFrame = row.inFrame[c];
                const int own = row.own[c];
                for (int plane = 0; fills && plane < planes; ++plane) {
                    const size_t sum = static_cast<size_t>(plane) * static_cast<size_t>(width) + c;
                    // Without own pixels there is no mean to take: the colour is 0 and the own
                    // share of 0 marks the cell as having none.
                    cells.colours.Plane(plane)[at] = own > 0 ? static_cast<float>(row.sums[sum] / own) : 0.0f;
                }
                if (fills) {
                    cells.ownShare.Plane(0)[at] = static_cast<float>(own) / static_cast<float>(inFrame);
                    cells.fillShare.Plane(0)[at] = static_cast<float>(row.filled[c]) / static_cast<float>(inFrame);
                }
                for (int plane = 0; plane < planes; ++plane) {
                    const size_t sum = static_cast<size_t>(plane) * static_cast<size_t>(width) + c;
                    if (blurred) {
                        cells.spread.Plane(plane)[at] = static_cast<float>(row.sums[sum] / inFrame);
                    }
                }
                if (blurred) {
                    // Coverage already includes the filled pixels although their colour is still
                    // missing from `spread`. Until AddFills has run, such cells are darker than
                    // their coverage implies.
                    cells.spread.Plane(planes)[at] = static_cast<float>(own + row.filled[c]) / static_cast<float>(inFrame);
                }
            }
        }
    });
    return cells;
}

namespace {

// Cell (cx, cy) of the level above the pixels of `rect`: the mean of its up to
// four pixels of the layer, in the order PushPullFill's first level sums
// them, and how much of it they fill.
float HalfCell(const Scene& scene, uint16_t index, const Rect& rect, int cx, int cy, float* colours) {
    const int planes = scene.picture.planeCount;
    const size_t pixels = scene.picture.PixelCount();
    bool own[4] = {};
    size_t at[4] = {};
    float total = 0.0f;
    for (int k = 0; k < 4; ++k) {
        const int x = rect.x0 + 2 * cx + k % 2;
        const int y = rect.y0 + 2 * cy + k / 2;
        // With an odd width or height the last cell reaches past the rectangle; those pixels are
        // left out and do not pull the mean down.
        if (x < rect.x1 && y < rect.y1) {
            at[k] = static_cast<size_t>(y) * static_cast<size_t>(scene.picture.width) + static_cast<size_t>(x);
            own[k] = scene.depth.layerOf[at[k]] == index;
            total += own[k] ? 1.0f : 0.0f;
        }
    }
    for (int plane = 0; plane < planes; ++plane) {
        float sum = 0.0f;
        for (int k = 0; k < 4 && total > 0.0f; ++k) {
            if (own[k]) {
                sum += CleanSample(scene.picture.planes[static_cast<size_t>(plane) * pixels + at[k]]);
            }
        }
        colours[plane] = total > 0.0f ? sum / total : 0.0f;
    }
    // The total is a whole number from 0 to 4, so the weight comes out as 0 or 1: a single own
    // pixel counts as much as four. FillOfPixels and HalfRows::Make both rely on getting the same
    // numbers from here.
    return std::min(total, 1.0f);
}

}  // namespace

// Stops at the first match. The rectangle is in pixels and must lie within the picture; one
// without rows gives false.
bool FillsAny(const Scene& scene, uint16_t index, const Rect& rect) {
    for (int y = rect.y0; y < rect.y1; ++y) {
        const uint16_t* line = scene.depth.fillOf.data() + static_cast<size_t>(y) * static_cast<size_t>(scene.picture.width);
        if (std::find(line + rect.x0, line + rect.x1, index) != line + rect.x1) {
            return true;
        }
    }
    return false;
}

QuarterFill FillOfPixels(const Scene& scene, uint16_t index, const Rect& rect, WorkerPool& pool) {
    const int planes = scene.picture.planeCount;
    // Both halvings round up, so that an odd last column or row keeps a cell: a width of 5 gives 3
    // half cells and then 2 quarter cells.
    const int halfWidth = (rect.Width() + 1) / 2;
    const int halfHeight = (rect.Height() + 1) / 2;
    const Rect quarter{0, 0, (halfWidth + 1) / 2, (halfHeight + 1) / 2};
    RegionPlanes colours = RegionPlanes::Unset(quarter, planes);
    RegionPlanes weights = RegionPlanes::Unset(quarter, 1);
    // Each cell two levels up from the up to four of the level between,
    // made as they are needed, in the order PushPullFill sums them.
    pool.ForRanges(quarter.Height(), kRowsPerTask, [&](int first, int end) {
        // Holds the colours of four half cells, one after another with all planes of each
        // together. It is reused from one quarter cell to the next, so a half cell outside the
        // grid leaves older values behind, which `inside` keeps out of the sums.
        std::vector<float> halves(4 * static_cast<size_t>(planes));
        for (int qy = first; qy < end; ++qy) {
            for (int qx = 0; qx < quarter.x1; ++qx) {
                float halfWeights[4] = {};
                bool inside[4] = {};
                float total = 0.0f;
                for (int k = 0; k < 4; ++k) {
                    const int hx = 2 * qx + k % 2;
                    const int hy = 2 * qy + k / 2;
                    if (hx < halfWidth && hy < halfHeight) {
                        inside[k] = true;
                        halfWeights[k] = HalfCell(scene, index, rect, hx, hy, halves.data() + static_cast<size_t>(k) * static_cast<size_t>(planes));
                        total += halfWeights[k];
                    }
                }
                const size_t at = colours.Index(qx, qy);
                // Capped like the level below: one half cell with any of the layer's pixels gives
                // full weight, and a weight of 0 marks a cell whose colour is still unknown.
                weights.Plane(0)[at] = std::min(total, 1.0f);
                for (int plane = 0; plane < planes; ++plane) {
                    float sum = 0.0f;
                    for (int k = 0; k < 4 && total > 0.0f; ++k) {
                        if (inside[k]) {
                            sum += halfWeights[k] * halves[static_cast<size_t>(k) * static_cast<size_t>(planes) + static_cast<size_t>(plane)];
                        }
                    }
                    // As the half weights are 0 or 1, this is the plain mean of the half cells
                    // that hold any of the layer's pixels.
                    colours.Plane(plane)[at] = total > 0.0f ? sum / total : 0.0f;
                }
            }
        }
    });
    // The half level was not kept. HalfRows::Make computes the cells of it that a band needs
    // again, from the same pixels.
    return PushPullQuarter(rect, std::move(colours), std::move(weights), pool);
}

// Has to run before At, for a rectangle that contains each pixel At will be asked for. `index`
// must be the layer the fill was made from, because the layer's own pixels are read again here.
void HalfRows::Make(const Scene& scene, uint16_t index, const QuarterFill& fill, const Rect& pixels) {
    planeCount = fill.planeCount;
    // A pixel reads the cell it lies in and the next towards it, either way.
    x0 = std::max((pixels.x0 - fill.cells.x0) / 2 - 1, 0);
    // With the fill starting at 0, pixels 10 to 19 lie in half cells 5 to 9. One more on either
    // side makes the stored range 4 to 10, so x0 is 4 and x1 is 11.
    x1 = std::min((pixels.x1 - 1 - fill.cells.x0) / 2 + 2, fill.halfWidth);
    first = std::max((pixels.y0 - fill.cells.y0) / 2 - 1, 0);
    end = std::min((pixels.y1 - 1 - fill.cells.y0) / 2 + 2, fill.halfHeight);
    const size_t width = static_cast<size_t>(std::max(x1 - x0, 0));
    const size_t cells = static_cast<size_t>(std::max(end - first, 0)) * width;
    // Values from an earlier call may remain after the resize, but the loops below write every
    // cell of every plane.
    colours.resize(cells * static_cast<size_t>(planeCount));
    cell.resize(static_cast<size_t>(planeCount));
    for (int hy = first; hy < end; ++hy) {
        for (int hx = x0; hx < x1; ++hx) {
            const float weight = HalfCell(scene, index, fill.cells, hx, hy, cell.data());
            const size_t at = static_cast<size_t>(hy - first) * width + static_cast<size_t>(hx - x0);
            for (int plane = 0; plane < planeCount; ++plane) {
                // The cell's own mean and weight go in together, so that Pulled can tell a
                // measured colour from a cell without any pixel of the layer.
                colours[static_cast<size_t>(plane) * cells + at] = fill.Pulled(plane, hx, hy, cell[static_cast<size_t>(plane)], weight);
            }
        }
    }
}

float HalfRows::At(const QuarterFill& fill, int plane, int x, int y) const {
    // An empty fill has no cells to read, so its colour is 0.
    if (fill.halfWidth == 0) {
        return 0.0f;
    }
    const size_t width = static_cast<size_t>(x1 - x0);
    const float* c = colours.data() + static_cast<size_t>(plane) * static_cast<size_t>(end - first) * width;
    // The tent works in coordinates relative to the fill's corner, and the lambda shifts its half
    // cells to the stored range. No bounds are checked: a pixel outside the rectangle last given
    // to Make would read beyond the stored cells.
    return TentFrom(x - fill.cells.x0, y - fill.cells.y0, fill.halfWidth, fill.halfHeight, [&](int hx, int hy) {
        return c[static_cast<size_t>(hy - first) * width + static_cast<size_t>(hx - x0)];
    });
}

std::vector<RowExtent> RowExtentsOfPixels(const Scene& scene, uint16_t index, const Rect& rect, WorkerPool& pool) {
    std::vector<RowExtent> extents(static_cast<size_t>(std::max(rect.Height(), 0)));
    pool.ForRanges(rect.Height(), 16, [&](int first, int end) {
        for (int y = rect.y0 + first; y < rect.y0 + end; ++y) {
            const size_t line = static_cast<size_t>(y) * static_cast<size_t>(scene.picture.width);
            // A row without any pixel of the layer keeps this inverted extent, whose x0 is not
            // below its x1, so readers have to test for that. For a rectangle from 10 to 20 with
            // pixels at 13 and 17, the extent is 13 to 18, gap included.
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

void GatherSpreadRows(const Scene& scene, uint16_t index, const Rect& rect, const QuarterFill* fill, HalfRows& fillRows,
                      RegionPlanes& spread, std::vector<ColumnRun>& held) {
    // When nothing in the rectangle is filled, `fillRows` keeps whatever an earlier call left.
    // That does no harm, as the loop below calls At only for filled pixels, and then Make has run.
    if (fill != nullptr && FillsAny(scene, index, rect)) {
        fillRows.Make(scene, index, *fill, rect);
    }
    const int planes = scene.picture.planeCount;
    const size_t pixels = scene.picture.PixelCount();
    spread.rect = rect;
    spread.planeCount = planes + 1;
    // `spread` is reused from call to call with a new rectangle and size; each sample is written
    // below, so nothing old shows through.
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
            // Without a fill there is no colour to give, so hidden pixels count as uncovered here.
            const bool filled = !own && fill != nullptr && scene.depth.fillOf[pixel] == index;
            for (int plane = 0; plane < planes; ++plane) {
                float value = 0.0f;
                if (own) {
                    value = CleanSample(scene.picture.planes[static_cast<size_t>(plane) * pixels + pixel]);
                } else if (filled) {
                    value = fillRows.At(*fill, plane, x, y);
                }
                spread.Plane(plane)[at] = value;
            }
            spread.Plane(planes)[at] = own || filled ? 1.0f : 0.0f;
            // A column is marked once any row of the rectangle covers it, so a run in `held` may
            // still contain uncovered pixels in some rows.
            columns[static_cast<size_t>(x - rect.x0)] |= static_cast<uint8_t>(own || filled);
        }
    }
    for (int x = rect.x0; x < rect.x1; ++x) {
        if (columns[static_cast<size_t>(x - rect.x0)] == 0) {
            continue;
        }
        // Neighbouring marked columns extend the last run. Columns 10, 11 and 13 give the runs 10
        // to 12 and 13 to 14, each end exclusive and in ascending order.
        if (!held.empty() && held.back().x1 == x) {
            held.back().x1 = x + 1;
        } else {
            held.push_back({x, x + 1});
        }
    }
}

// What the layer fills behind nearer pixels joins what it spreads.
void AddFills(LayerCells& cells, WorkerPool& pool) {
    // If GatherCells was told that the layer fills nothing, this rectangle is empty and there is
    // nothing to add. Otherwise it must also have been asked for `blurred`, or `spread` has no
    // cells to add to.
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
                // The coverage plane is left alone, since it counts the filled pixels already. In
                // the cell with spread 0.25, fill share 0.25 and colour 0.5 this gives 0.375,
                // which over the coverage of 0.75 is 0.5 again. A second call would add the fills
                // twice.
                spread[at] += filled[at] * colours[at];
            }
        }
    });
}

}  // namespace zevra::lens
