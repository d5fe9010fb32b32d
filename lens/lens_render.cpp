#include "lens/lens_render.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>

#include "lens/aperture_kernel.h"
#include "lens/depth_layers.h"
#include "lens/highlights.h"
#include "lens/light_brightness.h"
#include "lens/layer_cells.h"
#include "lens/light_discs.h"
#include "lens/push_pull.h"
#include "lens/region_planes.h"
#include "lens/render_scene.h"
#include "lens/span_blur.h"
#include "lens/worker_pool.h"

namespace zevra::lens {
namespace {

constexpr int kRowsPerTask = 2;

void Validate(const LinearPicture& picture, std::span<const float> nearness) {
    if (picture.width < 0 || picture.height < 0) {
        throw std::invalid_argument("the picture's size is negative");
    }
    if (picture.planeCount < (picture.hasAlpha ? 2 : 1)) {
        throw std::invalid_argument("the picture has " + std::to_string(picture.planeCount) + " planes, too few for its colour" +
                                    (picture.hasAlpha ? " and alpha" : ""));
    }
    if (picture.planes.size() != picture.PixelCount() * static_cast<size_t>(picture.planeCount)) {
        throw std::invalid_argument("the picture holds " + std::to_string(picture.planes.size()) + " samples, not " +
                                    std::to_string(picture.PixelCount()) + " pixels of " + std::to_string(picture.planeCount) +
                                    " planes");
    }
    if (nearness.size() != picture.PixelCount()) {
        throw std::invalid_argument("the nearness holds " + std::to_string(nearness.size()) + " values for " +
                                    std::to_string(picture.PixelCount()) + " pixels");
    }
}

// The picture built up far to near: colours over the coverage so far.
struct Composite {
    Samples planes;  // handed on as the result's
    Samples coverage;
};

// A sharp layer replaces what lies behind it: its own pixels as they are,
// the pixels it fills behind nearer ones with the fill (null where it fills
// none).
void PaintSharp(const Scene& scene, uint16_t index, const Rect& bounds, const QuarterFill* fill, Composite& out,
                WorkerPool& pool) {
    const int planes = scene.picture.planeCount;
    const size_t pixels = scene.picture.PixelCount();
    const int width = scene.picture.width;
    pool.ForRanges(bounds.Height(), kRowsPerTask, [&](int first, int end) {
        HalfRows fillRows;
        const Rect rows{bounds.x0, bounds.y0 + first, bounds.x1, bounds.y0 + end};
        if (fill != nullptr && FillsAny(scene, index, rows)) {
            fillRows.Make(scene, index, *fill, rows);
        }
        for (int y = bounds.y0 + first; y < bounds.y0 + end; ++y) {
            for (int x = bounds.x0; x < bounds.x1; ++x) {
                const size_t pixel = static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
                if (scene.depth.layerOf[pixel] == index) {
                    for (int plane = 0; plane < planes; ++plane) {
                        out.planes[static_cast<size_t>(plane) * pixels + pixel] = scene.Sample(plane, pixel);
                    }
                    out.coverage[pixel] = 1.0f;
                } else if (fill != nullptr && scene.depth.fillOf[pixel] == index) {
                    for (int plane = 0; plane < planes; ++plane) {
                        out.planes[static_cast<size_t>(plane) * pixels + pixel] = fillRows.At(*fill, plane, x, y);
                    }
                    out.coverage[pixel] = 1.0f;
                }
            }
        }
    });
}

// Where a full-resolution pixel falls between the centres of cells.
struct CellTap {
    int cell = 0;
    int next = 0;
    float weight = 0.0f;  // of the next cell
};

std::vector<CellTap> TapsOf(int first, int end, int scale, int cellCount) {
    std::vector<CellTap> taps;
    for (int i = first; i < end; ++i) {
        const double position = std::clamp((i + 0.5) / scale - 0.5, 0.0, double(cellCount - 1));
        const int cell = std::min(static_cast<int>(position), cellCount - 1);
        taps.push_back({cell, std::min(cell + 1, cellCount - 1), static_cast<float>(position - cell)});
    }
    return taps;
}

Rect Intersection(const Rect& a, const Rect& b) {
    return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

int ScaleOf(double radius, const RenderDetail& detail) {
    if (!(detail.reducedRadius >= 1.0)) {
        return 1;
    }
    return std::max(1, static_cast<int>(std::floor(radius / detail.reducedRadius)));
}

int ScaleOfLayer(const DepthLayer& layer, const RenderDetail& detail) {
    return layer.radius < kSharpRadius ? 1 : ScaleOf(layer.radius, detail);
}

// Where a layer's blur reaches at full resolution.
Rect ReachOf(const DepthLayer& layer, const RenderDetail& detail, int width, int height) {
    const int scale = ScaleOfLayer(layer, detail);
    const int margin = static_cast<int>(std::ceil(layer.radius)) + 2 * scale + 1;
    const Rect bounds = layer.own.United(layer.filled);
    return Rect{bounds.x0 - margin, bounds.y0 - margin, bounds.x1 + margin, bounds.y1 + margin}.Clipped(width, height);
}

// A pixel's column between the two cells of a blended row it lies between:
// their places in the row, and the share of each.
struct LineTap {
    size_t left = 0;
    size_t right = 0;
    float keep = 1.0f;  // of the left cell
    float weight = 0.0f;  // of the right one
};

// A blurred layer made ready for its group's rows to gather it. At full
// resolution the blur reads the picture and the fill row by row as it goes;
// at a coarser scale the layer is blurred on its cells, which the rows then
// draw up from.
struct ReadyLayer {
    uint16_t index = 0;
    int scale = 1;
    Rect bounds;                    // full resolution: where the layer spreads from
    std::vector<KernelSpan> spans;  // full resolution
    QuarterFill fill;               // full resolution, where it fills
    std::vector<RowExtent> extents;  // full resolution: of each row of `bounds`
    bool fills = false;
    RegionPlanes blurred;  // coarser: the blurred cells
    Rect area;             // coarser: the pixels the cells reach within the group's
    std::vector<LineTap> lineTaps;  // coarser: of each column of `area`
    std::vector<CellTap> rows;

    size_t Bytes() const {
        return sizeof(float) * (fill.colours.size() + blurred.samples.size()) +
               sizeof(LineTap) * lineTaps.size() + sizeof(CellTap) * rows.size() + sizeof(KernelSpan) * spans.size() +
               sizeof(RowExtent) * extents.size();
    }
};

ReadyLayer Ready(const Scene& scene, uint16_t index, const Rect& groupReach, WorkerPool& pool) {
    const DepthLayer& layer = scene.depth.layers[index];
    ReadyLayer ready;
    ready.index = index;
    ready.scale = ScaleOfLayer(layer, scene.settings.detail);
    ready.bounds = layer.own.United(layer.filled);
    ready.fills = !layer.filled.Empty();
    const int scale = ready.scale;
    if (scale == 1) {
        ready.spans = GatherSpans(layer.radius, scene.settings.aperture);
        ready.extents = RowExtentsOfPixels(scene, index, ready.bounds, pool);
        if (ready.fills) {
            ready.fill = FillOfPixels(scene, index, ready.bounds, pool);
        }
        return ready;
    }
    const Rect& bounds = ready.bounds;
    const Rect cellRect{bounds.x0 / scale, bounds.y0 / scale, (bounds.x1 + scale - 1) / scale, (bounds.y1 + scale - 1) / scale};
    LayerCells cells = GatherCells(scene, index, cellRect, scale, true, ready.fills, pool);
    // Fills take the colours the photograph shows, never raised lights: a
    // light spread into a fill would smear.
    if (ready.fills) {
        PushPullFill(cells.colours, std::move(cells.ownShare), cells.fillShare, pool);
        AddFills(cells, pool);
    }
    const RegionPlanes spread = std::move(cells.spread);
    cells = {};
    const int gridWidth = (scene.picture.width + scale - 1) / scale;
    const int gridHeight = (scene.picture.height + scale - 1) / scale;
    const std::vector<KernelSpan> spans = GatherSpans(layer.radius / scale, scene.settings.aperture);
    ready.blurred = BlurRegion(spread, spans, gridWidth, gridHeight, pool);
    const Rect& blurredCells = ready.blurred.rect;
    ready.area = Intersection(Rect{(blurredCells.x0 - 1) * scale, (blurredCells.y0 - 1) * scale, (blurredCells.x1 + 1) * scale,
                                   (blurredCells.y1 + 1) * scale},
                              groupReach);
    // A blended row spans the cells one either side of the rectangle, zero there.
    const int lineX0 = blurredCells.x0 - 1;
    const int lineLength = blurredCells.Width() + 2;
    for (const CellTap& column : TapsOf(ready.area.x0, ready.area.x1, scale, gridWidth)) {
        ready.lineTaps.push_back({static_cast<size_t>(std::clamp(column.cell - lineX0, 0, lineLength - 1)),
                                  static_cast<size_t>(std::clamp(column.next - lineX0, 0, lineLength - 1)), 1.0f - column.weight,
                                  column.weight});
    }
    ready.rows = TapsOf(ready.area.y0, ready.area.y1, scale, gridHeight);
    return ready;
}

// What one thread works in while it gathers a band of rows.
struct BandScratch {
    BlurScratch blur;
    std::vector<float> lines;
    RegionPlanes sum;
    RegionPlanes spread;
    std::vector<ColumnRun> held;
    HalfRows fillRows;
};

// Rows y0 to y1 - 1 of a layer blurred on cells added into `sum`, drawn up
// from the cells between their centres: rows of cells blended first, then
// columns.
void AddScaledRows(const Scene& scene, const ReadyLayer& layer, int y0, int y1, RegionPlanes& sum, BandScratch& scratch) {
    const int planes = scene.picture.planeCount;
    const RegionPlanes& blurred = layer.blurred;
    const Rect& cells = blurred.rect;
    const Rect& area = layer.area;
    // A blended row spans the cells one either side of the rectangle, zero there.
    const int lineX0 = cells.x0 - 1;
    const size_t lineLength = static_cast<size_t>(cells.Width() + 2);
    scratch.lines.assign(lineLength * static_cast<size_t>(planes + 1), 0.0f);
    for (int y = std::max(area.y0, y0); y < std::min(area.y1, y1); ++y) {
        const CellTap& row = layer.rows[static_cast<size_t>(y - area.y0)];
        const bool topInside = row.cell >= cells.y0 && row.cell < cells.y1;
        const bool bottomInside = row.next >= cells.y0 && row.next < cells.y1;
        if (!topInside && !bottomInside) {
            continue;
        }
        for (int plane = 0; plane <= planes; ++plane) {
            float* line = scratch.lines.data() + static_cast<size_t>(plane) * lineLength;
            const float* samples = blurred.Plane(plane);
            for (int cx = cells.x0; cx < cells.x1; ++cx) {
                const float top = topInside ? samples[blurred.Index(cx, row.cell)] : 0.0f;
                const float bottom = bottomInside ? samples[blurred.Index(cx, row.next)] : 0.0f;
                line[cx - lineX0] = top * (1.0f - row.weight) + bottom * row.weight;
            }
        }
        const float* coverageLine = scratch.lines.data() + static_cast<size_t>(planes) * lineLength;
        const size_t start = sum.Index(area.x0, y);
        float* coverageSum = sum.Plane(planes) + start;
        for (size_t i = 0; i < layer.lineTaps.size(); ++i) {
            const LineTap& tap = layer.lineTaps[i];
            const float coverage = std::min(coverageLine[tap.left] * tap.keep + coverageLine[tap.right] * tap.weight, 1.0f);
            if (coverage <= 0.0f) {
                continue;
            }
            for (int plane = 0; plane < planes; ++plane) {
                const float* line = scratch.lines.data() + static_cast<size_t>(plane) * lineLength;
                sum.Plane(plane)[start + i] += line[tap.left] * tap.keep + line[tap.right] * tap.weight;
            }
            coverageSum[i] += coverage;
        }
    }
}

// Rows y0 to y1 - 1 of every ready layer added into `sum`, in their order.
void AddLayerRows(const Scene& scene, std::span<const ReadyLayer> layers, int y0, int y1, RegionPlanes& sum,
                  BandScratch& scratch) {
    for (const ReadyLayer& layer : layers) {
        if (layer.scale == 1) {
            // Only the columns that hold the layer in the rows these gather
            // from: where the blur reads only zeros its sums are exactly 0.
            const auto [minDy, maxDy] = std::minmax_element(layer.spans.begin(), layer.spans.end(),
                                                            [](const KernelSpan& a, const KernelSpan& b) { return a.dy < b.dy; });
            Rect in{layer.bounds.x1, std::max(y0 + minDy->dy, layer.bounds.y0), layer.bounds.x0,
                    std::min(y1 - 1 + maxDy->dy + 1, layer.bounds.y1)};
            for (int y = in.y0; y < in.y1; ++y) {
                const RowExtent& extent = layer.extents[static_cast<size_t>(y - layer.bounds.y0)];
                if (extent.x0 < extent.x1) {
                    in.x0 = std::min(in.x0, extent.x0);
                    in.x1 = std::max(in.x1, extent.x1);
                }
            }
            if (in.Empty()) {
                continue;
            }
            GatherSpreadRows(scene, layer.index, in, layer.fills ? &layer.fill : nullptr, scratch.fillRows, scratch.spread,
                             scratch.held);
            AddBlurredRows(scratch.spread, layer.spans, scene.picture.width, scene.picture.height, sum, y0, y1, scratch.blur,
                           scratch.held);
        } else {
            AddScaledRows(scene, layer, y0, y1, sum, scratch);
        }
    }
}

// Rows y0 to y1 - 1 of a group laid over what lies behind it; where its
// layers overlap by more than the whole pixel, their mean.
void LayRowsOver(const Scene& scene, const RegionPlanes& sum, int y0, int y1, Composite& out) {
    const int planes = scene.picture.planeCount;
    const size_t pixels = scene.picture.PixelCount();
    const Rect& rect = sum.rect;
    for (int y = std::max(rect.y0, y0); y < std::min(rect.y1, y1); ++y) {
        for (int x = rect.x0; x < rect.x1; ++x) {
            const size_t at = sum.Index(x, y);
            const float total = sum.Plane(planes)[at];
            if (total <= 0.0f) {
                continue;
            }
            const float share = total > 1.0f ? 1.0f / total : 1.0f;
            const float coverage = std::min(total, 1.0f);
            const float behind = 1.0f - coverage;
            const size_t pixel = static_cast<size_t>(y) * static_cast<size_t>(scene.picture.width) + static_cast<size_t>(x);
            for (int plane = 0; plane < planes; ++plane) {
                float& value = out.planes[static_cast<size_t>(plane) * pixels + pixel];
                value = sum.Plane(plane)[at] * share + behind * value;
            }
            out.coverage[pixel] = coverage + behind * out.coverage[pixel];
        }
    }
}

constexpr int kBandRows = 16;

int BandCount(const Rect& reach) { return (reach.Height() + kBandRows - 1) / kBandRows; }

// The ready layers added into the whole group's sums, band by band.
void AddIntoSum(const Scene& scene, std::span<const ReadyLayer> layers, RegionPlanes& sum,
                std::vector<BandScratch>& scratch, WorkerPool& pool) {
    const Rect& reach = sum.rect;
    pool.ForEachOnThread(BandCount(reach), [&](int band, int thread) {
        const int y0 = reach.y0 + band * kBandRows;
        AddLayerRows(scene, layers, y0, std::min(y0 + kBandRows, reach.y1), sum, scratch[static_cast<size_t>(thread)]);
    });
}

// The ready layers of a whole group summed band by band, each band laid over
// what lies behind it as soon as it is summed.
void LayBandsOver(const Scene& scene, std::span<const ReadyLayer> layers, const Rect& reach, Composite& out,
                  std::vector<BandScratch>& scratch, WorkerPool& pool) {
    const int planes = scene.picture.planeCount + 1;
    pool.ForEachOnThread(BandCount(reach), [&](int band, int thread) {
        BandScratch& own = scratch[static_cast<size_t>(thread)];
        const int y0 = reach.y0 + band * kBandRows;
        const int y1 = std::min(y0 + kBandRows, reach.y1);
        own.sum.rect = Rect{reach.x0, y0, reach.x1, y1};
        own.sum.planeCount = planes;
        own.sum.samples.assign(own.sum.rect.Area() * static_cast<size_t>(planes), 0.0f);
        AddLayerRows(scene, layers, y0, y1, own.sum, own);
        LayRowsOver(scene, own.sum, y0, y1, out);
    });
}

size_t KernelBytesAtMost(double radius) {
    return (2 * static_cast<size_t>(std::ceil(radius)) + 3) * sizeof(KernelSpan);
}

// At most the memory a blurred layer holds once made ready.
size_t ReadyBytesAtMost(const DepthLayer& layer, const Scene& scene) {
    const int planes = scene.picture.planeCount;
    const int scale = ScaleOfLayer(layer, scene.settings.detail);
    const Rect bounds = layer.own.United(layer.filled);
    if (scale == 1) {
        const size_t quarter = static_cast<size_t>((bounds.Width() + 3) / 4) * static_cast<size_t>((bounds.Height() + 3) / 4);
        const size_t fill = layer.filled.Empty() ? 0 : quarter * static_cast<size_t>(planes) * sizeof(float);
        return fill + static_cast<size_t>(bounds.Height()) * sizeof(RowExtent) + KernelBytesAtMost(layer.radius);
    }
    const int margin = static_cast<int>(std::ceil(layer.radius / scale)) + 2;
    const size_t cellsWide = static_cast<size_t>((bounds.Width() + scale - 1) / scale + 2 * margin);
    const size_t cellsHigh = static_cast<size_t>((bounds.Height() + scale - 1) / scale + 2 * margin);
    const size_t pixelsWide = static_cast<size_t>(bounds.Width() + 2 * (margin + 2) * scale);
    const size_t pixelsHigh = static_cast<size_t>(bounds.Height() + 2 * (margin + 2) * scale);
    return cellsWide * cellsHigh * static_cast<size_t>(planes + 1) * sizeof(float) + pixelsWide * sizeof(LineTap) + pixelsHigh * sizeof(CellTap);
}

// One group, far to near within it. Its blurred layers are made ready and
// then summed band by band, so that no sums of the whole group are needed;
// only where the ready layers would take more than a share of the memory of
// such sums are the sums made, and each layer added into them as it comes.
void RenderGroup(const Scene& scene, size_t first, size_t end, const Rect& reach, Composite& out,
                 std::vector<BandScratch>& scratch, WorkerPool& pool) {
    const int planes = scene.picture.planeCount + 1;
    const double share = scene.settings.detail.readyShare >= 0.0 ? scene.settings.detail.readyShare : 0.0;
    const double sumBytes = double(reach.Area()) * planes * sizeof(float);
    const size_t heldAtMost = static_cast<size_t>(std::min(sumBytes * share, 1e18));
    std::vector<ReadyLayer> ready;
    size_t held = 0;
    RegionPlanes sum;
    for (size_t index = first; index < end; ++index) {
        const DepthLayer& layer = scene.depth.layers[index];
        if (layer.pixelCount == 0) {
            continue;
        }
        const auto layerIndex = static_cast<uint16_t>(index);
        if (layer.radius < kSharpRadius) {
            const Rect bounds = layer.own.United(layer.filled);
            if (layer.filled.Empty()) {
                PaintSharp(scene, layerIndex, bounds, nullptr, out, pool);
            } else {
                const QuarterFill fill = FillOfPixels(scene, layerIndex, bounds, pool);
                PaintSharp(scene, layerIndex, bounds, &fill, out, pool);
            }
            continue;
        }
        if (sum.samples.empty() && !ready.empty() && held + ReadyBytesAtMost(layer, scene) > heldAtMost) {
            sum = RegionPlanes(reach, planes, pool);
        }
        if (!sum.samples.empty() && !ready.empty()) {
            AddIntoSum(scene, ready, sum, scratch, pool);
            ready.clear();
            held = 0;
        }
        ready.push_back(Ready(scene, layerIndex, reach, pool));
        held += ready.back().Bytes();
    }
    if (!sum.samples.empty() && !ready.empty()) {
        AddIntoSum(scene, ready, sum, scratch, pool);
        ready.clear();
    }
    if (!sum.samples.empty()) {
        pool.ForEach(BandCount(reach), [&](int band) {
            const int y0 = reach.y0 + band * kBandRows;
            LayRowsOver(scene, sum, y0, std::min(y0 + kBandRows, reach.y1), out);
        });
    } else if (!ready.empty()) {
        LayBandsOver(scene, ready, reach, out, scratch, pool);
    }
}

// Colours over their coverage, clipped to 0..1; premultiplied colour never
// above its alpha.
LinearPicture Finish(const Scene& scene, Composite& out, WorkerPool& pool) {
    const LinearPicture& picture = scene.picture;
    const size_t pixels = picture.PixelCount();
    LinearPicture result;
    result.width = picture.width;
    result.height = picture.height;
    result.planeCount = picture.planeCount;
    result.hasAlpha = picture.hasAlpha;
    result.planes = std::move(out.planes);
    pool.ForRanges(picture.height, 16, [&](int first, int end) {
        for (size_t pixel = static_cast<size_t>(first) * static_cast<size_t>(picture.width);
             pixel < static_cast<size_t>(end) * static_cast<size_t>(picture.width); ++pixel) {
            const float coverage = out.coverage[pixel];
            for (int plane = 0; plane < picture.planeCount; ++plane) {
                float& value = result.planes[static_cast<size_t>(plane) * pixels + pixel];
                if (!(coverage > 0.0f)) {
                    value = scene.Sample(plane, pixel);
                } else if (coverage < 1.0f) {
                    value /= coverage;
                }
                value = CleanSample(value);
            }
            if (picture.hasAlpha) {
                const float alpha = result.planes[static_cast<size_t>(picture.planeCount - 1) * pixels + pixel];
                for (int plane = 0; plane < picture.planeCount - 1; ++plane) {
                    float& value = result.planes[static_cast<size_t>(plane) * pixels + pixel];
                    value = std::min(value, alpha);
                }
            }
        }
    });
    return result;
}

}  // namespace

double CircleOfConfusion(double u, const LensBand& band) {
    const double distance = std::abs(u - band.focus);
    if (!(distance > band.inFocus / 2.0)) {
        return 0.0;
    }
    const double blur = std::isnan(band.blur) ? 0.0 : std::abs(band.blur);
    return blur * distance;
}

size_t RenderLensBytes(int width, int height, int planeCount, int threads) {
    const RenderDetail detail;
    const double pixels = double(std::max(width, 0)) * double(std::max(height, 0));
    const double planes = std::max(planeCount, 1);
    const double plane = pixels * sizeof(float);
    const double wide = std::max(width, 0);
    const double high = std::max(height, 0);
    const double threadCount = std::clamp(threads, 1, 256);
    // Cutting the layers: the nearness handed over; the lights' factors
    // beside their ramps and window counts, then beside the lights' depths,
    // then the depths and the layers.
    const double layers = double(DepthLayersBytesAtMost(width, height, detail));
    const double cutting = plane + std::max(3.0 * plane, 2.0 * plane + layers);
    // The blur: the depths the lights' rays meet (half a plane), the layers of every pixel, the composite and
    // its coverage; a group's sums and beside them a layer being made ready
    // (a coarser layer's cells on half the rows and columns and their
    // pyramid, or its spread and blurred cells), or the ready layers (at most
    // their share of the sums); and what each thread works in.
    const double sums = (planes + 1.0) * plane;
    const double layer = plane * std::max((2.0 * planes + 3.0) / 4.0 + (planes + 1.0) / 12.0, (planes + 1.0) / 2.0);
    const double reach = 4.0 * detail.reducedRadius + 3.0;  // of a full-resolution layer's kernel, both ways
    const double bandRows = kBandRows + reach;
    const double band = wide * (kBandRows * (planes + 1.0) * sizeof(float) + bandRows * (planes + 1.0) * sizeof(float) +
                                kBandRows * sizeof(double) + 2.0 * sizeof(double) + 1.0) +
                        bandRows * (wide + reach) * sizeof(double);
    const double coarseRows = high / 2.0 / (4.0 * threadCount) + reach + 1.0;
    const double coarse = coarseRows * (wide / 2.0 + reach) * sizeof(double) * 2.0;
    const double blurring =
        2.0 * plane + sums + sums + std::max(sums * detail.readyShare, layer) + threadCount * (band + coarse);
    return static_cast<size_t>(std::max(cutting, blurring));
}

namespace {

// `owned`, where not null, holds the nearness, let go of once the layers
// are cut.
LinearPicture Render(const LinearPicture& picture, std::span<const float> nearness, std::vector<float>* owned,
                     const LensSettings& settings) {
    Validate(picture, nearness);
    if (picture.PixelCount() == 0) {
        return picture;
    }
    if (settings.progress) {
        settings.progress(0.0);
    }
    WorkerPool pool(settings.threads);
    // The lights' factors are let go of once the lights are found and the
    // depths their rays meet mapped, their depths once the layers are cut.
    std::vector<LightSpot> lights;
    RayDepths rayDepths;
    const DepthLayers depth = [&] {
        Samples factors = HighlightFactors(picture, settings.highlights, pool);
        const Samples lightsAtTheirDepth = LightsAtTheirDepth(factors, nearness, picture.width, picture.height, pool);
        const std::span<const float> depths = lightsAtTheirDepth.empty() ? nearness : std::span<const float>(lightsAtTheirDepth);
        lights = FindLightSpots(picture, factors, depths);
        if (settings.highlights.widening > 0.0 && SomeShareASize(lights)) {
            ScaleBySize(lights, EdgeSpread(picture, pool), settings.highlights.widening);
        }
        if (!lights.empty()) {
            rayDepths = MapRayDepths(depths, picture.width, picture.height, lights, settings.band.focus, pool);
        }
        Samples().swap(factors);
        return BuildDepthLayers(picture.width, picture.height, depths, settings, pool);
    }();
    if (owned != nullptr) {
        std::vector<float>().swap(*owned);
    }
    const int colourPlanes = picture.hasAlpha ? picture.planeCount - 1 : picture.planeCount;
    const Scene scene{picture, depth, settings, colourPlanes};
    Composite out{std::move(RegionPlanes(Rect{0, 0, picture.width, picture.height}, picture.planeCount, pool).samples),
                  std::move(RegionPlanes(Rect{0, 0, picture.width, picture.height}, 1, pool).samples)};
    // Each layer's work goes with the pixels it covers; the layers, fills and
    // lights before them count as a tenth.
    double work = 0.0;
    for (const DepthLayer& layer : depth.layers) {
        work += static_cast<double>(layer.own.United(layer.filled).Area());
    }
    double done = 0.0;
    const auto tell = [&](double share) {
        if (settings.progress) {
            settings.progress(share);
        }
    };
    tell(0.1);
    std::vector<BandScratch> scratch(static_cast<size_t>(pool.ThreadCount()));
    for (size_t first = 0; first < depth.layers.size();) {
        size_t end = first;
        Rect reach;
        while (end < depth.layers.size() && depth.layers[end].group == depth.layers[first].group) {
            if (depth.layers[end].pixelCount > 0) {
                reach = reach.United(ReachOf(depth.layers[end], settings.detail, picture.width, picture.height));
                done += static_cast<double>(depth.layers[end].own.United(depth.layers[end].filled).Area());
            }
            ++end;
        }
        RenderGroup(scene, first, end, reach, out, scratch, pool);
        tell(0.1 + 0.85 * std::min(1.0, done / std::max(work, 1.0)));
        first = end;
    }
    LinearPicture result = Finish(scene, out, pool);
    AddLightDiscs(result, lights, rayDepths, settings, pool);
    tell(1.0);
    return result;
}

}  // namespace

LinearPicture RenderLens(const LinearPicture& picture, std::span<const float> nearness, const LensSettings& settings) {
    return Render(picture, nearness, nullptr, settings);
}

LinearPicture RenderLens(const LinearPicture& picture, std::vector<float>&& nearness, const LensSettings& settings) {
    return Render(picture, nearness, &nearness, settings);
}

}  // namespace zevra::lens
