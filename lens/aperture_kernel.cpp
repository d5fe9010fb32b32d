/*
 * Turns a lens aperture into pixel rows, each an inclusive span around a centre at 0. SpreadSpans
 * picks the shape: a single pixel for small radii, a polygon from three blades up, otherwise a
 * disc. GatherSpans mirrors that result through the centre, and KernelArea counts the pixels of
 * either. Nothing is shared between calls.
 */
#include "lens/aperture_kernel.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zevra::lens {
namespace {

// Centres within this of an edge count as inside, so that a radius that is a
// whole number of pixels keeps the pixels on its circle.
constexpr double kEdgeSlack = 1e-9;

// Radius 2.5 gives rows -2 to 2 with half widths 1, 2, 2, 2, 1, so 21 pixels.
std::vector<KernelSpan> DiscSpans(double radius) {
    const int extent = static_cast<int>(std::floor(radius + kEdgeSlack));
    std::vector<KernelSpan> spans;
    for (int dy = -extent; dy <= extent; ++dy) {
        // The slack can round extent up past the radius, making the difference slightly negative;
        // without the max, sqrt would give NaN.
        const double halfWidth = std::sqrt(std::max(0.0, radius * radius - double(dy) * double(dy)));
        const int half = static_cast<int>(std::floor(halfWidth + kEdgeSlack));
        spans.push_back({dy, -half, half});
    }
    return spans;
}

struct Point {
    double x;
    double y;
};

// Corners on the circle, the first straight up when not rotated, turning
// anticlockwise as seen on screen (y grows downwards).
std::vector<Point> PolygonCorners(double radius, const Aperture& aperture) {
    std::vector<Point> corners;
    const double start = std::numbers::pi / 2.0 + aperture.rotationDegrees * std::numbers::pi / 180.0;
    for (int k = 0; k < aperture.blades; ++k) {
        const double angle = start + 2.0 * std::numbers::pi * k / aperture.blades;
        corners.push_back({radius * std::cos(angle), -radius * std::sin(angle)});
    }
    return corners;
}

// A convex outline meets a row in one stretch, so the lowest and highest x over the edges touching
// the row bound it.
std::vector<KernelSpan> PolygonSpans(double radius, const Aperture& aperture) {
    const std::vector<Point> corners = PolygonCorners(radius, aperture);
    const int extent = static_cast<int>(std::floor(radius + kEdgeSlack));
    std::vector<KernelSpan> spans;
    for (int dy = -extent; dy <= extent; ++dy) {
        double low = INFINITY;
        double high = -INFINITY;
        for (size_t k = 0; k < corners.size(); ++k) {
            const Point a = corners[k];
            const Point b = corners[(k + 1) % corners.size()];
            const double top = std::min(a.y, b.y);
            const double bottom = std::max(a.y, b.y);
            if (dy < top - kEdgeSlack || dy > bottom + kEdgeSlack) {
                continue;
            }
            // A nearly level edge would divide by almost zero below, so both its ends count
            // instead.
            if (bottom - top < kEdgeSlack) {
                low = std::min({low, a.x, b.x});
                high = std::max({high, a.x, b.x});
                continue;
            }
            // The slack admits rows just beyond an edge's ends; clamping keeps x on the edge.
            const double t = std::clamp((dy - a.y) / (b.y - a.y), 0.0, 1.0);
            const double x = a.x + t * (b.x - a.x);
            low = std::min(low, x);
            high = std::max(high, x);
        }
        if (low > high) {
            continue;
        }
        // Rounding inwards keeps only pixel centres inside; a narrow row near a corner may hold
        // none.
        const int left = static_cast<int>(std::ceil(low - kEdgeSlack));
        const int right = static_cast<int>(std::floor(high + kEdgeSlack));
        if (left <= right) {
            spans.push_back({dy, left, right});
        }
    }
    if (spans.empty()) {
        spans.push_back({0, 0, 0});
    }
    return spans;
}

}  // namespace

std::vector<KernelSpan> SpreadSpans(double radius, const Aperture& aperture) {
    // Written negated so that a NaN radius also gives the single pixel.
    if (!(radius >= 1.0)) {
        return {{0, 0, 0}};
    }
    return aperture.blades >= 3 ? PolygonSpans(radius, aperture) : DiscSpans(radius);
}

std::vector<KernelSpan> GatherSpans(double radius, const Aperture& aperture) {
    std::vector<KernelSpan> spans = SpreadSpans(radius, aperture);
    for (KernelSpan& span : spans) {
        // Negation swaps the ends: {-2, -1, 3} becomes {2, -3, 1}. It also flips the row order,
        // which the reverse below restores to top to bottom.
        span = {-span.dy, -span.right, -span.left};
    }
    std::reverse(spans.begin(), spans.end());
    return spans;
}

long long KernelArea(const std::vector<KernelSpan>& spans) {
    long long area = 0;
    for (const KernelSpan& span : spans) {
        area += span.right - span.left + 1;
    }
    return area;
}

}  // namespace zevra::lens
