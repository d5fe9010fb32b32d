// The four procedures both GIMP plug-ins register, one per native module: the
// names scripts call and what the procedure browser says of each filter.
#pragma once

#include <span>
#include <string>

namespace zevra::gimp {

struct FilterProcedure {
    const char* procedureName;  // "plug-in-zevra-depth"
    const char* moduleId;       // "Depth": the module file is Zevra_Depth.so
    const char* imageTypes;     // the layer types GIMP offers the menu item for
    const char* blurb;
    const char* effect;         // what the filter does; each plug-in adds how its controls work
};

std::span<const FilterProcedure> FilterProcedures();

// The procedure of that name, or null.
const FilterProcedure* FindFilterProcedure(const std::string& procedureName);

}  // namespace zevra::gimp
