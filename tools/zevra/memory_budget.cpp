#include "tools/zevra/memory_budget.h"

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace zevra::tool {

namespace {

constexpr uint64_t kMB = 1ull << 20;
constexpr uint64_t kGB = 1ull << 30;

// A figure of /proc/meminfo, in bytes; 0 when missing.
uint64_t MemoryInfo(const std::string& field) {
    std::ifstream info("/proc/meminfo");
    std::string line;
    while (std::getline(info, line)) {
        // The match is anchored at the start of the line and includes the colon, so a longer field
        // name with the same beginning is passed over.
        if (line.rfind(field + ":", 0) != 0) continue;
        std::istringstream words(line.substr(field.size() + 1));
        uint64_t kilobytes = 0;
        words >> kilobytes;
        return kilobytes * 1024;
    }
    return 0;
}

// The address space this process already takes, which its workers inherit.
uint64_t AddressSpaceInUse() {
    std::ifstream statm("/proc/self/statm");
    uint64_t pages = 0;
    statm >> pages;
    return pages * 4096;
}

// Zero is skipped rather than taken as the least. On a tie the earlier limit keeps its words.
void Lower(MemoryBudget& budget, uint64_t bytes, const std::string& limit) {
    if (bytes == 0 || bytes >= budget.perJob) return;
    budget.perJob = bytes;
    budget.perJobLimit = limit;
}

uint64_t Plane(const JobShape& shape) { return shape.width * shape.height * (shape.bitDepth == 16 ? 2u : 1u); }

}  // namespace

uint64_t ImageBytes(const JobShape& shape) {
    return Plane(shape) * static_cast<uint64_t>(shape.colourChannels + (shape.hasAlpha ? 1 : 0));
}

// A filter's job at its peak holds the layer the filter reads and the output
// it writes, each with every delivered plane, and the mask the layer was made
// from. The image is its own layer, or gives up its samples once its larger
// layer is made; at 16 bits the layer keeps two bits of each own sample for
// what the 15-bit scale cannot give back. The file image of the output is
// made in the output's own storage. Before all that, the reader's own peak.
uint64_t JobPeakBytes(const JobShape& shape) {
    const bool transparency = shape.hasAlpha || shape.addAlpha || shape.withMask;
    const auto colour = static_cast<uint64_t>(shape.colourChannels);
    const uint64_t layerPlanes = colour + (transparency ? 1 : 0) + (shape.withMask ? 1 : 0);
    const uint64_t maskBytes = shape.withMask ? Plane(shape) : 0;
    const uint64_t ownSteps = shape.bitDepth == 16 ? ImageBytes(shape) / 8 : 0;
    const uint64_t filtering = 2 * layerPlanes * Plane(shape) + ownSteps + maskBytes;
    const auto decoding = static_cast<uint64_t>(shape.decodingImages * static_cast<double>(ImageBytes(shape)));
    return std::max(filtering, decoding) + kProcessOverhead;
}

uint64_t DepthMapBytes(const JobShape& map, uint64_t nearnessSampleBytes) {
    return 2 * ImageBytes(map) + 2 * map.width * map.height * nearnessSampleBytes;
}

MemoryBudget ReadMemoryBudget(uint64_t maxMemory) {
    MemoryBudget budget;
    const uint64_t machine = MemoryInfo("MemTotal");
    Lower(budget, machine, "this machine has " + AboutBytes(machine, false));
    rlimit addressSpace{};
    if (getrlimit(RLIMIT_AS, &addressSpace) == 0 && addressSpace.rlim_cur != RLIM_INFINITY) {
        const uint64_t inUse = AddressSpaceInUse();
        // With nothing left the result is 1, not 0, since Lower would take 0 as no limit at all.
        const uint64_t left = addressSpace.rlim_cur > inUse ? addressSpace.rlim_cur - inUse : 1;
        Lower(budget, left, "the address-space limit (ulimit -v) leaves " + AboutBytes(left, false));
    }
    Lower(budget, maxMemory, "--max-memory allows " + AboutBytes(maxMemory, false));
    // Jobs side by side share what is free now, but one job alone may use
    // what the machine has.
    const uint64_t available = MemoryInfo("MemAvailable");
    // When MemAvailable cannot be read, the limit for one job serves for all of them together.
    budget.together = available == 0 ? budget.perJob : std::min(budget.perJob, available);
    if (maxMemory != 0) budget.together = std::min(budget.together, maxMemory);
    return budget;
}

void ShareOneHeapUnderAddressLimit() {
    rlimit addressSpace{};
    if (getrlimit(RLIMIT_AS, &addressSpace) == 0 && addressSpace.rlim_cur != RLIM_INFINITY) mallopt(M_ARENA_MAX, 1);
}

imaging::MemoryLimit StandardInputLimit(const MemoryBudget& budget) {
    const uint64_t room = budget.perJob > kProcessOverhead ? budget.perJob - kProcessOverhead : 0;
    return {room, budget.perJobLimit};
}

std::optional<std::string> BeyondBudget(uint64_t need, const MemoryBudget& budget) {
    if (need <= budget.perJob) return std::nullopt;
    return "needs about " + AboutBytes(need, true) + ", " + budget.perJobLimit;
}

// One byte over 1.5 GB reads "1.6 GB" as a need and "1.5 GB" as an amount held, so rounding never
// makes a need look smaller or a limit larger. The unit is picked before rounding, so a need just
// under 1 GB can read "1024 MB".
std::string AboutBytes(uint64_t bytes, bool roundUp) {
    const auto rounded = [&](double value) { return roundUp ? std::ceil(value) : std::floor(value); };
    char text[32];
    if (bytes < kGB) {
        std::snprintf(text, sizeof text, "%.0f MB", std::max(1.0, rounded(static_cast<double>(bytes) / kMB)));
    } else if (bytes < 10 * kGB) {
        std::snprintf(text, sizeof text, "%.1f GB", rounded(static_cast<double>(bytes) * 10 / kGB) / 10);
    } else {
        std::snprintf(text, sizeof text, "%.0f GB", rounded(static_cast<double>(bytes) / kGB));
    }
    return text;
}

std::optional<uint64_t> ParseMemorySize(const std::string& text) {
    size_t end = 0;
    while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) != 0 || text[end] == '.')) ++end;
    if (end == 0 || text.find('.') != text.rfind('.')) return std::nullopt;
    double number = 0;
    const auto [stop, problem] = std::from_chars(text.data(), text.data() + end, number);
    if (problem != std::errc{} || stop != text.data() + end) return std::nullopt;
    std::string unit;
    for (size_t i = end; i < text.size(); ++i) unit += static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
    // "GB" and "GIB" both shrink to "G", so every spelling means binary units. A lone "B" is left
    // as it is and fails the lookup below.
    if (unit.size() > 1 && (unit.substr(1) == "B" || unit.substr(1) == "IB")) unit.resize(1);
    const std::string units = "KMGT";
    const size_t power = units.find(unit);
    // The length check is needed besides the lookup: find gives 0 for an empty unit and for "KM",
    // which would otherwise pass as K.
    if (unit.size() != 1 || power == std::string::npos) return std::nullopt;
    // K sits at index 0, hence the added 1: "1.5g" gives 1.5 x 1024^3 = 1610612736.
    const double bytes = number * std::pow(1024.0, static_cast<double>(power + 1));
    // Results under one byte are refused, so an accepted size can't be mistaken for the 0 that
    // means not given. The upper bound keeps the cast within 64 bits.
    if (!(bytes >= 1) || bytes > 1e18) return std::nullopt;
    return static_cast<uint64_t>(bytes);
}

}  // namespace zevra::tool
