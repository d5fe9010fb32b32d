// One run of a module on a GIMP layer: what GIMP hands over becomes the host's
// delivery as an editor makes it, and the module's output goes back through the
// layer's shadow buffer, so that the selection and undo work as for GIMP's own
// filters.
#pragma once

#include <libgimp/gimp.h>

#include <optional>
#include <string>
#include <vector>

#include "gimp_shared/plugin_folder.h"

namespace zevra::gimp {

// The modifier keys held while the filter runs, as a procedure's arguments
// give them and gimp_set_data stores them: plain 32-bit values.
struct StoredKeys {
    gint32 shift = 0;
    gint32 ctrl = 0;
    gint32 space = 0;
};

struct FilterOutcome {
    GimpPDBStatusType status = GIMP_PDB_SUCCESS;
    std::string message;               // why the filter was refused or failed
    std::vector<std::string> notices;  // what the module told the user
    bool changed = false;              // false: the layer was left as it was, with no undo step
};

// Why the module cannot run on this drawable (asked before the dialog), or nothing.
std::optional<std::string> RefusalFor(const FilterModule& module, gint32 drawable);

FilterOutcome RunFilterOnDrawable(const FilterModule& module, gint32 drawable, const StoredKeys& keys);

}  // namespace zevra::gimp
