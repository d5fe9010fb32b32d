// Loading .8bf modules on Windows (and under wine): LoadLibrary, then the
// module's imports of the system calls are patched to the host's hooks.
#include <windows.h>

#include "host/host_platform.h"
#include "host/platform_calls_windows.h"

namespace zevra::host {

// Also releases the library when LoadModule gives up halfway, since the handle is its only owner
// at that point.
struct ModuleHandle {
    HMODULE library = nullptr;
    ~ModuleHandle() {
        if (library != nullptr) FreeLibrary(library);
    }
};

namespace {

// Valid for a module the loader has mapped, where an RVA is the distance from the base address; in
// the file itself sections can lie at other offsets.
template <typename T>
T* AtRva(HMODULE module, DWORD rva) {
    return reinterpret_cast<T*>(reinterpret_cast<BYTE*>(module) + rva);
}

// The import table may sit in read-only memory, so the slot is made writable for the one store and
// then gets its former protection back.
bool PatchEntry(ULONG_PTR* slot, void* hook) {
    DWORD oldProtection = 0;
    if (!VirtualProtect(slot, sizeof(*slot), PAGE_READWRITE, &oldProtection)) return false;
    *slot = reinterpret_cast<ULONG_PTR>(hook);
    DWORD unused = 0;
    VirtualProtect(slot, sizeof(*slot), oldProtection, &unused);
    return true;
}

// Walks two parallel tables: entry i of the name table says which function slot i of the address
// table calls.
bool PatchDescriptor(HMODULE module, const IMAGE_IMPORT_DESCRIPTOR& descriptor) {
    const std::string dll = AtRva<const char>(module, descriptor.Name);
    // The loader overwrites the address table with real addresses, so the names are read from the
    // original table where there is one.
    const DWORD namesRva = descriptor.OriginalFirstThunk != 0 ? descriptor.OriginalFirstThunk : descriptor.FirstThunk;
    auto* names = AtRva<IMAGE_THUNK_DATA>(module, namesRva);
    auto* slots = AtRva<ULONG_PTR>(module, descriptor.FirstThunk);
    for (size_t i = 0; names[i].u1.AddressOfData != 0; ++i) {
        // An import by ordinal carries no name to look up a hook by.
        if (IMAGE_SNAP_BY_ORDINAL(names[i].u1.Ordinal)) continue;
        auto* byName = AtRva<IMAGE_IMPORT_BY_NAME>(module, static_cast<DWORD>(names[i].u1.AddressOfData));
        void* hook = HookFor(dll, reinterpret_cast<const char*>(byName->Name));
        if (hook != nullptr && !PatchEntry(&slots[i], hook)) return false;
    }
    return true;
}

bool PatchImports(HMODULE module) {
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(module);
    auto* nt = AtRva<IMAGE_NT_HEADERS>(module, static_cast<DWORD>(dos->e_lfanew));
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) return true;
    for (auto* descriptor = AtRva<IMAGE_IMPORT_DESCRIPTOR>(module, imports.VirtualAddress); descriptor->Name != 0;
         ++descriptor) {
        if (!PatchDescriptor(module, *descriptor)) return false;
    }
    return true;
}

}  // namespace

std::optional<LoadedModule> LoadModule(const std::string& path, std::string& error) {
    auto handle = std::make_shared<ModuleHandle>();
    handle->library = LoadLibraryA(path.c_str());
    if (handle->library == nullptr) {
        error = path + ": cannot load module (error " + std::to_string(GetLastError()) + ")";
        return std::nullopt;
    }
    FARPROC entry = GetProcAddress(handle->library, "PluginMain");
    if (entry == nullptr) {
        error = path + ": the module exports no PluginMain";
        return std::nullopt;
    }
    // Done before the module is handed out, so no PluginMain call runs with unpatched imports.
    if (!PatchImports(handle->library)) {
        error = path + ": cannot patch the module's imports";
        return std::nullopt;
    }
    LoadedModule module;
    module.library = handle;
    module.pluginMain = reinterpret_cast<PluginMainProc>(reinterpret_cast<void*>(entry));
    module.path = path;
    return module;
}

std::string ModuleDirectory() { return ZEVRA_MODULE_DIR; }

std::string ModulePath(const std::string& filterName) {
    const char* suffix = ZEVRA_PROCESSOR_BITS == 32 ? "32.8bf" : ".8bf";
    return ModuleDirectory() + "/Zevra_" + filterName + suffix;
}

void* AllocateNoAccessPage() { return VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS); }

// MEM_RELEASE requires a size of 0 and frees the whole reservation.
void FreeNoAccessPage(void* page) {
    if (page != nullptr) VirtualFree(page, 0, MEM_RELEASE);
}

#if defined(__i386__)

// Pushes the four arguments onto a stack that is 4 bytes off the 16-byte
// alignment the compiler otherwise assumes, as some 32-bit hosts call.
void CallPluginMain(PluginMainProc pluginMain, int16_t selector, void* record, intptr_t* data, int16_t* result) {
    // Slot 0 is the function and slots 1 to 4 are its arguments, at byte offsets 0 to 16. The
    // 16-bit selector is sign-extended to fill its slot.
    const uintptr_t frame[5] = {reinterpret_cast<uintptr_t>(pluginMain), static_cast<uintptr_t>(selector),
                                reinterpret_cast<uintptr_t>(record), reinterpret_cast<uintptr_t>(data),
                                reinterpret_cast<uintptr_t>(result)};
    // The arguments are pushed last first, so the selector ends up lowest on the stack. From an
    // aligned 16n, the subtraction and four pushes leave 16n - 20 at the call, 4 below a multiple
    // of 16. The old stack pointer waits in esi, which the callee must preserve, so restoring it
    // drops arguments and padding together.
    asm volatile(
        "movl %%esp, %%esi\n\t"
        "andl $-16, %%esp\n\t"
        "subl $4, %%esp\n\t"
        "pushl 16(%0)\n\t"
        "pushl 12(%0)\n\t"
        "pushl 8(%0)\n\t"
        "pushl 4(%0)\n\t"
        "call *(%0)\n\t"
        "movl %%esi, %%esp\n\t"
        :
        : "D"(frame)
        : "esi", "eax", "ecx", "edx", "memory", "cc", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6",
          "xmm7");
}

#else

void CallPluginMain(PluginMainProc pluginMain, int16_t selector, void* record, intptr_t* data, int16_t* result) {
    pluginMain(selector, record, data, result);
}

#endif

}  // namespace zevra::host
