// The dialog of an interactive run: the procedure's own arguments as controls,
// built by GimpProcedureDialog, above them a preview of the filter on the
// visible part of the layer, drawn again whenever a control changes.
#pragma once

#include <libgimp/gimpui.h>

#include <functional>

#include "gimp_shared/module_run.h"

namespace zevra::gimp3 {

// The keys the controls of `config` stand for.
using KeysOfConfig = std::function<gimp::KeyChoice(GimpProcedureConfig*)>;

// True on OK, with the choice in `config`.
bool RunFilterDialog(GimpProcedure* procedure, GimpProcedureConfig* config, GimpDrawable* drawable,
                     const gimp::FilterModule& module, const KeysOfConfig& keysOf, const char* hint);

}  // namespace zevra::gimp3
