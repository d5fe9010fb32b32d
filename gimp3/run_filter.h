// One run of a module on a GIMP 3 layer, and the same on a preview's area.
#pragma once

#include <libgimp/gimp.h>

#include <optional>
#include <string>
#include <vector>

#include "gimp_shared/module_run.h"

namespace zevra::gimp3 {

struct FilterOutcome {
    GimpPDBStatusType status = GIMP_PDB_SUCCESS;
    std::string message;               // why the filter was refused or failed
    std::vector<std::string> notices;  // what the module told the user
    bool changed = false;              // false: the layer was left as it was, with no undo step
};

// Why the module cannot run on these drawables (asked before any dialog), or nothing.
std::optional<std::string> RefusalFor(const gimp::FilterModule& module, GimpDrawable** drawables);

// The module on the selected part of the drawable, in one undo step.
FilterOutcome RunFilterOnDrawable(const gimp::FilterModule& module, GimpDrawable* drawable,
                                  const gimp::KeyChoice& keys);

// The module on `area` of the drawable alone, the result as a preview draws it
// (8-bit samples of the drawable's channels); the layer is not changed. The
// area's own samples when the module fails.
std::vector<uint8_t> FilterForPreview(const gimp::FilterModule& module, GimpDrawable* drawable,
                                      const GeglRectangle& area, const gimp::KeyChoice& keys);

}  // namespace zevra::gimp3
