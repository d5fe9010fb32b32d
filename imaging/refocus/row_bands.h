// Work on a picture's rows, shared among threads in bands of whole rows.
#pragma once

#include <algorithm>

#include "imaging/thread_tasks.h"

namespace zevra::imaging {

// work(y) for every row 0..height-1, in `threads` bands side by side.
template <typename RowWork>
void ForEachRow(int height, int threads, const RowWork& work) {
    const unsigned count = static_cast<unsigned>(std::clamp(threads, 1, std::max(1, height)));
    RunSideBySide(count, [&](unsigned band) {
        const int first = static_cast<int>(static_cast<long long>(height) * band / count);
        const int last = static_cast<int>(static_cast<long long>(height) * (band + 1) / count);
        for (int y = first; y < last; ++y) work(y);
    });
}

}  // namespace zevra::imaging
