// The four procedures both GIMP plug-ins register, one per native module: the
// names scripts call, what the procedure browser says of each filter and the
// controls each dialog shows in place of the keys a Windows editor's user holds.
#pragma once

#include <span>
#include <string>

namespace zevra::gimp_shared {

enum class FilterId { Depth, White, Alpha, Black };

// What a filter's dialog offers: Depth's strength, the colour channels Alpha
// keeps, or nothing (the filter runs without a dialog).
enum class Controls { None, Strength, KeptChannels };

struct FilterProcedure {
    const char* procedureName;  // "plug-in-zevra-depth"
    const char* moduleId;       // "Depth": the module file is Zevra_Depth.so
    const char* imageTypes;     // the layer types GIMP offers the menu item for
    bool needsRgb;              // the module reads RGB layers only
    Controls controls;
    const char* blurb;
    const char* effect;        // what the filter does
    const char* controlsHelp;  // how its controls work, after the effect in the help
    const char* hint;          // under the controls in the dialog, or null
};

std::span<const FilterProcedure> FilterProcedures();

const FilterProcedure& Procedure(FilterId id);

// The procedure of that name, or null.
const FilterProcedure* FindFilterProcedure(const std::string& procedureName);

// The procedure's help: the effect, then how the controls work.
std::string ProcedureHelp(const FilterProcedure& procedure);

}  // namespace zevra::gimp_shared
