// Planes of samples over a rectangle of a grid (the picture, or the picture
// seen at a coarser scale); everything outside the rectangle is zero.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "lens/samples.h"
#include "lens/worker_pool.h"

namespace zevra::lens {


// Sets every element of `values` to `value`, blocks of it side by side.
template <typename Vector, typename Value>
void FillSideBySide(Vector& values, Value value, WorkerPool& pool) {
    constexpr size_t kBlock = size_t{1} << 16;
    const int blocks = static_cast<int>((values.size() + kBlock - 1) / kBlock);
    pool.ForRanges(blocks, 4, [&](int first, int end) {
        const size_t from = static_cast<size_t>(first) * kBlock;
        const size_t to = std::min(values.size(), static_cast<size_t>(end) * kBlock);
        std::fill(values.data() + from, values.data() + to, value);
    });
}

// Columns x0..x1-1, rows y0..y1-1.
struct Rect {
    int x0 = 0;
    int y0 = 0;
    int x1 = 0;
    int y1 = 0;

    int Width() const { return x1 - x0; }
    int Height() const { return y1 - y0; }
    bool Empty() const { return x1 <= x0 || y1 <= y0; }
    size_t Area() const { return Empty() ? 0 : static_cast<size_t>(Width()) * static_cast<size_t>(Height()); }
    Rect Clipped(int width, int height) const {
        return {std::max(x0, 0), std::max(y0, 0), std::min(x1, width), std::min(y1, height)};
    }
    Rect United(const Rect& other) const {
        if (Empty()) {
            return other;
        }
        if (other.Empty()) {
            return *this;
        }
        return {std::min(x0, other.x0), std::min(y0, other.y0), std::max(x1, other.x1), std::max(y1, other.y1)};
    }
};

struct RegionPlanes {
    Rect rect;
    int planeCount = 0;
    Samples samples;  // plane by plane, rows of rect.Width()

    RegionPlanes() = default;
    // All zero.
    RegionPlanes(const Rect& area, int planes)
        : rect(area), planeCount(planes), samples(area.Area() * static_cast<size_t>(planes), 0.0f) {}
    // All zero, cleared by the pool's threads.
    RegionPlanes(const Rect& area, int planes, WorkerPool& pool) : RegionPlanes(Unset(area, planes)) {
        FillSideBySide(samples, 0.0f, pool);
    }
    // Every sample to be written before it is read.
    static RegionPlanes Unset(const Rect& area, int planes) {
        RegionPlanes region;
        region.rect = area;
        region.planeCount = planes;
        region.samples.resize(area.Area() * static_cast<size_t>(planes));
        return region;
    }

    float* Plane(int plane) { return samples.data() + static_cast<size_t>(plane) * rect.Area(); }
    const float* Plane(int plane) const { return samples.data() + static_cast<size_t>(plane) * rect.Area(); }
    // The index within a plane of grid position (x, y), which must lie in rect.
    size_t Index(int x, int y) const {
        return static_cast<size_t>(y - rect.y0) * static_cast<size_t>(rect.Width()) + static_cast<size_t>(x - rect.x0);
    }
};

}  // namespace zevra::lens
