// Why a filter does not run on what is selected, worded alike in both GIMPs,
// and the rules both apply when writing a result back. Each plug-in asks its
// own GIMP what is selected; the sentences and the rules are here once.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "gimp_shared/module_run.h"
#include "imaging/layer_delivery.h"

namespace zevra::gimp_shared {

// What the user selected, as the plug-in found it.
struct SelectedItem {
    size_t count = 1;           // drawables selected (GIMP 3 can select several)
    bool isLayer = true;        // false: a channel, or a layer mask
    bool isLayerMask = false;
    std::string ownerName;      // a layer mask's layer
    bool isGroup = false;
    bool isIndexed = false;
    bool isGray = false;
    bool hasLayerMask = false;
    LayerKind kind;
};

struct RefusalRules {
    bool needsRgb = false;      // the module reads RGB layers only
    bool needsLayerMask = false;  // the module asks for the layer mask
};

// The first reason the filter `name` cannot run on the item, or nothing.
std::optional<std::string> Refusal(const std::string& name, const SelectedItem& item, const RefusalRules& rules);

// The rules of a module on an item of that kind: whether it needs RGB, and
// whether it reads the layer mask.
RefusalRules RulesOf(const FilterModule& module, bool needsRgb, const LayerKind& kind);

// Why the area cannot be filtered at once (the host's rectangle holds at most
// 32767 pixels a side), or nothing.
std::optional<std::string> AreaRefusal(const std::string& name, const FilterArea& area);

// After a run that changed nothing, in the interactive run modes.
std::string UnchangedNotice(const std::string& name);

// What happens to the layer's alpha channel when a result is written: a
// transparency plane the host added goes into the layer only if the module
// made some pixel less than opaque.
struct AlphaOfResult {
    bool addAlpha = false;   // the layer gains an alpha channel
    bool keepAlpha = false;  // the result carries an alpha channel
};

AlphaOfResult AlphaToWrite(const imaging::Layer& layer, const std::vector<uint8_t>& output);

}  // namespace zevra::gimp_shared
