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
#include "lens/layer_cells.h"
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
    std::vector<float> planes;  // handed on as the result's
    Samples coverage;
};

// A sharp layer replaces what lies behind it: its own pixels as they are,
// the pixels it fills behind nearer ones with the fill.
void PaintSharp(const Scene& scene, uint16_t index, const Rect& bounds, const RegionPlanes& fill, Composite& out,
                WorkerPool& pool) {
    const int planes = scene.picture.planeCount;
    const size_t pixels = scene.picture.PixelCount();
    const int width = scene.picture.width;
    pool.ForRanges(bounds.Height(), kRowsPerTask, [&](int first, int end) {
        for (int y = bounds.y0 + first; y < bounds.y0 + end; ++y) {
            for (int x = bounds.x0; x < bounds.x1; ++x) {
                const size_t pixel = static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
                if (scene.depth.layerOf[pixel] == index) {
                    for (int plane = 0; plane < planes; ++plane) {
                        out.planes[static_cast<size_t>(plane) * pixels + pixel] = scene.Sample(plane, pixel);
                    }
                    out.coverage[pixel] = 1.0f;
                } else if (scene.depth.fillOf[pixel] == index) {
                    for (int plane = 0; plane < planes; ++plane) {
                        out.planes[static_cast<size_t>(plane) * pixels + pixel] = fill.Plane(plane)[fill.Index(x, y)];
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

// A group's layers added up at full resolution: colours, then coverage. Made
// when its first layer has been gathered and let go of after the group, so
// that a layer's working planes and the sums are not all held at once.
struct GroupSum {
    Rect reach;
    int planeCount = 0;
    RegionPlanes planes;

    RegionPlanes& Opened(WorkerPool& pool) {
        if (planes.samples.empty()) {
            planes = RegionPlanes(reach, planeCount, pool);
        }
        return planes;
    }
};

inline void Add(RegionPlanes& sum, int x, int y, const float* colours, int planeCount, float coverage) {
    const size_t at = sum.Index(x, y);
    for (int plane = 0; plane < planeCount; ++plane) {
        sum.Plane(plane)[at] += colours[plane];
    }
    sum.Plane(planeCount)[at] += coverage;
}

// A blurred layer laid over what lies behind it, drawn up from its cells
// between their centres: rows of cells blended first, then columns.
void AddScaled(const Scene& scene, const RegionPlanes& blurred, int scale, RegionPlanes& sum, WorkerPool& pool) {
    const int planes = scene.picture.planeCount;
    const int width = scene.picture.width;
    const int gridWidth = (width + scale - 1) / scale;
    const int gridHeight = (scene.picture.height + scale - 1) / scale;
    const Rect& cells = blurred.rect;
    const Rect area = Intersection(Rect{(cells.x0 - 1) * scale, (cells.y0 - 1) * scale, (cells.x1 + 1) * scale, (cells.y1 + 1) * scale},
                                   sum.rect);
    const std::vector<CellTap> columns = TapsOf(area.x0, area.x1, scale, gridWidth);
    const std::vector<CellTap> rows = TapsOf(area.y0, area.y1, scale, gridHeight);
    // A blended row spans the cells one either side of the rectangle, zero there.
    const int lineX0 = cells.x0 - 1;
    const size_t lineLength = static_cast<size_t>(cells.Width() + 2);
    pool.ForRanges(area.Height(), kRowsPerTask, [&](int first, int end) {
        std::vector<float> lines(lineLength * static_cast<size_t>(planes + 1));
        std::vector<float> colours(static_cast<size_t>(planes));
        for (int y = area.y0 + first; y < area.y0 + end; ++y) {
            const CellTap& row = rows[static_cast<size_t>(y - area.y0)];
            const bool topInside = row.cell >= cells.y0 && row.cell < cells.y1;
            const bool bottomInside = row.next >= cells.y0 && row.next < cells.y1;
            if (!topInside && !bottomInside) {
                continue;
            }
            for (int plane = 0; plane <= planes; ++plane) {
                float* line = lines.data() + static_cast<size_t>(plane) * lineLength;
                const float* samples = blurred.Plane(plane);
                for (int cx = cells.x0; cx < cells.x1; ++cx) {
                    const float top = topInside ? samples[blurred.Index(cx, row.cell)] : 0.0f;
                    const float bottom = bottomInside ? samples[blurred.Index(cx, row.next)] : 0.0f;
                    line[cx - lineX0] = top * (1.0f - row.weight) + bottom * row.weight;
                }
            }
            const float* coverageLine = lines.data() + static_cast<size_t>(planes) * lineLength;
            for (int x = area.x0; x < area.x1; ++x) {
                const CellTap& column = columns[static_cast<size_t>(x - area.x0)];
                const int left = std::clamp(column.cell - lineX0, 0, static_cast<int>(lineLength) - 1);
                const int right = std::clamp(column.next - lineX0, 0, static_cast<int>(lineLength) - 1);
                const size_t l = static_cast<size_t>(left);
                const size_t r = static_cast<size_t>(right);
                const float coverage = std::min(coverageLine[l] * (1.0f - column.weight) + coverageLine[r] * column.weight, 1.0f);
                if (coverage <= 0.0f) {
                    continue;
                }
                for (int plane = 0; plane < planes; ++plane) {
                    const float* line = lines.data() + static_cast<size_t>(plane) * lineLength;
                    colours[static_cast<size_t>(plane)] = line[l] * (1.0f - column.weight) + line[r] * column.weight;
                }
                Add(sum, x, y, colours.data(), planes, coverage);
            }
        }
    });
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

void RenderLayer(const Scene& scene, uint16_t index, Composite& out, GroupSum& sum, WorkerPool& pool) {
    const DepthLayer& layer = scene.depth.layers[index];
    const bool sharp = layer.radius < kSharpRadius;
    const int scale = ScaleOfLayer(layer, scene.settings.detail);
    const Rect bounds = layer.own.United(layer.filled);
    const Rect cellRect{bounds.x0 / scale, bounds.y0 / scale, (bounds.x1 + scale - 1) / scale, (bounds.y1 + scale - 1) / scale};
    const bool fills = !layer.filled.Empty();
    if (sharp && !fills) {
        PaintSharp(scene, index, bounds, RegionPlanes(), out, pool);
        return;
    }
    LayerCells cells = GatherCells(scene, index, cellRect, scale, !sharp, fills, pool);
    // Fills take the colours the photograph shows, never raised lights: a
    // light spread into a fill would smear.
    if (fills) {
        PushPullFill(cells.colours, std::move(cells.ownShare), cells.fillShare, pool);
    }
    if (sharp) {
        PaintSharp(scene, index, bounds, cells.colours, out, pool);
        return;
    }
    if (fills) {
        AddFills(cells, pool);
    }
    const RegionPlanes spread = std::move(cells.spread);
    cells = {};
    const int gridWidth = (scene.picture.width + scale - 1) / scale;
    const int gridHeight = (scene.picture.height + scale - 1) / scale;
    const std::vector<KernelSpan> spans = GatherSpans(layer.radius / scale, scene.settings.aperture);
    if (scale == 1) {
        AddBlurredRegion(spread, spans, gridWidth, gridHeight, sum.Opened(pool), pool);
    } else {
        const RegionPlanes blurred = BlurRegion(spread, spans, gridWidth, gridHeight, pool);
        AddScaled(scene, blurred, scale, sum.Opened(pool), pool);
    }
}

// A group laid over what lies behind it; where its layers overlap by more
// than the whole pixel, their mean.
void LayGroupOver(const Scene& scene, const RegionPlanes& sum, Composite& out, WorkerPool& pool) {
    const int planes = scene.picture.planeCount;
    const size_t pixels = scene.picture.PixelCount();
    const Rect& rect = sum.rect;
    pool.ForRanges(rect.Height(), kRowsPerTask, [&](int first, int end) {
        for (int y = rect.y0 + first; y < rect.y0 + end; ++y) {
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
    });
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

size_t RenderLensBytes(int width, int height, int planeCount) {
    const double planes = std::max(planeCount, 1);
    const double composite = planes + 1.0;  // the result and its coverage
    const double maps = 1.0 + 1.0 + 1.0;    // layer and fill of every pixel (2 bytes each), the lights' factors, their depths
    // A layer at full size: colours, own and fill shares, what it spreads,
    // the fill's pyramid, and its group's sums.
    const double layer = planes + 2.0 + (planes + 1.0) + (planes + 1.0) / 3.0 + (planes + 1.0);
    const double pixels = double(std::max(width, 0)) * double(std::max(height, 0));
    return static_cast<size_t>(pixels * 4.0 * (composite + maps + layer));
}

LinearPicture RenderLens(const LinearPicture& picture, std::span<const float> nearness, const LensSettings& settings) {
    Validate(picture, nearness);
    if (picture.PixelCount() == 0) {
        return picture;
    }
    if (settings.progress) {
        settings.progress(0.0);
    }
    WorkerPool pool(settings.threads);
    const Samples factors = HighlightFactors(picture, settings.highlights, pool);
    const Samples lightsAtTheirDepth = LightsAtTheirDepth(factors, nearness, picture.width, picture.height, pool);
    const DepthLayers depth = BuildDepthLayers(picture.width, picture.height,
                                               lightsAtTheirDepth.empty() ? nearness : std::span<const float>(lightsAtTheirDepth),
                                               settings, pool);
    const int colourPlanes = picture.hasAlpha ? picture.planeCount - 1 : picture.planeCount;
    const Scene scene{picture, depth, factors, settings, colourPlanes};
    Composite out{std::vector<float>(picture.planes.size(), 0.0f),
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
    for (size_t first = 0; first < depth.layers.size();) {
        size_t end = first;
        Rect reach;
        while (end < depth.layers.size() && depth.layers[end].group == depth.layers[first].group) {
            if (depth.layers[end].pixelCount > 0) {
                reach = reach.United(ReachOf(depth.layers[end], settings.detail, picture.width, picture.height));
            }
            ++end;
        }
        GroupSum sum{reach, picture.planeCount + 1, {}};
        for (size_t index = first; index < end; ++index) {
            if (depth.layers[index].pixelCount > 0) {
                RenderLayer(scene, static_cast<uint16_t>(index), out, sum, pool);
                done += static_cast<double>(depth.layers[index].own.United(depth.layers[index].filled).Area());
                tell(0.1 + 0.85 * std::min(1.0, done / std::max(work, 1.0)));
            }
        }
        if (!sum.planes.samples.empty()) {
            LayGroupOver(scene, sum.planes, out, pool);
        }
        first = end;
    }
    LinearPicture result = Finish(scene, out, pool);
    tell(1.0);
    return result;
}

}  // namespace zevra::lens
