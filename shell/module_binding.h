// What each module binds into the shared shell when it is built: its about
// text, its pixel pass and what it tells the user when the host cannot deliver
// the buffers. Each module defines kModuleBinding once, in its *_module.cpp.
#pragma once

#include "shell/image_buffers.h"

namespace zevra {

struct ModuleBinding {
    const char* aboutText;
    void (*pixelPass)(const ImageBuffers& buffers);
    // Null for the modules that return a host error silently.
    void (*deliveryFailureNotice)();
};

extern const ModuleBinding kModuleBinding;

// The caption of every message box a module shows.
constexpr char kMessageCaption[] = "Zevra Filter";

}  // namespace zevra
