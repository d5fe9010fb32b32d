/*
 * Raises small lights at or near full scale and settles the depth they are blurred at.
 * HighlightFactors turns each pixel's brightest colour sample into a ramp, counts the bright
 * pixels around it with a summed-area table, and raises it only where that count is a small share
 * of the window. LightsAtTheirDepth then uses those factors to move raised pixels to the farthest
 * depth among raised pixels close by. The stages run one after another over the whole picture,
 * because the windows and the rim test reach across row ranges.
 */
#include "lens/highlights.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace zevra::lens {
namespace {

constexpr int kRowsPerTask = 8;

// Alpha, when present, must be the last plane: it is left out by counting one plane fewer.
int ColourPlanes(const LinearPicture& picture) { return picture.hasAlpha ? picture.planeCount - 1 : picture.planeCount; }

// How bright a pixel is: its brightest colour sample.
float Brightness(const LinearPicture& picture, size_t pixel) {
    float brightest = 0.0f;
    for (int plane = 0; plane < ColourPlanes(picture); ++plane) {
        // Starting from 0 leaves negative samples out, and a NaN fails the comparison inside
        // std::max, so it is passed over too.
        brightest = std::max(brightest, picture.planes[static_cast<size_t>(plane) * picture.PixelCount() + pixel]);
    }
    return brightest;
}

// 0 at the threshold, 1 at full scale.
float Ramp(float brightness, double threshold) {
    // From a threshold of 1 upwards the division below would be by zero or a negative number, so
    // the ramp becomes a step at full scale. With a threshold of 0.9, a brightness of 0.95 gives
    // 0.5.
    if (threshold >= 1.0) {
        return brightness >= 1.0f ? 1.0f : 0.0f;
    }
    return static_cast<float>(std::clamp((brightness - threshold) / (1.0 - threshold), 0.0, 1.0));
}

// Whether every 4-neighbour of (x, y) is at full scale too.
bool Inside(const Samples& ramps, int width, int height, int x, int y) {
    // Positions outside the frame count as not full, so a pixel on the border is never inside, and
    // OnRim may ask about positions one step beyond the frame.
    const auto full = [&](int px, int py) {
        return px >= 0 && px < width && py >= 0 && py < height &&
               ramps[static_cast<size_t>(py) * static_cast<size_t>(width) + static_cast<size_t>(px)] >= 1.0f;
    };
    return full(x - 1, y) && full(x + 1, y) && full(x, y - 1) && full(x, y + 1);
}

// An outermost pixel of a spot that has an inside: the light covered it only
// in part, and was as bright as the inside shows. A spot too thin to have an
// inside is all light.
bool OnRim(const Samples& ramps, int width, int height, int x, int y) {
    // In a full 3 by 3 spot only the centre is inside and the other eight pixels are rim. A 2 by 2
    // spot has no inside, so none of its pixels is rim.
    if (Inside(ramps, width, height, x, y)) {
        return false;
    }
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            if (Inside(ramps, width, height, x + dx, y + dy)) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

Samples HighlightFactors(const LinearPicture& picture, const Highlights& highlights, WorkerPool& pool) {
    const size_t pixels = picture.PixelCount();
    Samples factors(pixels);
    FillSideBySide(factors, 1.0f, pool);
    // The negated test also catches a NaN gain, which leaves every factor at 1.
    if (!(highlights.gain > 1.0) || ColourPlanes(picture) < 1) {
        return factors;
    }
    const int width = picture.width;
    const int height = picture.height;
    const auto at = [width](int x, int y) { return static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x); };

    Samples ramps(pixels);
    pool.ForRanges(height, kRowsPerTask, [&](int first, int end) {
        for (size_t pixel = at(0, first); pixel < at(0, end); ++pixel) {
            ramps[pixel] = Ramp(Brightness(picture, pixel), highlights.threshold);
        }
    });
    // Counts of bright pixels in every window, from a summed-area table:
    // along the rows side by side, then down blocks of columns side by side.
    const size_t stride = static_cast<size_t>(width) + 1;
    // Every count is written below but the first row's, which are zero.
    std::vector<uint32_t, UnsetAllocator<uint32_t>> counts(stride * (static_cast<size_t>(height) + 1));
    std::fill(counts.begin(), counts.begin() + static_cast<std::ptrdiff_t>(stride), 0u);
    pool.ForRanges(height, kRowsPerTask, [&](int first, int end) {
        for (int y = first; y < end; ++y) {
            uint32_t row = 0;
            counts[(static_cast<size_t>(y) + 1) * stride] = 0;
            for (int x = 0; x < width; ++x) {
                row += ramps[at(x, y)] > 0.0f ? 1u : 0u;
                counts[(static_cast<size_t>(y) + 1) * stride + static_cast<size_t>(x) + 1] = row;
            }
        }
    });
    // Each block adds the row above into its own columns, so rows must go from top to bottom.
    // Column 0 holds only zeros and is skipped.
    pool.ForRanges(width, 64, [&](int first, int end) {
        for (int y = 1; y <= height; ++y) {
            const size_t line = static_cast<size_t>(y) * stride;
            for (int x = first + 1; x <= end; ++x) {
                counts[line + static_cast<size_t>(x)] += counts[line - stride + static_cast<size_t>(x)];
            }
        }
    });
    const double diagonal = std::hypot(double(width), double(height));
    // For 4000 by 3000 pixels the diagonal is 5000, so a window of 0.01 reaches 50 pixels each
    // way. The floor of 2 keeps at least a 5 by 5 window away from the borders.
    const int reach = std::max(2, static_cast<int>(std::lround(diagonal * highlights.window)));
    pool.ForRanges(height, kRowsPerTask, [&](int first, int end) {
        for (int y = first; y < end; ++y) {
            const size_t top = static_cast<size_t>(std::max(y - reach, 0));
            const size_t bottom = static_cast<size_t>(std::min(y + reach + 1, height));
            for (int x = 0; x < width; ++x) {
                const float ramp = ramps[at(x, y)];
                if (ramp <= 0.0f) {
                    continue;
                }
                const size_t left = static_cast<size_t>(std::max(x - reach, 0));
                const size_t right = static_cast<size_t>(std::min(x + reach + 1, width));
                // The unsigned difference may pass below zero before the last term is added, but
                // it wraps back to the true count.
                const uint32_t bright = counts[bottom * stride + right] - counts[top * stride + right] -
                                        counts[bottom * stride + left] + counts[top * stride + left];
                // The window is cut at the frame and the share is taken of what remains: in a
                // corner a reach of 2 leaves 9 pixels, not 25.
                const double area = double(bottom - top) * double(right - left);
                if (bright <= highlights.share * area) {
                    const double weight = OnRim(ramps, width, height, x, y) ? highlights.rim : 1.0;
                    // A gain of 5 with a ramp of 0.5 gives 3 at full weight, and 1.5 on a rim
                    // weighted 0.25.
                    factors[at(x, y)] = static_cast<float>(1.0 + (highlights.gain - 1.0) * ramp * weight);
                }
            }
        }
    });
    return factors;
}

Samples LightsAtTheirDepth(const Samples& factors, std::span<const float> nearness, int width, int height, WorkerPool& pool) {
    constexpr int kReach = 2;
    if (std::none_of(factors.begin(), factors.end(), [](float factor) { return factor > 1.0f; })) {
        return {};
    }
    Samples moved(nearness.size());
    const auto at = [width](int x, int y) { return static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x); };
    pool.ForRanges(height, kRowsPerTask, [&](int first, int end) {
        for (int y = first; y < end; ++y) {
            for (int x = 0; x < width; ++x) {
                float u = nearness[at(x, y)];
                if (factors[at(x, y)] > 1.0f) {
                    for (int ny = std::max(y - kReach, 0); ny <= std::min(y + kReach, height - 1); ++ny) {
                        for (int nx = std::max(x - kReach, 0); nx <= std::min(x + kReach, width - 1); ++nx) {
                            // Depths come from the input and not from `moved`, so a shift cannot
                            // travel on past kReach pixels and the order of rows does not matter.
                            // A smaller nearness is farther; a NaN neighbour fails the comparison
                            // and is ignored.
                            if (factors[at(nx, ny)] > 1.0f && nearness[at(nx, ny)] < u) {
                                u = nearness[at(nx, ny)];
                            }
                        }
                    }
                }
                moved[at(x, y)] = u;
            }
        }
    });
    return moved;
}

}  // namespace zevra::lens
