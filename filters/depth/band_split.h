// The split of Depth's rectangle into four horizontal bands of rows, one per
// worker thread.
#pragma once

#include <cstdint>

namespace zevra {

constexpr int32_t kBandCount = 4;

struct BandRows {
    int16_t firstRow;
    int16_t endRow;  // exclusive
};

// Four bands of rows / 4 rows each; the last also takes the 0 to 3 rows left
// over. For rectangles of more than 3 rows.
BandRows BandRowsOf(int16_t rows, int32_t bandIndex);

}  // namespace zevra
