// Which module `apply` runs, what its property list asks of the host, and
// which layers the project's four filters leave alone.
#pragma once

#include <optional>
#include <string>

#include "layer_delivery.h"

namespace zevra::tool {

enum class FilterKind { Depth, White, Alpha, Black, Other };

struct ChosenModule {
    std::string path;
    FilterKind kind = FilterKind::Other;
    std::string title;  // "Depth", or the module's file name
    bool filtersLayerMask = false;
};

struct ChoiceProblem {
    std::string message;
    bool usage = false;  // a fault of the command line rather than of a file
};

// FILTER as the command line gives it: a filter name or a native module's path.
std::optional<ChosenModule> ChooseModule(const std::string& filter, ChoiceProblem& problem);

// Why the filter leaves this layer exactly as delivered, when it does.
std::optional<std::string> WhyLayerIsLeftAlone(FilterKind kind, const imaging::Layer& layer, bool keysHeld);

}  // namespace zevra::tool
