// Where zevra finds the modules it runs: beside its own program file, so that
// an installed tree works under any prefix and a build folder works in place.
#pragma once

#include <string>
#include <vector>

namespace zevra::tool {

struct ModuleFolders {
    bool installed = false;      // the program runs from an installed tree, not a build folder
    std::string native;          // the native modules (.so)
    std::string windows;         // the .8bf files; empty when there are none
    std::vector<std::string> looked;  // every folder tried for the native modules
};

const ModuleFolders& FindModuleFolders();

// .../Zevra_Depth.so for "Depth".
std::string NativeModulePath(const std::string& filterName);

}  // namespace zevra::tool
