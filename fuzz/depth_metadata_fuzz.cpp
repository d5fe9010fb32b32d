// The search for a photograph's own depth map on any bytes: Google depth in
// the XMP, a Dynamic Depth container, a HEIF depth image. Every outcome is
// found, absent or one line of what was wrong; a map found holds nearness
// from 0 to 1 and a focus in range, never a NaN. Depth images are judged by
// their shape before they are decoded, as the tool's memory budget judges
// them, here at 16 megapixels.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>

#include "imaging/refocus/embedded_depth.h"

namespace {

std::optional<std::string> WithinSixteenMegapixels(const zevra::imaging::ImageShape& shape) {
    if (static_cast<uint64_t>(shape.width) * static_cast<uint64_t>(shape.height) <= (16u << 20)) return std::nullopt;
    return "beyond the budget";
}

bool IsFraction(double value) { return value >= 0.0 && value <= 1.0; }  // false for NaN

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zevra::imaging;
    const std::span<const uint8_t> file(data, size);
    const int orientation = size > 0 ? 1 + data[size - 1] % 8 : 1;
    const DepthSearchResult result = FindEmbeddedDepth(file, orientation, WithinSixteenMegapixels);
    switch (result.outcome) {
        case DepthSearch::Absent:
            break;
        case DepthSearch::Malformed:
            if (result.error.empty() || result.error.find_first_of("\n\r") != std::string::npos) std::abort();
            break;
        case DepthSearch::Found: {
            const NearnessMap& map = result.depth.nearness;
            if (map.width <= 0 || map.height <= 0) std::abort();
            for (const double u : map.u) {
                if (!IsFraction(u)) std::abort();
            }
            const StoredFocus& focus = result.depth.focus;
            if (focus.nearness && !IsFraction(*focus.nearness)) std::abort();
            if (focus.pointX && !IsFraction(*focus.pointX)) std::abort();
            if (focus.pointY && !IsFraction(*focus.pointY)) std::abort();
            break;
        }
    }
    return 0;
}
