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

// Why the module cannot run on these drawables (asked before any dialog), or
// nothing. With maskGiven the caller makes the mask, and the layer needs none.
std::optional<std::string> RefusalFor(const gimp::FilterModule& module, GimpDrawable** drawables,
                                      bool maskGiven = false);

// The module on the selected part of the drawable, in one undo step. A mask
// of the layer's size (at the delivered depth) stands in for the layer mask.
FilterOutcome RunFilterOnDrawable(const gimp::FilterModule& module, GimpDrawable* drawable,
                                  const gimp::KeyChoice& keys, const imaging::RasterImage* mask = nullptr);

// The module on `area` of the drawable alone, the result as a preview draws it
// (8-bit samples of the drawable's channels); the layer is not changed. The
// area's own samples when the module fails.
std::vector<uint8_t> FilterForPreview(const gimp::FilterModule& module, GimpDrawable* drawable,
                                      const GeglRectangle& area, const gimp::KeyChoice& keys,
                                      const imaging::RasterImage* mask = nullptr);

// The area's own samples as a preview draws them.
std::vector<uint8_t> UnfilteredPreview(GimpDrawable* drawable, const GeglRectangle& area);

// The depth the module sees of this drawable's samples: 8 or 16.
int DeliveredDepth(GimpDrawable* drawable);

}  // namespace zevra::gimp3
