// Loading native modules (shared objects) on Linux.
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include "host/host_platform.h"

namespace zevra::host {

// Unloads the library when the last LoadedModule sharing it goes away, so pluginMain may be called
// only while a copy of that LoadedModule lives.
struct ModuleHandle {
    void* library = nullptr;
    ~ModuleHandle() {
        if (library != nullptr) dlclose(library);
    }
};

namespace {

// dlerror() names the file first; the message names it once.
std::string LoadFailure(const std::string& path, const char* reason) {
    std::string why = reason != nullptr ? reason : "unknown error";
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // for path "a.so", "a.so: not found" becomes "not found".
    if (why.rfind(path + ": ", 0) == 0) why.erase(0, path.size() + 2);
    return path + ": cannot load module: " + why;
}

}  // namespace

std::optional<LoadedModule> LoadModule(const std::string& path, std::string& error) {
    auto handle = std::make_shared<ModuleHandle>();
    // RTLD_NOW resolves the module's functions at load, so a missing symbol is reported here and
    // not in the middle of a call.
    handle->library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle->library == nullptr) {
        error = LoadFailure(path, dlerror());
        return std::nullopt;
    }
    void* entry = dlsym(handle->library, "PluginMain");
    if (entry == nullptr) {
        error = path + ": the module exports no PluginMain";
        return std::nullopt;
    }
    LoadedModule module;
    module.library = handle;
    module.pluginMain = reinterpret_cast<PluginMainProc>(entry);
    module.path = path;
    return module;
}

std::string ModuleDirectory() { return ZEVRA_MODULE_DIR; }

std::string ModulePath(const std::string& filterName) { return ModuleDirectory() + "/Zevra_" + filterName + ".so"; }

void* AllocateNoAccessPage() {
    const long pageSize = sysconf(_SC_PAGESIZE);
    // With PROT_NONE a read or write of the page raises a fault. A failed mapping is turned into
    // null, which FreeNoAccessPage accepts.
    void* page = mmap(nullptr, static_cast<size_t>(pageSize), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return page == MAP_FAILED ? nullptr : page;
}

void FreeNoAccessPage(void* page) {
    if (page != nullptr) munmap(page, static_cast<size_t>(sysconf(_SC_PAGESIZE)));
}

void CallPluginMain(PluginMainProc pluginMain, int16_t selector, void* record, intptr_t* data, int16_t* result) {
    pluginMain(selector, record, data, result);
}

}  // namespace zevra::host
