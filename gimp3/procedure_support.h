// What the GIMP 3 procedures have in common: their menu, the controls that
// stand for the modifier keys, reading a config, and the answer of a run.
#pragma once

#include <libgimp/gimp.h>

#include <string>

#include "gimp3/run_filter.h"
#include "gimp_shared/filter_procedures.h"

namespace zevra::gimp3 {

inline constexpr char kMenuPath[] = "<Image>/Filters/Zevra";

void AddStrengthArgument(GimpProcedure* procedure);
void AddKeptChannelArguments(GimpProcedure* procedure);

bool BooleanOf(GimpProcedureConfig* config, const char* name);
double DoubleOf(GimpProcedureConfig* config, const char* name);
int IntOf(GimpProcedureConfig* config, const char* name);

// The keys the controls stand for, as the config holds them.
host::HeldKeys KeysOf(gimp_shared::Controls controls, GimpProcedureConfig* config);

GimpValueArray* Answer(GimpProcedure* procedure, GimpPDBStatusType status, const std::string& message);

// Messages, the display and the answer after a run.
GimpValueArray* Finish(GimpProcedure* procedure, GimpRunMode runMode, const std::string& filterName,
                       const FilterOutcome& outcome);

}  // namespace zevra::gimp3
