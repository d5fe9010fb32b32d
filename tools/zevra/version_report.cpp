// `zevra --version`: which zevra this is, and which modules and host library it
// runs, as found from where the program is.
#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tools/zevra/commands.h"
#include "tools/zevra/module_folders.h"
#include "tools/zevra/zevra_commit.h"

namespace zevra::tool {

namespace {

namespace fs = std::filesystem;

// The native modules resolve their system calls from the process's global
// scope: the library that defines them there is the host library they get.
std::string HostLibraryFile() {
    void* const call = dlsym(RTLD_DEFAULT, "MessageBoxA");
    Dl_info info{};
    if (call == nullptr || dladdr(call, &info) == 0 || info.dli_fname == nullptr) return "not found";
    std::error_code problem;
    const fs::path file = fs::canonical(info.dli_fname, problem);
    return problem ? info.dli_fname : file.string();
}

std::string NativeModulesLine(const ModuleFolders& folders) {
    std::string present;
    std::string missing;
    for (const char* name : {"Depth", "White", "Alpha", "Black"}) {
        std::error_code problem;
        std::string& list = fs::is_regular_file(NativeModulePath(name), problem) ? present : missing;
        list += (list.empty() ? "" : ", ") + std::string(name);
    }
    if (present.empty()) {
        std::string looked;
        for (const std::string& folder : folders.looked) looked += (looked.empty() ? "" : ", ") + folder;
        return "none found (looked in " + looked + ")";
    }
    return folders.native + " (" + present + (missing.empty() ? "" : "; missing: " + missing) + ")";
}

std::string WindowsModulesLine(const ModuleFolders& folders) {
    if (folders.windows.empty()) return "none";
    size_t count = 0;
    std::error_code problem;
    for (const fs::directory_entry& entry : fs::directory_iterator(folders.windows, problem)) {
        if (entry.path().extension() == ".8bf") ++count;
    }
    return folders.windows + " (" + std::to_string(count) + " .8bf files)";
}

}  // namespace

int RunVersion() {
    const ModuleFolders& folders = FindModuleFolders();
    const std::string commit = kBuiltFromCommit;
    std::printf("zevra %s\n", ZEVRA_VERSION);
    std::printf("commit:          %s\n", commit.empty() ? "not known (built without git, or outside a git checkout)" : commit.c_str());
    std::printf("native modules:  %s\n", NativeModulesLine(folders).c_str());
    std::printf("Windows modules: %s\n", WindowsModulesLine(folders).c_str());
    std::printf("host library:    %s\n", HostLibraryFile().c_str());
    return kExitSuccess;
}

}  // namespace zevra::tool
