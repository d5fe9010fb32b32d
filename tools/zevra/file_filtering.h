// One input file through one Start call of the module and out to its output
// file: read, lay out as the host's layer, filter, map back, write.
#pragma once

#include <optional>
#include <string>

#include "tools/zevra/command_line.h"
#include "tools/zevra/filter_choice.h"
#include "host/module_host.h"
#include "imaging/refocus/focus_mask.h"
#include "imaging/image_files.h"
#include "imaging/raster_image.h"
#include "tools/zevra/memory_budget.h"

namespace zevra::tool {

// A refocus from a depth map: Depth's mask made for each photograph, or the lens.
struct RefocusSetup {
    RefocusOptions options;
    std::optional<imaging::NearnessMap> map;  // a depth-map file's, read once; none for embedded or a pattern
};

struct FilterSetup {
    host::LoadedModule module;
    ChosenModule chosen;
    host::HeldKeys keys;
    bool addAlpha = false;
    std::optional<imaging::RasterImage> mask;  // when the module filters the layer mask
    std::string maskPath;
    std::optional<RefocusSetup> refocus;
    bool lens = false;  // the lens instead of a module: refocus holds its options
    MemoryBudget memory;
    imaging::WriteOptions writeOptions;
    int standardOutput = -1;  // where an output of -o png:- goes; -1 for a file
    Verbosity verbosity = Verbosity::Normal;
    bool showProgress = false;  // a progress line for long files, on a terminal
};

// What became of one file; a worker sends it to its parent once done.
enum class FileStatus { Written = 0, Failed = 1, WrittenUnchanged = 3 };

struct FileReport {
    FileStatus status = FileStatus::Failed;
    std::string text;  // lines for standard error, each ending in a line feed
};

// Why an output name cannot be written.
extern const std::string kUnknownOutputFormat;

// Each line of the report starts with `lead` ("zevra: " or "zevra: [2/9] ").
FileReport FilterFile(const FilterSetup& setup, const std::string& input, const std::string& output,
                      const std::string& lead);

// A depth-map file as nearness (bright = near, or far with --far-is-bright),
// with --unknown-depth's samples marked unknown; gray, or RGB with R = G = B;
// refused from its header when it would not fit in the memory budget beside
// what the job holds already (the process itself at least).
std::optional<imaging::NearnessMap> ReadDepthMap(const std::string& path, const RefocusOptions& options,
                                                 const MemoryBudget& memory, std::string& error, uint64_t held = 0);

// The depth map a pattern names for a photograph: {name} its name without
// the extension, a relative path from the photograph's folder.
std::string DepthMapPathFor(const std::string& pattern, const std::string& photo);

// The mask as Depth takes it: gray, without alpha, within the memory budget.
std::optional<imaging::RasterImage> ReadMask(const std::string& path, const MemoryBudget& memory, std::string& error);

// What filtering an image of this shape takes at its peak.
uint64_t MemoryToFilter(const FilterSetup& setup, const imaging::ImageShape& shape);

// "32767 x 32767 RGB+alpha 16-bit"
std::string Describe(const imaging::ImageShape& shape);

}  // namespace zevra::tool
