// One run of a native module on a layer read from GIMP, as an editor makes it:
// the filter case from the layer's kind, the filter rectangle in image
// coordinates, the keys held, and what the module wrote or why it failed.
// Nothing here knows GIMP's own types, so both plug-ins share it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "gimp_shared/plugin_folder.h"
#include "host/module_host.h"
#include "host/platform_calls.h"
#include "imaging/layer_delivery.h"

namespace zevra::gimp_shared {

// What of the layer decides the host's filter case.
struct LayerKind {
    bool floatingSelection = false;
    bool hasAlpha = false;
    bool alphaLocked = false;
    bool hasSelection = false;
};

// True when the module asks for the layer mask in this layer's filter case.
bool WantsMask(const host::ModuleSummary& summary, const LayerKind& kind);

// The filtered area: its place in the layer, and the layer's offset in the image.
struct FilterArea {
    int x = 0, y = 0, width = 0, height = 0;
    int layerX = 0, layerY = 0;
};

// The largest side the record's 16-bit rectangle holds.
bool FitsTheRecord(const FilterArea& area);

// The filter rectangle in image coordinates, as editors place it; where those
// do not fit the record's 16 bits, in the layer's own.
Rect16 FilterRectangle(const FilterArea& area);

struct ModuleRun {
    std::optional<std::string> failure;  // the module's failure, worded for the user
    std::vector<std::string> notices;    // what the module told the user
    std::vector<uint8_t> output;         // the filtered samples, laid out as the layer's
    bool changed = false;                // false: every sample is as delivered
};

ModuleRun RunModuleOnLayer(const FilterModule& module, const imaging::Layer& layer, const FilterArea& area,
                           const host::HeldKeys& keys);

}  // namespace zevra::gimp_shared
