// One run of a module on a GIMP 3 layer, and the same on a preview's area.
#pragma once

#include <libgimp/gimp.h>

#include <optional>
#include <string>
#include <vector>

#include "gimp3/layer_io.h"
#include "gimp_shared/module_run.h"
#include "gimp_shared/refusals.h"

namespace zevra::gimp3 {

struct FilterOutcome {
    GimpPDBStatusType status = GIMP_PDB_SUCCESS;
    std::string message;               // why the filter was refused or failed
    std::vector<std::string> notices;  // what the module told the user
    bool changed = false;              // false: the layer was left as it was, with no undo step
};

// The drawables a filter runs on: a selected layer mask stands for its layer
// when the module reads the layer mask (Depth's sharpness mask), so that Depth
// runs right after Layer > Mask > Add Layer Mask, which selects the mask.
GimpDrawable** DrawablesToFilter(const gimp_shared::FilterModule& module, GimpDrawable** drawables,
                                 GimpDrawable* (&owner)[2]);

// What is selected, as the shared refusals take it.
gimp_shared::SelectedItem SelectedItemOf(GimpDrawable** drawables);

// Why the module cannot run on these drawables (asked before any dialog), or nothing.
std::optional<std::string> RefusalFor(const gimp_shared::FilterModule& module, bool needsRgb,
                                      GimpDrawable** drawables);

// A layer as a run reads it: its formats and filter case, found once.
struct PreparedLayer {
    GimpDrawable* drawable = nullptr;
    LayerFormats formats;
    bool wantsMask = false;  // the module takes the layer mask as a plane
};

PreparedLayer PrepareLayer(const gimp_shared::FilterModule& module, GimpDrawable* drawable);

// The module on the selected part of the layer, in one undo step.
FilterOutcome RunFilterOnLayer(const gimp_shared::FilterModule& module, const PreparedLayer& layer,
                               const host::HeldKeys& keys);

// The module on `area` of the layer alone, the result as a preview draws it
// (8-bit samples of the drawable's channels); the layer is not changed. The
// area's own samples when the module fails.
std::vector<uint8_t> FilterForPreview(const gimp_shared::FilterModule& module, const PreparedLayer& layer,
                                      const GeglRectangle& area, const host::HeldKeys& keys);

// The area's own samples as a preview draws them.
std::vector<uint8_t> UnfilteredPreview(const PreparedLayer& layer, const GeglRectangle& area);

}  // namespace zevra::gimp3
