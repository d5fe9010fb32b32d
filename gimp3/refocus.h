// Refocus in GIMP 3: the procedure, its dialog's focus point and depth map
// choice, and the run (gimp_shared/refocus_choice.h says what it makes).
#pragma once

#include <libgimp/gimp.h>

#include "gimp_shared/refocus_choice.h"

namespace zevra::gimp3 {

using gimp_shared::kRefocusProcedure;

GimpProcedure* CreateRefocusProcedure(GimpPlugIn* plugIn);

}  // namespace zevra::gimp3
