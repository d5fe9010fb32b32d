// The plug-in folder: the program and the native modules it hosts sit side by
// side, so that installing is copying the folder.
#pragma once

#include <optional>
#include <string>

#include "gimp_shared/filter_procedures.h"
#include "host/module_file.h"

namespace zevra::gimp_shared {

// The folder holding the running program.
std::string PluginFolder();

// Zevra_<moduleId>.so in that folder.
std::string ModuleFilePath(const std::string& moduleId);

// What the module's property list says of it; on failure nothing, and why.
std::optional<host::ModuleSummary> ReadModuleSummary(const std::string& modulePath, std::string& error);

// The menu name as GIMP shows it: the stored name without its trailing spaces.
std::string DisplayMenuName(const std::string& storedName);

struct FilterModule {
    std::string path;
    std::string menuName;  // as GIMP shows it
    host::ModuleSummary summary;
};

// The module of the procedure, from the plug-in folder; on failure nothing, and why.
std::optional<FilterModule> FindModule(const FilterProcedure& procedure, std::string& error);

}  // namespace zevra::gimp_shared
