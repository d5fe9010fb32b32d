// The command line of `zevra`: what each command takes, checked for form only
// (whether files exist, modules load or masks fit is for the commands).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/platform_calls.h"
#include "imaging/image_files.h"

namespace zevra::tool {

// Exit statuses.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// The most worker processes a batch runs at a time.
constexpr int kMostJobs = 256;

// A refocus from a depth map (--depth-map and the options with it): Depth's
// mask made for each photograph, or the lens.
struct RefocusOptions {
    std::string depthMap;  // a gray image file, "embedded", or a pattern with {name}; empty: no depth map
    std::optional<int> focusX;
    std::optional<int> focusY;
    std::optional<double> focusDepth;
    std::optional<double> inFocus;
    std::optional<double> fullBlurAt;   // Depth's
    bool farIsBright = false;
    std::optional<double> unknownDepth;  // a map value marking unknown depth
    std::string saveMask;                // Depth's
    // The lens's.
    std::optional<double> blur;
    std::optional<int> blades;
    std::optional<double> rotation;
    std::optional<double> highlightGain;
    std::optional<double> highlightThreshold;
    bool noHighlights = false;
    std::string saveBlur;

    bool Embedded() const { return depthMap == "embedded"; }
    // A map per photograph: {name} is the photograph's name without its
    // extension, the path relative to the photograph's folder.
    bool Pattern() const { return depthMap.find(kNamePlaceholder) != std::string::npos; }
    static constexpr const char* kNamePlaceholder = "{name}";
};

// How much apply reports: errors only; a line per file (with warnings) and a
// batch's summary; those and the run's setup and each file's times.
enum class Verbosity { Quiet, Normal, Verbose };

// The lens is no module: zevra refocuses with it itself.
constexpr const char* kLensFilter = "lens";

struct ApplyOptions {
    std::string filter;
    std::vector<std::string> inputs;
    std::string output;  // -o
    std::string outDir;  // --out-dir
    std::string mask;
    host::HeldKeys keys;
    bool addAlpha = false;
    RefocusOptions refocus;
    int jobs = 0;  // 0: one per processor, as memory allows
    uint64_t maxMemory = 0;  // --max-memory in bytes; 0: what the machine has
    int quality = 0;  // JPEG outputs, 1 to 100; 0: the writer's default
    imaging::TiffCompression tiffCompression = imaging::TiffCompression::Deflate;
    Verbosity verbosity = Verbosity::Normal;

    bool Lens() const;  // FILTER is lens
};

enum class CommandKind { MainHelp, ApplyHelp, Version, List, Info, Apply };

struct CommandLine {
    CommandKind kind = CommandKind::MainHelp;
    std::string listFolder;  // list: empty for the default folders
    std::string infoModule;  // info
    ApplyOptions apply;
};

// arguments without the program name.
std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& arguments, std::string& error);

// "shift,ctrl,space" in any order and case; "control" for ctrl.
std::optional<host::HeldKeys> ParseKeys(const std::string& list, std::string& error);

std::string KeyNames(const host::HeldKeys& keys);  // "shift+space", or "no keys"

extern const char* const kMainHelp;
std::string ApplyHelp();

}  // namespace zevra::tool
