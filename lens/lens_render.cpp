#include "lens/lens_render.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>

#include "lens/aperture_kernel.h"
#include "lens/depth_layers.h"
#include "lens/highlights.h"
#include "lens/push_pull.h"
#include "lens/region_planes.h"
#include "lens/span_blur.h"
#include "lens/worker_pool.h"

namespace zevra::lens {
namespace {

constexpr int kRowsPerTask = 16;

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

float CleanSample(float sample) { return std::isnan(sample) ? 0.0f : std::clamp(sample, 0.0f, 1.0f); }

// What every layer's step reads.
struct Scene {
    const LinearPicture& picture;
    const DepthLayers& depth;
    const std::vector<float>& highlightFactors;
    const LensSettings& settings;
    int colourPlanes;

    float Sample(int plane, size_t pixel) const {
        return CleanSample(picture.planes[static_cast<size_t>(plane) * picture.PixelCount() + pixel]);
    }
};

// The picture built up far to near: colours over the coverage so far.
struct Composite {
    std::vector<float> planes;
    std::vector<float> coverage;
};

// A layer seen at `scale`: per cell, the colours of its own pixels, how much
// of the cell they fill, and how much of it the layer fills behind nearer ones.
struct LayerCells {
    RegionPlanes colours;
    RegionPlanes ownShare;
    RegionPlanes boosted;  // the own pixels' colours, lights raised, over the whole cell
    RegionPlanes fillShare;
};

LayerCells GatherCells(const Scene& scene, uint16_t index, const Rect& cellRect, int scale, WorkerPool& pool) {
    const int planes = scene.picture.planeCount;
    const int width = scene.picture.width;
    const int height = scene.picture.height;
    LayerCells cells{RegionPlanes(cellRect, planes), RegionPlanes(cellRect, 1), RegionPlanes(cellRect, planes),
                     RegionPlanes(cellRect, 1)};
    pool.ForRanges(cellRect.Height(), kRowsPerTask, [&](int first, int end) {
        std::vector<double> sums(static_cast<size_t>(planes));
        std::vector<double> raised(static_cast<size_t>(planes));
        for (int cy = cellRect.y0 + first; cy < cellRect.y0 + end; ++cy) {
            for (int cx = cellRect.x0; cx < cellRect.x1; ++cx) {
                std::fill(sums.begin(), sums.end(), 0.0);
                std::fill(raised.begin(), raised.end(), 0.0);
                int own = 0;
                int filled = 0;
                int inFrame = 0;
                for (int y = cy * scale; y < std::min(height, (cy + 1) * scale); ++y) {
                    for (int x = cx * scale; x < std::min(width, (cx + 1) * scale); ++x) {
                        const size_t pixel = static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
                        ++inFrame;
                        if (scene.depth.layerOf[pixel] == index) {
                            ++own;
                            const double factor = scene.highlightFactors[pixel];
                            for (int plane = 0; plane < planes; ++plane) {
                                const double sample = scene.Sample(plane, pixel);
                                sums[static_cast<size_t>(plane)] += sample;
                                raised[static_cast<size_t>(plane)] += plane < scene.colourPlanes ? sample * factor : sample;
                            }
                        } else if (scene.depth.fillOf[pixel] == index) {
                            ++filled;
                        }
                    }
                }
                const size_t at = cells.colours.Index(cx, cy);
                cells.ownShare.Plane(0)[at] = static_cast<float>(own) / static_cast<float>(inFrame);
                cells.fillShare.Plane(0)[at] = static_cast<float>(filled) / static_cast<float>(inFrame);
                for (int plane = 0; plane < planes; ++plane) {
                    const size_t p = static_cast<size_t>(plane);
                    cells.colours.Plane(plane)[at] = own > 0 ? static_cast<float>(sums[p] / own) : 0.0f;
                    cells.boosted.Plane(plane)[at] = static_cast<float>(raised[p] / inFrame);
                }
            }
        }
    });
    return cells;
}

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
    float weight = 0.0f;  // of the next cell
};

std::vector<CellTap> TapsOf(int first, int end, int scale, int cellCount) {
    std::vector<CellTap> taps;
    for (int i = first; i < end; ++i) {
        const double position = std::clamp((i + 0.5) / scale - 0.5, 0.0, double(cellCount - 1));
        const int cell = std::min(static_cast<int>(position), cellCount - 1);
        taps.push_back({cell, static_cast<float>(position - cell)});
    }
    return taps;
}

// A blurred layer laid over what lies behind it, drawn up from its cells.
void LayOver(const Scene& scene, const RegionPlanes& blurred, int scale, Composite& out, WorkerPool& pool) {
    const int planes = scene.picture.planeCount;
    const int width = scene.picture.width;
    const int height = scene.picture.height;
    const size_t pixels = scene.picture.PixelCount();
    const int gridWidth = (width + scale - 1) / scale;
    const int gridHeight = (height + scale - 1) / scale;
    const Rect& cells = blurred.rect;
    const Rect area = Rect{(cells.x0 - 1) * scale, (cells.y0 - 1) * scale, (cells.x1 + 1) * scale, (cells.y1 + 1) * scale}
                          .Clipped(width, height);
    const std::vector<CellTap> columns = TapsOf(area.x0, area.x1, scale, gridWidth);
    const std::vector<CellTap> rows = TapsOf(area.y0, area.y1, scale, gridHeight);
    const auto sample = [&](const float* plane, int cx, int cy) {
        if (cx < cells.x0 || cx >= cells.x1 || cy < cells.y0 || cy >= cells.y1) {
            return 0.0f;
        }
        return plane[blurred.Index(cx, cy)];
    };
    const auto bilinear = [&](const float* plane, const CellTap& column, const CellTap& row) {
        const int nextX = std::min(column.cell + 1, gridWidth - 1);
        const int nextY = std::min(row.cell + 1, gridHeight - 1);
        const float top = sample(plane, column.cell, row.cell) * (1.0f - column.weight) + sample(plane, nextX, row.cell) * column.weight;
        const float bottom = sample(plane, column.cell, nextY) * (1.0f - column.weight) + sample(plane, nextX, nextY) * column.weight;
        return top * (1.0f - row.weight) + bottom * row.weight;
    };
    const float* coveragePlane = blurred.Plane(planes);
    pool.ForRanges(area.Height(), kRowsPerTask, [&](int first, int end) {
        for (int y = area.y0 + first; y < area.y0 + end; ++y) {
            const CellTap& row = rows[static_cast<size_t>(y - area.y0)];
            for (int x = area.x0; x < area.x1; ++x) {
                const CellTap& column = columns[static_cast<size_t>(x - area.x0)];
                const float coverage = scale == 1 ? sample(coveragePlane, x, y) : bilinear(coveragePlane, column, row);
                if (coverage <= 0.0f) {
                    continue;
                }
                const size_t pixel = static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
                const float behind = 1.0f - std::min(coverage, 1.0f);
                for (int plane = 0; plane < planes; ++plane) {
                    const float colour = scale == 1 ? sample(blurred.Plane(plane), x, y) : bilinear(blurred.Plane(plane), column, row);
                    float& value = out.planes[static_cast<size_t>(plane) * pixels + pixel];
                    value = colour + behind * value;
                }
                out.coverage[pixel] = std::min(coverage, 1.0f) + behind * out.coverage[pixel];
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

void RenderLayer(const Scene& scene, uint16_t index, Composite& out, WorkerPool& pool) {
    const DepthLayer& layer = scene.depth.layers[index];
    const bool sharp = layer.radius < kSharpRadius;
    const int scale = sharp ? 1 : ScaleOf(layer.radius, scene.settings.detail);
    const Rect bounds = layer.own.United(layer.filled);
    const Rect cellRect{bounds.x0 / scale, bounds.y0 / scale, (bounds.x1 + scale - 1) / scale, (bounds.y1 + scale - 1) / scale};
    LayerCells cells = GatherCells(scene, index, cellRect, scale, pool);
    // Fills take the colours the photograph shows, never raised lights: a
    // light spread into a fill would smear.
    PushPullFill(cells.colours, cells.ownShare, pool);
    if (sharp) {
        PaintSharp(scene, index, bounds, cells.colours, out, pool);
        return;
    }
    const int planes = scene.picture.planeCount;
    RegionPlanes spread(cellRect, planes + 1);
    for (size_t at = 0; at < cellRect.Area(); ++at) {
        const float filled = cells.fillShare.Plane(0)[at];
        for (int plane = 0; plane < planes; ++plane) {
            spread.Plane(plane)[at] = cells.boosted.Plane(plane)[at] + filled * cells.colours.Plane(plane)[at];
        }
        spread.Plane(planes)[at] = cells.ownShare.Plane(0)[at] + filled;
    }
    const int gridWidth = (scene.picture.width + scale - 1) / scale;
    const int gridHeight = (scene.picture.height + scale - 1) / scale;
    const std::vector<KernelSpan> spans = GatherSpans(layer.radius / scale, scene.settings.aperture);
    const RegionPlanes blurred = BlurRegion(spread, spans, gridWidth, gridHeight, pool);
    LayOver(scene, blurred, scale, out, pool);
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
    pool.ForRanges(picture.height, kRowsPerTask * 4, [&](int first, int end) {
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

LinearPicture RenderLens(const LinearPicture& picture, std::span<const float> nearness, const LensSettings& settings) {
    Validate(picture, nearness);
    if (picture.PixelCount() == 0) {
        return picture;
    }
    WorkerPool pool(settings.threads);
    const DepthLayers depth = BuildDepthLayers(picture.width, picture.height, nearness, settings, pool);
    const std::vector<float> factors = HighlightFactors(picture, settings.highlights, pool);
    const int colourPlanes = picture.hasAlpha ? picture.planeCount - 1 : picture.planeCount;
    const Scene scene{picture, depth, factors, settings, colourPlanes};
    Composite out{std::vector<float>(picture.planes.size(), 0.0f), std::vector<float>(picture.PixelCount(), 0.0f)};
    for (size_t index = 0; index < depth.layers.size(); ++index) {
        if (depth.layers[index].pixelCount > 0) {
            RenderLayer(scene, static_cast<uint16_t>(index), out, pool);
        }
    }
    return Finish(scene, out, pool);
}

}  // namespace zevra::lens
