// Exact Euclidean distances to the nearest seed cell of a grid (two passes of
// the lower envelope of parabolas, columns then rows).
#pragma once

#include <cstdint>
#include <span>

#include "lens/worker_pool.h"

namespace zevra::lens {

// The squared distance in cells from every cell to the nearest cell whose
// seed is non-zero; a very large number where there is no seed at all.
void SquaredDistances(std::span<const uint8_t> seeds, int width, int height, std::span<float> distances,
                      WorkerPool& pool);

}  // namespace zevra::lens
