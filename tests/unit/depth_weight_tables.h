// The vector kernels' weight tables, checked against the plain kernel's rule
// for every mask value below full scale: each instruction set's table
// builder, compiled from the module's own gather.
#pragma once

#include <cstdint>

#include "filters/depth/blur_strength.h"
#include "filters/depth/depth_tables.h"

namespace zevra::test {

// Entries (and row reaches) that differ from curve[(int)((d / r) * 1024.0)]
// for d < r and 0.0 otherwise, over every mask value of the depth.
int64_t Sse2WeightTableMismatches(int depth, const BlurStrength& strength, const FalloffCurve& curve,
                                  const DistanceTable& distances);
int64_t Avx2WeightTableMismatches(int depth, const BlurStrength& strength, const FalloffCurve& curve,
                                  const DistanceTable& distances);

// The same for the lane tables, one lane per mask value, and the lanes' weight
// sums over their whole windows against the plain kernel's sums (which the
// band must find exact).
int64_t Sse2LaneTableMismatches(int depth, const BlurStrength& strength, const FalloffCurve& curve,
                                const DistanceTable& distances);
int64_t Avx2LaneTableMismatches(int depth, const BlurStrength& strength, const FalloffCurve& curve,
                                const DistanceTable& distances);

}  // namespace zevra::test
