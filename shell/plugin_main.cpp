// The module's only export. The host calls it once per step of its filter
// protocol; only the about and start selectors do anything.
#include "shell/filter_pass.h"
#include "shell/module_binding.h"
#include "platform/platform.h"

namespace zevra {

void ShowAboutBox() { MessageBoxA(nullptr, kModuleBinding.aboutText, kMessageCaption, MB_OK); }

}  // namespace zevra

#if defined(__linux__)
#define ZEVRA_EXPORT __attribute__((visibility("default")))
#else
#define ZEVRA_EXPORT  // exported by PluginMain.def
#endif

extern "C" ZEVRA_EXPORT void PluginMain(int16_t selector, void* filterRecord, intptr_t* data, int16_t* result) {
    (void)data;  // the modules keep nothing between calls
    zevra::gFilterRecord = static_cast<zevra::FilterRecord*>(filterRecord);
    if (selector == zevra::filterSelectorAbout) {
        zevra::ShowAboutBox();
    } else if (selector == zevra::filterSelectorStart) {
        *result = zevra::RunFilterPass();
    }
}
