// The four procedures the plug-in registers with GIMP, one per native module.
#pragma once

#include <span>
#include <string>

namespace zevra::gimp {

struct FilterProcedure {
    const char* procedureName;  // "plug-in-zevra-depth"
    const char* moduleId;       // "Depth": the module file is Zevra_Depth.so
    const char* imageTypes;     // the layer types GIMP offers the menu item for
    const char* blurb;
    const char* help;
    const char* keysHint;       // what the modifier keys do, shown in the dialog
};

std::span<const FilterProcedure> FilterProcedures();

// The procedure of that name, or null.
const FilterProcedure* FindFilterProcedure(const std::string& procedureName);

}  // namespace zevra::gimp
