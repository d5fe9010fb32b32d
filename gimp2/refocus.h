// Refocus in GIMP 2.10: the procedure, its dialog and the run, with the same
// controls as GIMP 3's (gimp_shared/refocus_choice.h says what it makes).
#pragma once

#include <libgimp/gimp.h>

#include "gimp2/run_filter.h"

namespace zevra::gimp2 {

void InstallRefocus(const char* menuPath);

FilterOutcome RunRefocus(GimpRunMode runMode, gint count, const GimpParam* arguments);

}  // namespace zevra::gimp2
