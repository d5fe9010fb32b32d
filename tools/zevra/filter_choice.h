// Which module `apply` runs, what its property list asks of the host, and
// which layers the project's four filters leave alone.
#pragma once

#include <optional>
#include <string>

#include "imaging/layer_delivery.h"

namespace zevra::tool {

enum class FilterKind { Depth, White, Alpha, Black, Other };

struct ChosenModule {
    std::string path;
    FilterKind kind = FilterKind::Other;
    std::string title;  // "Depth", or the module's file name
    // Whether the property list asks for the layer mask in the filter case of a
    // layer without transparency, and of one with editable transparency.
    bool masksOpaqueLayer = false;
    bool masksTransparentLayer = false;
};

struct ChoiceProblem {
    std::string message;
    bool usage = false;  // a fault of the command line rather than of a file
};

// FILTER as the command line gives it: a filter name or a native module's path.
std::optional<ChosenModule> ChooseModule(const std::string& filter, ChoiceProblem& problem);

// The filter case decides: a layer without transparency for an image without
// alpha, unless --alpha adds it; a layer with editable transparency otherwise.
bool FiltersLayerMask(const ChosenModule& module, bool layerHasTransparency);

// Why the filter leaves this layer exactly as delivered, when it does.
std::optional<std::string> WhyLayerIsLeftAlone(FilterKind kind, const imaging::Layer& layer, bool keysHeld);

}  // namespace zevra::tool
