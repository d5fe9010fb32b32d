// What the host library needs of the system it runs on; one implementation for
// Linux (module_loader_native.cpp) and one for Windows (module_loader_windows.cpp).
#pragma once

#include <cstdint>

#include "host/module_host.h"

namespace zevra::host {

// A page that can be neither read nor written.
void* AllocateNoAccessPage();
void FreeNoAccessPage(void* page);

// Calls PluginMain as a host does. A 32-bit Windows host may call with the
// stack aligned to 4 bytes only, so this host always does.
void CallPluginMain(PluginMainProc pluginMain, int16_t selector, void* record, intptr_t* data, int16_t* result);

}  // namespace zevra::host
