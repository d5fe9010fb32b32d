#include "tools/zevra/module_folders.h"

#include <filesystem>

namespace zevra::tool {

namespace {

namespace fs = std::filesystem;

fs::path ProgramFolder() {
    std::error_code problem;
    const fs::path program = fs::read_symlink("/proc/self/exe", problem);
    return problem ? fs::current_path(problem) : program.parent_path();
}

std::string Beside(const fs::path& folder, const char* relative) { return (folder / relative).lexically_normal().string(); }

bool IsFolder(const std::string& path) {
    std::error_code problem;
    return fs::is_directory(path, problem);
}

// An installed tree has the modules under the prefix's lib/zevra; a build
// folder has them in its modules/ folder. The relative paths come from the
// build, which knows both layouts.
ModuleFolders Find() {
    const fs::path folder = ProgramFolder();
    ModuleFolders found;
    const std::string installed = Beside(folder, ZEVRA_INSTALLED_MODULES);
    const std::string built = Beside(folder, ZEVRA_BUILT_MODULES);
    found.looked = {installed, built};
    found.installed = IsFolder(installed) || !IsFolder(built);
    found.native = found.installed ? installed : built;
    const std::string windows = Beside(folder, found.installed ? ZEVRA_INSTALLED_WINDOWS : ZEVRA_BUILT_WINDOWS);
    if (IsFolder(windows)) found.windows = windows;
    return found;
}

}  // namespace

const ModuleFolders& FindModuleFolders() {
    static const ModuleFolders found = Find();
    return found;
}

std::string NativeModulePath(const std::string& filterName) {
    return FindModuleFolders().native + "/Zevra_" + filterName + ".so";
}

}  // namespace zevra::tool
