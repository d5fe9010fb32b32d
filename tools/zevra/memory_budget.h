// How much memory a file's job needs at its peak, how much the tool may use,
// and the words for both. A job holds the image as read, the layer the host
// delivers and its filtered copy, and the image made from that copy; the
// mask is a plane of the layer. Sizes are in binary units (a GB is 2^30 bytes).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "imaging/image_input.h"

namespace zevra::tool {

struct JobShape {
    uint64_t width = 0;
    uint64_t height = 0;
    int colourChannels = 3;
    bool hasAlpha = false;
    int bitDepth = 8;
    bool addAlpha = false;  // --alpha on an image without one
    bool withMask = false;  // Depth's fifth plane
    double decodingImages = 1.5;  // what the reader holds at its peak, in images
};

// A process's own code, libraries and a module's threads, besides the images.
constexpr uint64_t kProcessOverhead = 8ull << 20;

uint64_t ImageBytes(const JobShape& shape);
uint64_t JobPeakBytes(const JobShape& shape);

// What a job holds of a depth map at once: the image as decoded and its copy
// turned upright, then its nearness (nearnessSampleBytes a pixel) and the
// copy the stretch to the picture keeps.
uint64_t DepthMapBytes(const JobShape& map, uint64_t nearnessSampleBytes);

// The search for a photograph's own depth map holds the file's bytes, the
// extended XMP put together from them, the map's text and its decoded
// bytes: each no larger than the file.
constexpr uint64_t kDepthSearchCopies = 4;

struct MemoryBudget {
    uint64_t perJob = UINT64_MAX;    // the most one job may need
    std::string perJobLimit;         // what sets it: "this machine has 23 GB"
    uint64_t together = UINT64_MAX;  // the most the jobs running at once may need
};

// The machine's memory, the address-space limit this process runs under and
// --max-memory (0 when not given), whichever is least.
MemoryBudget ReadMemoryBudget(uint64_t maxMemory);

// Under an address-space limit (ulimit -v), the threads allocate from one
// heap: each thread's heap of its own would reserve 64 MB of the limit that
// the budget does not count. Called before any thread starts.
void ShareOneHeapUnderAddressLimit();

// How much of standard input one job may hold: what the budget leaves
// beside the process itself.
imaging::MemoryLimit StandardInputLimit(const MemoryBudget& budget);

// "needs about 32 GB, this machine has 23 GB" when need is beyond the budget.
std::optional<std::string> BeyondBudget(uint64_t need, const MemoryBudget& budget);

// "740 MB", "1.5 GB", "32 GB": a need rounded up, an amount held rounded down.
std::string AboutBytes(uint64_t bytes, bool roundUp);

// "4G", "512M", "1.5g", "2GB", "800MiB"; nothing for anything else.
std::optional<uint64_t> ParseMemorySize(const std::string& text);

}  // namespace zevra::tool
