/*
 * Finds a module's file beside the running program and reads its property list into a
 * FilterModule. FindModule chains the steps, and the first one that fails ends the search, leaving
 * its reason in the error string.
 */
#include "gimp_shared/plugin_folder.h"

#include <filesystem>

namespace zevra::gimp_shared {

std::string PluginFolder() {
    std::error_code error;
    // The link names the executable itself, so the folder does not depend on the working
    // directory; only when it cannot be read does "." stand in.
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return ".";
    return program.parent_path().string();
}

std::string ModuleFilePath(const std::string& moduleId) { return PluginFolder() + "/Zevra_" + moduleId + ".so"; }

std::optional<host::ModuleSummary> ReadModuleSummary(const std::string& modulePath, std::string& error) {
    const auto bytes = host::ReadPropertyListBytes(modulePath, error);
    if (!bytes) return std::nullopt;
    const auto list = host::DecodePropertyList(*bytes, error);
    if (!list) return std::nullopt;
    return host::SummarizePropertyList(*list, error);
}

std::string DisplayMenuName(const std::string& storedName) {
    // Leading and inner spaces stay: "My Filter  " keeps its first 9 characters.
    const size_t end = storedName.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : storedName.substr(0, end + 1);
}

std::optional<FilterModule> FindModule(const FilterProcedure& procedure, std::string& error) {
    FilterModule module;
    module.path = ModuleFilePath(procedure.moduleId);
    auto summary = ReadModuleSummary(module.path, error);
    if (!summary) return std::nullopt;
    module.summary = *summary;
    module.menuName = DisplayMenuName(summary->menuName);
    return module;
}

}  // namespace zevra::gimp_shared
